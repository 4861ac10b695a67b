#include "platform/cpus.hpp"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace mendrel::platform {

uint32_t usable_cores() {
    if (const char* sim = std::getenv("MENDREL_SIM_CORES"); sim && *sim) {
        uint32_t n = 0;
        const char* end = sim + std::strlen(sim);
        auto [at, ec] = std::from_chars(sim, end, n);
        if (ec == std::errc() && at == end && n > 0) return n;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<uint32_t>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<std::chrono::milliseconds> group_cpu_time(pid_t group) {
    if (group <= 0) return std::nullopt;
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    bool any = false;
    uint64_t total = 0;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(file, line)) continue;
        // The name may hold blanks and parentheses: the fields follow its last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        std::string state;
        long long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
        unsigned long long flags = 0, minflt = 0, cminflt = 0, majflt = 0, cmajflt = 0, utime = 0, stime = 0;
        if (!(fields >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags >> minflt >> cminflt >> majflt >>
              cmajflt >> utime >> stime))
            continue;
        if (pgrp != group) continue;
        any = true;
        total += utime + stime;
    }
    ::closedir(proc);
    if (!any || ticks <= 0) return std::nullopt;
    return std::chrono::milliseconds(total * 1000 / static_cast<uint64_t>(ticks));
}

}  // namespace mendrel::platform
