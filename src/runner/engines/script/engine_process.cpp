// The engine's process-wide part: its start and end, the helper threads its
// off-thread work runs on, and the watchdog that asks running scripts to
// look at their limits.

#include "runner/engines/script/engine_parts.hpp"
#include "runner/engines/script/engine.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <js/BuildId.h>
#include <js/HelperThreadAPI.h>
#include <js/Initialization.h>
#include <jsapi.h>

#include "core/error.hpp"
#include "core/locked.hpp"
#include "core/no_destructor.hpp"
#include "platform/cpus.hpp"
#include "platform/threads.hpp"

namespace mendrel::runner {

namespace {

// How often the watchdog asks running scripts to look at their limits.
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(10);

// The engine's helper threads (off-thread compilation, parsing and the
// collector's parallel and background work). Left to itself the engine
// starts as many as the machine has processors, up to 8, counting the
// processors of the machine rather than those the process may use; ours
// are as many as `engine_helper_threads` gives for the usable ones.
class HelperThreads {
public:
    static HelperThreads& get() {
        static NoDestructor<HelperThreads> threads;  // lives to the end of the process
        return *threads;
    }

    // Hands the engine's helper tasks to `count` threads of ours: after
    // JS_Init, before the first context.
    void start(size_t count) {
        std::vector<std::thread> started;
        for (size_t i = 0; i < count; ++i) started.emplace_back([this] { loop(); });
        state_.with([&](State& s) {
            for (auto& t : started) s.threads.push_back(std::move(t));
        });
        // The engine's own helpers have 2 MiB of stack; ours have what the
        // process's threads have (this one's), which may be less.
        constexpr size_t kEngineStack = size_t(2) << 20;
        const size_t own = platform::own_stack_size();
        const size_t stack = own ? std::min(kEngineStack, own) : kEngineStack;
        JS::SetHelperThreadTaskCallback(&HelperThreads::dispatch, count, stack);
    }

    size_t count() const {
        return state_.with([](const State& s) { return s.threads.size(); });
    }

    // After JS_ShutDown, which waits for every task the engine handed out.
    void stop() {
        state_.with_notify([](State& s) { s.stopping = true; });
        std::vector<std::thread> threads = state_.with([](State& s) { return std::exchange(s.threads, {}); });
        for (auto& t : threads) t.join();
    }

private:
    friend class NoDestructor<HelperThreads>;
    HelperThreads() = default;

    // The engine calls this under its own lock: it only counts the task.
    static void dispatch(JS::DispatchReason) { get().enqueue(); }

    void enqueue() {
        state_.with([](State& s) { ++s.pending; });
        state_.notify_one();
    }

    void loop() {
        for (;;) {
            const bool task = state_.wait([](const State& s) { return s.stopping || s.pending > 0; },
                                          [](State& s) {
                                              if (s.stopping) return false;
                                              --s.pending;
                                              return true;
                                          });
            if (!task) return;
            JS::RunHelperThreadTask();
        }
    }

    struct State {
        std::vector<std::thread> threads;
        size_t pending = 0;
        bool stopping = false;
    };
    WaitableLocked<State> state_;
};

// The engine's process-wide part: its start, and the first runtime, kept
// to the end on a thread of its own (a thread holds one context at most):
// every context's runtime is its child and shares the first one's
// self-hosted code instead of decoding its own. Never destroyed (see
// `get`): a process that ends without engine_shutdown must not trip over a
// joinable thread at exit, nor end the parent under its children.
class EngineProcess {
public:
    static EngineProcess& get() {
        static NoDestructor<EngineProcess> process;
        return *process;
    }

    void init() {
        std::call_once(once_, [this] {
            JS::SetProcessBuildIdOp(build_id);
            if (!JS_Init()) throw Error("the JavaScript engine failed to initialise");
            HelperThreads::get().start(engine_helper_threads(platform::usable_processors()));
            // The parent context is made while no other engine thread exists.
            parent_thread_ = std::thread([this] { keep_parent_runtime(); });
            const bool failed = start_.wait([](const Start& s) { return s.phase != Phase::Starting; },
                                            [](Start& s) {
                                                if (s.phase == Phase::Failed) return true;
                                                s.initialised = true;
                                                return false;
                                            });
            if (failed) {
                parent_thread_.join();
                throw Error("the JavaScript engine cannot load its self-hosted code");
            }
        });
    }

    // Takes back the start: no context is made from here on; false when the
    // engine was not running (or another call took it back).
    bool close() {
        return start_.with([](Start& s) { return std::exchange(s.initialised, false); });
    }

    // Ends the parent runtime, once `close` took the start back.
    void end_parent() {
        start_.with_notify([](Start& s) { s.phase = Phase::Ending; });
        parent_thread_.join();
    }

    bool initialised() const {
        return start_.with([](const Start& s) { return s.initialised; });
    }
    // Set before `initialised` and unchanged until `end`.
    JSRuntime* parent() const {
        return start_.with([](const Start& s) { return s.parent; });
    }
    // Written by the parent thread before it is ready, unchanged after.
    JS::SelfHostedCache self_hosted_cache() const {
        return JS::SelfHostedCache(self_hosted_cache_.data(), self_hosted_cache_.size());
    }

private:
    friend class NoDestructor<EngineProcess>;
    EngineProcess() = default;

    static bool build_id(JS::BuildIdCharVector* id);

    static bool write_self_hosted_cache(JSContext*, JS::SelfHostedCache cache) {
        auto& own = get().self_hosted_cache_;
        own.assign(cache.begin(), cache.end());
        return true;
    }

    void keep_parent_runtime() {
        JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes);
        const bool ok = cx && JS::InitSelfHostedCode(cx, nullptr, write_self_hosted_cache);
        if (!ok) {
            if (cx) JS_DestroyContext(cx);
            start_.with_notify([](Start& s) { s.phase = Phase::Failed; });
            return;
        }
        start_.with_notify([&](Start& s) {
            s.parent = JS_GetRuntime(cx);
            s.phase = Phase::Ready;
        });
        start_.wait([](const Start& s) { return s.phase == Phase::Ending; }, [](Start& s) { s.parent = nullptr; });
        JS_DestroyContext(cx);
    }

    enum class Phase { Starting, Ready, Failed, Ending };
    struct Start {
        Phase phase = Phase::Starting;
        bool initialised = false;
        JSRuntime* parent = nullptr;
    };

    std::once_flag once_;
    WaitableLocked<Start> start_;
    std::vector<uint8_t> self_hosted_cache_;
    std::thread parent_thread_;  // started and joined by init and end_parent
};

// The self-hosted cache is only ever read back by this same process.
bool EngineProcess::build_id(JS::BuildIdCharVector* id) {
    static const char kId[] = "mendrel-agent-mozjs-102";
    return id->append(kId, sizeof kId - 1);
}

// One thread for every context: requests each running context's interrupt
// callback periodically, since the engine does not watch a clock itself.
class Watchdog {
public:
    static Watchdog& get() {
        static NoDestructor<Watchdog> w;  // lives to the end of the process
        return *w;
    }
    void add(JSContext* cx) {
        watched_.with_notify([&](Watched& w) {
            w.contexts.insert(cx);
            if (!w.thread.joinable()) w.thread = std::thread([this] { loop(); });
        });
    }
    // After this returns the watchdog no longer touches the context.
    void remove(JSContext* cx) {
        watched_.with([&](Watched& w) { w.contexts.erase(cx); });
    }
    void stop() {
        std::thread thread = watched_.with_notify([](Watched& w) {
            w.stopping = true;
            return std::exchange(w.thread, {});
        });
        if (thread.joinable()) thread.join();
        watched_.with([](Watched& w) { w.stopping = false; });
    }

private:
    void loop() {
        for (;;) {
            // The requests are made under the lock, so that a context
            // removed is never asked again.
            const bool stopping = watched_.wait([](const Watched& w) { return w.stopping || !w.contexts.empty(); },
                                                [](Watched& w) {
                                                    if (w.stopping) return true;
                                                    for (JSContext* cx : w.contexts) JS_RequestInterruptCallback(cx);
                                                    return false;
                                                });
            if (stopping) return;
            watched_.wait_for(kWatchdogPeriod, [](const Watched& w) { return w.stopping; });
        }
    }

    struct Watched {
        std::unordered_set<JSContext*> contexts;
        std::thread thread;
        bool stopping = false;
    };
    WaitableLocked<Watched> watched_;
};

}  // namespace

size_t engine_helper_threads(uint32_t processors) {
    // The engine asks for 2 at least: a tier-2 WebAssembly compilation
    // holds one thread while others compile.
    return std::clamp<size_t>(processors, 2, 8);
}

size_t engine_helper_thread_count_for_testing() { return HelperThreads::get().count(); }

void engine_init() { EngineProcess::get().init(); }

void engine_shutdown() {
    EngineProcess& process = EngineProcess::get();
    if (!process.close()) return;
    Watchdog::get().stop();
    process.end_parent();
    JS_ShutDown();
    HelperThreads::get().stop();
}

namespace engine_parts {

bool engine_running() { return EngineProcess::get().initialised(); }
JSRuntime* parent_runtime() { return EngineProcess::get().parent(); }
JS::SelfHostedCache self_hosted_cache() { return EngineProcess::get().self_hosted_cache(); }
void watch_context(JSContext* cx) { Watchdog::get().add(cx); }
void unwatch_context(JSContext* cx) { Watchdog::get().remove(cx); }

}  // namespace engine_parts

}  // namespace mendrel::runner
