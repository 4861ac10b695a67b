/*
 * Scans an argument list for switches from two fixed name tables and returns the first match as a
 * view into the caller's vector, which must therefore outlive the result.
 */
#include "runner/engines/browser/switches.hpp"

#include <array>

namespace mendrel::runner {

namespace {

constexpr std::array<std::string_view, 5> kProxySwitches = {
    "proxy-server", "proxy-pac-url", "proxy-bypass-list", "no-proxy-server", "proxy-auto-detect",
};
constexpr std::array<std::string_view, 4> kDevtoolsSwitches = {
    "remote-debugging-port", "remote-debugging-pipe", "remote-debugging-address", "remote-debugging-io-pipes",
};

// Chromium reads a switch written with one dash as with two, so both
// spellings count: the switch alone, or followed by "=" and anything.
bool names_switch(std::string_view arg, std::string_view name) {
    // Two dashes are tried first, since the one-dash test would also match them and leave a dash
    // in front of the name.
    if (arg.starts_with("--")) arg.remove_prefix(2);
    else if (arg.starts_with("-")) arg.remove_prefix(1);
    else return false;
    if (!arg.starts_with(name)) return false;
    // Requiring the end or "=" keeps longer names apart: "--proxy-server=a:1" matches
    // "proxy-server", "--proxy-server-x" does not.
    return arg.size() == name.size() || arg[name.size()] == '=';
}

template <size_t N>
std::optional<std::string_view> find_flag(const std::vector<std::string>& args,
                                          const std::array<std::string_view, N>& names) {
    for (const auto& arg : args)
        for (auto name : names)
            if (names_switch(arg, name)) return std::string_view(arg);
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> find_proxy_flag(const std::vector<std::string>& args) {
    return find_flag(args, kProxySwitches);
}

std::optional<std::string_view> find_devtools_flag(const std::vector<std::string>& args) {
    return find_flag(args, kDevtoolsSwitches);
}

}  // namespace mendrel::runner
