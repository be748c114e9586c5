// The length of a WAV file, so audio clips get the length Live would give them.
#pragma once

#include <filesystem>
#include <optional>

namespace orvane::sim {

// Seconds of audio in an uncompressed PCM WAV file, or nothing when it cannot be read as one.
std::optional<double> wav_seconds(const std::filesystem::path& path);

}  // namespace orvane::sim
