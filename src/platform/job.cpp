#include "platform/job.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace mendrel::platform {

namespace {

std::vector<ProcStat> all_processes() {
    std::vector<ProcStat> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        if (auto s = read_proc_stat(pid_t(pid))) out.push_back(*s);
    }
    ::closedir(dir);
    return out;
}

// The time the threads of `pid` now alive have waited on a run queue, in
// nanoseconds: the second figure of each thread's schedstat (none where the
// kernel keeps no such figures).
uint64_t run_queue_wait_ns(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return 0;
    uint64_t total = 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        uint64_t on_cpu = 0, waited = 0;
        if (in >> on_cpu >> waited) total += waited;
    }
    ::closedir(dir);
    return total;
}

}  // namespace

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    ProcStat s;
    s.pid = pid;
    long ppid = 0, pgid = 0;
    rest >> state >> ppid >> pgid;
    // Fields 6 to 21 come before the start time (field 22); 14 and 15 are
    // the user and system time.
    std::string skip;
    for (int i = 6; i <= 13 && rest; ++i) rest >> skip;
    uint64_t utime = 0, stime = 0;
    rest >> utime >> stime;
    for (int i = 16; i <= 21 && rest; ++i) rest >> skip;
    rest >> s.start;
    s.cpu_ticks = utime + stime;
    if (!rest) return std::nullopt;
    s.state = state.empty() ? '?' : state[0];
    s.ppid = pid_t(ppid);
    s.pgid = pid_t(pgid);
    return s;
}

std::optional<ProcessTreeState> process_tree_state(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto processes = all_processes();
    std::map<pid_t, std::vector<const ProcStat*>> children;
    const ProcStat* root = nullptr;
    for (const auto& p : processes) {
        children[p.ppid].push_back(&p);
        if (p.pid == pid) root = &p;
    }
    if (!root) return std::nullopt;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    uint64_t total = 0;
    uint64_t waited_ns = 0;
    std::vector<const ProcStat*> todo{root};
    while (!todo.empty()) {
        const ProcStat* p = todo.back();
        todo.pop_back();
        total += p->cpu_ticks;
        waited_ns += run_queue_wait_ns(p->pid);
        if (auto c = children.find(p->pid); c != children.end())
            for (const ProcStat* child : c->second) todo.push_back(child);
    }
    ProcessTreeState state;
    state.cpu = std::chrono::milliseconds(total * 1000 / static_cast<uint64_t>(ticks));
    state.waited = std::chrono::microseconds(waited_ns / 1000);
    state.stopped = root->state == 'T' || root->state == 't';
    return state;
}

std::optional<std::chrono::microseconds> process_waited(pid_t pid) {
    if (pid <= 0 || !read_proc_stat(pid)) return std::nullopt;
    return std::chrono::microseconds(run_queue_wait_ns(pid) / 1000);
}

std::vector<std::string> stopped_helper_types(pid_t pid) {
    std::vector<std::string> out;
    if (pid <= 0) return out;
    const auto processes = all_processes();
    std::map<pid_t, std::vector<const ProcStat*>> children;
    for (const auto& p : processes) children[p.ppid].push_back(&p);
    std::vector<pid_t> todo{pid};
    while (!todo.empty()) {
        const pid_t at = todo.back();
        todo.pop_back();
        auto c = children.find(at);
        if (c == children.end()) continue;
        for (const ProcStat* child : c->second) {
            todo.push_back(child->pid);
            if (child->state != 'T' && child->state != 't') continue;
            // A browser may rewrite its arguments into one line: the
            // argument is found wherever it stands.
            std::ifstream cmdline("/proc/" + std::to_string(child->pid) + "/cmdline");
            const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
            std::string type;
            if (const auto at = args.find("--type="); at != std::string::npos) {
                const auto from = at + 7;
                const auto end = args.find_first_of(std::string_view(" \0", 2), from);
                type = args.substr(from, end == std::string::npos ? std::string::npos : end - from);
            }
            out.push_back(std::move(type));
        }
    }
    return out;
}

UniqueFd open_matching_pidfd(pid_t pid, uint64_t start) {
    UniqueFd fd(int(::syscall(SYS_pidfd_open, pid, 0)));
    if (!fd) return fd;
    // Opened first, checked after: the pidfd then surely names the process
    // whose start time matched.
    auto now = read_proc_stat(pid);
    if (!now || now->start != start) return UniqueFd();
    return fd;
}

std::optional<ProcessJob> ProcessJob::create(pid_t root, int& error) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        error = errno;
        return std::nullopt;
    }
    auto stat = read_proc_stat(root);
    if (!stat) {
        error = ESRCH;
        return std::nullopt;
    }
    std::set<std::pair<pid_t, uint64_t>> before;
    const pid_t self = ::getpid();
    for (const auto& p : all_processes())
        if (p.ppid == self && p.pid != root) before.emplace(p.pid, p.start);
    ProcessJob job(root, stat->start, std::move(before));
    job.known_.emplace(root, stat->start);
    return job;
}

std::vector<ProcStat> ProcessJob::members() {
    const auto all = all_processes();
    const pid_t self = ::getpid();
    std::map<pid_t, ProcStat> by_pid;
    for (const auto& p : all) by_pid[p.pid] = p;
    std::set<pid_t> in;
    auto known_alive = [&](pid_t pid) {
        auto it = by_pid.find(pid);
        return it != by_pid.end() && known_.count({pid, it->second.start}) > 0;
    };
    for (const auto& p : all) {
        if (known_alive(p.pid)) in.insert(p.pid);
        else if (p.pgid == root_ && p.pid != self) in.insert(p.pid);
        else if (p.ppid == self && !before_.count({p.pid, p.start})) in.insert(p.pid);
    }
    // Descendants by parent links, until nothing is added.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& p : all)
            if (!in.count(p.pid) && in.count(p.ppid) && p.pid != self) {
                in.insert(p.pid);
                grew = true;
            }
    }
    std::vector<ProcStat> out;
    if (auto it = by_pid.find(root_); it != by_pid.end() && in.count(root_) && it->second.start == root_start_)
        out.push_back(it->second);
    for (pid_t pid : in)
        if (pid != root_) out.push_back(by_pid[pid]);
    for (const auto& p : out) known_.emplace(p.pid, p.start);
    return out;
}

std::vector<pid_t> ProcessJob::process_ids(size_t max) {
    std::vector<pid_t> out;
    for (const auto& p : members()) {
        if (out.size() >= max) break;
        out.push_back(p.pid);
    }
    return out;
}

void ProcessJob::kill_all() {
    // A member may start another while the first round goes out: a few
    // rounds, until none is left to signal.
    for (int round = 0; round < 4; ++round) {
        size_t signalled = 0;
        for (const auto& p : members()) {
            if (p.state == 'Z') continue;
            UniqueFd fd = open_matching_pidfd(p.pid, p.start);
            if (!fd) continue;
            if (::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0) == 0) ++signalled;
        }
        if (signalled == 0) break;
    }
}

}  // namespace mendrel::platform
