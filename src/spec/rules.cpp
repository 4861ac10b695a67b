/*
 * Collects the names that follow each "$param." marker by repeated searching, so repeated and
 * empty names stay in the result.
 */
#include "spec/rules.hpp"

namespace mendrel::spec {

namespace {

constexpr std::string_view kParamMarker = "$param.";

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

size_t name_end(std::string_view text, size_t start) {
    size_t end = start;
    while (end < text.size() && is_name_byte(text[end])) ++end;
    return end;
}

}  // namespace

std::vector<std::string> alert_param_refs(std::string_view text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (true) {
        size_t at = text.find(kParamMarker, start);
        if (at == std::string_view::npos) return names;
        size_t name = at + kParamMarker.size();
        names.emplace_back(text.substr(name, name_end(text, name) - name));
        // Resuming at the name is enough: it lies past the marker just read, so even an empty name
        // moves the search forward.
        start = name;
    }
}

}  // namespace mendrel::spec
