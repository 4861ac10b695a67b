#pragma once
// Chromium switches an operator may not add through chromium_args: those that
// set the browser's proxy (traffic would bypass the run's guard proxy) and
// those that open a DevTools endpoint (another process could drive the
// browser).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel::runner {

// The first argument that names a proxy switch, as written, or nothing.
std::optional<std::string_view> find_proxy_flag(const std::vector<std::string>& args);
// The first argument that names a DevTools switch, as written, or nothing.
std::optional<std::string_view> find_devtools_flag(const std::vector<std::string>& args);

}  // namespace mendrel::runner
