// The output sink: the one place a builder writes its lines. Standard output when the builder
// runs as a program of its own, a LineCapture bound to the chat connection inside the app.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::builders {

class Sink {
 public:
  virtual ~Sink() = default;
  // Takes text of one or more lines, each ended by a line break; returns the length consumed.
  virtual std::size_t write(std::string_view text) = 0;
};

// Standard output as UTF-8, flushed after every write so a parent process sees each line at once.
class StdoutSink final : public Sink {
 public:
  std::size_t write(std::string_view text) override;
};

}  // namespace orvane::builders
