// The runner's desktop steps through the real worker client and a worker
// child on a described desktop: the app start, the ready wait, element
// actions with their refusal texts, the select retry and the busy check.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <thread>

#include "desktop/client.hpp"
#include "support/worker_child.hpp"
#include "runner/surfaces/desktop/desktop_run_steps.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"
#include "support/env_guard.hpp"
#include "support/runtime.hpp"

namespace mendrel::runner {
namespace {

namespace asio = boost::asio;
using json::Json;
using namespace std::chrono_literals;

using mendrel::test::Runtime;

Selector selector(const char* text) { return parse_selector_object(Json::parse(text)).value(); }
std::string subject(const char* text) { return describe_selector(selector(text)); }

TEST(DesktopRefusalTexts, WordRefusalsAndReadiness) {
    using desktop::Refusal;
    const std::string s = "{ role: list }";
    struct Case {
        Refusal refusal;
        const char* op;
        StepError::Kind kind;
        const char* text;
    } cases[] = {
        {Refusal::Kind{"button", "Button"}, "check", StepError::Kind::Error,
         "{ role: list } matched a button (Button), not a checkbox, radio button or switch"},
        {Refusal::Kind{"button", "Button"}, "select", StepError::Kind::Error,
         "{ role: list } matched a button (Button), not a combobox or list; click a custom control's parts instead"},
        {Refusal::Radio{}, "check", StepError::Kind::Error,
         "{ role: list } is a radio button: it is unchecked by checking another one"},
        {Refusal::Single{true}, "select", StepError::Kind::Error, "{ role: list } is a combobox: select one option"},
        {Refusal::Single{false}, "select", StepError::Kind::Error,
         "{ role: list } is not a multiple selection list: select one option"},
        {Refusal::Missing{"C", {"A", "B"}}, "select", StepError::Kind::Fail, "{ role: list } has no option C (options: A, B)"},
        {Refusal::Missing{"C", {}}, "select", StepError::Kind::Fail, "{ role: list } has no option C (options: )"},
        {Refusal::OptionDisabled{"C"}, "select", StepError::Kind::Fail, "option C of { role: list } is disabled"},
        {Refusal::Covered{"C", "a dialog"}, "select", StepError::Kind::Fail, "option C of { role: list } is covered by a dialog"},
    };
    for (const auto& c : cases) {
        const StepError e = refusal_message(s, c.op, c.refusal);
        EXPECT_EQ(e.kind, c.kind) << c.text;
        EXPECT_EQ(e.message, c.text);
    }
    using desktop::Readiness;
    EXPECT_EQ(readiness_message(s, std::nullopt), "no element matches { role: list }");
    EXPECT_EQ(readiness_message(s, Readiness{Readiness::Ready{}}), "{ role: list } was not ready");
    EXPECT_EQ(readiness_message(s, Readiness{Readiness::ReadOnly{}}), "{ role: list } is read-only");
    EXPECT_EQ(readiness_message(s, Readiness{Readiness::Moving{}}), "{ role: list } is still moving");
    EXPECT_EQ(readiness_message(s, Readiness{Readiness::Covered{"x"}}), "{ role: list } is covered by x");
}

// A form app whose list lies under a window that stays in front.
struct RunnerDesktop {
    test::DesktopDir dir;
    std::string program = dir.program("form.exe");
    test::EnvGuard env;
    Runtime rt{1};
    std::shared_ptr<desktop::WorkerClient> client;

    explicit RunnerDesktop(Json faults = Json::object()) {
        Json doc = Json::parse(R"({"programs": {}})");
        doc["faults"] = faults;
        doc["programs"][program] = Json::parse(R"({"windows": [
          {"title": "Order form", "x": 100, "y": 100, "width": 400, "height": 300, "controls": [
            {"role": "button", "name": "OK", "x": 10, "y": 40, "width": 80, "height": 24},
            {"role": "checkbox", "name": "Urgent", "toggle": "off", "x": 10, "y": 70, "width": 100, "height": 20},
            {"role": "checkbox", "name": "Stuck", "toggle": "off", "toggle_sticks": false, "x": 120, "y": 70, "width": 100, "height": 20},
            {"role": "edit", "name": "Notes", "value": "", "read_only": true, "x": 230, "y": 70, "width": 100, "height": 20},
            {"role": "list", "name": "Colours", "x": 10, "y": 140, "width": 120, "height": 80, "children": [
              {"role": "listitem", "name": "Red", "selected": false, "x": 12, "y": 142, "width": 116, "height": 18},
              {"role": "listitem", "name": "Blue", "selected": false, "x": 12, "y": 202, "width": 116, "height": 18}]}]},
          {"title": "Popup", "topmost": true, "x": 100, "y": 230, "width": 150, "height": 40}]})");
        dir.write(doc);
        env.set("MENDREL_SIM_DESKTOP", dir.description().string());
        auto started =
            rt.run(desktop::start_worker(test::test_binary(), false, std::make_shared<desktop::KeptLineMask>()));
        EXPECT_TRUE(started.ok()) << started.error().message;
        client = started.value();
        desktop::ProfileMap profiles;
        profiles["form"] = desktop::AppProfile{program, {"600"}};
        rt.run(client->set_profiles(profiles));
    }
    ~RunnerDesktop() {
        if (client) desktop::end_worker(*client);
    }

    std::shared_ptr<DesktopRunSteps> start() {
        DesktopAppStart s;
        s.worker = std::make_shared<ClientWorkerLink>(client);
        s.app = "form";
        s.label = "test smoke";
        s.control = RunControl::make(1h);
        auto started = rt.run(start_desktop_run(std::move(s)));
        if (!started.ok()) ADD_FAILURE() << started.error().message;
        if (!started.ok()) return nullptr;
        return std::dynamic_pointer_cast<DesktopRunSteps>(started.value());
    }
    std::optional<StepError> act(DesktopRunSteps& steps, const char* target, ElementAction action,
                                 Clock::duration within = 2s) {
        return rt.run(steps.element_action(Clock::now() + within, selector(target), std::move(action)));
    }
};

TEST(DesktopRunSteps, ActsThroughTheWorkerAndWordsItsRefusals) {
    RunnerDesktop d;
    auto steps = d.start();
    ASSERT_TRUE(steps);
    EXPECT_EQ(d.act(*steps, R"({"role":"button","name":"OK"})", act::Click{}), std::nullopt);
    EXPECT_EQ(d.act(*steps, R"({"name":"Urgent"})", act::Check{true}), std::nullopt);
    // A toggle that springs back: the clicking retry does not help either.
    EXPECT_EQ(d.act(*steps, R"({"name":"Stuck"})", act::Check{true}),
              StepError::fail(subject(R"({"name":"Stuck"})") + " is still unchecked after a click"));
    EXPECT_EQ(d.act(*steps, R"({"role":"button","name":"OK"})", act::Check{true}),
              StepError::error(subject(R"({"role":"button","name":"OK"})") + " matched a button (), not a checkbox, radio button or switch"));
    EXPECT_EQ(d.act(*steps, R"({"role":"list"})", act::Select{{"Purple"}}),
              StepError::fail(subject(R"({"role":"list"})") + " has no option Purple (options: Red, Blue)"));
    EXPECT_EQ(d.act(*steps, R"({"role":"list"})", act::Select{{"blue "}}), std::nullopt);
    // The read-only field never becomes ready for a fill.
    EXPECT_EQ(d.act(*steps, R"({"name":"Notes"})", act::Fill{"x"}, 300ms), StepError::fail(subject(R"({"name":"Notes"})") + " is read-only"));
    EXPECT_EQ(d.act(*steps, R"({"name":"Nothing"})", act::Click{}, 300ms),
              StepError::fail("no element matches " + subject(R"({"name":"Nothing"})")));
    EXPECT_EQ(d.rt.run(steps->close()), std::nullopt);
}

TEST(DesktopRunSteps, RetriesACoveredOptionUntilTheDeadline) {
    RunnerDesktop d;
    auto steps = d.start();
    ASSERT_TRUE(steps);
    const auto started = Clock::now();
    EXPECT_EQ(d.act(*steps, R"({"role":"list"})", act::Select{{"Red"}}, 700ms),
              StepError::fail("option Red of " + subject(R"({"role":"list"})") + " is covered by { role: \"window\", name: \"Popup\" }"));
    EXPECT_GE(Clock::now() - started, 700ms);
}

TEST(DesktopRunSteps, BusyCheckAndAHangEndedByTheClientsDeadline) {
    RunnerDesktop d(Json::parse(R"({"hang": "find"})"));
    auto steps = d.start();
    ASSERT_TRUE(steps);
    EXPECT_EQ(worker_busy_refusal(d.client.get(), Clock::now() - 1s, Clock::now()), std::nullopt);
    asio::co_spawn(
        d.rt.ctx(),
        [client = d.client]() -> asio::awaitable<void> {
            desktop::Op op = desktop::Op::Find{};
            co_await client->call(std::move(op));
        },
        asio::detached);
    std::optional<desktop::WorkerStatus> status;
    while (!(status = desktop::worker_status(*d.client))) std::this_thread::yield();
    EXPECT_EQ(status->op, "find");
    const auto now = Clock::now();
    // Sent before a deadline that has passed: refused.
    EXPECT_EQ(worker_busy_refusal(d.client.get(), now - status->waiting / 2, Clock::now()),
              "desktop: the worker still works on find (for 0s)");
    // The deadline still ahead, or the request sent after it: no refusal.
    EXPECT_EQ(worker_busy_refusal(d.client.get(), now + 1h, now), std::nullopt);
    EXPECT_EQ(worker_busy_refusal(d.client.get(), now - 1h, now), std::nullopt);

    auto ended = d.rt.run([client = d.client]() -> asio::awaitable<desktop::CallResult<Json>> {
        desktop::Op op = desktop::Op::State{};
        co_return co_await client->request(std::move(op), 1s);
    }());
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(desktop_error(ended.error()).message.rfind("desktop: the worker did not answer find for ", 0), 0u)
        << desktop_error(ended.error()).message;
    EXPECT_FALSE(desktop::worker_link_open(*d.client));
}

}  // namespace
}  // namespace mendrel::runner
