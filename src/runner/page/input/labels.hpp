#pragma once
// Loose comparison of visible labels (option names of a select).

#include <string>
#include <string_view>

namespace mendrel::runner {

// White-space runs (Unicode White_Space) become one space, none at the ends,
// and the text is lower-cased with the full Unicode mapping.
std::string normalize_label(std::string_view text);

// True when both labels normalize to the same text.
bool label_matches(std::string_view a, std::string_view b);

}  // namespace mendrel::runner
