// A desktop case from the fake listener through the real desktop engine:
// the case waits while another case holds the desktop, tells the server so
// in its note, then the engine starts a desktop worker in the desktop
// user's session, checks the app against the allow-list, cleans, runs the
// order form script on the simulated desktop and cleans again, and the
// result goes to the listener with its steps and screenshot.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "agent/cases/case_loop.hpp"
#include "agent/cases/uploader.hpp"
#include "agent/run_engines/desktop_engine.hpp"
#include "agent/support/kept_worker.hpp"
#include "agent/support/no_proxy_env.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/task.hpp"
#include "desktop/client.hpp"
#include "platform/simulated/sessions.hpp"
#include "support/env_guard.hpp"
#include "support/fake_listener.hpp"
#include "support/log_capture.hpp"
#include "support/runtime.hpp"
#include "support/worker_child.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using json::Json;

// The desktop user's session: the cleanups in it touch nothing of other
// tests.
const uint32_t kSession = 0x56000000u | uint32_t(::getpid() & 0xffffff);

// The order form script of the desktop example.
constexpr const char* kScript = R"js(
app.step("fill in");
app.fill({ role: "edit", name: "Customer" }, "Ada");
app.check({ role: "checkbox", name: "Urgent" });

app.step("place the order");
app.click({ role: "button", name: "Place order" });
app.expectVisible({ role: "button", name: "Order placed" });
print("order placed for Ada");

app.step("evidence");
app.screenshot();
)js";

// The longest a step of the flow may go without a log line: a stuck flow
// fails instead of hanging the test.
constexpr auto kLongest = std::chrono::seconds(120);

Json read_json(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return json::parse(s.str());
}

class DesktopCaseFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // The example's order form, in the desktop user's session.
        Json description = read_json(fs::path(MENDREL_SOURCE_DIR) / "examples" / "desktop" / "desktop.json");
        description["sessions"] = Json::array({Json{{"id", kSession}, {"user", "tester"}, {"state", "active"}}});
        desk.write(description);

        EnginesSettings s;
        s.desktop_mode.kind = DesktopMode::User{"tester", false};
        s.desktop_apps = {"Order form"};
        // No browser here.
        s.chromium = "/nonexistent/chromium";
        engines = Engines::create(std::move(s));
        install_desktop_sessions(*engines);
        auto api = build_api_client(listener.url(), std::nullopt, std::nullopt, std::nullopt);
        worker = std::make_shared<CaseWorker>(api, listener.options().runner_token, engines, resume_spool(state), 2,
                                              pool);
    }
    void TearDown() override {
        task = AbortOnDrop();
        if (engines) test::end_kept_worker(runtime, *engines);
    }

    test::NoProxyEnv no_proxy;
    test::FakeListener listener;
    test::DesktopDir desk;
    test::EnvGuard env{{"MENDREL_SIM_DESKTOP", desk.description().string()},
                          {"MENDREL_SYSTEM_ROOT", (desk.dir() / "system").string()}};
    fs::path state = [this] {
        fs::create_directories(desk.dir() / "state");
        return desk.dir() / "state";
    }();
    boost::asio::thread_pool pool{1};
    test::Runtime runtime;
    std::shared_ptr<Engines> engines;
    std::shared_ptr<CaseWorker> worker;
    AbortOnDrop task;
};

TEST_F(DesktopCaseFlow, ACaseWaitsForTheDesktopThenRunsOnItAndItsResultReachesTheListener) {
    test::LogCapture logs("mendrel_agent::cases=info");
    size_t seen = 0;
    const std::string case_id = "5b0c9a3e-2f41-4c7d-9e58-0a1b2c3d4e5f";
    const std::string run = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";
    Json dispatched{{"case", case_id},
                    {"attempt", 2},
                    {"run", run},
                    {"revision", 9},
                    {"test",
                     {{"name", "order-form"},
                      {"timeout", "60s"},
                      {"desktop", {{"app", "Order form"}}},
                      {"evidence", "always"},
                      {"script", kScript},
                      {"script_hash", "h"}}},
                    {"bounds",
                     {{"timeout_ms", 60000},
                      {"max_actions", 100},
                      {"max_wait_ms", 10000},
                      {"max_output", 100000},
                      {"max_evidence", 20000000}}}};
    const Json poll{{"cases", Json::array({dispatched})}, {"cancel", Json::array()}};
    listener.script("cases/poll", test::answer(200, poll.dump(), {{"Content-Type", "application/json"}}));

    // An earlier run left a process on the desktop (the agent stopped
    // before its cleanup after).
    engines->cleanup().run_started(static_cast<uint64_t>(Clock::unix_ms()) - 1000);
    auto leftover = platform::spawn_in_session_process(kSession, "/bin/sleep", {"1000"});

    // Another case holds the desktop when this one comes.
    RunHolder other;
    other.kind = RunKind::case_run;
    other.name = "checkout";
    DesktopHold held = *engines->try_hold_desktop(other);
    task = AbortOnDrop(spawn_task(runtime.executor(), spawn_case_worker(worker)));

    ASSERT_TRUE(logs.wait_for_line("case waiting for the desktop: case checkout", seen, kLongest))
        << ::testing::PrintToString(logs.lines());
    // The server hears of the wait in the case's note.
    // (The first poll brought the case, the second held it, the third
    // carries its note.)
    ASSERT_TRUE(listener.wait_exchanges("cases/poll", 3));
    EXPECT_EQ(listener.exchanges("cases/poll")[2].body,
              R"({"capacity":{"browser":0,"desktop":false},"held":[{"case":")" + case_id +
                  R"(","attempt":2,"started":false,"note":"waiting for the desktop: case checkout"}]})");
    EXPECT_FALSE(runtime.run(engines->kept_worker()));

    // The polls that follow are answered at once: the noted one (unless the
    // listener held it already), the one without the note, and the start
    // report. One left over goes to a poll after the run.
    for (int i = 0; i < 3; ++i)
        listener.script("cases/poll", test::answer(200, R"({"cases":[],"cancel":[]})",
                                                   {{"Content-Type", "application/json"}}));
    held.release();

    ASSERT_TRUE(logs.wait_for_line("case result uploaded", seen, kLongest)) << ::testing::PrintToString(logs.lines());
    auto posts = listener.exchanges("results");
    ASSERT_EQ(posts.size(), 1u);
    auto parts = test::form_parts(posts[0].headers.at("content-type"), posts[0].body);
    ASSERT_TRUE(parts);
    ASSERT_FALSE(parts->empty());
    EXPECT_EQ((*parts)[0].name, "results");
    const Json results = json::parse((*parts)[0].data);
    ASSERT_EQ(results.size(), 1u);
    const Json& r = results[0];
    EXPECT_EQ(r.at("result"), "passed") << r.dump(2);
    EXPECT_EQ(r.at("case"), case_id);
    EXPECT_EQ(r.at("attempt"), 2);
    EXPECT_EQ(r.at("revision"), 9);
    const Json& steps = r.at("steps");
    ASSERT_EQ(steps.size(), 3u) << r.dump(2);
    EXPECT_EQ(steps[0].at("name"), "fill in");
    EXPECT_EQ(steps[1].at("name"), "place the order");
    EXPECT_EQ(steps[2].at("name"), "evidence");
    // Every evidence entry goes as a part of its own; the last step holds
    // the script's screenshot of the form.
    std::map<std::string, const test::FormPart*> by_name;
    for (const auto& p : *parts) by_name[p.name] = &p;
    bool shot = false;
    for (const auto& e : r.at("evidence")) {
        const auto part = by_name.find(e.at("part").get<std::string>());
        ASSERT_NE(part, by_name.end()) << e.dump();
        EXPECT_EQ(part->second->content_type, e.at("media_type").get<std::string>());
        if (e.at("step") == 2 && e.at("kind") == "screenshot") {
            EXPECT_TRUE(part->second->data.starts_with("\x89PNG\r\n\x1a\n"));
            shot = true;
        }
    }
    EXPECT_TRUE(shot) << r.at("evidence").dump(1);
    // The cleanup before the run ended what the earlier run left; the run
    // closed its own form, so the cleanup after found nothing.
    EXPECT_EQ(r.at("output"), "order placed for Ada\ndesktop cleanup before the run: ended 1 process left on the "
                              "desktop: sleep (" +
                                  std::to_string(leftover.process.pid()) + ")\n");
    int wait_status = 0;
    EXPECT_EQ(::waitpid(leftover.process.pid(), &wait_status, 0), leftover.process.pid());

    // Once it had the desktop the case went out without its note, started.
    const std::string start_report = R"({"capacity":{"browser":0,"desktop":false},"held":[{"case":")" + case_id +
                                     R"(","attempt":2,"started":true}]})";
    const auto polls = listener.exchanges("cases/poll");
    EXPECT_TRUE(std::any_of(polls.begin(), polls.end(), [&](const auto& p) { return p.body == start_report; }));

    // The worker stays for the next run; the desktop is free, clean and
    // usable again.
    const auto kept = runtime.run(engines->kept_worker());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->hello().session, kSession);
    EXPECT_FALSE(desktop_holder(*engines));
    EXPECT_FALSE(cleanup_outcome(*engines));
    check_desktop_session(*engines);
    const auto status = desktop_engine_snapshot(*engines);
    EXPECT_TRUE(status.available) << status.message.value_or("");
    // The allow-list's app, by its name and its alias.
    EXPECT_EQ(status.app_names, (std::vector<std::string>{"Order form", "order-form"}));
    EXPECT_EQ(listener.stored(), std::vector<std::string>{r.at("run_id").get<std::string>()});
}

}  // namespace
}  // namespace mendrel::agent
