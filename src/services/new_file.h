// Files made new for an upload's bytes: created only where nothing has the name yet and never
// through a link, so nothing planted in the upload folder can redirect the bytes elsewhere.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace orvane::chat {

// Creates `path` exclusively and writes `bytes` to it, flushed to the disk. false, with nothing
// written, when the name is taken already (by a file, a folder or a link, a dangling one
// included); a std::system_error for any other failure, after which no file of that name was
// left behind by this call.
bool write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Fills `out` with bytes from the system's random generator.
void random_bytes(unsigned char* out, std::size_t count);

}  // namespace orvane::chat
