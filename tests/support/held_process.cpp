#include "support/held_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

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

bool HeldProcesses::hold(pid_t pid, std::string_view command_part) {
    std::lock_guard lock(mutex_);
    return held_locked(pid, command_part) != nullptr;
}

bool HeldProcesses::hold_and_signal(pid_t pid, std::string_view command_part, int signal) {
    std::lock_guard lock(mutex_);
    HeldProcess* held = held_locked(pid, command_part);
    return held && held->signal(signal);
}

void HeldProcesses::signal_all(int signal) {
    std::lock_guard lock(mutex_);
    for (const auto& h : held_) h.signal(signal);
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
