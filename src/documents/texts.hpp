#pragma once
// Tests on single texts shared by spec validation and the run-time checks of
// a test's settings: language tags, time-zone names and name patterns.

#include <string_view>

namespace mendrel::documents {

// A language tag in the manner of BCP 47, by form only: at most 35 bytes;
// subtags split at "-", none empty; the first 2, 3 or 5 to 8 ASCII letters,
// each further one 1 to 8 ASCII letters or digits. Case is free.
bool is_language_tag(std::string_view text);

// A zone or link name of the IANA time-zone database, ASCII case ignored.
// The empty text, a text beginning with "/" and one holding ".." are none.
bool is_tz_name(std::string_view text);

// `pattern` with "*" standing for any run of characters (possibly empty);
// every other byte stands for itself. Case-sensitive.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace mendrel::documents
