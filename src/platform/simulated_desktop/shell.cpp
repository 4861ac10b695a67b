/*
 * Answers questions about shortcuts, folders, environment text and command lines from files under
 * system_root(), the process environment and the simulated desktop's description. Lengths are
 * counted in UTF-16 units, so that the buffer limits of the Windows calls hold for text kept as
 * UTF-8. No state is kept between calls: a call that needs the description loads it again, and so
 * sees an edit at once.
 */
#include "platform/simulated_desktop/shell.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/simulated/service.hpp"

extern char** environ;

namespace mendrel::platform::desktop {

namespace {

// Buffer sizes of the shell link's getters, in UTF-16 units with the NUL.
constexpr size_t kLinkPathUnits = 1024;
constexpr size_t kLinkArgumentUnits = 4096;
constexpr size_t kLinkFolderUnits = 1024;

// Walks environ instead of asking for one name, because names compare without ASCII case. Of two
// names that differ only in case, the first in environ wins.
std::optional<std::string> environment_value(std::string_view name) {
    const std::string wanted = ascii_lower(name);
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        if (ascii_lower(entry.substr(0, eq)) == wanted) return std::string(entry.substr(eq + 1));
    }
    return std::nullopt;
}

// An Error from loading turns into a default Description, so a bad file does not throw into the
// callers.
Description current_description() {
    try {
        return load_description(description_path());
    } catch (const Error&) {
        return {};
    }
}

}  // namespace

// Counts lead bytes and skips continuation bytes; a lead byte from 0xF0 up starts a four-byte
// sequence, which takes a surrogate pair. "aé😀" has 7 bytes and gives 1 + 1 + 2 = 4. The text must
// be valid UTF-8, and no NUL is counted.
size_t utf16_units(std::string_view text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The path is only put together, not looked up on disk; an empty system root is the one case that
// gives none.
std::optional<std::filesystem::path> known_folder_path(KnownFolder folder) {
    const std::filesystem::path root = system_root();
    if (root.empty()) return std::nullopt;
    return root / "Start Menu" / (folder == KnownFolder::Programs ? "User" : "All Users") / "Programs";
}

std::optional<ShellLink> load_shell_link(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    if (in.bad() || !utf8::valid(text)) return std::nullopt;
    ShellLink link;
    bool has_target = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Accepts files with CRLF line ends, whose values would otherwise keep the carriage
        // return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Splits at the first "=", so "arguments=--a=b" keeps "--a=b" as its value. When a key is
        // repeated, the last line wins.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "target") {
            link.path = value;
            has_target = true;
        } else if (key == "arguments") {
            link.arguments = value;
        } else if (key == "working_dir") {
            link.working_dir = value;
        }
    }
    // An empty "target=" line still counts as a target; only its absence fails the load.
    if (!has_target) return std::nullopt;
    // A getter whose buffer is too small fails; the caller skips the path
    // and leaves the other texts empty.
    if (utf16_units(link.path) >= kLinkPathUnits) return std::nullopt;
    // The limits include the NUL, so 4095 units of arguments fit and 4096 do not.
    if (utf16_units(link.arguments) >= kLinkArgumentUnits) link.arguments.clear();
    if (utf16_units(link.working_dir) >= kLinkFolderUnits) link.working_dir.clear();
    return link;
}

Expanded expand_environment_strings(std::string_view text, uint32_t capacity) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('%', at);
        if (open == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, open - at));
        const size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        // "%%" has an empty name and is handled like an unknown one. With A=1, "%x%A%" first puts
        // out "%x", then starts again at the second "%" and finds A, which gives "%x1".
        if (auto value = name.empty() ? std::nullopt : environment_value(name)) {
            out += *value;
            at = close + 1;
        } else {
            // An unknown name stays, and its closing "%" may open the next.
            out.append(text.substr(open, close - open));
            at = close;
        }
    }
    // The NUL counts against the capacity: "abc" needs 4 units, so a capacity of 3 gives 4 and no
    // text.
    const uint32_t units = uint32_t(utf16_units(out) + 1);
    if (units > capacity) return {units, {}};
    return {units, std::move(out)};
}

std::vector<std::string> command_line_to_argv(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    // The program name: quotes group, nothing is escaped.
    {
        std::string first;
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && (c == ' ' || c == '\t')) break;
            first += c;
            ++i;
        }
        // Pushed even when empty, so the result has at least one item, also for an empty line.
        out.push_back(std::move(first));
    }
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                // Backslashes matter only before a quote, where each pair gives one. Three and a
                // quote give one backslash and a literal quote; two and a quote give one backslash
                // and leave the quote for the next round to open or close quoting. Elsewhere, as
                // in C:\dir, they stay as they are.
                size_t n = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++n;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                // A doubled quote inside quotes is one literal quote and quoting goes on, so
                // "a""b" in quotes is the single item a"b.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // Also reached with nothing collected, so a bare pair of quotes makes an empty argument.
        out.push_back(std::move(arg));
    }
    return out;
}

std::optional<std::string> version_file_description(const std::filesystem::path& program) {
    const Description d = current_description();
    // The path must match the described one character for character; links and case are not
    // resolved.
    auto it = d.file_descriptions.find(program.string());
    if (it == d.file_descriptions.end()) return std::nullopt;
    return it->second;
}

std::vector<AppsFolderItem> apps_folder_items() {
    std::vector<AppsFolderItem> out;
    for (const auto& app : current_description().packaged_apps) out.push_back({app.name, app.id});
    return out;
}

}  // namespace mendrel::platform::desktop
