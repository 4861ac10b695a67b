#include "platform/machine.hpp"

#include <sys/utsname.h>
#include <unistd.h>

namespace mendrel::platform {

std::optional<std::string> machine_arch() {
    struct utsname u{};
    if (::uname(&u) != 0) return std::nullopt;
    return std::string(u.machine);
}

std::optional<std::string> host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
}

pid_t own_pid() { return ::getpid(); }

void exit_now(int status) { ::_exit(status); }

}  // namespace mendrel::platform
