#include "platform/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace mendrel::platform {

struct TerminalEchoOff::Saved {
    termios settings{};
};

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

OsDone flush_standard_error() {
    if (std::fflush(stderr) != 0) return OsError::last();
    return Done{};
}

TerminalEchoOff::TerminalEchoOff(int fd) : fd_(fd) {
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return;
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    if (::tcsetattr(fd, TCSANOW, &quiet) == 0) saved_ = new Saved{saved};
}

TerminalEchoOff::~TerminalEchoOff() {
    if (!saved_) return;
    ::tcsetattr(fd_, TCSANOW, &saved_->settings);
    delete saved_;
}

}  // namespace mendrel::platform
