#pragma once
// Runs the built mendrel-agent (or another program) with arguments and
// environment changes, collecting its exit status and both output streams.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mendrel::test {

struct ExeResult {
    int status = -1;
    std::string out;
    std::string err;
};

using ExeEnv = std::map<std::string, std::optional<std::string>>;

// The built mendrel-agent: $MENDREL_TEST_BIN, else the one in the build folder.
std::string test_binary();

// A started program whose streams are collected by wait(); the test may
// signal it meanwhile. Killed and reaped when released unwaited.
class RunningExe {
public:
    // `env` entries with no value are removed from the child's
    // environment; `cwd`, when given, is its working directory. On a
    // terminal, standard output and error are one pseudo-terminal (read
    // into `out`) and standard input is /dev/null.
    RunningExe(std::string bin, const std::vector<std::string>& args, const ExeEnv& env = {},
               const std::optional<std::string>& cwd = std::nullopt, bool on_terminal = false);
    ~RunningExe();
    RunningExe(const RunningExe&) = delete;
    RunningExe& operator=(const RunningExe&) = delete;

    pid_t pid() const { return pid_; }
    // Reads until standard error holds `text` (true), or both streams have
    // ended without it (false).
    bool wait_for_err(const std::string& text);
    // On a terminal: closes its master side, as a closed terminal window or
    // SSH connection does, so that the terminal hangs up; what the program
    // writes after that is not read.
    void hang_up();
    // Reads both streams to their end and reaps the program; the status is
    // 128 plus the signal's number for a program ended by a signal.
    ExeResult wait();

private:
    // Reads what is there, waiting for it; false once both streams ended.
    bool read_some();

    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
    ExeResult read_;
};

// Runs the program at `bin` to its end.
ExeResult run_program(std::string bin, const std::vector<std::string>& args, const ExeEnv& env = {},
                      const std::optional<std::string>& cwd = std::nullopt);

ExeResult run_exe(const std::vector<std::string>& args, const ExeEnv& env = {},
                  const std::optional<std::string>& cwd = std::nullopt);

}  // namespace mendrel::test
