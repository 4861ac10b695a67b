/*
 * Works out which file line each line of a script was written on. script_offset parses the TOML
 * for the place of the value, and the two callers then read the raw text from there, because the
 * parsed string no longer shows how it was laid out. Both remove a byte order mark first, so that
 * offset and text belong to the same view. written_lines uses such first lines to describe the
 * segments of the joined script.
 */
#include "agent/local/written_lines.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "documents/toml.hpp"

namespace mendrel::agent {

namespace {

// Where spec.script's value begins in the text (its opening quote).
std::optional<size_t> script_offset(std::string_view text) {
    auto parsed = documents::toml::parse(text);
    if (parsed.error || parsed.too_deep) return std::nullopt;
    auto spec = parsed.root.table.find("spec");
    if (spec == parsed.root.table.end() || spec->second.kind != documents::toml::Value::Kind::Table)
        return std::nullopt;
    auto script = spec->second.table.find("script");
    if (script == spec->second.table.end() || script->second.kind != documents::toml::Value::Kind::String)
        return std::nullopt;
    // The callers pass this offset to substr, which throws for a position past the end, so it is
    // held to the text's size.
    return std::min(script->second.offset, text.size());
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

runner::FileLines script_file_lines(std::string_view toml_text) {
    const std::string_view text = documents::toml::without_bom(toml_text);
    const auto at = script_offset(text);
    if (!at) return {};
    uint32_t line = static_cast<uint32_t>(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(*at), '\n'));
    std::string_view rest = text.substr(*at);
    const bool multi = rest.starts_with("\"\"\"") || rest.starts_with("'''");
    if (rest.empty()) return {};
    const char quote = rest[0];
    const bool basic = quote == '"';
    rest.remove_prefix(multi ? 3 : 1);
    // A line break right after a multi-line string's opening quotes is not
    // part of the string.
    if (multi && (rest.starts_with("\n") || rest.starts_with("\r\n"))) {
        rest.remove_prefix(rest[0] == '\n' ? 1 : 2);
        ++line;
    }
    runner::FileLines lines{line};
    size_t i = 0;
    while (i < rest.size()) {
        const char c = rest[i];
        // A one-line string ends at its first unescaped quote, a multi-line one only at three in a
        // row. Further quotes that belong to the text's end hold no line break, so stopping at the
        // first three loses no line.
        if (c == quote && (!multi || rest.substr(i).starts_with(std::string(3, quote)))) break;
        if (c == '\n') {
            ++line;
            lines.push_back(line);
            ++i;
            continue;
        }
        // In a literal string a backslash is plain text, so only basic strings go on to the
        // escapes.
        if (!basic || c != '\\' || i + 1 >= rest.size()) {
            ++i;
            continue;
        }
        const char e = rest[i + 1];
        if (e == 'n') {
            // An escaped line break: the script's next line, on this one.
            lines.push_back(line);
            i += 2;
        } else if ((e == 'u' || e == 'U') && i + (e == 'u' ? 6 : 10) <= rest.size()) {
            const size_t digits = e == 'u' ? 4 : 8;
            uint32_t code = 0;
            bool hex = true;
            for (size_t k = 0; k < digits; ++k) {
                const char h = rest[i + 2 + k];
                hex = hex && is_hex(h);
                // h | 0x20 folds upper case to lower, so 'A' and 'a' both give 10 and 000A comes
                // to 10, a line feed. A digit that is not hex makes the sum meaningless, which is
                // why hex is tested with it.
                code = code * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            if (hex && code == 0x0A) lines.push_back(line);
            i += 2 + (hex ? digits : 0);
        } else if (multi && (e == ' ' || e == '\t' || e == '\r' || e == '\n')) {
            // A line-ending backslash: the lines it joins are one line of
            // the script, begun where the backslash stands.
            size_t j = i + 1;
            while (j < rest.size() && (rest[j] == ' ' || rest[j] == '\t' || rest[j] == '\r' || rest[j] == '\n')) {
                if (rest[j] == '\n') ++line;
                ++j;
            }
            i = j;
        } else {
            // Both characters are skipped together, so an escaped quote does not end the string
            // and the second backslash of a pair does not start an escape.
            i += 2;
        }
    }
    return lines;
}

// Counts the first line by the same rules as script_file_lines, so a change to one is needed in
// the other.
uint32_t script_first_line(std::string_view toml_text) {
    const std::string_view text = documents::toml::without_bom(toml_text);
    const auto found = script_offset(text);
    if (!found) return 1;
    const size_t at = *found;
    auto line = static_cast<uint32_t>(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    // A line break right after a multi-line string's opening quotes is not
    // part of the string.
    std::string_view rest = text.substr(at);
    if (rest.starts_with("\"\"\"") || rest.starts_with("'''")) {
        rest.remove_prefix(3);
        if (rest.starts_with("\n") || rest.starts_with("\r\n")) ++line;
    }
    return line;
}

runner::ScriptLines written_lines(const std::vector<documents::LineSegment>& segments, const std::string& test_file,
                                  uint32_t test_first_line, const std::map<std::string, uint32_t>& first_lines) {
    runner::ScriptLines lines;
    for (const auto& segment : segments) {
        runner::ScriptSource source;
        source.start = segment.start;
        source.count = segment.count;
        if (segment.module) {
            source.file = segment.module->second;
            auto found = first_lines.find(source.file);
            source.file_line = found == first_lines.end() ? 1 : found->second;
        } else {
            source.file = test_file;
            source.file_line = test_first_line;
        }
        lines.sources.push_back(std::move(source));
    }
    return lines;
}

}  // namespace mendrel::agent
