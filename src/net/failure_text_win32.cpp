/*
 * Keeps a system code's number and swaps its category, whose message() supplies the words; other
 * categories pass unchanged.
 */
#include <asio/error.hpp>

#include "common/win32_text.h"
#include "net/failure_text.h"

namespace orvane::chat {

std::error_code worded(std::error_code ec) {
  if (ec.category() == asio::error::get_system_category() ||
      ec.category() == std::system_category()) {
    return {ec.value(), win32::worded_category()};
  }
  return ec;
}

}  // namespace orvane::chat
