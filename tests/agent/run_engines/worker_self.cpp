// The agent's test program doubles as the desktop worker: the desktop
// engine starts "<this program> desktop-worker" just as mendrel-agent
// starts itself, so engine tests drive real workers on the simulated
// desktop. Decided before any test runs. It is no script host, though: the
// scripts of the runs its tests make go to hosts of the built agent (this
// program started as a host would run its own tests instead). A described
// desktop that scripts its worker (the description's `worker` member)
// gets the stand-in worker in its place, answering as that script says:
// the engine then starts a worker that tells what a real one would of a
// desktop the simulation does not show it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent/entries.hpp"
#include "core/json.hpp"
#include "runner/api/script.hpp"
#include "support/run_exe.hpp"

namespace {

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    std::string::size_type start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// Whether the simulated desktop's description scripts its worker.
bool worker_scripted() {
    const char* path = std::getenv("MENDREL_SIM_DESKTOP");
    if (!path) return false;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    try {
        return mendrel::json::parse(text).contains("worker");
    } catch (const std::exception&) {
        return false;
    }
}

struct RunAsWorker {
    RunAsWorker() {
        const auto args = own_arguments();
        if (args.size() < 2 || args[1] != "desktop-worker") return;
        if (worker_scripted()) {
            std::string stand_in = std::string(MENDREL_BINARY_DIR) + "/mendrel-stand-in-worker";
            char* argv[] = {stand_in.data(), nullptr};
            ::execv(stand_in.c_str(), argv);
            ::_exit(127);
        }
        const bool paired = args.size() > 2 && args[2] == "--paired";
        const int status = mendrel::agent::run_desktop_worker(paired);
        std::fflush(nullptr);
        ::_exit(status);
    }
} run_as_worker;

struct ScriptHostsOfTheAgent {
    ScriptHostsOfTheAgent() { mendrel::runner::host::configure_script_hosts(mendrel::test::test_binary()); }
} script_hosts_of_the_agent;

}  // namespace
