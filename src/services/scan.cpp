/*
 * Lists the tracks of the open Live set, each with its index, name and display role. scan_tracks
 * loads the classifier, connects, asks for the track count, then reads the tracks one by one over
 * that same connection. Each name and its device names go to the session_map library, whose answer
 * is translated by map_role; keywords in the name decide only when that leaves no role. Helpers
 * report trouble by throwing, and scan_tracks turns it into an object with an "error" text.
 */
#include "services/scan.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

#include "common/paths.h"
#include "common/plugin.h"
#include "live/replies.h"
#include "session_map.h"

namespace orvane::chat {

using live::array_field;
using live::ask;
using live::int_field;
using live::object_field;

namespace {

// The views point at string literals in EXTRA, so they stay valid for the whole run.
struct KeywordRow {
  std::string_view role;
  std::vector<std::string_view> keywords;
};

// Display roles and the name keywords that give them. The order decides which row wins when a
// name holds keywords of several rows ("Sub Bass" is a Sub, "808 Kick" a Kick).
const std::vector<KeywordRow> EXTRA{
    {"Kick", {"kick", "kik", "bd", "bassdrum"}},
    {"Sub", {"sub", "subbass"}},
    {"Bass", {"bass", "808", "bassline", "reese", "wobble", "donk"}},
    {"Perc",
     {"perc", "percs", "percussion", "conga", "congas", "bongo", "bongos", "tumba", "timbale",
      "timbales", "tom", "toms", "rim", "cowbell", "tabla", "djembe", "block", "wood", "tek"}},
    {"Hats",
     {"hat", "hats", "hihat", "hihats", "hh", "openhat", "closedhat", "cymbal", "cymbals", "ride",
      "crash"}},
    {"Shaker",
     {"shaker", "shakers", "cabasa", "tamb", "tambourine", "maraca", "maracas", "shk", "egg"}},
    {"Clap", {"clap", "claps", "clp", "snap"}},
    {"Snare", {"snare", "snr", "rimshot", "sd"}},
    {"Vocal",
     {"vocal", "vocals", "vox", "voc", "choir", "gata", "acapella", "adlib", "adlibs", "chant",
      "phrase", "voice", "hook"}},
    {"Lead",
     {"trumpet", "trump",  "horn",  "brass", "sax",    "flute",   "guitar",  "gtr",    "synth",
      "saw",     "stab",   "stabs", "chord", "chords", "keys",    "key",     "piano",  "rhodes",
      "organ",   "melody", "lead",  "bell",  "bells",  "marimba", "kalimba", "whistle"}},
    {"Arp", {"arp", "arpeggio", "sequence", "seq", "pluck", "plucks"}},
    {"Pad", {"pad", "pads", "string", "strings", "atmos", "drone", "texture", "ambient", "swell"}},
};

// Lower-cased, every run of characters other than a-z and 0-9 a break between tokens.
std::set<std::string, std::less<>> name_tokens(std::string_view name) {
  // "808 Kick_01" gives 808, kick and 01. Neither a case change nor a digit splits a token, so
  // "Kick2" gives kick2, which does not match the keyword kick. Bytes outside ASCII act as breaks.
  // The std::less<> comparator lets keyword_role look up a string_view without building a string.
  std::set<std::string, std::less<>> tokens;
  std::string token;
  for (const char raw : name) {
    char c = raw;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      token += c;
    } else if (!token.empty()) {
      tokens.insert(std::move(token));
      // A moved-from string has unspecified contents, so it is cleared before the next token is
      // gathered.
      token.clear();
    }
  }
  if (!token.empty()) tokens.insert(std::move(token));
  return tokens;
}

// Only null and "" count as no role; a value of any other kind stands and keeps the keywords from
// being tried.
bool is_empty_role(const Json& role) {
  return role.is_null() || (role.is_string() && role.get_ref<const std::string&>().empty());
}

// A device's name; nothing when it reported none. A name of another kind goes on as its JSON text.
std::optional<std::string> device_name(const Json& device, std::int64_t track) {
  if (!device.is_object()) {
    throw std::runtime_error(fmt::format(
        "the reply to get_track_devices for track {} has a device that is not an object: {}", track,
        to_wire(device)));
  }
  const auto it = device.find("name");
  if (it == device.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : to_wire(*it);
}

// What the classifier is given about a track; an empty entry in devices is a device without a
// name, kept so that the list still has one entry per device.
struct Track {
  std::string name;
  std::vector<std::optional<std::string>> devices;
};

// Sends two requests over the shared connection, the track's info first and then its devices. A
// name that is neither text nor null throws, which ends the whole scan.
Track read_track(live::OneShot& shot, std::int64_t index) {
  Track track;
  const Json info = ask(shot, Json{{"action", "get_track_info"}, {"track_index", index}});
  const Json obj = object_field(info, "track", "get_track_info");
  const auto name = obj.find("name");
  if (name != obj.end() && !name->is_null() && !name->is_string()) {
    throw std::runtime_error(
        fmt::format("the name of track {} is not a text: {}", index, to_wire(*name)));
  }
  if (name != obj.end() && name->is_string() && !name->get_ref<const std::string&>().empty()) {
    track.name = name->get<std::string>();
  } else {
    track.name = fmt::format("Track {}", index + 1);
  }
  const Json reply = ask(shot, Json{{"action", "get_track_devices"}, {"track_index", index}});
  for (const Json& device : array_field(reply, "devices", "get_track_devices")) {
    track.devices.push_back(device_name(device, index));
  }
  return track;
}

}  // namespace

// The first row whose classifier_role equals the text exactly wins; a text without a row, or a
// value that is not text, is returned unchanged.
Json map_role(const Json& role) {
  if (role.is_string()) {
    const auto& text = role.get_ref<const std::string&>();
    for (const RoleRow& row : ROLE_MAP) {
      if (row.classifier_role == text) return std::string(row.display_role);
    }
  }
  return role;
}

std::optional<std::string_view> keyword_role(std::string_view name) {
  const auto tokens = name_tokens(name);
  // Rows are the outer loop, so the order of words in the name does not matter: "Snare Rim"
  // becomes Perc, since rim sits in an earlier row than snare. Moving a row in EXTRA changes such
  // results.
  for (const KeywordRow& row : EXTRA) {
    for (std::string_view keyword : row.keywords) {
      if (tokens.find(keyword) != tokens.end()) return row.role;
    }
  }
  return std::nullopt;
}

Json display_role(const Json& classifier_role, std::string_view name) {
  Json role = map_role(classifier_role);
  // The test runs on the mapped role, so any role the classifier gave takes precedence over the
  // name.
  if (is_empty_role(role)) {
    if (auto found = keyword_role(name)) return std::string(*found);
  }
  return role;
}

Classifier::Classifier(const std::filesystem::path& dir)
    : lib_(std::make_unique<SharedLibrary>(dir / shared_library_name("session_map"))),
      fn_(lib_->symbol("classify_track_l1")) {}

Classifier::~Classifier() = default;

Json Classifier::classify(const std::string& name,
                          const std::vector<std::optional<std::string>>& device_names) const {
  std::vector<const char*> devices;
  devices.reserve(device_names.size());
  // The pointers borrow from device_names, which must stay unchanged until the call below returns.
  // A nameless device is passed as a null pointer in its own position.
  for (const auto& device : device_names) devices.push_back(device ? device->c_str() : nullptr);
  session_map_verdict verdict{nullptr, 0.0, nullptr};
  auto* fn = reinterpret_cast<classify_track_l1_fn*>(fn_);
  if (fn(name.c_str(), devices.data(), devices.size(), &verdict) != 0) {
    throw std::runtime_error(fmt::format("session_map failed on track {}: {}", name,
                                         verdict.evidence ? verdict.evidence : "no reason given"));
  }
  // A verdict without a role becomes JSON null, which makes display_role fall back on the
  // keywords.
  return verdict.role ? Json(verdict.role) : Json(nullptr);
}

const Classifier& ClassifierLoader::get() {
  std::lock_guard lock(mu_);
  // Loaded on first use, under the lock, so threads asking together do not load it twice. If the
  // constructor throws, loaded_ is left as it was and the next call tries again.
  if (!loaded_) loaded_ = std::make_unique<Classifier>(dir_);
  return *loaded_;
}

ClassifierLoader& session_map() {
  static ClassifierLoader loader(plugin_dir());
  return loader;
}

std::int64_t track_count(const Json& session_info) {
  const std::int64_t count = int_field(session_info, "track_count", 0, "get_session_info");
  // The count drives the loop in scan_tracks, at two requests a track, so a figure outside 0 to
  // MAX_TRACKS is refused before any track is read.
  if (count < 0 || count > MAX_TRACKS) {
    throw std::runtime_error(fmt::format(
        "the remote script reports {} tracks; a set has at most {}", count, MAX_TRACKS));
  }
  return count;
}

Json scan_tracks(const ScanOptions& options) {
  // The classifier comes first, so a library that fails to load is reported without opening a
  // connection.
  const Classifier* classifier = nullptr;
  try {
    classifier = &(options.classifier ? *options.classifier : session_map()).get();
  } catch (const std::exception& e) {
    return Json{{"error", fmt::format("session_map import failed: {}", e.what())}};
  }
  std::unique_ptr<live::OneShot> shot;
  try {
    shot = std::make_unique<live::OneShot>(options.limit, options.port);
  } catch (const std::exception&) {
    return Json{
        {"error", "Ableton not reachable on port 9001 — open it with the Orvane remote script."}};
  }
  try {
    const Json info = ask(*shot, Json{{"action", "get_session_info"}});
    const std::int64_t count = track_count(info);
    Json tracks = Json::array();
    for (std::int64_t i = 0; i < count; ++i) {
      Track track = read_track(*shot, i);
      Json role = display_role(classifier->classify(track.name, track.devices), track.name);
      tracks.push_back(Json{{"index", i}, {"name", track.name}, {"role", std::move(role)}});
    }
    shot.reset();
    return Json{{"tracks", std::move(tracks)}};
  } catch (const std::exception& e) {
    // One bad reply drops the tracks already gathered: the result holds either the full list or an
    // error.
    return Json{{"error", e.what()}};
  }
}

}  // namespace orvane::chat
