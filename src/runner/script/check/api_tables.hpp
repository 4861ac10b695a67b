/*
 * Fixed name tables and one lookup over them, all usable from several source files because they
 * are inline or templates. The narrower operation tables repeat names from the full list, so an
 * operation added or renamed has to be changed in each table it belongs to.
 */
#pragma once
// The names the script checker knows: the test API's operations and where
// they apply, the operations that take selectors, and the globals that test
// scripts do not have.

#include <algorithm>
#include <array>
#include <string_view>

namespace mendrel::runner {

// The written size must equal the number of names. Too small does not compile, while too large
// leaves empty entries at the end, which `listed` would then find for an empty name.
inline constexpr std::array<std::string_view, 37> APP_OPERATIONS = {
    "step",        "find",       "waitFor",       "click",      "fill",         "clear",       "press",
    "typeText",    "drag",       "clickAt",       "assert",     "softAssert",   "expectText",  "expectVisible",
    "expectHidden", "expectValue", "expectUrl",   "expectTable", "expectImage", "snapshot",    "screenshot",
    "readText",    "readTable",  "wait",          "navigate",   "request",      "secret",      "cleanup",
    "cookies",     "closePage",  "answerDialogs", "upload",     "dismissWindows", "hover",     "select",
    "check",       "scroll"};

inline constexpr std::array<std::string_view, 6> BROWSER_ONLY_OPERATIONS = {
    "upload", "cookies", "navigate", "closePage", "expectUrl", "answerDialogs"};

inline constexpr std::array<std::string_view, 1> DESKTOP_ONLY_OPERATIONS = {"dismissWindows"};

// "clickAt" is absent although "click" is here. "upload" is also in the browser-only table, so the
// tables can overlap.
inline constexpr std::array<std::string_view, 19> SELECTOR_OPERATIONS = {
    "find",     "fill",      "drag",       "click",       "clear",       "hover",        "check",
    "select",   "scroll",    "upload",     "waitFor",     "readText",    "readTable",    "expectText",
    "expectValue", "expectTable", "expectImage", "expectHidden", "expectVisible"};

inline constexpr std::array<std::string_view, 23> FORBIDDEN_GLOBALS = {
    "fetch",         "XMLHttpRequest", "WebSocket",    "EventSource", "Worker",     "SharedArrayBuffer",
    "Atomics",       "WebAssembly",    "setTimeout",   "setInterval", "setImmediate", "clearTimeout",
    "clearInterval", "queueMicrotask", "eval",         "Function",    "globalThis", "require",
    "process",       "Deno",           "Bun",          "std",         "os"};

inline constexpr std::array<std::string_view, 6> FOREIGN_FRAMEWORK_GLOBALS = {"cy",      "page",       "driver",
                                                                              "browser", "puppeteer", "playwright"};

// The size is deduced, so one function serves every table. The search is linear and the order of
// names is free, but the match is exact: "waitfor" does not find "waitFor".
template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace mendrel::runner
