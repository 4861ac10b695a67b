#include "runner/page/input/labels.hpp"

#include "core/unicode_text.hpp"

namespace mendrel::runner {

std::string normalize_label(std::string_view text) {
    return unicode::to_lower(unicode::collapse_white_space(text));
}

bool label_matches(std::string_view a, std::string_view b) { return normalize_label(a) == normalize_label(b); }

}  // namespace mendrel::runner
