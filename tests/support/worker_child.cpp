#include "support/worker_child.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace mendrel::test {

DesktopDir::DesktopDir() : folder_({.prefix = "mendrel-desktop-", .mode = std::filesystem::perms(0755)}) {}

void DesktopDir::write_text(const std::string& text) const {
    const auto tmp = dir() / "desktop.json.tmp";
    std::ofstream(tmp) << text;
    std::filesystem::rename(tmp, description());
}

void DesktopDir::event(const json::Json& line) const {
    std::ofstream(description().string() + ".events", std::ios::app) << line.dump() << "\n";
}

std::string DesktopDir::seen(const std::string& name) const {
    std::ifstream in(description().string() + ".seen/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string DesktopDir::program(const std::string& name) const {
    const auto path = dir() / name;
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

WorkerChild::WorkerChild(const DesktopDir& desktop, std::vector<std::string> env) {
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

void WorkerChild::send(const std::string& line) {
    const std::string whole = line + "\n";
    size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = ::write(child_.stdin_write.get(), whole.data() + done, whole.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

std::optional<std::string> WorkerChild::answer(std::chrono::milliseconds deadline) {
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

json::Json WorkerChild::call(const std::string& line) {
    send(line);
    auto a = answer();
    return a ? json::parse(*a) : json::Json();
}

int WorkerChild::finish() {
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

}  // namespace mendrel::test
