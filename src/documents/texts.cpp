/*
 * Answers yes or no about one text at a time, and is_tz_name is the one test that relies on data
 * from outside its arguments. The tag and pattern tests work on views of the input, while the zone
 * test lowers a copy and looks it up in a set shared by later calls. That set is filled by the
 * first lookup that gets past the checks on form.
 */
#include "documents/texts.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include <date/tz.h>

namespace mendrel::documents {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The database's zone and link names in ASCII lower case, read once. The
// system's database lists its links (US/Pacific, UTC) among the zones.
const std::unordered_set<std::string>& tz_names() {
    // The exception is caught inside the initialiser, so a failed read still completes it and
    // later calls do not try again.
    static const std::unordered_set<std::string> names = [] {
        std::unordered_set<std::string> out;
        try {
            const date::tzdb& db = date::get_tzdb();
            for (const auto& zone : db.zones) out.insert(ascii_lower(zone.name()));
#if !USE_OS_TZDB
            for (const auto& link : db.links) out.insert(ascii_lower(link.name()));
#endif
        } catch (const std::exception&) {
            // Without a database no name is known.
        }
        return out;
    }();
    return names;
}

}  // namespace

bool is_language_tag(std::string_view text) {
    if (text.size() > 35) return false;
    size_t start = 0;
    bool first = true;
    while (true) {
        size_t end = text.find('-', start);
        std::string_view sub = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (first) {
            size_t n = sub.size();
            // Four letters are refused here: "en" and "eng" pass, "engl" does not.
            if (!(n == 2 || n == 3 || (n >= 5 && n <= 8))) return false;
            for (char c : sub)
                if (!ascii_letter(c)) return false;
            first = false;
        } else {
            if (sub.empty() || sub.size() > 8) return false;
            for (char c : sub)
                if (!ascii_letter(c) && !ascii_digit(c)) return false;
        }
        if (end == std::string_view::npos) return true;
        // After a trailing "-" start equals the size, so substr gives an empty subtag and "en-" is
        // refused on the next turn.
        start = end + 1;
    }
}

bool is_tz_name(std::string_view text) {
    if (text.empty() || text.front() == '/' || text.find("..") != std::string_view::npos) return false;
    return tz_names().contains(ascii_lower(text));
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t star = pattern.find('*', start);
        if (star == std::string_view::npos) {
            parts.push_back(pattern.substr(start));
            break;
        }
        parts.push_back(pattern.substr(start, star - start));
        start = star + 1;
    }
    if (parts.size() == 1) return pattern == text;
    std::string_view head = parts.front(), tail = parts.back();
    // The length test keeps head and tail from sharing bytes: "ab*ba" must not match "aba".
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) return false;
    std::string_view middle = text.substr(head.size(), text.size() - head.size() - tail.size());
    size_t at = 0;
    // Taking the leftmost hit leaves the most text for later parts, so no backtracking is needed.
    // For "a*b*c" on "axbyc" the middle is "xby" and "b" is found at 1.
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        size_t found = middle.find(parts[i], at);
        if (found == std::string_view::npos) return false;
        at = found + parts[i].size();
    }
    return true;
}

}  // namespace mendrel::documents
