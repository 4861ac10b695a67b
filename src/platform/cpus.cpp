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
#include <string_view>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::platform {

namespace {

// A whole number of the text, all of it, or none.
std::optional<uint64_t> whole_number(std::string_view text) {
    uint64_t n = 0;
    auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || at != text.data() + text.size()) return std::nullopt;
    return n;
}

std::optional<uint32_t> simulated_cores() {
    const auto sim = env_bytes(env_names::kSimCores);
    if (!sim || sim->empty()) return std::nullopt;
    const auto n = whole_number(*sim);
    if (!n || *n == 0 || *n > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*n);
}

uint32_t affinity_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<uint32_t>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// A field of the mount table, its octal escapes ("\040" for a blank) decoded.
std::string mount_field(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        const auto digit = [&](size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// A mount of a cgroup hierarchy: the group it shows at its point.
struct CgroupMount {
    std::string root;               // the group the mount shows at its point
    std::filesystem::path point;    // where it is mounted
};

// Whether the comma-separated `list` holds `word`.
bool lists(std::string_view list, std::string_view word) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        if (list.substr(0, comma) == word) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The first mount of the table of file system `type` ("cgroup2"; for
// "cgroup", the v1 one whose super options hold `controller`): "<id>
// <parent> <dev> <root> <point> <options> [<optional>...] - <type>
// <source> <super options>".
std::optional<CgroupMount> cgroup_mount(const std::filesystem::path& mountinfo, std::string_view type,
                                        std::string_view controller = {}) {
    std::ifstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        while (!rest.empty()) {
            const size_t blank = rest.find(' ');
            if (blank != 0) fields.push_back(rest.substr(0, blank));
            if (blank == std::string_view::npos) break;
            rest.remove_prefix(blank + 1);
        }
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || dash - fields.begin() < 6 || dash + 1 == fields.end())
            continue;
        if (dash[1] != type) continue;
        if (!controller.empty() && (fields.end() - dash < 4 || !lists(dash[3], controller))) continue;
        return CgroupMount{mount_field(fields[3]), mount_field(fields[4])};
    }
    return std::nullopt;
}

// The process's group in a hierarchy, as the hierarchy names it ("/a/b"):
// the cgroup v2 one (`controller` empty, the line "0::<path>"), or the v1
// one whose controllers hold `controller` ("<id>:cpu,cpuacct:<path>").
std::optional<std::string> own_cgroup(const std::filesystem::path& self_cgroup, std::string_view controller = {}) {
    std::ifstream in(self_cgroup);
    std::string line;
    while (std::getline(in, line)) {
        if (controller.empty()) {
            if (line.starts_with("0::")) return line.substr(3);
            continue;
        }
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos || first == 0 || line.starts_with("0:")) continue;
        if (lists(std::string_view(line).substr(first + 1, second - first - 1), controller))
            return line.substr(second + 1);
    }
    return std::nullopt;
}

std::optional<uint32_t> smaller(std::optional<uint32_t> a, std::optional<uint32_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// The processors a quota of `quota` in every `period` allows, rounded up,
// at least 1.
uint32_t quota_processors(uint64_t quota, uint64_t period) {
    const uint64_t n = quota / period + (quota % period != 0);
    return static_cast<uint32_t>(std::clamp<uint64_t>(n, 1, UINT32_MAX));
}

// The first line of a file, or none.
std::optional<std::string> first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    return line;
}

// The smallest limit that `limit_of` reads from the process's group in the
// hierarchy mounted at `mount` and from every group above it; none when the
// group lies outside what is mounted.
template <typename LimitOf>
std::optional<uint32_t> smallest_up_from(const CgroupMount& mount, const std::string& group, LimitOf limit_of) {
    if (!group.starts_with("/")) return std::nullopt;
    // A mount of a part of the hierarchy shows the groups below its root.
    std::string below = group;
    if (mount.root != "/") {
        if (!(below == mount.root || below.starts_with(mount.root + "/"))) return std::nullopt;
        below = below.substr(mount.root.size());
    }
    const std::filesystem::path relative = std::filesystem::path(below).relative_path().lexically_normal();
    if (!relative.empty() && *relative.begin() == "..") return std::nullopt;
    // Every group on the way up limits the process, its own first.
    std::optional<uint32_t> limit;
    std::filesystem::path at = relative;
    for (;;) {
        limit = smaller(limit, limit_of(mount.point / at));
        if (at.empty() || at == ".") break;
        at = at.parent_path();
    }
    return limit;
}

}  // namespace

std::optional<uint32_t> cpu_max_processors(const std::filesystem::path& group) {
    const auto line = first_line(group / "cpu.max");
    if (!line) return std::nullopt;
    // "<quota> <period>", the quota "max" for none.
    const size_t blank = line->find(' ');
    if (blank == std::string::npos) return std::nullopt;
    const std::string_view quota_text = std::string_view(*line).substr(0, blank);
    const auto period = whole_number(std::string_view(*line).substr(blank + 1));
    if (quota_text == "max" || !period || *period == 0) return std::nullopt;
    const auto quota = whole_number(quota_text);
    if (!quota || *quota == 0) return std::nullopt;
    return quota_processors(*quota, *period);
}

std::optional<uint32_t> cfs_quota_processors(const std::filesystem::path& group) {
    // The quota in microseconds, "-1" for none; the period beside it.
    const auto quota_line = first_line(group / "cpu.cfs_quota_us");
    const auto period_line = first_line(group / "cpu.cfs_period_us");
    if (!quota_line || !period_line) return std::nullopt;
    const auto quota = whole_number(*quota_line);
    const auto period = whole_number(*period_line);
    if (!quota || *quota == 0 || !period || *period == 0) return std::nullopt;
    return quota_processors(*quota, *period);
}

std::optional<uint32_t> cgroup_processors(const CgroupFiles& files) {
    // The unified hierarchy's `cpu.max`, and on a v1 or hybrid host the
    // `cpu` hierarchy's CFS quota: a container there is limited by the
    // latter alone.
    std::optional<uint32_t> limit;
    if (const auto mount = cgroup_mount(files.mountinfo, "cgroup2"))
        if (const auto group = own_cgroup(files.self_cgroup))
            limit = smaller(limit, smallest_up_from(*mount, *group, cpu_max_processors));
    if (const auto mount = cgroup_mount(files.mountinfo, "cgroup", "cpu"))
        if (const auto group = own_cgroup(files.self_cgroup, "cpu"))
            limit = smaller(limit, smallest_up_from(*mount, *group, cfs_quota_processors));
    return limit;
}

uint32_t usable_processors(const CgroupFiles& files) {
    if (auto sim = simulated_cores()) return *sim;
    const uint32_t mask = affinity_processors();
    const auto quota = cgroup_processors(files);
    return quota ? std::min(mask, *quota) : mask;
}

uint32_t usable_processors() { return usable_processors(CgroupFiles{}); }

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
