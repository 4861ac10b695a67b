#include "platform/env_names.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <string_view>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

extern char** environ;

namespace mendrel::platform {

namespace {

[[noreturn]] void throw_errno(int code, const char* what) {
    throw std::system_error(code, std::generic_category(), what);
}

// Source descriptors are moved above every target number first, so that one
// dup2 in the child can never overwrite the source of a later one.
constexpr int kHighFd = 100;

UniqueFd dup_high(int fd) {
    int r = ::fcntl(fd, F_DUPFD_CLOEXEC, kHighFd);
    if (r < 0) throw_errno(errno, "duplicating a descriptor");
    return UniqueFd(r);
}

// The spawn attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kPrlimit = "/usr/bin/prlimit";

// Whether a "NAME=value" entry is one of the agent's credentials or secret
// values, which a spawned child does not inherit.
bool is_agent_credential(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return name == env_names::kAgentToken || name == env_names::kEnrollmentToken ||
           name == env_names::kDesktopPassword || name.starts_with(env_names::kSecretPrefix);
}

}  // namespace

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

uid_t effective_user_id() { return ::geteuid(); }

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "creating a pipe");
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        terminate();
        pid_ = std::exchange(o.pid_, -1);
        pidfd_ = std::move(o.pidfd_);
    }
    return *this;
}

void ChildProcess::terminate() {
    if (pid_ <= 0) return;
    // The child leads its own group; until it is reaped its id cannot be
    // reused, so signalling the group is safe.
    ::kill(-pid_, SIGKILL);
    if (pidfd_) ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    pidfd_.reset();
}

bool process_running(const ChildProcess& process) {
    if (!process || process.pidfd() < 0) return false;
    pollfd p{process.pidfd(), POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    return r == 0;
}

SpawnedProcess spawn_with_pipes(const SpawnOptions& options) {
    Pipe in = make_pipe();
    Pipe out;
    if (options.stdout_to_null) {
        int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw_errno(errno, "opening /dev/null");
        out.write = UniqueFd(fd);
    } else {
        out = make_pipe();
    }
    Pipe err = make_pipe();

    std::vector<UniqueFd> sources;
    std::vector<std::pair<int, int>> moves;  // (source, target)
    auto add = [&](int parent_fd, int child_fd) {
        sources.push_back(dup_high(parent_fd));
        moves.emplace_back(sources.back().get(), child_fd);
    };
    add(in.read.get(), 0);
    add(out.write.get(), 1);
    add(err.write.get(), 2);
    int top = 2;
    for (auto [child_fd, parent_fd] : options.inherit) {
        add(parent_fd, child_fd);
        if (child_fd > top) top = child_fd;
    }

    SpawnSetup s;
    int rc = 0;
    for (auto [source, target] : moves) {
        int rc = posix_spawn_file_actions_adddup2(&s.actions, source, target);
        if (rc != 0) throw_errno(rc, "preparing the child's descriptors");
    }
    if (options.working_dir) {
        rc = posix_spawn_file_actions_addchdir_np(&s.actions, options.working_dir->c_str());
        if (rc != 0) throw_errno(rc, "preparing the child's working folder");
    }
    // Must stay the last action: nothing but the descriptors above survives.
    rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, top + 1);
    if (rc != 0) throw_errno(rc, "preparing the child's descriptors");

    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT, SIGXFSZ}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &defaults);
    posix_spawnattr_setpgroup(&s.attr, 0);
    // A new session is also a new process group, led by the child.
    const short group = options.own_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&s.attr, short(group | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    // setpriv sets the parent-death signal and the account, then execs the
    // program in place, so the child's pid is the program's.
    std::vector<std::string> argv;
    std::string program = options.program;
    // prlimit sets its own limit and execs the program in place, so the
    // pid stays the program's; only when the soft limit is below the hard.
    rlimit fsize{};
    const bool raise_fsize = options.raise_file_size_limit && ::getrlimit(RLIMIT_FSIZE, &fsize) == 0 &&
                             fsize.rlim_cur < fsize.rlim_max;
    if (options.die_with_parent || options.run_as) {
        program = kSetpriv;
        argv.push_back(kSetpriv);
        if (options.run_as) {
            argv.push_back("--reuid=" + std::to_string(options.run_as->first));
            argv.push_back("--regid=" + std::to_string(options.run_as->second));
            argv.push_back("--clear-groups");
        }
        if (options.die_with_parent) argv.push_back("--pdeathsig=KILL");
        argv.push_back("--");
    }
    if (raise_fsize) {
        if (argv.empty()) program = kPrlimit;
        const std::string hard =
            fsize.rlim_max == RLIM_INFINITY ? std::string("unlimited") : std::to_string(fsize.rlim_max);
        argv.push_back(kPrlimit);
        argv.push_back("--fsize=" + hard + ":" + hard);
        argv.push_back("--");
    }
    argv.push_back(options.program);
    for (const auto& a : options.args) argv.push_back(a);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<std::string> env_copy;
    if (options.environment) {
        env_copy = *options.environment;
    } else {
        // The agent's own credentials and secret values stay with the agent:
        // browsers and workers inherit everything else.
        for (char** e = environ; e && *e; ++e)
            if (!is_agent_credential(*e)) env_copy.emplace_back(*e);
    }
    for (const auto& [name, value] : options.env_overrides) {
        const std::string prefix = name + "=";
        std::erase_if(env_copy, [&](const std::string& e) { return e.starts_with(prefix); });
        env_copy.push_back(prefix + value);
    }
    std::vector<char*> cenv;
    for (auto& e : env_copy) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, cargv.data(), cenv.data());
    if (rc != 0) throw_errno(rc, "starting the process");

    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ChildProcess child(pid, UniqueFd(pidfd < 0 ? -1 : pidfd));
    if (pidfd < 0) {
        int e = errno;
        child.terminate();
        throw_errno(e, "opening the child's pidfd");
    }
    return SpawnedProcess{std::move(child), std::move(in.write), std::move(out.read), std::move(err.read)};
}

std::optional<uint64_t> file_size_hard_limit() {
    rlimit fsize{};
    if (::getrlimit(RLIMIT_FSIZE, &fsize) != 0 || fsize.rlim_max == RLIM_INFINITY) return std::nullopt;
    return static_cast<uint64_t>(fsize.rlim_max);
}

std::optional<std::pair<uid_t, gid_t>> local_service_account() {
    passwd pw{};
    passwd* found = nullptr;
    std::string buf(4096, '\0');
    if (::getpwnam_r("nobody", &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
    return std::make_pair(pw.pw_uid, pw.pw_gid);
}

ToolRun finish_tool(SpawnedProcess& p) {
    p.stdin_write.reset();
    ToolRun run;
    pollfd fds[2] = {{p.stdout_read.get(), POLLIN, 0}, {p.stderr_read.get(), POLLIN, 0}};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    pid_t pid = p.process.pid();
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    p.process.release();
    return run;
}

ToolRun finish_tool_by(SpawnedProcess& p, std::chrono::steady_clock::time_point deadline, size_t max_output) {
    p.stdin_write.reset();
    ToolRun run;
    pollfd fds[2] = {{p.stdout_read.get(), POLLIN, 0}, {p.stderr_read.get(), POLLIN, 0}};
    int open = 2;
    char buf[4096];
    const pid_t pid = p.process.pid();
    while (open > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            run.timed_out = true;
            break;
        }
        const int wait = int(std::min<int64_t>(left.count(), 60'000));
        const int ready = ::poll(fds, 2, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                std::string& kept = i == 0 ? run.out : run.err;
                kept.append(buf, std::min(size_t(n), max_output - std::min(max_output, kept.size())));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Output closed early does not mean the child has ended.
    while (!run.timed_out) {
        const pid_t got = ::waitpid(pid, &run.status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            run.timed_out = true;
            break;
        }
        ::usleep(10'000);
    }
    if (run.timed_out)
        while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
        }
    p.process.release();
    return run;
}

}  // namespace mendrel::platform
