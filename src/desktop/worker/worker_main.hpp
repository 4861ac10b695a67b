#pragma once
// The desktop worker process: reads one request line at a time from its
// standard input and writes one answer line per request to its standard
// output, until its input ends.

#include <optional>
#include <string>
#include <variant>

#include "platform/process.hpp"

namespace mendrel::desktop {

int desktop_worker_main(bool paired);

// One line of standard input without its "\n" (and one "\r" before it);
// none at the end of input; the error text when the line is not UTF-8 or
// the read fails.
struct EndOfInput {};
std::variant<std::string, EndOfInput, std::string*> read_request_line(const platform::UniqueFd& in, std::string& buffer);

}  // namespace mendrel::desktop
