#pragma once
// Where the lines of a script as run stand in the files its author wrote. A
// local run joins a test's modules into one script; every line it reports
// (steps, failures, soft failures, the trace, messages) is told as the line
// of the script it came from, with that script's file. Runs the service
// delivers carry no sources: their lines are reported as run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel::runner {

// The file's line of each line of a script, in order: a script written as
// a TOML string need not have one file line per line (an escaped line
// break starts a line on the same file line, a line-ending backslash joins
// file lines into one).
using FileLines = std::vector<uint32_t>;

// The file's line of the script's line `own` (from 1): by the table, a line
// past it on its last; by `first` and those after it for an empty table.
uint32_t file_line_at(const FileLines& lines, uint32_t first, uint32_t own);

// One script within the script as run.
struct ScriptSource {
    std::string file;        // as the author knows it: the Test file as given, or "test-modules/…"
    uint32_t start = 1;      // the line of the run's script that is this script's line 1
    uint32_t count = 0;      // its number of lines
    uint32_t file_line = 1;  // the line of the file its line 1 stands on
    FileLines file_lines;    // the file's line of each of its lines; empty: they follow file_line

    uint32_t file_line_of(uint32_t own) const { return file_line_at(file_lines, file_line, own); }
};

// A line of a script as written.
struct ScriptPlace {
    std::string file;
    uint32_t line = 0;       // the script's own line
    uint32_t file_line = 0;  // the file's line

    // "test-modules/login.toml:14"
    std::string text() const;
};

struct ScriptLines {
    // In the order of the run's script; empty: lines are reported as run.
    std::vector<ScriptSource> sources;

    // The line of the run's script where the test's own script begins:
    // the lines before it are the modules' (0 without sources: every line
    // is the test's).
    uint32_t own_start() const { return sources.empty() ? 0 : sources.back().start; }

    // The place of a line of the run's script; none for a line that is no
    // author's (the joining's own lines) or when there are no sources. The
    // last source, the test's own script, holds every line from its start
    // on, so a line just past its end (an error at the end of the text)
    // still has its place.
    std::optional<ScriptPlace> place(uint32_t run_line) const;

    // The file's line of `line` of the script of `file`; none for a file
    // that is not among the sources.
    std::optional<uint32_t> file_line(std::string_view file, uint32_t line) const;

    // "test-modules/login.toml:14" for a line that has its place, else
    // "line N" (N as run): the words a message uses after "at ".
    std::string where(uint32_t run_line) const;

    // Turns a recorded (line as run, no file) into the script's own line,
    // its file and the line of that file it stands on (the place the
    // summary names); unchanged when the line has no place.
    void to_written(std::optional<uint32_t>& line, std::optional<std::string>& file,
                    std::optional<uint32_t>& file_line) const;
};

// The sources as the script's prelude reads them, to tell error stacks in
// the files as written: a JSON array of [start, count, file, file_line,
// file_lines], in order; "[]" without sources.
std::string script_lines_text(const ScriptLines& lines);

}  // namespace mendrel::runner
