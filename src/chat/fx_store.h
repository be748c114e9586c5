// Effect samples uploaded by the chat: each is stored in the folder uploaded_fx under a
// sanitised name and remembered by its effect name for the arrangements of this process.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire_json.h"

namespace orvane::chat {

// `text` with every character (not byte) outside A-Z, a-z, 0-9, ".", "_" and "-" replaced by
// one "_". A byte sequence that is not UTF-8 counts as one character.
std::string sanitise(std::string_view text);

// The file name a sample is stored under: the sanitised effect name, "__", and the sanitised
// file name ("sample.wav" when empty). The "__" keeps it from naming anything but a file in the
// folder. A `number` above 1 goes before the file name's extension as "-<number>": the name
// of an upload whose usual name another effect name holds already. A name that Windows would
// take for a device (CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9 before its first dot, in any
// case, as in "NUL.__x.wav") starts with one more "_", on every system.
std::string stored_name(std::string_view name, std::string_view filename, int number = 1);

// A stored name as a file system that ignores case and trailing dots and spaces sees it (NTFS,
// and APFS as macOS formats it): two names with the same folded name are one file there.
// Stored names are ASCII, so folding ASCII letters is all of Unicode's case folding for them.
std::string folded_name(std::string_view stored);

struct Base64Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Decodes standard Base64 ("+" and "/"). Characters outside the alphabet are skipped; a group of
// two or three characters followed by enough "=" to make four ends the data, and anything after
// it is ignored. A last group of one character, or of two or three without that padding, throws
// Base64Error.
std::string base64_decode(std::string_view text);
// The same, writing the bytes to `out` (which may be `text.data()`: the bytes are never longer
// than their text) and returning their count.
std::size_t base64_decode_into(std::string_view text, char* out);

// Effect name (exactly as uploaded) to the stored file; shared by every chat connection.
// Effect names whose stored names come out alike ("בום" and "קיק" both give "___", "Kick" and
// "kick" give names that macOS and Windows take for one file) never share a file: an upload
// takes the first of its numbered names whose folded name no other effect name holds, in the
// table or in an upload under way, so it replaces only its own effect's file.
class FxTable {
 public:
  void set(const std::string& name, const std::filesystem::path& path);
  std::optional<std::filesystem::path> find(const std::string& name) const;

  // The path of the smallest number k (from 1) for which `path_of(k)` is not held by another
  // effect name; held for `name` from now until `settle`. `present` lists the names in the
  // folder: one that folds as the path's name but is spelt otherwise is another file on a disk
  // that tells case (an earlier run's "Kick__a.wav" beside "kick__a.wav"), and would be
  // replaced on one that does not, so it holds the path too, unless it is `name`'s own file.
  std::filesystem::path reserve(const std::string& name,
                                const std::function<std::filesystem::path(int)>& path_of,
                                const std::vector<std::string>& present = {});
  // Ends that hold; when the upload was stored, `name`'s entry becomes `path`.
  void settle(const std::string& name, const std::filesystem::path& path, bool stored);

 private:
  bool held_by_other(const std::string& name, const std::filesystem::path& path,
                     const std::vector<std::string>& present) const;

  mutable std::mutex mu_;
  std::map<std::string, std::filesystem::path> paths_;
  std::multimap<std::filesystem::path, std::string> pending_;  // uploads under way
};
extern FxTable FX_PATHS;

// The folder uploaded_fx: in the resource folder, or in the user's own data folder when this
// user cannot write the resource folder (an installed copy); see orvane::upload_dir. Throws
// std::system_error when it cannot be decided now.
std::filesystem::path upload_dir();

// Stores one upload: {"ok": true, "name": name} or {"error": text}. The file is written whole
// under a temporary name and then renamed over the stored name, so a failed upload leaves an
// earlier file of that name as it was, and the table keeps its entry. The temporary name is
// random and made exclusively, never through a link. Temporary files a crash left in the folder
// are removed at this process's first upload there. An empty `dir` is upload_dir(), asked for
// inside, so that a folder that cannot be decided fails this upload with its error.
Json save_fx(const std::string& name, const std::string& filename, const std::string& data,
             const std::filesystem::path& dir = {});
// The same for Base64 text in a buffer of the caller's: it is decoded in place and the file is
// written from there, so an upload needs no memory beyond its text.
Json save_fx_in_place(const std::string& name, const std::string& filename, std::span<char> data,
                      const std::filesystem::path& dir = {});

}  // namespace orvane::chat
