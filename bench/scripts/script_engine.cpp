// The cost of a run's engine context (made and dropped once per run) and of
// one app.* call crossing the bridge to a step loop and back.
#include <benchmark/benchmark.h>

#include <thread>

#include "runner/engines/script/check/checker.hpp"
#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/bridge.hpp"
#include "runner/engines/script/engine_task.hpp"
#include "runner/engines/script/host/host_main.hpp"
#include "runner/engines/script/host/link.hpp"
#include "runner/engines/script/host/pool.hpp"
#include "runner/engines/script/host/script_task.hpp"

using namespace mendrel;
using namespace mendrel::runner;

static void BM_ContextSetupTeardown(benchmark::State& state) {
    for (auto _ : state) {
        EngineOptions options;
        options.memory_limit = kScriptMemoryLimit;
        options.stack_limit = kScriptStackLimit;
        options.interrupt = [] { return false; };
        EngineContext context(std::move(options));
        benchmark::DoNotOptimize(&context);
    }
}
BENCHMARK(BM_ContextSetupTeardown)->Unit(benchmark::kMillisecond);

// A run's whole hand-over on a ready script host (its bridge and prelude
// set up before it reported ready): the job sent, the params given to the
// prelude, an empty script run, the result back and the host ended. The
// pool's refill after each run is not counted.
static void BM_ScriptHostHandOver(benchmark::State& state) {
    auto control = RunControl::make(std::chrono::seconds(60));
    for (auto _ : state) {
        state.PauseTiming();
        host::wait_for_ready_hosts();
        auto [sender, receiver] = make_request_channel();
        state.ResumeTiming();
        auto result = run_script_task("", "{}", std::move(sender), control);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ScriptHostHandOver)->Unit(benchmark::kMillisecond);

// One app.* call from a script in its host to the run's step loop and back.
static void BM_BridgeRoundTrip(benchmark::State& state) {
    host::wait_for_ready_hosts();
    auto control = RunControl::make(std::chrono::hours(1));
    auto [sender, receiver] = make_request_channel();
    std::thread task([&control, sender = std::move(sender)]() mutable {
        run_script_task("for (;;) app.find({ role: 'button', name: 'Buy' });", "{}", std::move(sender), control);
    });
    for (auto _ : state) {
        auto request = receiver.receive_blocking();
        if (!request) {
            state.SkipWithError("the script ended");
            break;
        }
        request->reply.send(ScriptReply::ok(json::Json{{"ok", true}}));
    }
    // The next call finds the run gone, and the script ends.
    receiver.close();
    task.join();
}
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMicrosecond);

// The same call with the engine in this process, as runs were made before
// they had hosts of their own.
static void BM_BridgeRoundTrip_InProcess(benchmark::State& state) {
    EngineOptions options;
    options.memory_limit = kScriptMemoryLimit;
    options.stack_limit = kScriptStackLimit;
    auto context = std::make_unique<EngineContext>(std::move(options));
    auto [sender, receiver] = make_request_channel();
    std::thread loop([r = std::move(receiver)]() mutable {
        while (auto request = r.receive_blocking()) request->reply.send(ScriptReply::ok(json::Json{{"ok", true}}));
    });
    auto count = std::make_shared<std::atomic<uint32_t>>(0);
    auto installed = install_script_bridge(*context, std::move(sender), "{}", count);
    if (!installed.ok()) {
        state.SkipWithError("the prelude failed");
    } else {
        auto fn = context->eval("(function () { return app.find({ role: 'button', name: 'Buy' }); })",
                                EvalOptions{"test.js", false});
        for (auto _ : state) {
            auto out = context->call(fn.value());
            benchmark::DoNotOptimize(out);
        }
    }
    installed = EngineOutcome::success(EngineValue());
    // The context holds the bridge's sender: the loop ends once it is gone.
    context.reset();
    loop.join();
}
BENCHMARK(BM_BridgeRoundTrip_InProcess)->Unit(benchmark::kMicrosecond);

// Context set-up with the bridge and prelude installed.
static void BM_ContextWithPrelude(benchmark::State& state) {
    for (auto _ : state) {
        EngineContext context(EngineOptions{});
        auto [sender, receiver] = make_request_channel();
        auto count = std::make_shared<std::atomic<uint32_t>>(0);
        auto out = install_script_bridge(context, std::move(sender), "{}", count);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ContextWithPrelude)->Unit(benchmark::kMillisecond);

// The script checker on 1 MiB of calls in one nest, the shape that once made
// it rescan the rest for every bracket; the target is under a second.
static void BM_CheckScript1MiB(benchmark::State& state) {
    std::string script;
    while (script.size() + 10 <= (1u << 20)) script += "app.click(";
    for (auto _ : state) {
        auto findings = check_script(script, false);
        benchmark::DoNotOptimize(findings);
    }
}
BENCHMARK(BM_CheckScript1MiB)->Unit(benchmark::kMillisecond);
