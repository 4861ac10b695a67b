/*
 * Extracts the host part of a URL by text cuts alone and matches a host against a list of exact
 * names and "*." patterns. The two entry points are independent: url_host keeps case and dots as
 * written, and host_in_allow_hosts brings both sides to one form before it compares them. That
 * form is optional, so a host or entry that trims to nothing matches nothing.
 */
#include "documents/checks/host_checks.hpp"

#include <optional>

#include "core/unicode_class.hpp"
#include "core/utf8.hpp"

namespace mendrel::documents {

namespace {

// Trims Unicode white space at both ends, then every trailing "."; lowers
// ASCII letters. Nothing when nothing is left.
std::optional<std::string> normalize(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t pos = begin;
        auto c = utf8::decode(text, pos);
        if (!c || !unicode::is_white_space(*c)) break;
        begin = pos;
    }
    size_t end = begin;  // end of the last character that is not white space
    for (size_t pos = begin; pos < text.size();) {
        size_t at = pos;
        auto c = utf8::decode(text, pos);
        if (!c) {
            // An undecodable byte counts as content and is stepped over singly, so the loop moves
            // on and the byte stays in the result.
            pos = at + 1;
            end = pos;
            continue;
        }
        if (!unicode::is_white_space(*c)) end = pos;
    }
    std::string out(text.substr(begin, end - begin));
    while (!out.empty() && out.back() == '.') out.pop_back();
    if (out.empty()) return std::nullopt;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string url_host(std::string_view text) {
    size_t scheme = text.find("://");
    if (scheme == std::string_view::npos) return std::string(text);
    std::string_view rest = text.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.empty()) return {};
    if (rest.front() == '[') {
        rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find(']')));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

bool host_in_allow_hosts(const std::vector<std::string>& allow_hosts, std::string_view host) {
    auto wanted = normalize(host);
    if (!wanted) return false;
    for (const auto& entry : allow_hosts) {
        auto allowed = normalize(entry);
        if (!allowed) continue;
        if (allowed->size() >= 2 && allowed->starts_with("*.")) {
            std::string_view suffix = std::string_view(*allowed).substr(2);
            // The byte before the suffix must be a dot. For "*.b.c" the suffix has 3 bytes:
            // "a.b.c" has its dot at index 5 - 3 - 1 = 1 and matches, "ab.c" has none there.
            if (suffix.size() < wanted->size() && wanted->ends_with(suffix) &&
                (*wanted)[wanted->size() - suffix.size() - 1] == '.')
                return true;
        } else if (*allowed == *wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace mendrel::documents
