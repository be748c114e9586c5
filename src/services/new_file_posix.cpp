/*
 * Creates a file through POSIX calls, fills it and flushes it, and draws random bytes from the
 * system. A taken name comes back as false, while other failures throw with their errno. Once the
 * file exists, a failed write, flush or close removes it before the throw.
 */
#include <fcntl.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>
#endif

#include <cerrno>
#include <system_error>

#include "common/paths.h"
#include "services/new_file.h"

namespace orvane::chat {

namespace {

[[noreturn]] void fail(int err, const char* what, const std::filesystem::path& path) {
  throw std::system_error(err, std::generic_category(), what + path_utf8(path));
}

}  // namespace

bool write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL refuses any name that exists, a link included; O_NOFOLLOW says so twice.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST || errno == ELOOP) return false;
    fail(errno, "cannot create ", path);
  }
  int err = 0;
  for (std::size_t done = 0; done < bytes.size() && !err;) {
    // write may take fewer bytes than asked, so done moves by what it took; after EINTR done stays
    // and the same bytes are tried again.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  // The descriptor is closed after a failure too, but the first error is the one kept.
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    ::unlink(path.c_str());  // ours: made by the open above
    fail(err, "cannot write ", path);
  }
  return true;
}

void random_bytes(unsigned char* out, std::size_t count) {
  // getentropy gives at most 256 bytes a call.
  for (std::size_t done = 0; done < count; done += 256) {
    // A count of 600 is filled by calls for 256, 256 and 88 bytes.
    const std::size_t n = count - done < 256 ? count - done : 256;
    if (::getentropy(out + done, n) != 0) {
      throw std::system_error(errno, std::generic_category(), "no random bytes");
    }
  }
}

}  // namespace orvane::chat
