// The hip-hop beat: a 4-bar loop in A minor at 88 BPM on four new tracks (Drums, Bass, Choir,
// Top Loop), with the choir sample narrated as it is moved from D minor into the song's key.
#pragma once

#include "builders/frame.h"

namespace orvane::builders::hiphop_beat {

inline constexpr int BPM = 88;
inline constexpr int BARS = 4;
inline constexpr int SLOT = 0;
inline constexpr const char* CHOIR_FROM = "Dm";
inline constexpr const char* CHOIR_TO = "Am";
inline constexpr int CHOIR_SHIFT = -5;
inline constexpr double KICK_DRIVE = 42.0;

// Notes as {"pitch", "start_time", "duration", "velocity"}; a fresh list at every call.
Json drum_notes();  // 64 notes, by start time, then pitch
Json bass_notes();  // 13 notes

void build(Sink& out);

}  // namespace orvane::builders::hiphop_beat
