#include "platform/simulated/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/utf8_lossy.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/simulated/service.hpp"
#include "platform/simulated/sessions.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::platform {

namespace {


Sid make_sid(std::initializer_list<uint32_t> subs) {
    Sid sid{1, uint8_t(subs.size()), 0, 0, 0, 0, 0, 5};
    for (uint32_t s : subs)
        for (int i = 0; i < 4; ++i) sid.push_back(uint8_t(s >> (8 * i)));
    return sid;
}

bool ascii_iequal(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Reads a whole small file below `dir` (an open /proc/<pid> folder) into
// `out`; false when it cannot be opened or read.
bool read_at(int dir, const char* name, std::string& out) {
    out.clear();
    int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

std::optional<std::string> exe_at(int dir) {
    char buf[4096];
    ssize_t n = ::readlinkat(dir, "exe", buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, size_t(n));
}

// The session of a process's environment block, or none.
std::optional<uint32_t> session_of_environ(std::string_view env) {
    size_t at = 0;
    while (at < env.size()) {
        size_t end = env.find('\0', at);
        if (end == std::string_view::npos) end = env.size();
        std::string_view entry = env.substr(at, end - at);
        const std::string_view name = env_names::kSimSession;
        if (entry.size() > name.size() + 1 && entry.starts_with(name) && entry[name.size()] == '=') {
            std::string_view digits = entry.substr(name.size() + 1);
            uint64_t v = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') return std::nullopt;
                v = v * 10 + uint64_t(c - '0');
                if (v > UINT32_MAX) return std::nullopt;
            }
            return uint32_t(v);
        }
        at = end + 1;
    }
    return std::nullopt;
}

// What the stat file gives: the command name, the parent and the start in
// clock ticks since boot.
struct StatFacts {
    std::string comm;
    uint32_t ppid = 0;
    uint64_t start_ticks = 0;
};

// Calls `each(number, text)` for the stat file's fields after the command
// name, numbered as proc(5) numbers them (the state is field 3), until it
// answers false. False when the file has no command name.
template <class Each>
bool for_each_stat_field(std::string_view stat, Each&& each) {
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = stat.substr(close + 1);
    int field = 2;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        size_t j = i;
        while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
        if (j == i) break;
        if (!each(++field, rest.substr(i, j - i))) break;
        i = j;
    }
    return true;
}

std::optional<uint64_t> stat_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
    }
    return v;
}

std::optional<StatFacts> parse_stat(std::string_view stat) {
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatFacts f;
    f.comm = std::string(stat.substr(open + 1, close - open - 1));
    bool complete = false;
    for_each_stat_field(stat, [&](int field, std::string_view text) {
        if (field != 4 && field != 22) return true;
        auto v = stat_number(text);
        if (!v) return false;
        if (field == 4) {
            f.ppid = uint32_t(*v);
            return true;
        }
        f.start_ticks = *v;
        complete = true;
        return false;
    });
    if (!complete) return std::nullopt;
    return f;
}

// The wall-clock time of boot in nanoseconds, measured once so that every
// start time this process computes is consistent.
int64_t boot_ns() {
    static const int64_t value = [] {
        timespec real{}, boot{};
        ::clock_gettime(CLOCK_REALTIME, &real);
        ::clock_gettime(CLOCK_BOOTTIME, &boot);
        return (int64_t(real.tv_sec) - int64_t(boot.tv_sec)) * 1000000000 + (real.tv_nsec - boot.tv_nsec);
    }();
    return value;
}

int64_t ticks_to_ms(uint64_t ticks) {
    static const int64_t hz = [] {
        long v = ::sysconf(_SC_CLK_TCK);
        return v > 0 ? int64_t(v) : int64_t(100);
    }();
    // The last millisecond of the tick the process started in.
    const int64_t tick_end = boot_ns() + (int64_t(ticks) + 1) * (1000000000 / hz);
    return (tick_end - 1) / 1000000;
}

// Whether the process is between replacing its image and laying out the
// new image's arguments and environment: alive, not a kernel thread, and its
// environment's end still unset (the stat file's 51st field).
bool exec_in_progress(int dir) {
    std::string stat;
    if (!read_at(dir, "stat", stat)) return false;
    constexpr uint64_t kernel_thread = 0x00200000;
    bool settling = false;
    for_each_stat_field(stat, [&](int field, std::string_view text) {
        if (field == 3) return text != "Z" && text != "X";
        if (field != 9 && field != 51) return true;
        auto v = stat_number(text);
        if (!v || (field == 9 && (*v & kernel_thread))) return false;
        if (field == 51) settling = *v == 0;
        return field != 51;
    });
    return settling;
}

int proc_dir() {
    static const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

std::optional<int64_t> start_ms_at(int dir) {
    std::string stat;
    if (!read_at(dir, "stat", stat)) return std::nullopt;
    auto facts = parse_stat(stat);
    if (!facts) return std::nullopt;
    return ticks_to_ms(facts->start_ticks);
}

std::string file_name_of(std::string_view path) {
    size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string label_of(const SessionProcess& p) { return fmt::format("{} ({})", p.name, p.pid); }

int pidfd_open(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

std::filesystem::path system_root_folder() {
    auto root = env_bytes(env_names::kWindowsRoot);
    return root && !root->empty() ? std::filesystem::path(*root) : system_root();
}

std::string short_host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    std::string host = buf;
    return host.substr(0, host.find('.'));
}

std::optional<uint32_t> sid_uid(const Sid& sid) {
    if (sid.size() < 8 || sid[0] != 1 || sid.size() != 8 + size_t(sid[1]) * 4) return std::nullopt;
    for (int i = 2; i < 7; ++i)
        if (sid[size_t(i)] != 0) return std::nullopt;
    if (sid[7] != 5) return std::nullopt;
    auto sub = [&](size_t k) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(sid[8 + k * 4 + size_t(i)]) << (8 * i);
        return v;
    };
    if (sid[1] == 1 && sub(0) == 18) return 0u;
    if (sid[1] == 5 && sub(0) == 21 && sub(1) == 0 && sub(2) == 0 && sub(3) == 0) return sub(4);
    // The account SIDs of uids below 1000 other than root all read S-1-5-19:
    // which account it was cannot be told.
    return std::nullopt;
}

}  // namespace

Sid uid_sid(uint32_t uid) {
    if (uid == 0) return make_sid({18});
    if (uid < 1000) return make_sid({19});
    return make_sid({21, 0, 0, 0, uid});
}

std::string sid_text(const Sid& sid) {
    if (sid.size() < 8 || sid[0] != 1 || sid.size() != 8 + size_t(sid[1]) * 4) return {};
    uint64_t authority = 0;
    for (int i = 2; i < 8; ++i) authority = authority << 8 | sid[size_t(i)];
    std::string out = fmt::format("S-1-{}", authority);
    for (size_t k = 0; k < sid[1]; ++k) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(sid[8 + k * 4 + size_t(i)]) << (8 * i);
        out += fmt::format("-{}", v);
    }
    return out;
}

bool is_account_sid(const Sid& sid) {
    if (sid.size() < 12 || sid[0] != 1 || sid[1] < 1 || sid.size() != 8 + size_t(sid[1]) * 4) return false;
    for (int i = 2; i < 7; ++i)
        if (sid[size_t(i)] != 0) return false;
    return sid[7] == 5 && sid[8] == 21 && sid[9] == 0 && sid[10] == 0 && sid[11] == 0;
}

Sid own_user_sid() { return uid_sid(::geteuid()); }

std::optional<int64_t> process_start_ms(pid_t pid) {
    int dir = ::openat(proc_dir(), std::to_string(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::nullopt;
    auto ms = start_ms_at(dir);
    ::close(dir);
    return ms;
}

std::vector<SessionProcess> list_session_processes(uint32_t session, const std::optional<Sid>& sid) {
    std::vector<SessionProcess> out;
    int root = ::openat(proc_dir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return out;
    DIR* d = ::fdopendir(root);
    if (!d) {
        ::close(root);
        return out;
    }
    std::vector<uint32_t> pids;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (*n < '1' || *n > '9') continue;
        char* end = nullptr;
        unsigned long v = std::strtoul(n, &end, 10);
        if (*end || v > UINT32_MAX) continue;
        pids.push_back(uint32_t(v));
    }
    ::closedir(d);
    std::sort(pids.begin(), pids.end());

    std::string text;
    for (uint32_t pid : pids) {
        int dir = ::openat(proc_dir(), std::to_string(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{dir};
        if (!read_at(dir, "environ", text)) continue;
        // A process caught inside exec shows an empty environment until its
        // new image's stack is set up (a spawner is resumed before that):
        // read it again once that is done, so a program that has just been
        // started is never taken for one outside every session.
        for (int tries = 0; text.empty() && tries < 200 && exec_in_progress(dir); ++tries) {
            if (tries < 20) ::sched_yield();
            else ::usleep(500);
            if (!read_at(dir, "environ", text)) break;
        }
        auto in = session_of_environ(text);
        if (!in || *in != session) continue;
        if (!read_at(dir, "stat", text)) continue;  // gone meanwhile
        auto facts = parse_stat(text);
        if (!facts) continue;
        SessionProcess p;
        p.pid = pid;
        p.parent_pid = facts->ppid;
        p.started_ms = ticks_to_ms(facts->start_ticks);
        p.path = exe_at(dir);
        p.name = p.path ? file_name_of(*p.path) : facts->comm;
        struct stat st{};
        if (::fstat(dir, &st) == 0) p.sid = uid_sid(st.st_uid);
        if (sid && p.sid) p.runs_as_sid = *p.sid == *sid;
        out.push_back(std::move(p));
    }
    return out;
}

SweepReport end_processes(const std::vector<SessionProcess>& processes, std::chrono::milliseconds wait) {
    SweepReport report;
    struct Kept {
        const SessionProcess* p;
        UniqueFd fd;
    };
    std::vector<Kept> kept;
    for (const auto& p : processes) {
        int fd = pidfd_open(pid_t(p.pid));
        if (fd < 0) {
            if (errno == ESRCH) report.ended.push_back(label_of(p));
            else report.failed.push_back(fmt::format("{} does not end: {}", label_of(p), os_error_text(errno)));
            continue;
        }
        UniqueFd pidfd(fd);
        // The pidfd now holds whichever process has the id; its start time
        // tells whether that is still the one listed.
        // Without a start time it cannot be proven to be the same process.
        auto started = process_start_ms(pid_t(p.pid));
        if (!p.started_ms || !started || *started != *p.started_ms) continue;
        if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
            report.failed.push_back(fmt::format("{} does not end: {}", label_of(p), os_error_text(errno)));
            continue;
        }
        kept.push_back({&p, std::move(pidfd)});
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    for (auto& k : kept) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{k.fd.get(), POLLIN, 0};
        int r;
        do {
            r = ::poll(&pfd, 1, int(std::max<int64_t>(0, left.count())));
            left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        } while (r < 0 && errno == EINTR);
        if (r > 0) report.ended.push_back(label_of(*k.p));
        else report.failed.push_back(fmt::format("{} did not end within {} s", label_of(*k.p), whole_seconds));
    }
    return report;
}

SweepReport end_consent_prompts(uint32_t session) {
    const std::string wanted = (system_root_folder() / "System32" / "consent.exe").string();
    std::vector<SessionProcess> prompts;
    for (auto& p : list_session_processes(session))
        if (ascii_iequal(p.name, "consent.exe") && p.path && ascii_iequal(*p.path, wanted))
            prompts.push_back(std::move(p));
    if (prompts.empty()) return {};
    return end_processes(prompts, std::chrono::seconds(2));
}

std::vector<std::string> other_account_processes(uint32_t session, int64_t since_ms) {
    std::vector<std::string> out;
    auto uid = session_user_uid(session);
    if (!uid) return out;
    const Sid own = uid_sid(*uid);
    for (const auto& p : list_session_processes(session)) {
        if (!p.started_ms || *p.started_ms < since_ms) continue;
        if (!p.sid || !is_account_sid(*p.sid) || *p.sid == own) continue;
        out.push_back(fmt::format("{} ({}, {})", p.name, p.pid, account_name(*p.sid)));
    }
    return out;
}

std::string account_name(const Sid& sid) {
    auto uid = sid_uid(sid);
    if (!uid) return "another account";
    passwd pw{};
    passwd* found = nullptr;
    std::string buf(4096, '\0');
    if (::getpwuid_r(*uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return "another account";
    return fmt::format("{}\\{}", short_host_name(), pw.pw_name);
}

std::filesystem::path tscon_path() { return system_root_folder() / "System32" / "tscon.exe"; }

std::string exit_status_text(uint32_t code) {
    if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
    return fmt::format("exit code: {}", code);
}

namespace {

std::string trimmed_text(const std::string& bytes) { return std::string(trim_unicode_space(utf8::lossy(bytes))); }

}  // namespace

std::optional<std::string> transfer_session_to_console(uint32_t session) {
    return transfer_session_to_console(session, std::chrono::seconds(60));
}

std::optional<std::string> transfer_session_to_console(uint32_t session, std::chrono::milliseconds limit) {
    auto tool = tscon_path();
    SpawnOptions options;
    options.program = tool.string();
    options.args = {std::to_string(session), "/dest:console"};
    SpawnedProcess p;
    try {
        p = spawn_with_pipes(options);
    } catch (const std::system_error& e) {
        return fmt::format("running {}: {}", tool.string(), os_error_text(e.code().value()));
    }
    p.stdin_write.reset();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out, err;
    pollfd fds[3] = {{p.stdout_read.get(), POLLIN, 0}, {p.stderr_read.get(), POLLIN, 0}, {p.process.pidfd(), POLLIN, 0}};
    bool exited = false;
    int open_pipes = 2;
    char buf[4096];
    while (open_pipes > 0 || !exited) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            p.process.terminate();  // the tool's whole group
            return fmt::format("tscon {} /dest:console failed: did not end within {} s", session,
                               std::chrono::duration_cast<std::chrono::seconds>(limit).count());
        }
        int r = ::poll(fds, 3, int(left.count()));
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) (i == 0 ? out : err).append(buf, size_t(n));
            else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_pipes;
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            exited = true;
            fds[2].fd = -1;
        }
    }
    int status = 0;
    pid_t pid = p.process.pid();
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    p.process.release();
    uint32_t code = WIFEXITED(status) ? uint32_t(WEXITSTATUS(status)) : uint32_t(128 + WTERMSIG(status));
    if (code == 0) return std::nullopt;
    std::string detail = trimmed_text(err);
    if (detail.empty()) detail = trimmed_text(out);
    if (detail.empty()) detail = "exit status " + exit_status_text(code);
    return fmt::format("tscon {} /dest:console failed: {}", session, detail);
}

void run_console_detach(uint32_t session) {
    auto failure = transfer_session_to_console(session);
    if (!failure)
        log::event(log::Level::info, "mdr_desktop::session", "session transferred cleanly to physical console",
                   {log::display("session", session)});
    else
        log::event(log::Level::warn, "mdr_desktop::session", OwnText("console detach failed: " + *failure),
                   {log::display("session", session)});
}

}  // namespace mendrel::platform
