#pragma once
// A run through the run entry on the desktop engine, against the scripted
// worker: the worker link answers `state` and `close`, the application
// start is a scripted desktop on the same link, and a live view records
// what it was told (and may act when the script prints).

#include <functional>
#include <map>
#include <span>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "desktop/worker_records.hpp"
#include "runner/surfaces/live/live_state.hpp"
#include "runner/orchestration/run_entry.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/fake_worker.hpp"
#include "runner/support/scripted_desktop.hpp"

namespace mendrel::test {

class RecordingLive : public runner::LiveState {
public:
    RecordingLive() : runner::LiveState("t", runner::RunKind::manual, runner::EngineKind::desktop, std::nullopt) {}
    std::mutex mutex;
    std::vector<std::string> calls;
    Uuid run_id;
    std::chrono::system_clock::time_point started_at;
    // Runs on every printed text.
    std::function<void(const std::string&)> on_output;
    // Runs as the run starts, before its session opens.
    std::function<void()> on_start;
    // Runs on every list of steps the run tells, with its open step's start.
    std::function<void(std::span<const runner::Step>, std::optional<Clock::time_point>)> on_steps;

    void note(std::string what) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(what));
    }
    void start_run(const Uuid& id, std::chrono::system_clock::time_point at, const Secrets& secrets) override {
        run_id = id;
        started_at = at;
        note("start_run");
        if (on_start) on_start();
        runner::LiveState::start_run(id, at, secrets);
    }
    void attach(std::optional<runner::SessionHandle> session) override {
        note(session ? "attach" : "detach");
        runner::LiveState::attach(std::move(session));
    }
    void set_steps(std::span<const runner::Step> steps, std::optional<Clock::time_point> open) override {
        note(fmt::format("steps {}", steps.size()));
        if (on_steps) on_steps(steps, open);
        runner::LiveState::set_steps(steps, open);
    }
    void begin_action(const std::string& op, const std::optional<json::Json>& selector,
                      const std::optional<json::Json>& arg, std::optional<uint32_t> line) override {
        note("begin " + op);
        runner::LiveState::begin_action(op, selector, arg, line);
    }
    void end_action(bool changed) override {
        note("end");
        runner::LiveState::end_action(changed);
    }
    void append_output(std::string_view text) override {
        if (on_output) on_output(std::string(text));
        runner::LiveState::append_output(text);
    }
    void finish(runner::RunOutcome outcome, const std::optional<std::string>& message) override {
        note(fmt::format("finish {} {}", runner::outcome_word(outcome), message.value_or("-")));
        runner::LiveState::finish(outcome, message);
    }
    // The calls other than the steps and operations.
    std::vector<std::string> frame() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (!c.starts_with("steps ") && !c.starts_with("begin ") && c != "end") out.push_back(c);
        return out;
    }
};

inline json::Json desktop_state_answer(const char* usable = "active") {
    return json::Json{{"screen", {{"height", 1080}, {"scale", 125}, {"width", 1920}}},
                      {"session", 2},
                      {"usable", usable},
                      {"user", "runner"}};
}

inline json::Json watched_answer(std::vector<desktop::Interruption> list) {
    return desktop::to_value(desktop::Watched{std::move(list)});
}

struct DesktopEntry {
    Runtime rt;
    std::shared_ptr<FakeWorker> worker = std::make_shared<FakeWorker>();
    std::shared_ptr<ScriptedDesktop> started;
    std::vector<runner::DesktopAppStart> starts;
    // How the start behaves: by default at once, with a scripted desktop on
    // the worker.
    std::function<boost::asio::awaitable<runner::StepResult<std::shared_ptr<runner::DesktopSteps>>>(
        runner::DesktopAppStart)>
        start;
    std::shared_ptr<RecordingLive> live = std::make_shared<RecordingLive>();

    runner::RunEngine engine() {
        runner::DesktopEngine e;
        e.worker = worker;
        e.start_app = [this](runner::DesktopAppStart s)
            -> boost::asio::awaitable<runner::StepResult<std::shared_ptr<runner::DesktopSteps>>> {
            starts.push_back(s);
            if (start) co_return co_await start(std::move(s));
            co_return make_desktop(s);
        };
        return runner::RunEngine::desktop(std::move(e));
    }
    std::shared_ptr<runner::DesktopSteps> make_desktop(const runner::DesktopAppStart& s) {
        started = std::make_shared<ScriptedDesktop>(s.app, s.control);
        started->link = worker;
        return started;
    }

    static std::shared_ptr<const runner::PreparedTest> test(std::string script) {
        return built_test(inputs(std::move(script)));
    }
    // The desktop test `test` builds, to change before it is built.
    static runner::TestInputs inputs(std::string script) {
        runner::TestInputs in;
        in.target = documents::Desktop{"Calculator", {"--quiet"}, {"api.example"}};
        in.name = "sums";
        in.script = std::move(script);
        in.script_hash = "h1";
        in.timeout = std::chrono::minutes(20);
        in.bounds = runner::local_run_bounds();
        in.evidence = documents::EvidenceMode::off;
        return in;
    }

    // The state answer, then the run, then `close` answered with `watched`.
    runner::RunResult run(std::shared_ptr<const runner::PreparedTest> t,
                          std::shared_ptr<runner::RunOptions> options = std::make_shared<runner::RunOptions>()) {
        if (!options->live) options->live = live;
        return rt.run(runner::run_test_entry(engine(), std::move(t), std::move(options))).take();
    }
};

}  // namespace mendrel::test
