// The cost of a run's engine context (made and dropped once per run) and of
// one app.* call crossing the bridge to a step loop and back.
#include <benchmark/benchmark.h>

#include <thread>

#include "runner/script/engine.hpp"
#include "runner/script/bridge.hpp"
#include "runner/script/engine_task.hpp"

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

// A whole run of an empty script: context, bridge, prelude, evaluation.
static void BM_EmptyScriptRun(benchmark::State& state) {
    auto control = RunControl::make(std::chrono::seconds(60));
    for (auto _ : state) {
        auto [sender, receiver] = make_request_channel();
        auto result = run_script_task("", "{}", std::move(sender), control);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_EmptyScriptRun)->Unit(benchmark::kMillisecond);

static void BM_BridgeRoundTrip(benchmark::State& state) {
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
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMicrosecond);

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

int main(int argc, char** argv) {
    engine_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    engine_shutdown();
}
