#include "runner/engines/pdf/normalize.hpp"

#include "core/unicode_text.hpp"

namespace mendrel::runner::pdf {

std::string normalize_extracted_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // A line's ending "\r" is white space and goes with the rest.
        const std::string line = unicode::collapse_white_space(text.substr(start, end - start));
        if (!line.empty()) {
            if (!out.empty()) out.push_back('\n');
            out += line;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace mendrel::runner::pdf
