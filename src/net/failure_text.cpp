/*
 * Chooses the text by the exception's dynamic type, so classes derived from std::system_error
 * count too.
 */
#include "net/failure_text.h"

namespace orvane::chat {

std::string failure_text(const std::exception& e) {
  if (const auto* se = dynamic_cast<const std::system_error*>(&e)) {
    return worded(se->code()).message();
  }
  return e.what();
}

}  // namespace orvane::chat
