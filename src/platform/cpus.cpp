#include "platform/cpus.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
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

std::optional<std::chrono::milliseconds> process_cpu_time(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    // The name may hold blanks and parentheses: the fields follow its last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
    unsigned long long flags = 0, minflt = 0, cminflt = 0, majflt = 0, cmajflt = 0, utime = 0, stime = 0;
    if (!(fields >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags >> minflt >> cminflt >> majflt >>
          cmajflt >> utime >> stime))
        return std::nullopt;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    return std::chrono::milliseconds((utime + stime) * 1000 / static_cast<unsigned long long>(ticks));
}

std::optional<CpuClock> CpuClock::of_process(pid_t pid) {
    clockid_t id{};
    if (::clock_getcpuclockid(pid, &id) != 0) return std::nullopt;
    return CpuClock(int(id));
}

std::chrono::nanoseconds CpuClock::now() const {
    timespec ts{};
    if (::clock_gettime(clockid_t(id_), &ts) != 0) return {};
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::chrono::nanoseconds thread_cpu_time() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void set_own_data_limit(uint64_t bytes) {
    rlimit lim{};
    ::getrlimit(RLIMIT_DATA, &lim);
    lim.rlim_cur = bytes;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_cur > lim.rlim_max) lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_DATA, &lim);
}

}  // namespace mendrel::platform
