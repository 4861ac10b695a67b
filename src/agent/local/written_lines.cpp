#include "agent/local/written_lines.hpp"

#include <algorithm>

#include "documents/toml.hpp"

namespace mendrel::agent {

uint32_t script_first_line(std::string_view toml_text) {
    const std::string_view text = documents::toml::without_bom(toml_text);
    auto parsed = documents::toml::parse(text);
    if (parsed.error || parsed.too_deep) return 1;
    auto spec = parsed.root.table.find("spec");
    if (spec == parsed.root.table.end() || spec->second.kind != documents::toml::Value::Kind::Table) return 1;
    auto script = spec->second.table.find("script");
    if (script == spec->second.table.end() || script->second.kind != documents::toml::Value::Kind::String) return 1;
    const size_t at = std::min(script->second.offset, text.size());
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
