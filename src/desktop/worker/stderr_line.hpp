#pragma once
// The worker's standard error lines, each written in one piece. Texts from
// outside (window titles, app names) have their control characters escaped
// so that none can end a line early or forge a control line.

#include <string>
#include <string_view>

namespace mendrel::desktop {

std::string escape_controls(std::string_view text);
void write_stderr_line(std::string_view line);

}  // namespace mendrel::desktop
