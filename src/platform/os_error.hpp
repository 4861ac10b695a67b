#pragma once
// System errors as this program shows them: the system's text for the code,
// then " (os error N)".

#include <string>

#include "core/error.hpp"

namespace mendrel::platform {

// "No such file or directory (os error 2)" for errno 2.
std::string os_error_text(int code);
// An Error holding os_error_text(code).
Error os_error(int code);
// os_error(errno), with `context` (for example the path) in front when given.
Error last_os_error(const std::string& context = {});

}  // namespace mendrel::platform
