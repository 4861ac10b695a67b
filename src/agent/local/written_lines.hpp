#pragma once
// The files a local run's script comes from, and the line of each file its
// script starts on: what turns the lines of the script as run back into
// the lines the author wrote.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runner/api/result_records.hpp"
#include "documents/load/js_module.hpp"

namespace mendrel::agent {

// The line of a spec file's text on which line 1 of its spec.script
// stands: the line of the value's opening quote, or the next one when a
// multi-line string's first line break is dropped. 1 when the text has no
// such string.
uint32_t script_first_line(std::string_view toml_text);

// The file's line of each line of that spec.script, as the string's form
// lays them out: a literal string's lines one per file line, a basic
// string's escaped line breaks on the line they are written on, a
// line-ending backslash's joined lines on the line where they begin. Empty
// when the text has no such string.
runner::FileLines script_file_lines(std::string_view toml_text);

// The sources of the joined script: each module's segment under its loader
// path, the test's under `test_file` (the Test file as given).
// `first_lines` holds each file's script_first_line by loader path; the
// test's is `test_first_line`.
runner::ScriptLines written_lines(const std::vector<documents::LineSegment>& segments, const std::string& test_file,
                                  uint32_t test_first_line, const std::map<std::string, uint32_t>& first_lines);

}  // namespace mendrel::agent
