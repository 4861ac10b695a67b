/*
 * Turns SRUM application names into lower-case keys and matches keys against the product rules.
 * The shape of the name decides which keys are set, and the tests run from the most specific shape
 * to a plain fallback.
 */
#include "usage/app_keys.hpp"

#include <vector>

#include "core/text.hpp"

namespace mendrel::usage {

std::optional<std::string> first_exe_segment(std::string_view name) {
    size_t start = 0;
    while (true) {
        size_t bang = name.find('!', start);
        std::string_view piece = name.substr(start, bang == std::string_view::npos ? std::string_view::npos : bang - start);
        piece = trim_unicode_space(piece);
        // Five bytes is ".exe" plus at least one more, so a bare ".exe" is passed over.
        if (piece.size() >= 5) {
            std::string lower = ascii_lower(piece);
            if (lower.ends_with(".exe")) return lower;
        }
        if (bang == std::string_view::npos) return std::nullopt;
        start = bang + 1;
    }
}

AppKeys derive_app_keys(std::string_view name) {
    std::string_view t = trim_unicode_space(name);
    while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
    AppKeys keys;
    if (t.empty()) return keys;
    // Must come before the head is taken: in "!!tool.exe!x" the text before the first "!" is
    // empty.
    if (t.starts_with("!!")) {
        keys.exe = first_exe_segment(t);
        return keys;
    }
    std::string_view head = t.substr(0, t.find('!'));
    if (head.find('\\') != std::string_view::npos) {
        std::string lower = ascii_lower(head);
        // Cut out before `lower` is moved away. "C:\Apps\Tool.EXE!x" gives path "c:\apps\tool.exe"
        // and exe "tool.exe".
        keys.exe = lower.substr(lower.rfind('\\') + 1);
        keys.path = std::move(lower);
        return keys;
    }
    size_t underscore = head.find('_');
    // The digit marks a version: "Notes_1.2_x64!App" gives package "notes", while "my_tool.exe"
    // falls through to the exe keys.
    if (underscore != std::string_view::npos && underscore + 1 < head.size() && head[underscore + 1] >= '0' &&
        head[underscore + 1] <= '9') {
        keys.package = ascii_lower(head.substr(0, underscore));
        keys.exe = first_exe_segment(t);
        return keys;
    }
    keys.exe = first_exe_segment(t);
    if (!keys.exe) keys.exe = ascii_lower(head);
    return keys;
}

std::optional<std::string_view> classify_app(const ProductMap& products, const AppKeys& keys) {
    // Tested first, so neither a rule nor the "other" bucket can claim this host process.
    if (keys.exe && *keys.exe == "applicationframehost.exe") return std::nullopt;
    const std::optional<std::string>* present[] = {&keys.exe, &keys.path, &keys.package, &keys.display_name};
    // Rule order outranks key kind: an earlier rule matching by package wins over a later one
    // matching by exe.
    for (const auto& rule : products.rules) {
        for (const auto& pattern : rule.patterns) {
            for (const auto* key : present) {
                if (*key && glob_is_match(pattern, **key)) return std::string_view(rule.name);
            }
        }
    }
    if (products.unmapped == documents::UnmappedMode::bucket && keys.any()) return std::string_view("other");
    return std::nullopt;
}

}  // namespace mendrel::usage
