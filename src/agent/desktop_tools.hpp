#pragma once
// The output of the local desktop tools `desktop apps` and `desktop inspect`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel::agent {

// An application a desktop test can name, as the desktop worker lists it.
struct AppListing {
    std::string name;
    std::string title;
    std::vector<std::string> aliases;
    std::string kind;
    std::string target;
};

// NAME, KIND (8 wide) and TITLE columns, one line per app; the NAME column
// is as wide as the longest name in bytes (at least 4), padded in characters.
std::string format_apps_table(const std::vector<AppListing>& apps);

// Pretty JSON (two blanks per level; keys name, title, aliases, kind, target),
// without a final newline.
std::string format_apps_json(const std::vector<AppListing>& apps);

// "<title> (<process>, pid <pid>)" and a newline.
std::string inspect_window_line(std::string_view title, std::string_view process, uint32_t pid);

// "screenshot: <path> (<width>×<height>)" and a newline.
std::string screenshot_line(std::string_view path, uint32_t width, uint32_t height);

// Strict Base64: standard alphabet, "=" padding required, nothing else, no
// non-zero trailing bits. Nothing for any other text.
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace mendrel::agent
