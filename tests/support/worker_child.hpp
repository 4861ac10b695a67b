#pragma once
// `mendrel-agent desktop-worker` as a child of the test: request lines go to
// its standard input, answer lines come back from its standard output, and
// its standard error is kept; the simulated desktop is a description file
// in a fresh folder (none: the empty desktop).

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/process.hpp"
#include "support/run_exe.hpp"

namespace mendrel::testing {

class DesktopDir {
public:
    DesktopDir() {
        dir_ = std::filesystem::temp_directory_path() /
               ("mendrel-desktop-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~DesktopDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path description() const { return dir_ / "desktop.json"; }
    void write(const json::Json& doc) const { write_text(doc.dump(2)); }
    void write_text(const std::string& text) const {
        const auto tmp = dir_ / "desktop.json.tmp";
        std::ofstream(tmp) << text;
        std::filesystem::rename(tmp, description());
    }
    void event(const json::Json& line) const {
        std::ofstream(description().string() + ".events", std::ios::app) << line.dump() << "\n";
    }
    std::string seen(const std::string& name) const {
        std::ifstream in(description().string() + ".seen/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A copy of a small program (sleep) under the name a described program
    // has; gives its path.
    std::string program(const std::string& name) const {
        const auto path = dir_ / name;
        std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path dir_;
};

class WorkerChild {
public:
    explicit WorkerChild(const DesktopDir& desktop, std::vector<std::string> env = {}) {
        platform::SpawnOptions options;
        options.program = test_binary();
        options.args = {"desktop-worker"};
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            if (entry.starts_with("MENDREL_SIM_DESKTOP=") || entry.starts_with("MENDREL_SIM_SESSION=")) continue;
            environment.push_back(entry);
        }
        environment.push_back("MENDREL_SIM_DESKTOP=" + desktop.description().string());
        for (auto& e : env) environment.push_back(std::move(e));
        options.environment = std::move(environment);
        child_ = platform::spawn_with_pipes(options);
    }

    void send(const std::string& line) {
        const std::string whole = line + "\n";
        size_t done = 0;
        while (done < whole.size()) {
            const ssize_t n = ::write(child_.stdin_write.get(), whole.data() + done, whole.size() - done);
            if (n <= 0) return;
            done += size_t(n);
        }
    }

    // The next answer line, or none when the worker closed its output
    // (a worker that never answers is what the caller's deadline is for).
    std::optional<std::string> answer(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        for (;;) {
            if (auto lf = out_.find('\n'); lf != std::string::npos) {
                std::string line = out_.substr(0, lf);
                out_.erase(0, lf + 1);
                return line;
            }
            pollfd p{child_.stdout_read.get(), POLLIN, 0};
            if (::poll(&p, 1, int(deadline.count())) <= 0) return std::nullopt;
            char buf[65536];
            const ssize_t n = ::read(child_.stdout_read.get(), buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            out_.append(buf, size_t(n));
        }
    }

    json::Json call(const std::string& line) {
        send(line);
        auto a = answer();
        return a ? json::parse(*a) : json::Json();
    }

    // Closes the input and waits for the exit code; gives standard error.
    int finish() {
        child_.stdin_write.reset();
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(child_.stderr_read.get(), buf, sizeof buf);
            if (n <= 0) break;
            err_.append(buf, size_t(n));
        }
        int status = 0;
        const pid_t pid = child_.process.release();
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& err() const { return err_; }
    pid_t pid() const { return child_.process.pid(); }

private:
    platform::SpawnedProcess child_;
    std::string out_;
    std::string err_;
};

}  // namespace mendrel::testing
