// How soon `mendrel-agent test run` ends once a stop signal reaches it: the
// run waits for a page that never answers (so nothing but the signal could
// end it), and SIGTERM is sent as the browser asks for that page; reports
// the time from the signal to the command's exit. A figure of the machine
// and its load, which the tests leave to this program (they check what
// ended the run, not when).

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "local_page.hpp"
#include "support/chromium.hpp"
#include "support/run_exe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mendrel;
using steady = std::chrono::steady_clock;

void BM_TestRunStopToExit(benchmark::State& state) {
    std::atomic<pid_t> agent{0};
    std::atomic<steady::rep> sent_at{0};
    test::HttpServer server{bench::kLocalPage};
    server.route("/hang", [&](const test::HttpRequest&) {
        if (pid_t pid = agent.exchange(0); pid > 0) {
            sent_at = steady::now().time_since_epoch().count();
            ::kill(pid, SIGTERM);
        }
        return test::hang_reply();
    });
    char tmpl[] = "/tmp/mendrel-bench-stop-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const fs::path test = dir / "stopped.toml";
    std::ofstream(test) << "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"stopped\"\nowner = \"bench\"\n\n"
                           "[spec]\ntimeout = \"90s\"\nbrowser = { startUrl = \""
                        << server.url("/") << "\" }\nscript = '''\napp.step('one');\napp.navigate('/hang');\n'''\n";
    const std::vector<std::string> args = {"test", "run", test.string(), "--chromium", test::chromium_path(),
                                           "--no-sandbox", "--out", (dir / "out").string()};
    std::vector<double> ms;
    for (auto _ : state) {
        sent_at = 0;
        test::RunningExe exe(test::test_binary(), args, {{"MENDREL_LOG", std::nullopt}});
        agent = exe.pid();
        auto r = exe.wait();
        const auto exited = steady::now();
        agent = 0;
        if (r.status != 128 + SIGTERM || sent_at.load() == 0) {
            state.SkipWithError(("the run was not stopped: " + r.out + r.err).c_str());
            break;
        }
        std::chrono::duration<double> took = exited - steady::time_point(steady::duration(sent_at.load()));
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
    }
    bench::report_percentiles(state, std::move(ms));
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_TestRunStopToExit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
