#pragma once
// Which file a program's path names: a description or a profile may give
// an executable by a path through a link (/bin/sleep where /bin links to
// /usr/bin), while a running process shows its executable's resolved path.

#include <string>
#include <string_view>

namespace mendrel::platform {

// The path with every link resolved; the path itself when it cannot be
// resolved (it does not exist, or a folder on the way cannot be read).
std::string resolved_executable(std::string_view path);

// Whether the two paths name one executable: the same text, ASCII letter
// case aside (as Windows compares them), or the same path once resolved.
bool same_executable(std::string_view a, std::string_view b);

}  // namespace mendrel::platform
