/*
 * Carries a build from track names to configured devices, and from its start to an exit code.
 * Names become indices first; a device step then loads an effect, asks for the track's device list
 * to learn the new index, and addresses the parameters by it. Commands go over the caller's open
 * bridge and narration to the caller's sink. Exceptions travel up to standalone_main, which turns
 * them into a message and a return value.
 */
#include "builders/frame.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "common/config.h"
#include "common/console.h"
#include "live/replies.h"

namespace orvane::builders {

const std::string CLOSER_EN =
    std::string(
        "That's the demo \u2014 instant, free, no AI. The real thing \u2014 your genre dialed in, "
        "pro mix & master, full arrangements \u2014 is Orvane CI, the producer's brain. -> ") +
    SITE_HOST;

const std::string CLOSER_HE =
    std::string(
        "\u200F"
        "זה הדמו - מיידי, חינם, בלי AI. הדבר האמיתי - הז'אנר שלך מדויק, מיקס ומאסטרינג מקצועי, "
        "ארנג'מנט מלא - זה Orvane CI, המוח של המפיק. -> ") +
    SITE_HOST;

const char* const FIRST_WORDING =
    "Can't reach Ableton. Open Ableton Live 12 with the Orvane remote script enabled, then run "
    "again.";
const char* const SECOND_WORDING =
    "Can't reach Ableton. Open Live 12 with the Orvane remote script, then run again.";

const std::string& closer(std::string_view language) {
  // The size check comes first because a one-letter text has no second character to read.
  const bool he = language.size() >= 2 && (language[0] == 'h' || language[0] == 'H') &&
                  (language[1] == 'e' || language[1] == 'E');
  return he ? CLOSER_HE : CLOSER_EN;
}

void line(Sink& out, std::string_view text) {
  std::string s(text);
  s += '\n';
  out.write(s);
}

void say(Sink& out, std::string_view he, std::string_view en) {
  // Read once so that both tests see the same setting; a value that is neither "en" nor "he"
  // passes both and writes two lines.
  const std::string l = lang();
  if (l != "en") line(out, "  " + std::string(he));
  if (l != "he") line(out, "  " + std::string(en));
}

std::map<std::string, int> track_index_by_name(live::Bridge& bridge) {
  std::map<std::string, int> index;
  for (const Json& t : live::array_or_empty(bridge.send("get_tracks"), "tracks")) {
    if (!t.is_object() || !t.contains("name") || !t.contains("index")) {
      // A plain runtime_error keeps a malformed reply apart from the std::system_error that
      // standalone_main reports as Live being out of reach.
      throw std::runtime_error("get_tracks: a track without name or index: " + to_wire(t));
    }
    index[t.at("name").get<std::string>()] = t.at("index").get<int>();
  }
  return index;
}

int add_device(live::Bridge& bridge, int track_index, std::string_view device_name) {
  bridge.send("load_browser_item", Json{{"target_track_index", track_index},
                                        {"path", Json::array({"audio_effects"})},
                                        {"filename", std::string(device_name)}});
  const Json reply = bridge.send("get_track_devices", Json{{"track_index", track_index}});
  // The new effect is taken to be the last in the list, so two devices give index 1; an unreadable
  // or empty list counts 0 and gives -1.
  return static_cast<int>(live::array_or_empty(reply, "devices").size()) - 1;
}

void set_params(live::Bridge& bridge, int track_index, int device_index, const Params& params) {
  Json commands = Json::array();
  for (const auto& [name, value] : params) {
    commands.push_back(Json{{"action", "set_device_parameter"},
                            {"track_index", track_index},
                            {"device_index", device_index},
                            {"parameter_name", name},
                            {"value", value}});
  }
  bridge.batch(commands);
}

std::optional<PlacedDevice> place_device(live::Bridge& bridge,
                                         const std::map<std::string, int>& tracks,
                                         const DeviceStep& step) {
  const auto it = tracks.find(step.track);
  if (it == tracks.end()) return std::nullopt;
  // The parameters can be sent only after the load, as the device index comes from it.
  const int device = add_device(bridge, it->second, step.device);
  set_params(bridge, it->second, device, step.params);
  return PlacedDevice{it->second, device};
}

void apply_steps(live::Bridge& bridge, Sink& out, const std::map<std::string, int>& tracks,
                 const std::vector<DeviceStep>& steps) {
  for (const DeviceStep& step : steps) {
    // place_device has to stand first: with the operands swapped, a step without a line would
    // never be placed.
    if (place_device(bridge, tracks, step) && !step.said.empty()) line(out, step.said);
  }
}

int standalone_main(void (*build)(Sink&), const char* wording) {
  // A remote script that hangs up mid-write must not kill the program; Hebrew lines must read
  // right on a Windows console.
  prepare_console();
  StdoutSink out;
  // std::system_error is also a std::exception, so its handler must come first or the wording
  // would never be shown.
  try {
    build(out);
    return 0;
  } catch (const std::system_error&) {
    line(out, wording);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fputs("unknown failure\n", stderr);
  }
  return 1;
}

}  // namespace orvane::builders
