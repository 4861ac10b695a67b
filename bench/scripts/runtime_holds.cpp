// How long runtime handlers hold their threads, and how far past its
// timeout an image wait ends: figures of the machine and its load, which
// the tests leave to this program.
//
// BM_ImageWaitPastItsTimeout: `test run`, in this process on a watched
// runtime against real Chromium, of a script that waits 3 s for an image
// template on a 2000x2000 page of noise (one search of a screenshot takes
// seconds); reports how far past its timeout the step ended, how many
// runtime handlers held their thread 20 ms or more meanwhile (the
// watchdog's reports) and the longest hold.
//
// BM_LargeAnswersRead: answers of 16 MiB, a few bytes, 300 KiB and 16 MiB
// (a screenshot's), written by a scripted browser on a real pipe, read by
// the connection on a watched runtime; reports the holds as above.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/thread_pool.hpp>

#include "agent/cli.hpp"
#include "agent/entries.hpp"
#include "core/handler_watch.hpp"
#include "core/json.hpp"
#include "platform/process.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/noise_page.hpp"
#include "support/pipe_commands.hpp"
#include "runner/support/unknown_method.hpp"
#include "support/runtime.hpp"

namespace {

using namespace mendrel;
using json::Json;
namespace fs = std::filesystem;

// The watchdog's reports since the last clear, as counters.
void report_holds(benchmark::State& state, uint64_t& holds, std::chrono::nanoseconds& longest) {
    holds += held_report_count_for_testing();
    for (const auto& r : held_reports_for_testing()) longest = std::max(longest, r.held);
    state.counters["holds"] = static_cast<double>(holds);
    state.counters["longest_hold_ms"] = std::chrono::duration<double, std::milli>(longest).count();
}

void BM_ImageWaitPastItsTimeout(benchmark::State& state) {
    test::HttpServer server{test::noise_page(false)};
    constexpr uint64_t kTimeoutMs = 3000;
    std::vector<double> past;
    uint64_t holds = 0;
    std::chrono::nanoseconds longest{0};
    for (auto _ : state) {
        test::TempFolder dir;
        const fs::path file = dir.write(
            "image.toml",
            "apiVersion = \"v1\"\nkind = \"Test\"\n[metadata]\nname = \"image\"\nowner = \"bench\"\n[spec]\n"
            "timeout = \"90s\"\nbrowser = { startUrl = \"" +
                server.url("/") +
                "\", viewport = { width = 2000, height = 2000 } }\nevidence = \"off\"\nscript = '''\n"
                "app.step('wait');\napp.waitFor({ image: 't.png', threshold: 0.99 }, { timeout: " +
                std::to_string(kTimeoutMs) + " });\n'''\n[spec.files]\n\"t.png\" = { base64 = \"" +
                test::noise_template_base64(250) + "\" }\n");
        agent::TestRunArgs args;
        args.file = file;
        args.out = dir.path / "out";
        args.chromium = test::chromium_path();
        args.no_sandbox = true;
        test::Runtime rt;
        boost::asio::thread_pool blocking(2);
        clear_held_reports_for_testing();
        rt.run(agent::test_run_command(args, blocking));
        rt.stop();  // every handler has ended, and been timed
        report_holds(state, holds, longest);
        const auto result = json::parse(test::slurp(*args.out / "result.json"));
        if (result.value("result", "") != "failed" || result["steps"].size() != 1) {
            state.SkipWithError(("the wait did not fail at its timeout: " + result.dump()).c_str());
            return;
        }
        past.push_back(static_cast<double>(result["steps"][0]["duration_ms"].get<uint64_t>()) - kTimeoutMs);
    }
    std::sort(past.begin(), past.end());
    state.counters["past_timeout_p50_ms"] = past[past.size() / 2];
    state.counters["past_timeout_max_ms"] = past.back();
}
BENCHMARK(BM_ImageWaitPastItsTimeout)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void BM_LargeAnswersRead(benchmark::State& state) {
    const std::string huge(16u << 20, 'h');
    const std::string medium(300u << 10, 'm');
    std::string text;
    for (const auto& [id, data] : std::vector<std::pair<int, std::string>>{{1, huge}, {2, "s"}, {3, medium}, {4, huge}})
        text += Json{{"id", id}, {"result", {{"data", data}}}}.dump() + std::string(1, '\0');
    uint64_t holds = 0;
    std::chrono::nanoseconds longest{0};
    for (auto _ : state) {
        state.PauseTiming();
        test::Runtime rt;
        auto to_agent = platform::make_pipe();
        auto to_browser = platform::make_pipe();
        auto conn = runner::CdpConnection::create(rt.executor(), std::move(to_agent.read), std::move(to_browser.write));
        std::vector<std::future<runner::CdpResult>> answers;
        for (int i = 0; i < 4; ++i) {
            answers.push_back(rt.spawn(conn->send(runner::UnknownCdpMethod::named("A.shot"), Json::object())));
            test::read_command(to_browser.read.get());
        }
        clear_held_reports_for_testing();
        state.ResumeTiming();
        std::thread browser([&] { write_all(to_agent.write.get(), text); });
        bool whole = true;
        for (auto& a : answers) whole = a.get().ok() && whole;
        browser.join();
        state.PauseTiming();
        to_agent.write.reset();
        conn.reset();
        rt.stop();  // every handler has ended, and been timed
        report_holds(state, holds, longest);
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError("an answer did not come whole");
            return;
        }
    }
}
BENCHMARK(BM_LargeAnswersRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
