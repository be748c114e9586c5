// A failure as the user reads it, in the chat or in the log: a network or operating-system
// failure in the system's own words, in UTF-8, else the exception's message.
#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace orvane::chat {

// `ec` worded by the system. On Windows Asio words a system or Winsock code in the ANSI code page
// and the C++ runtime knows few of them, so such codes are worded again; elsewhere `ec` as it is.
std::error_code worded(std::error_code ec);

// The text a failed build or a failed listener reports: the worded code of a std::system_error
// ("Connection refused"), else what() of the exception.
std::string failure_text(const std::exception& e);

}  // namespace orvane::chat
