#include "builders/sink.h"

#include <cstdio>

namespace orvane::builders {

std::size_t StdoutSink::write(std::string_view text) {
  // The bytes are already UTF-8; the flush lets a parent process relay each line at once.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return text.size();
}

}  // namespace orvane::builders
