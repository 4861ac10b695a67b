#pragma once
// A terminal: whether a descriptor is one, and typing that it does not echo;
// the standard error stream's flush.

#include "platform/os_error.hpp"

namespace mendrel::platform {

// Whether `fd` is a terminal.
bool is_terminal(int fd);

// Flushes what the C library holds for the standard error stream.
OsDone flush_standard_error();

// Echo off on the terminal `fd` for the life of this value; nothing when
// `fd` is no terminal or its settings cannot be changed.
class TerminalEchoOff {
public:
    explicit TerminalEchoOff(int fd);
    ~TerminalEchoOff();
    TerminalEchoOff(const TerminalEchoOff&) = delete;
    TerminalEchoOff& operator=(const TerminalEchoOff&) = delete;

private:
    struct Saved;
    int fd_;
    Saved* saved_ = nullptr;  // the settings to restore, while echo is off
};

}  // namespace mendrel::platform
