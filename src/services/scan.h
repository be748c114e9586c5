// The session scan: lists the open Live set's tracks, each with a display role judged first by
// the classifier `session_map` from the track's devices, then by keywords in the track's name.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire_json.h"
#include "live/bridge.h"

namespace orvane {
class SharedLibrary;
}

namespace orvane::chat {

struct RoleRow {
  std::string_view classifier_role;
  std::string_view display_role;
};
// The classifier's roles and the names the chat shows for them.
inline constexpr std::array<RoleRow, 11> ROLE_MAP{{
    {"kick", "Kick"},
    {"bass", "Bass"},
    {"perc", "Perc"},
    {"hats", "Hats"},
    {"shakers", "Shaker"},
    {"clap", "Clap"},
    {"lead", "Lead"},
    {"arp", "Arp"},
    {"synth_stab", "Lead"},
    {"vocal", "Vocal"},
    {"fx", "FX"},
}};

// A classifier role replaced by its display role; anything else (other strings, null) unchanged.
Json map_role(const Json& role);

// The role that keywords in `name` give: the first row of the keyword table with a keyword equal
// to one of the name's tokens (lower case, split at every run of characters other than a-z and
// 0-9). Nothing when no row matches.
std::optional<std::string_view> keyword_role(std::string_view name);

// The role shown for a track: the classifier's role mapped, and when that is null or empty, the
// keyword role; when neither gives one, the classifier's empty value as it was.
Json display_role(const Json& classifier_role, std::string_view name);

// The classifier loaded from a shared library.
class Classifier {
 public:
  // Loads `session_map` from `dir`; throws PluginError with the loader's reason.
  explicit Classifier(const std::filesystem::path& dir);
  ~Classifier();
  // The role for the track (a string, or null for none); throws std::runtime_error when the
  // classifier reports a failure. A device without a name is passed as nothing.
  Json classify(const std::string& name,
                const std::vector<std::optional<std::string>>& device_names) const;

 private:
  std::unique_ptr<SharedLibrary> lib_;
  void* fn_;
};

// Loads the classifier once and keeps it; a failed load is tried again at the next call, and
// callers that come together while it loads share one load.
class ClassifierLoader {
 public:
  explicit ClassifierLoader(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // Throws PluginError when the library cannot be loaded.
  const Classifier& get();

 private:
  std::filesystem::path dir_;
  std::mutex mu_;
  std::unique_ptr<Classifier> loaded_;
};

// The process-wide loader, looking in the `desktop_app` folder beside the resource folder.
ClassifierLoader& session_map();

// The most tracks a set may report. Far above any real set; a count beyond it is a remote script
// gone wrong, which would keep a scan reading (and an arrangement searching) for days.
inline constexpr std::int64_t MAX_TRACKS = 10'000;

// The "track_count" of a reply to get_session_info: 0 when absent; std::runtime_error when it is
// no whole number, below 0 or beyond MAX_TRACKS.
std::int64_t track_count(const Json& session_info);

// How long a scan waits for Live: to connect and for each reply.
inline constexpr std::chrono::milliseconds SCAN_LIMIT = std::chrono::seconds(8);

struct ScanOptions {
  int port = live::LIVE_PORT;
  std::chrono::milliseconds limit = SCAN_LIMIT;
  ClassifierLoader* classifier = nullptr;  // nullptr: session_map()
};

// {"tracks": [{"index", "name", "role"}...]} or {"error": text}. One connection to the remote
// script per scan, closed before it returns.
Json scan_tracks(const ScanOptions& options = {});

}  // namespace orvane::chat
