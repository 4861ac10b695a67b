#pragma once
// The globals that test scripts do not have, as the script checker names
// them (the test API's operations are the rows of control/script_operations).

#include <algorithm>
#include <array>
#include <string_view>

namespace mendrel::runner {

inline constexpr std::array<std::string_view, 23> FORBIDDEN_GLOBALS = {
    "fetch",         "XMLHttpRequest", "WebSocket",    "EventSource", "Worker",     "SharedArrayBuffer",
    "Atomics",       "WebAssembly",    "setTimeout",   "setInterval", "setImmediate", "clearTimeout",
    "clearInterval", "queueMicrotask", "eval",         "Function",    "globalThis", "require",
    "process",       "Deno",           "Bun",          "std",         "os"};

// Those of them the engine itself has: refused even where the script binds
// the name, since a binding elsewhere leaves the engine's own in reach.
inline constexpr std::array<std::string_view, 3> ENGINE_OWN_GLOBALS = {"eval", "Function", "globalThis"};

inline constexpr std::array<std::string_view, 6> FOREIGN_FRAMEWORK_GLOBALS = {"cy",      "page",       "driver",
                                                                              "browser", "puppeteer", "playwright"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace mendrel::runner
