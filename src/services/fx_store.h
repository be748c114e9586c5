// Effect samples uploaded by the chat: each is stored in the folder uploaded_fx under a
// sanitised name and remembered by its effect name for the arrangements of this process.
#pragma once

#include <filesystem>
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

// The file name a sample is stored under, readable and unique to its effect name on every
// file system, those that ignore case and trailing dots included. The plain form is the effect
// name, "__", and the file name ("sample.wav" when empty) sanitised, in lower case and without
// trailing dots ("kick__a.wav"), so that one effect uploaded again, from "A.WAV" or "a.wav.",
// replaces its own file everywhere. Only an effect name that sanitising and folding leave as it
// was ([a-z0-9.-], no "_") keeps the plain form, and only with a file part that holds no "__"
// and does not start with "_": then the first "__" ends the effect name, and no name another
// effect stores, now or in a folder of an earlier version, folds alike. Any other effect name
// is made unique by "+" and the first 16 hex digits of its SHA-1 after its sanitised form
// ("Kick+<hash>__a.wav"); no earlier version wrote a "+". So is a plain name when `present`
// (the names in the folder) holds one that folds alike but is spelt otherwise: an earlier
// version's file of another effect ("Kick__a.wav" beside a new "kick"), which a disk that
// ignores case would replace. A name that Windows would take for a device (CON, PRN, AUX, NUL,
// COM1-COM9 or LPT1-LPT9 before its first dot, in any case) starts with one more "_" and has
// the hash, on every system. The "__" keeps it from naming anything but a file in the folder.
std::string stored_name(std::string_view name, std::string_view filename,
                        const std::vector<std::string>& present = {});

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

// Effect name (exactly as uploaded) to the stored file; shared by every chat connection. Since
// a stored name belongs to one effect name, effects whose names sanitise alike ("בום" and "קיק")
// never share a file, in this run or across a restart.
class FxTable {
 public:
  void set(const std::string& name, const std::filesystem::path& path);
  std::optional<std::filesystem::path> find(const std::string& name) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::filesystem::path> paths_;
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
