// Scripts written to outgrow their limits, each run in a script host and
// watched from outside: the run ends with the expected text, a host that
// does not stop is ended, the host's memory stays within its bound and the
// agent's own memory unchanged. How long past its deadline a host ends is a
// figure of the machine and its load: bench/scripts/stop_bounds.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <sys/resource.h>

#include "core/text.hpp"
#include "runner/engines/script/host/host_run.hpp"
#include "runner/engines/script/host/limits.hpp"

using namespace mendrel;
using namespace mendrel::runner;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kMiB = 1u << 20;

struct Outcome {
    std::optional<ScriptError> error;
    std::optional<RunFailure> failure;
    host::HostRunReport report;
    // The run ended before its own deadline came.
    bool before_deadline = false;
    std::vector<std::string> ops;
    std::vector<json::Json> args;
};

// When the run's step loop should stop or cancel the run.
enum class Stop { Never, OnFirstCall, CancelOnFirstCall };

using Answer = std::function<ScriptReply(const ScriptRequest&)>;

Outcome run_hosted(const std::string& script, Clock::duration budget, Stop stop = Stop::Never,
                   const Answer& answer = nullptr) {
    Outcome out;
    auto control = RunControl::make(budget);
    auto [sender, receiver] = make_request_channel();
    std::thread task([&, sender = std::move(sender)]() mutable {
        out.error = host::run_on_script_host(script, "{}", std::move(sender), control, &out.report);
    });
    while (auto request = receiver.receive_blocking()) {
        out.ops.push_back(request->op);
        out.args.push_back(json::Json(request->args));
        if (out.ops.size() == 1 && stop == Stop::OnFirstCall)
            control->record_failure(RunFailure{"stopped by the run", std::nullopt, false, RunOutcome::Error});
        if (out.ops.size() == 1 && stop == Stop::CancelOnFirstCall) control->fail("cancelled");
        request->reply.send(answer ? answer(*request) : ScriptReply::ok(nullptr));
    }
    task.join();
    out.before_deadline = Clock::now() < control->deadline();
    out.failure = control->failure();
    return out;
}

uint64_t own_peak_rss() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_maxrss) * 1024;
}

// The host never held more than its limit allows: what it had once ready,
// the script's 64 MiB and the collector's room.
void expect_memory_bounded(const host::HostRunReport& report, const std::string& what) {
    EXPECT_GT(report.ready_rss, 0u) << what;
    EXPECT_GT(report.peak_rss, 0u) << what;
    EXPECT_LE(report.peak_rss, report.ready_rss + 64 * kMiB + host::kCollectorRoom) << what;
}

}  // namespace

TEST(ScriptLimits, RunawayScriptsEndWithinTheirLimits) {
    struct Case {
        const char* script;
        Clock::duration budget;
        // The run's failure, when the run records one; else the script's error.
        const char* failure;
        const char* error;
        // Only ending the host could stop it.
        bool ended = false;
    };
    const Case cases[] = {
        // Deadline: long native calls that never reach an interrupt check.
        {"JSON.parse('['.repeat(2**24) + ']'.repeat(2**24))", 10s, nullptr, "out of memory"},
        {"new Uint8Array(new Uint8Array(2**32 - 1))", 2s, nullptr, "out of memory"},
        {"var s = 'a'.repeat(2**25);\nvar p = 'a'.repeat(16384) + 'b';\ns.indexOf(p);", 1s,
         "timeout: the run did not finish within 1s", "interrupted", true},
        // Memory: property keys, strings built and searched, joins.
        {"var o = {}, p = 'k'.repeat(1e5);\nfor (var i = 0;; i++) o[p + i] = i;", 20s, nullptr, "out of memory"},
        {"'\\u20ac'.repeat(2**30 - 16).indexOf('y')", 20s, nullptr, "out of memory"},
        {"var s = new Array(2**27).join('abcdefg');\nprint(s.length)", 20s, nullptr, "out of memory"},
        // Bridge: a call and an uncaught error far above their bounds.
        {"print('\\u20ac'.repeat(2**29 - 64))", 20s, nullptr, "out of memory"},
        {"throw new Error('\\u20ac'.repeat(2**28))", 20s, nullptr, "out of memory"},
        // A loop allocates nothing: the deadline ends it.
        {"for (;;) {}", 1s, "timeout: the run did not finish within 1s", "interrupted"},
    };
    uint64_t agent_before = own_peak_rss();
    for (const auto& c : cases) {
        auto out = run_hosted(c.script, c.budget);
        ASSERT_TRUE(out.error) << c.script;
        EXPECT_EQ(out.error->message, c.error) << c.script;
        if (c.failure) {
            ASSERT_TRUE(out.failure) << c.script;
            EXPECT_EQ(out.failure->message, c.failure) << c.script;
        } else {
            EXPECT_FALSE(out.failure) << c.script;
        }
        // A host that does not stop at the deadline is ended.
        EXPECT_EQ(out.report.ended_by_agent, c.ended) << c.script;
        expect_memory_bounded(out.report, c.script);
    }
    // Nothing of the scripts' memory reached this process.
    EXPECT_LT(own_peak_rss(), agent_before + 32 * kMiB);
}

// An answer the script's memory cannot hold fails the call that asked for
// it, by name; the link to the host stays in step, so the script goes on.
TEST(ScriptLimits, AnAnswerTooLargeForTheScriptFailsItsCallAndTheScriptGoesOn) {
    struct Case {
        const char* what;
        // What the script holds before it asks.
        const char* held;
        size_t size;
    };
    const Case cases[] = {
        {"an answer held but too large to be made a value", "", 40 * kMiB},
        {"the largest answer the agent sends", "", 63 * kMiB},
    };
    for (const auto& c : cases) {
        const std::string script = std::string(c.held) +
                                   "var said = 'none';\ntry { app.snapshot(); } catch (e) { said = e.message; }\n"
                                   "print(said);\napp.step('after');";
        auto out = run_hosted(script, 30s, Stop::Never, [size = c.size](const ScriptRequest& r) {
            if (r.op == "snapshot") return ScriptReply::ok(json::Json(std::string(size, 'a')));
            return ScriptReply::ok(nullptr);
        });
        EXPECT_FALSE(out.error) << c.what << ": " << out.error->message;
        ASSERT_EQ(out.ops, (std::vector<std::string>{"snapshot", "print", "step"})) << c.what;
        EXPECT_EQ(out.args[1],
                  json::parse(R"x(["snapshot: the answer is larger than the script's memory allows (64 MiB)"])x"))
            << c.what;
        expect_memory_bounded(out.report, c.what);
    }
}

// What the script no longer holds does not count against its memory: a
// loop that asks again and again for a large answer, keeping none, gets
// every one, and its host still stays within its bound.
TEST(ScriptLimits, AnswersTheScriptLetGoOfDoNotCountAgainstItsMemory) {
    struct Case {
        const char* what;
        const char* script;
        size_t size;
    };
    const Case cases[] = {
        {"a text let go of each round", "for (let i = 0; i < 40; i++) { const t = app.readText(); }\n", 3 * kMiB},
        {"a text past the nursery's size", "for (let i = 0; i < 12; i++) { const t = app.readText(); }\n",
         12 * kMiB},
        {"texts cut and dropped",
         "let kept = 0;\nfor (let i = 0; i < 40; i++) { kept += app.readText().slice(0, 10).length; }\n"
         "print(kept);\n",
         3 * kMiB},
    };
    for (const auto& c : cases) {
        const std::string script = std::string(c.script) + "app.step('after');";
        auto out = run_hosted(script, 60s, Stop::Never, [size = c.size](const ScriptRequest& r) {
            if (r.op == "readText") return ScriptReply::ok(json::Json(std::string(size, 'a')));
            return ScriptReply::ok(nullptr);
        });
        EXPECT_FALSE(out.error) << c.what << ": " << out.error->message;
        ASSERT_FALSE(out.ops.empty()) << c.what;
        EXPECT_EQ(out.ops.back(), "step") << c.what;
        expect_memory_bounded(out.report, c.what);
    }
}

// A stop or a cancel ends the run at once, long before its deadline.
TEST(ScriptLimits, StopAndCancelEndALongNativeCall) {
    // The texts are laid out before the call, so that the search itself is
    // what runs when the stop comes.
    const char* script =
        "var s = 'a'.repeat(2**25), p = 'a'.repeat(16384) + 'b';\ns.charAt(0); p.charAt(0);\n"
        "app.step('go');\nfor (;;) s.indexOf(p);";
    auto stopped = run_hosted(script, 60s, Stop::OnFirstCall);
    ASSERT_TRUE(stopped.failure);
    EXPECT_EQ(stopped.failure->message, "stopped by the run");
    EXPECT_TRUE(stopped.before_deadline);

    auto cancelled = run_hosted(script, 60s, Stop::CancelOnFirstCall);
    ASSERT_TRUE(cancelled.failure);
    EXPECT_EQ(cancelled.failure->message, "cancelled");
    EXPECT_TRUE(cancelled.before_deadline);

    // A stop the script can see at its checks ends it without ending the host.
    auto looped = run_hosted("app.step('go');\nfor (;;) {}", 60s, Stop::OnFirstCall);
    ASSERT_TRUE(looped.error);
    EXPECT_EQ(looped.error->message, "interrupted");
    EXPECT_FALSE(looped.report.ended_by_agent);
    EXPECT_TRUE(looped.before_deadline);
}

TEST(ScriptLimits, TheNextRunStartsClean) {
    auto first = run_hosted("globalThis.leak = 'x'.repeat(1 << 20); Object.prototype.p = 1; throw 'one';", 10s);
    ASSERT_TRUE(first.error);
    auto second = run_hosted("if (globalThis.leak || ({}).p) throw 'leaked'; app.step('clean');", 10s);
    EXPECT_FALSE(second.error) << second.error->message;
    EXPECT_EQ(second.ops, std::vector<std::string>{"step"});
    EXPECT_NE(first.report.pid, second.report.pid);
}

// Random scripts made of the pieces above: whatever they combine to, the run
// ends (a host still busy at the deadline is ended) and the host stays
// within its memory.
TEST(ScriptLimits, SeededFuzzOfRunawayPieces) {
    const char* pieces[] = {
        "var a = []; for (var i = 0; i < 1e6; i++) a.push('x' + i);",
        "JSON.parse('['.repeat(2**20) + ']'.repeat(2**20));",
        "new Uint8Array(2**26).sort();",
        "var s = 'ab'.repeat(2**22); s.split('').reverse().join('');",
        "print('\\u20ac'.repeat(2**21));",
        "print('a\\ud800b');",
        "try { throw new Error('e'.repeat(2**20)); } catch (e) { print(e.message.length); }",
        "var o = {}; for (var k = 0; k < 2e5; k++) o['key' + k] = k;",
        "'y'.repeat(2**24).indexOf('y'.repeat(300) + 'z');",
        "for (var j = 0; j < 1e7; j++) {}",
        "app.step('s');",
        "[3, 1, 2].sort(function (x, y) { for (var q = 0; q < 1e5; q++) {} return x - y; });",
        "/(a+)+b/.test('a'.repeat(28));",
        "Array.from({ length: 2**21 }, function (_, i) { return i; }).join(',');",
    };
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> count(1, 4);
    for (int round = 0; round < 12; ++round) {
        std::string script;
        for (int n = count(rng); n > 0; --n) script += std::string(pieces[pick(rng)]) + "\n";
        auto out = run_hosted(script, 2s);
        // Only a run still under way at its deadline ends by it.
        if (out.report.ended_by_agent) {
            EXPECT_FALSE(out.before_deadline) << script;
        }
        expect_memory_bounded(out.report, script);
        if (out.error) {
            EXPECT_LE(out.error->message.size(), 1024u) << script;
            EXPECT_FALSE(out.error->message.starts_with("script engine:")) << script << out.error->message;
        }
    }
}
