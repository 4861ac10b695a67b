/*
 * Turns an embedded script into its final text and caches the result by file name. element_script
 * looks in a locked map; on a miss make_script fetches the file, drops its head comments and puts
 * shared files in place of their markers. A script that cannot be made throws before anything is
 * stored, so a later call tries again.
 */
#include "runner/engines/js/element_script.hpp"

#include <map>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/locked.hpp"
#include "runner/engines/js/embedded.hpp"

namespace mendrel::runner {

namespace {

constexpr std::string_view kMarkerStart = "/*SHARED";
constexpr std::string_view kMarkerEnd = "*/";

// The text without its leading comment lines.
std::string_view without_head_comments(std::string_view text) {
    while (text.starts_with("//")) {
        auto end = text.find('\n');
        // A comment that ends the text without a newline leaves an empty view, which ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return text;
}

std::string_view embedded_file(std::string_view name, std::string_view wanted_by) {
    std::string_view text = embedded::js_file(name);
    if (text.empty()) {
        if (wanted_by.empty()) throw Error(fmt::format("no embedded script {}", name));
        throw Error(fmt::format("{}: no embedded shared script {}", wanted_by, name));
    }
    return text;
}

std::string make_script(std::string_view file_name) {
    std::string text(without_head_comments(embedded_file(file_name, {})));
    for (size_t at = text.find(kMarkerStart); at != std::string::npos; at = text.find(kMarkerStart, at)) {
        const size_t end = text.find(kMarkerEnd, at);
        if (end == std::string::npos) throw Error(fmt::format("{}: unclosed SHARED marker", file_name));
        const std::string piece(
            std::string_view(text).substr(at + kMarkerStart.size(), end - at - kMarkerStart.size()));
        const size_t first = piece.find_first_not_of(' ');
        const size_t last = piece.find_last_not_of(' ');
        if (first == std::string::npos) throw Error(fmt::format("{}: a SHARED marker names no file", file_name));
        const std::string name = piece.substr(first, last - first + 1);
        const std::string_view code = without_head_comments(embedded_file(name, file_name));
        text.replace(at, end + kMarkerEnd.size() - at, code);
        // Goes on after the inserted code, so a marker inside a shared file stays as it is and two
        // files that name each other cannot loop.
        at += code.size();
    }
    return text;
}

}  // namespace

const std::string& element_script(std::string_view file_name) {
    // Made once each; the map's entries stay where they are.
    static Locked<std::map<std::string, std::string, std::less<>>> made;
    // Callers hold the returned reference after this call ends, so nothing may erase or rewrite an
    // entry.
    return made.with([&](std::map<std::string, std::string, std::less<>>& scripts) -> const std::string& {
        if (auto it = scripts.find(file_name); it != scripts.end()) return it->second;
        std::string text = make_script(file_name);
        return scripts.emplace(std::string(file_name), std::move(text)).first->second;
    });
}

}  // namespace mendrel::runner
