// The desktop cleanup on an idle described desktop whose session holds 100
// processes, against one bare walk of /proc reading the stat, executable
// link and environment of every process (what finding those processes
// takes at the least).

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/apps/cleanup.hpp"
#include "desktop/ui/element_table.hpp"
#include "platform/simulated_desktop/sim_desktop.hpp"
#include "platform/process.hpp"

using namespace mendrel;

namespace {

constexpr int kProcesses = 100;

// The idle desktop that both benchmarks run against. The constructor sets the environment and
// writes desktop.json before it builds the desktop from that file, and at its end it points stderr
// at /dev/null for the whole process, so later error output is lost too. Members are destroyed in
// reverse order, which lets the worker state go before the desktop its client was made from.
struct Bench {
    std::filesystem::path dir;
    std::vector<platform::SpawnedProcess> children;
    std::optional<platform::desktop::SimDesktop> desktop;
    std::optional<desktop::WorkerState> state;

    Bench() {
        dir = std::filesystem::temp_directory_path() / ("mendrel-bench-clean-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "registry");
        // The process id fills the low bits, so runs side by side get different sessions: pid 4242
        // (0x1092) gives 0x70001092, written in decimal as 1879052434.
        const std::string session = std::to_string(0x70000000u | uint32_t(::getpid()));
        ::setenv("MENDREL_SIM_DESKTOP", (dir / "desktop.json").c_str(), 1);
        ::setenv("MENDREL_SIM_SESSION", session.c_str(), 1);
        ::setenv("MENDREL_SYSTEM_ROOT", dir.c_str(), 1);
        ::setenv("SystemRoot", (dir / "win").c_str(), 1);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the desktop opens it.
        std::ofstream(dir / "desktop.json") << R"({"input": {"default_layout": "04090409"}})";
        for (int i = 0; i < kProcesses; ++i) {
            platform::SpawnOptions o;
            o.program = "/bin/sleep";
            o.args = {"100000"};
            // Each child carries the same session number as this process, which ties it to the
            // session under test.
            o.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "MENDREL_SIM_SESSION=" + session};
            children.push_back(platform::spawn_with_pipes(o));
        }
        desktop.emplace(dir / "desktop.json");
        auto client = desktop::init_ui_automation(*desktop);
        // std::get throws if the client could not be made, so no benchmark runs without one.
        state.emplace(desktop::WorkerState{.uia = std::move(std::get<desktop::UiaClient>(client))});
        // Each cleanup writes its summary line: not to the benchmark's
        // terminal.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 2);
        ::close(null);
    }
    ~Bench() {
        // The children are let go before their folder is removed. The error_code form of
        // remove_all keeps a failed removal from throwing out of the destructor.
        children.clear();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void BM_CleanNothingToDo(benchmark::State& s) {
    Bench& b = bench();
    for (auto _ : s) {
        auto r = desktop::clean_worker_desktop(*b.state, std::nullopt, {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CleanNothingToDo)->Unit(benchmark::kMillisecond);

// Reads a file to its end and returns only the byte count; each read overwrites the last in `buf`.
// A file that cannot be opened, such as the environment of another user's process, counts as 0.
size_t read_all(int dir, const char* name, char* buf, size_t size) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buf, size)) > 0) total += size_t(n);
    ::close(fd);
    return total;
}

void BM_CleanNothingToDo_procscan(benchmark::State& s) {
    // Called for its effect alone: the children must exist, so that the walk meets the same
    // processes as the cleanup does.
    bench();
    static char buf[65536];
    for (auto _ : s) {
        size_t bytes = 0;
        DIR* d = ::opendir("/proc");
        while (dirent* e = ::readdir(d)) {
            // Process folders are named by number and no pid starts with 0; this skips "self",
            // "sys" and the like.
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            // A process may end between readdir and here, and is then passed over. Reading through
            // this descriptor also keeps all three reads on one process, even if its pid is used
            // again.
            const int dir = ::openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0) continue;
            bytes += read_all(dir, "stat", buf, sizeof buf);
            // readlinkat answers -1 where there is no readable link, as for kernel threads;
            // without the max it would wrap to a huge size_t.
            bytes += size_t(std::max<ssize_t>(0, ::readlinkat(dir, "exe", buf, sizeof buf)));
            bytes += read_all(dir, "environ", buf, sizeof buf);
            ::close(dir);
        }
        ::closedir(d);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_CleanNothingToDo_procscan)->Unit(benchmark::kMillisecond);

}  // namespace
