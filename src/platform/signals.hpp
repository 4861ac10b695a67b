#pragma once
// Signals: ending a process at once, a last word before a crash, and the
// stop signals heard.

#include <sys/types.h>

#include <memory>

namespace mendrel::platform {

// Ends the process `pid` at once (SIGKILL).
void kill_process(pid_t pid);

// Runs `handler` (async-signal-safe) on a stack of its own when the process
// crashes (SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE); the signal's default
// action follows once it returns.
void on_crash_signals(void (*handler)(int));

// Hands SIGINT, SIGTERM and SIGHUP to `handler` (async-signal-safe) from
// now on, as std::signal does.
void handle_interrupt_signals(void (*handler)(int));

// A write past the file-size limit fails with its error (EFBIG) rather
// than ending the process by SIGXFSZ.
void ignore_file_size_signal();

// Hands SIGINT, SIGTERM and SIGHUP to `handler` (async-signal-safe) for
// the life of this value; then what handled them before does again.
class StopSignalsHandled {
public:
    explicit StopSignalsHandled(void (*handler)(int));
    ~StopSignalsHandled();
    StopSignalsHandled(const StopSignalsHandled&) = delete;
    StopSignalsHandled& operator=(const StopSignalsHandled&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace mendrel::platform
