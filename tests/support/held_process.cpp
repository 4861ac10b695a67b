#include "support/held_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

namespace mendrel::test {

std::optional<HeldProcess> HeldProcess::find(pid_t pid, std::string_view command_part) {
    if (pid <= 0) return std::nullopt;
    platform::UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!fd) return std::nullopt;
    HeldProcess held(pid, std::move(fd));
    // Read after the pidfd was opened: while the process it names runs, no
    // other process can have its id, so the line read is its own.
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!held.running() || line.find(command_part) == std::string::npos) return std::nullopt;
    return held;
}

bool HeldProcess::signal(int signal) const {
    return ::syscall(SYS_pidfd_send_signal, fd_.get(), signal, nullptr, 0) == 0;
}

namespace {

// True when every thread of the process shows stopped (by a signal or a
// tracer); false when one runs or the process cannot be read.
bool all_threads_stopped(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream file(task.path() / "stat");
        std::string stat;
        if (!std::getline(file, stat)) return false;
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) return false;
        const char state = stat[close + 2];
        if (state != 'T' && state != 't') return false;
        any = true;
    }
    return !ec && any;
}

}  // namespace

bool HeldProcess::stop() const {
    if (!signal(SIGSTOP)) return false;
    // The threads' states say when the stop is carried out; the wait is for
    // that event alone.
    while (!all_threads_stopped(pid_)) {
        if (!running()) return false;
        std::this_thread::yield();
    }
    return running();
}

bool HeldProcess::running() const { return !ended_within(std::chrono::milliseconds(0)); }

bool HeldProcess::ended_within(std::chrono::milliseconds limit) const {
    pollfd p{fd_.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    return ready != 0;
}

HeldProcess* HeldProcesses::held_locked(pid_t pid, std::string_view command_part) {
    auto it = std::find_if(held_.begin(), held_.end(), [&](const HeldProcess& h) { return h.pid() == pid; });
    if (it != held_.end() && it->running()) return &*it;
    auto found = HeldProcess::find(pid, command_part);
    if (!found) return nullptr;
    // One that ended gives its place to the process that has its id now.
    if (it != held_.end()) {
        *it = std::move(*found);
        return &*it;
    }
    held_.push_back(std::move(*found));
    return &held_.back();
}

bool HeldProcess::reaped() const {
    // waitid's id type for a pidfd, which older C library headers lack.
    constexpr int kPidfdId = 3;
    siginfo_t info{};
    return ::waitid(static_cast<idtype_t>(kPidfdId), static_cast<id_t>(fd_.get()), &info,
                    WEXITED | WNOHANG | WNOWAIT) != 0 &&
           errno == ECHILD;
}

bool stop_child(pid_t pid) {
    const auto held = HeldProcess::find(pid);
    return held && held->stop();
}

bool HeldProcesses::hold(pid_t pid, std::string_view command_part) {
    std::lock_guard lock(mutex_);
    return held_locked(pid, command_part) != nullptr;
}

bool HeldProcesses::hold_and_signal(pid_t pid, std::string_view command_part, int signal) {
    std::lock_guard lock(mutex_);
    HeldProcess* held = held_locked(pid, command_part);
    return held && held->signal(signal);
}

bool HeldProcesses::hold_and_stop(pid_t pid, std::string_view command_part) {
    std::lock_guard lock(mutex_);
    HeldProcess* held = held_locked(pid, command_part);
    return held && held->stop();
}

void HeldProcesses::signal_all(int signal) {
    std::lock_guard lock(mutex_);
    for (const auto& h : held_) h.signal(signal);
}

void HeldProcesses::stop_all() {
    std::lock_guard lock(mutex_);
    for (const auto& h : held_)
        if (h.running()) h.stop();
}

size_t HeldProcesses::kill_running() {
    std::lock_guard lock(mutex_);
    size_t killed = 0;
    for (const auto& h : held_) killed += h.running() && h.signal(SIGKILL);
    return killed;
}

bool HeldProcesses::empty() const {
    std::lock_guard lock(mutex_);
    return held_.empty();
}

std::vector<pid_t> HeldProcesses::pids() const {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> out;
    for (const auto& h : held_) out.push_back(h.pid());
    return out;
}

}  // namespace mendrel::test
