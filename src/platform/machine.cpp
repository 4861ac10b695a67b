#include "platform/machine.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace mendrel::platform {

std::optional<std::string> machine_arch() {
    struct utsname u{};
    if (::uname(&u) != 0) return std::nullopt;
    return std::string(u.machine);
}

std::optional<std::string> host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
}

std::optional<int64_t> stat_boot_time_ms(std::string_view stat) {
    constexpr std::string_view kField = "btime ";
    while (!stat.empty()) {
        const auto end = stat.find('\n');
        std::string_view line = stat.substr(0, end);
        stat = end == std::string_view::npos ? std::string_view{} : stat.substr(end + 1);
        if (!line.starts_with(kField)) continue;
        line.remove_prefix(kField.size());
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
        int64_t seconds = 0;
        const auto [_, ec] = std::from_chars(line.data(), line.data() + line.size(), seconds);
        if (ec != std::errc{} || seconds > std::numeric_limits<int64_t>::max() / 1000 ||
            seconds < std::numeric_limits<int64_t>::min() / 1000)
            return std::nullopt;
        return seconds * 1000;
    }
    return std::nullopt;
}

std::optional<int64_t> boot_time_ms() {
    std::ifstream in("/proc/stat");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return stat_boot_time_ms(text.str());
}

pid_t own_pid() { return ::getpid(); }

void exit_now(int status) { ::_exit(status); }

}  // namespace mendrel::platform
