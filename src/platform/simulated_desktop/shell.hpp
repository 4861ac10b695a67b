#pragma once
// The shell's side of installed applications on this platform: the Programs
// folders of the Start menu, shortcut files, environment expansion,
// command-line splitting, version-resource descriptions and the packaged
// apps of the Applications folder.
//
// The Programs folders are real folders under system_root():
//   "Start Menu/User/Programs"       (the user's, FOLDERID_Programs)
//   "Start Menu/All Users/Programs"  (all users', FOLDERID_CommonPrograms)
// A shortcut is a small UTF-8 text file ending ".lnk", one "key=value" line
// each for "target" (required), "arguments" and "working_dir"; other lines
// are ignored. Descriptions and packaged apps come from the simulated
// desktop's description.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/simulated_desktop/description.hpp"

namespace mendrel::platform::desktop {

enum class KnownFolder { Programs, CommonPrograms };

// SHGetKnownFolderPath: none when the folder cannot be had.
std::optional<std::filesystem::path> known_folder_path(KnownFolder folder);

// IShellLinkW loaded from a file with IPersistFile::Load. Texts are as
// stored (environment variables unexpanded).
struct ShellLink {
    std::string path;
    std::string arguments;
    std::string working_dir;
};
// None when the file cannot be loaded (unreadable, not UTF-8, no target).
std::optional<ShellLink> load_shell_link(const std::filesystem::path& file);

// ExpandEnvironmentStringsW: every %NAME% of a set variable replaced by its
// value (names compare ignoring ASCII case); unknown names and a lone "%"
// stay. The count of UTF-16 units written, NUL included, is given with the
// text; a result longer than `capacity` units gives the count needed and no
// text, as the call does.
struct Expanded {
    uint32_t units = 0;
    std::string text;
};
Expanded expand_environment_strings(std::string_view text, uint32_t capacity);

// CommandLineToArgvW: the first item ends at the first blank or tab (quotes
// group, no escapes); the others follow the C runtime's rules.
std::vector<std::string> command_line_to_argv(std::string_view command_line);

// The FileDescription of a program's version resource (raw, untrimmed);
// none when the file has no version resource.
std::optional<std::string> version_file_description(const std::filesystem::path& program);

// The items of the Applications folder: display name and parsing name.
struct AppsFolderItem {
    std::string display_name;
    std::string parsing_name;
};
std::vector<AppsFolderItem> apps_folder_items();

// UTF-16 units of a UTF-8 text.
size_t utf16_units(std::string_view text);

}  // namespace mendrel::platform::desktop
