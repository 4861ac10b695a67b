#pragma once
// Child processes: posix_spawn with three standard pipes and extra inherited
// descriptors at fixed numbers, a pidfd to probe and end the child, and an
// owner that kills the child's whole process group when it is released.
//
// Failures are std::system_error (the area below core has no error type of
// its own); callers wrap them.

#include <chrono>
#include <sys/types.h>

#include <cstdint>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mendrel::platform {

// SIGPIPE would end the process on a write to a closed pipe or socket;
// those writes must fail with EPIPE instead.
void ignore_sigpipe();

// The user this process acts as (its effective user id).
uid_t effective_user_id();

// An owned file descriptor, closed on release.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A pipe whose both ends are close-on-exec.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};
Pipe make_pipe();

// A started child. Releasing it kills the child's process group (SIGKILL)
// and reaps the child, so no process outlives its owner.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    ChildProcess(ChildProcess&& o) noexcept : pid_(std::exchange(o.pid_, -1)), pidfd_(std::move(o.pidfd_)) {}
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { terminate(); }

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_.get(); }
    explicit operator bool() const { return pid_ > 0; }

    // Kills the process group and reaps the child; a no-op when empty.
    void terminate();
    // Gives up ownership without ending the child; returns its pid.
    pid_t release() {
        pidfd_.reset();
        return std::exchange(pid_, -1);
    }

private:
    pid_t pid_ = -1;
    UniqueFd pidfd_;
};

// True while the process has not ended; a failing probe counts as ended.
// Never blocks.
bool process_running(const ChildProcess& process);

struct SpawnOptions {
    std::string program;            // path of the executable
    std::vector<std::string> args;  // without the program itself
    // Parent descriptors the child gets at the given numbers (child fd,
    // parent fd); everything else above standard error is closed.
    std::vector<std::pair<int, int>> inherit;
    // The child (and what it runs) gets SIGKILL when the spawning thread ends.
    bool die_with_parent = false;
    // The child leads a session of its own (and so its own process group)
    // rather than only a process group in the caller's session. Where the
    // scheduler shares the processors out by session (autogroup), a child
    // with many busy threads of its own then gets its share as one group,
    // instead of each of its threads queueing behind every busy process of
    // the caller's session.
    bool own_session = false;
    // Standard output goes to /dev/null instead of a pipe (a child writing to
    // a pipe nobody reads would block or die of SIGPIPE).
    bool stdout_to_null = false;
    // Run the child under this account instead of the caller's.
    std::optional<std::pair<uid_t, gid_t>> run_as;
    // The child's whole environment ("NAME=value" entries) instead of the
    // caller's.
    std::optional<std::vector<std::string>> environment;
    // Variables set over the inherited environment (or over `environment`),
    // as (name, value): an entry of the same name is replaced.
    std::vector<std::pair<std::string, std::string>> env_overrides;
    // The child's working folder instead of the caller's.
    std::optional<std::string> working_dir;
    // The child's file-size limit raised to this process's hard limit: a
    // shell's `ulimit -f` that the agent lives with (its writes fail
    // cleanly) would kill the child's writes by SIGXFSZ.
    bool raise_file_size_limit = false;
};

// This process's hard limit on the size of a file it writes, in bytes;
// none when unlimited.
std::optional<uint64_t> file_size_hard_limit();

struct SpawnedProcess {
    ChildProcess process;
    UniqueFd stdin_write;
    UniqueFd stdout_read;
    UniqueFd stderr_read;
};

// Starts the program in a process group of its own (in a session of its own
// with `own_session`) with standard input, output and error on three new
// pipes.
SpawnedProcess spawn_with_pipes(const SpawnOptions& options);

// What a short-lived tool printed, and its raw wait status.
struct ToolRun {
    std::string out;
    std::string err;
    int status = 0;
    bool timed_out = false;  // ended at the deadline (finish_tool_by)
};

// Closes the child's standard input, reads its output and error to their
// end and waits for it.
ToolRun finish_tool(SpawnedProcess& p);
// The same, ending the child (SIGKILL) when it has not ended by
// `deadline`; of each stream the first `max_output` bytes are kept, the
// rest read and dropped.
ToolRun finish_tool_by(SpawnedProcess& p, std::chrono::steady_clock::time_point deadline, size_t max_output);

// The stand-in for the LocalService account: the unprivileged "nobody".
std::optional<std::pair<uid_t, gid_t>> local_service_account();

}  // namespace mendrel::platform
