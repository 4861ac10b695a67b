#pragma once
// System errors as this program shows them: the system's text for the code,
// then " (os error N)"; and the value-or-error every descriptor, socket and
// file call of platform returns, so that the system's error numbers stay
// here.

#include <string>
#include <system_error>

#include "core/error.hpp"
#include "core/result.hpp"

namespace mendrel::platform {

// "No such file or directory (os error 2)" for errno 2.
std::string os_error_text(int code);
// An Error holding os_error_text(code).
Error os_error(int code);
// The same for what a standard library call (std::filesystem, a thread)
// failed with, so that its number is read here.
std::string os_error_text(const std::error_code& ec);
Error os_error(const std::error_code& ec);
// os_error(errno), with `context` (for example the path) in front when given.
Error last_os_error(const std::string& context = {});

// What a system call failed with.
struct OsError {
    int code = 0;

    // The error left by the call that just failed on this thread.
    static OsError last();

    // "No such file or directory (os error 2)".
    std::string text() const;
    // The system's own words alone: "No such file or directory".
    std::string system_text() const;
    // An Error holding text(), with `context` in front when given.
    Error error(const std::string& context = {}) const;

    // The call would have had to wait (a non-blocking descriptor).
    bool would_block() const;
    // Nothing is there by that name.
    bool not_found() const;
    // Something is there by that name already.
    bool exists() const;
    // A connection is under way.
    bool in_progress() const;
    // The system refused the caller (no permission, or not allowed).
    bool access_denied() const;
};

// A call that succeeded without a value of its own.
struct Done {};

// A call's value, or the system error it failed with.
template <class T>
using OsResult = Result<T, OsError>;
using OsDone = OsResult<Done>;

}  // namespace mendrel::platform
