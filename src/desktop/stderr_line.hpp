#pragma once
// The worker's standard error lines, each written in one piece. Texts from
// outside (window titles, app names) reach these lines, so every control
// character of a line, a line feed too, is escaped: none can end a line
// early or forge a control line.

#include <string_view>

namespace mendrel::desktop {

void write_stderr_line(std::string_view line);

}  // namespace mendrel::desktop
