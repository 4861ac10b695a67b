#pragma once
// The header fields a script may send with a request: their names and
// values as HTTP takes them, and the names the runner keeps for itself.

#include <string_view>

namespace mendrel::runner {

// Header names a script may not set: the runner and the HTTP client own
// the framing, the target host and the proxy hop.
bool header_reserved(std::string_view lower_name);

// RFC 9110 field names (token characters) and field values (no control
// bytes but tab, no DEL).
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

}  // namespace mendrel::runner
