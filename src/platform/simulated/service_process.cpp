#include "platform/simulated/service_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/json.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::platform {

namespace {

std::filesystem::path services_of(const std::filesystem::path& root) { return root / "services"; }
std::filesystem::path socket_path(const std::filesystem::path& services, std::string_view name) {
    return services / (std::string(name) + ".control");
}
std::filesystem::path pid_path(const std::filesystem::path& services, std::string_view name) {
    return services / (std::string(name) + ".pid");
}

sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(a.sun_path)) throw SystemError(win::invalid_parameter);
    std::memcpy(a.sun_path, text.c_str(), text.size() + 1);
    return a;
}

std::optional<pid_t> read_pid(const std::filesystem::path& file) {
    std::ifstream in(file);
    long long pid = 0;
    if (!(in >> pid) || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

}  // namespace

ServiceConnection ServiceConnection::connect(std::string_view name) {
    const auto v = env_bytes(env_names::kServiceDispatcher);
    if (!v || v->empty()) throw SystemError(win::failed_service_controller_connect);
    std::filesystem::path services = *v;
    std::error_code ec;
    if (!std::filesystem::exists(services / (std::string(name) + ".json"), ec))
        throw SystemError(win::failed_service_controller_connect);
    return ServiceConnection(std::move(services), std::string(name));
}

void ServiceConnection::report(ServiceState state, uint32_t specific_exit_code) const {
    const auto file = services_ / (name_ + ".json");
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    json::Json record = json::parse(ss.str());
    record["state"] = static_cast<uint32_t>(state);
    record["service_exit_code"] = specific_exit_code;
    write_file_atomic(file, json::write(record));
    if (state == ServiceState::stopped) {
        std::error_code ec;
        std::filesystem::remove(pid_path(services_, name_), ec);
        std::filesystem::remove(socket_path(services_, name_), ec);
    }
}

UniqueFd ServiceConnection::open_controls() const {
    const auto path = socket_path(services_, name_);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw os_error(errno);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    auto a = address_of(path);
    // Owner-only from its creation: no other account may send controls.
    const mode_t old = ::umask(0077);
    const int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int err = errno;
    ::umask(old);
    if (bound != 0) throw os_error(err);
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), 8) != 0) throw os_error(errno);
    return fd;
}

std::optional<ServiceControl> next_service_control(int listening) {
    for (;;) {
        int c = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return std::nullopt;
        }
        UniqueFd conn(c);
        std::string line;
        char buf[64];
        for (;;) {
            ssize_t n = ::read(conn.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
            if (line.find('\n') != std::string::npos || line.size() > 64) break;
        }
        unsigned long code = 0;
        unsigned long event = 0;
        if (std::sscanf(line.c_str(), "%lu %lu", &code, &event) < 1) continue;  // not a control
        return ServiceControl{static_cast<uint32_t>(code), static_cast<uint32_t>(event)};
    }
}

void send_service_control(const std::filesystem::path& root, std::string_view name, ServiceControl control) {
    const auto path = socket_path(services_of(root), name);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw os_error(errno);
    auto a = address_of(path);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno == EACCES || errno == EPERM) throw SystemError(win::access_denied);
        throw SystemError(win::service_cannot_accept_ctrl);
    }
    const std::string line = fmt::format("{} {}\n", control.code, control.event);
    if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        throw SystemError(win::service_cannot_accept_ctrl);
}

std::optional<pid_t> service_process(const std::filesystem::path& root, std::string_view name) {
    auto pid = read_pid(pid_path(services_of(root), name));
    if (!pid || ::kill(*pid, 0) != 0) return std::nullopt;
    return pid;
}

bool signal_service_stop(const std::filesystem::path& root, std::string_view name) {
    auto pid = service_process(root, name);
    return pid && ::kill(*pid, SIGTERM) == 0;
}

bool wait_service_ended(const std::filesystem::path& root, std::string_view name, std::chrono::milliseconds limit) {
    auto pid = read_pid(pid_path(services_of(root), name));
    if (!pid) return true;
    UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    if (fd.get() < 0) return errno == ESRCH;
    pollfd p{fd.get(), POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

}  // namespace mendrel::platform
