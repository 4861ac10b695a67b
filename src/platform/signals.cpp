#include "platform/signals.hpp"

#include <signal.h>

#include <csignal>
#include <initializer_list>
#include <iterator>

namespace mendrel::platform {

void kill_process(pid_t pid) { ::kill(pid, SIGKILL); }

void on_crash_signals(void (*handler)(int)) {
    static char alt_stack[64 << 10];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_handler = handler;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) ::sigaction(sig, &sa, nullptr);
}

void handle_interrupt_signals(void (*handler)(int)) {
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
    std::signal(SIGHUP, handler);
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

struct StopSignalsHandled::Saved {
    struct sigaction actions[std::size(kStopSignals)];
};

StopSignalsHandled::StopSignalsHandled(void (*handler)(int)) : saved_(std::make_unique<Saved>()) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &action, &saved_->actions[i]);
}

StopSignalsHandled::~StopSignalsHandled() {
    for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &saved_->actions[i], nullptr);
}

}  // namespace mendrel::platform
