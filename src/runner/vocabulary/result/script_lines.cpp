/*
 * Maps lines of the joined script back to the files they came from. A lookup finds the source
 * holding the line, turns the line into that source's own count, then into the file's line by
 * table or by offset. The sources must stand in ascending order of `start`.
 */
#include "runner/vocabulary/result/script_lines.hpp"

#include <algorithm>

#include "core/json.hpp"

namespace mendrel::runner {

uint32_t file_line_at(const FileLines& lines, uint32_t first, uint32_t own) {
    if (own == 0) own = 1;
    if (lines.empty()) return first + own - 1;
    return lines[std::min<size_t>(own, lines.size()) - 1];
}

std::string ScriptPlace::text() const { return file + ":" + std::to_string(file_line); }

std::optional<ScriptPlace> ScriptLines::place(uint32_t run_line) const {
    // Searching from the back, the first source starting at or before the line is the only
    // candidate.
    for (size_t i = sources.size(); i > 0; --i) {
        const ScriptSource& s = sources[i - 1];
        if (run_line < s.start) continue;
        const uint32_t line = run_line - s.start + 1;
        // A line in the gap after a module belongs to no file.
        if (line > s.count && i != sources.size()) return std::nullopt;
        return ScriptPlace{s.file, line, s.file_line_of(line)};
    }
    return std::nullopt;
}

std::optional<uint32_t> ScriptLines::file_line(std::string_view file, uint32_t line) const {
    for (const auto& s : sources)
        if (s.file == file) return s.file_line_of(line);
    return std::nullopt;
}

std::string ScriptLines::where(uint32_t run_line) const {
    if (auto at = place(run_line)) return at->text();
    return "line " + std::to_string(run_line);
}

void ScriptLines::to_written(std::optional<uint32_t>& line, std::optional<std::string>& file,
                             std::optional<uint32_t>& file_line) const {
    // A set `file` marks a line already converted, so a repeated call does not shift it again.
    if (!line || file) return;
    auto at = place(*line);
    if (!at) return;
    line = at->line;
    file = std::move(at->file);
    file_line = at->file_line;
}

std::string script_lines_text(const ScriptLines& lines) {
    json::Json out = json::Json::array();
    for (const auto& s : lines.sources) {
        json::Json row = json::Json::array();
        row.push_back(s.start);
        row.push_back(s.count);
        row.push_back(s.file);
        row.push_back(s.file_line);
        row.push_back(s.file_lines);
        out.push_back(std::move(row));
    }
    try {
        return json::write(out);
    } catch (const std::exception&) {
        return "[]";
    }
}

}  // namespace mendrel::runner
