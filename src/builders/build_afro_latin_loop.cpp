#include "builders/build_afro_latin_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "builders/wav_header.h"
#include "common/paths.h"
#include "live/replies.h"

namespace orvane::builders::afro_latin_loop {
namespace fs = std::filesystem;

fs::path sounds_dir() { return resource_dir() / "sounds" / "afro_latin"; }

int nearest_allowed(double bars) {
  bars = std::max(bars, 1e-9);  // keeps the logarithm defined for an empty file
  int best = ALLOWED.front();
  double best_distance = std::numeric_limits<double>::infinity();
  for (int c : ALLOWED) {
    const double d = std::fabs(std::log2(bars / c));
    if (d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

int bar_len(const fs::path& file) {
  const auto header = read_wav_header(file);
  if (!header) return 1;
  const double seconds = static_cast<double>(header->frames) / header->sample_rate;
  return nearest_allowed(seconds / (240.0 / BPM));
}

namespace {

// The kick is a one-shot placed on every beat; every other element is tiled end to end.
Json positions(const Element& element, const fs::path& file) {
  Json bars = Json::array();
  if (std::string_view(element.name) == "Kick") {
    for (int k = 0; k < LOOP_BARS * 4; ++k) bars.push_back(1.0 + k * 0.25);
  } else {
    const int len = bar_len(file);
    for (int bar = 1; bar <= LOOP_BARS; bar += len) bars.push_back(bar);
  }
  return bars;
}

}  // namespace

void build(Sink& out) {
  live::Bridge bridge(BUILD_LIMIT);
  bridge.open();
  int track = live::number_or(bridge.send("get_session_info"), "track_count", 0);

  Json commands = Json::array({Json{{"action", "set_tempo"}, {"bpm", BPM}}});
  for (const Element& element : ELEMENTS) {
    const fs::path file = sounds_dir() / element.file;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
      line(out, "  missing: " + path_utf8(file));
      continue;
    }
    commands.push_back(Json{{"action", "create_track"}, {"name", element.name}, {"type", "audio"}});
    commands.push_back(
        Json{{"action", "set_track_color"}, {"track_index", track}, {"color", element.color}});
    const Json bars = positions(element, file);
    for (const Json& bar : bars) {
      commands.push_back(Json{{"action", "create_audio_clip"},
                              {"track_index", track},
                              {"file_path", path_utf8(file)},
                              {"bar", bar}});
    }
    line(out, fmt::format("  + {:<7} x{}", element.name, bars.size()));
    ++track;
  }
  bridge.batch(commands);
  bridge.close();

  line(out, fmt::format("Afro Latin House loop built — G minor, {} BPM, {} bars.", BPM, LOOP_BARS));
  line(out, "");
  const std::string l = lang();
  line(out, closer(l.empty() ? "en" : l));
}

}  // namespace orvane::builders::afro_latin_loop
