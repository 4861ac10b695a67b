// How soon a script host's run ends once its deadline has passed or the run
// stopped it: figures of the machine and its load, which the tests leave to
// this program (they check what ended the run, not when).
//
// BM_ScriptPastItsDeadline: a script run in a script host with a 1 s
// budget, either looping without end (0: the engine's interrupt check ends
// it) or in a native search that never reaches a check (1: the host is
// ended after its grace); reports how far past the deadline the run ended.
//
// BM_ScriptStopToEnd: the same native search, stopped by the run at the
// script's first call; reports the time from the stop to the run's end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local_page.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/engines/script/host/host_run.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;
using namespace std::chrono_literals;

const char* const kNativeSearch =
    "var s = 'a'.repeat(2**25), p = 'a'.repeat(16384) + 'b';\ns.charAt(0); p.charAt(0);\n"
    "app.step('go');\nfor (;;) s.indexOf(p);";

// Runs `script` on a host to its end, answering every call; `stop_at_first`
// stops the run at the first call. Returns when the run's end was seen and
// when the stop (or else the deadline) was.
struct Ended {
    std::chrono::steady_clock::time_point end;
    std::chrono::steady_clock::time_point from;
    bool ok = false;
};

Ended run_hosted(const std::string& script, Clock::duration budget, bool stop_at_first) {
    auto control = RunControl::make(budget);
    // No test moves the clock here: its time is the steady clock's.
    const auto deadline = control->deadline();
    auto [sender, receiver] = make_request_channel();
    std::optional<ScriptError> error;
    std::thread task([&, sender = std::move(sender)]() mutable {
        error = host::run_on_script_host(script, "{}", std::move(sender), control);
    });
    Ended out{{}, deadline, false};
    bool first = true;
    while (auto request = receiver.receive_blocking()) {
        if (first && stop_at_first) {
            out.from = std::chrono::steady_clock::now();
            control->record_failure(RunFailure{"stopped by the run", std::nullopt, false, RunOutcome::Error});
        }
        first = false;
        request->reply.send(ScriptReply::ok(nullptr));
    }
    task.join();
    out.end = std::chrono::steady_clock::now();
    out.ok = error.has_value();
    return out;
}

void BM_ScriptPastItsDeadline(benchmark::State& state) {
    const std::string script = state.range(0) == 0 ? "for (;;) {}" : kNativeSearch;
    std::vector<double> ms;
    for (auto _ : state) {
        auto ended = run_hosted(script, 1s, false);
        if (!ended.ok) {
            state.SkipWithError("the run ended without the script's error");
            return;
        }
        std::chrono::duration<double> past = ended.end - ended.from;
        state.SetIterationTime(past.count());
        ms.push_back(past.count() * 1000);
    }
    bench::report_percentiles(state, std::move(ms));
}
BENCHMARK(BM_ScriptPastItsDeadline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_ScriptStopToEnd(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        auto ended = run_hosted(kNativeSearch, 60s, true);
        std::chrono::duration<double> took = ended.end - ended.from;
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
    }
    bench::report_percentiles(state, std::move(ms));
}
BENCHMARK(BM_ScriptStopToEnd)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
