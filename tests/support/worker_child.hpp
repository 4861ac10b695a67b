#pragma once
// `mendrel-agent desktop-worker` as a child of the test: request lines go to
// its standard input, answer lines come back from its standard output, and
// its standard error is kept; the simulated desktop is a description file
// in a fresh folder (none: the empty desktop).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/run_exe.hpp"

namespace mendrel::test {

class DesktopDir {
public:
    DesktopDir();
    const std::filesystem::path& dir() const { return folder_.path; }
    std::filesystem::path description() const { return dir() / "desktop.json"; }
    void write(const json::Json& doc) const { write_text(doc.dump(2)); }
    void write_text(const std::string& text) const;
    void event(const json::Json& line) const;
    std::string seen(const std::string& name) const;
    // A copy of a small program (sleep) under the name a described program
    // has; gives its path.
    std::string program(const std::string& name) const;

private:
    TempFolder folder_;
};

class WorkerChild {
public:
    explicit WorkerChild(const DesktopDir& desktop, std::vector<std::string> env = {});

    void send(const std::string& line);

    // The next answer line, or none when the worker closed its output
    // (a worker that never answers is what the caller's deadline is for).
    std::optional<std::string> answer(std::chrono::milliseconds deadline = std::chrono::seconds(30));

    json::Json call(const std::string& line);

    // Closes the input and waits for the exit code; gives standard error.
    int finish();
    const std::string& err() const { return err_; }
    pid_t pid() const { return child_.process.pid(); }

private:
    platform::SpawnedProcess child_;
    std::string out_;
    std::string err_;
};

}  // namespace mendrel::test
