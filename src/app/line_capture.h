// The output sink of a build that runs inside the application: it cuts what the builder writes
// into lines and forwards each non-blank one at once, keeping nothing back between writes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "builders/sink.h"

namespace orvane::app {

class LineCapture final : public builders::Sink {
 public:
  using Forward = std::function<void(const std::string& line)>;
  explicit LineCapture(Forward forward) : forward_(std::move(forward)) {}

  // Bytes, read as UTF-8 (each invalid sequence becomes U+FFFD); returns the byte count.
  std::size_t write(std::string_view bytes) override;
  // Text; returns the character count.
  std::size_t write(std::u32string_view text);
  // Nothing is held back, so there is nothing to flush.
  void flush() {}

 private:
  Forward forward_;
};

// True for every line boundary a capture splits at: LF, VT, FF, CR, U+001C-U+001E, U+0085,
// U+2028 and U+2029 (CR LF counts as one).
bool is_line_boundary(char32_t c);
// Unicode White_Space.
bool is_unicode_space(char32_t c);

}  // namespace orvane::app
