#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace mendrel::platform {

namespace {

std::string system_words(int code) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    return strerror_r(code, buf, sizeof buf);
}

}  // namespace

std::string os_error_text(int code) { return fmt::format("{} (os error {})", system_words(code), code); }

Error os_error(int code) { return Error(os_error_text(code)); }

std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

Error os_error(const std::error_code& ec) { return os_error(ec.value()); }

Error last_os_error(const std::string& context) { return OsError::last().error(context); }

OsError OsError::last() { return OsError{errno}; }

std::string OsError::text() const { return os_error_text(code); }

std::string OsError::system_text() const { return system_words(code); }

Error OsError::error(const std::string& context) const {
    Error e = os_error(code);
    if (!context.empty()) e.context(context);
    return e;
}

bool OsError::would_block() const { return code == EAGAIN || code == EWOULDBLOCK; }

bool OsError::not_found() const { return code == ENOENT; }

bool OsError::exists() const { return code == EEXIST; }

bool OsError::in_progress() const { return code == EINPROGRESS; }

bool OsError::access_denied() const { return code == EACCES || code == EPERM; }

}  // namespace mendrel::platform
