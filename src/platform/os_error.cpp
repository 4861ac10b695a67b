#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace mendrel::platform {

std::string os_error_text(int code) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, code);
}

Error os_error(int code) { return Error(os_error_text(code)); }

Error last_os_error(const std::string& context) {
    int code = errno;
    Error e = os_error(code);
    if (!context.empty()) e.context(context);
    return e;
}

}  // namespace mendrel::platform
