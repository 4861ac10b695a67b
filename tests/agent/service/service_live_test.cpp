// Live views through the whole service: the service builds its relay, a
// suite case it claims registers with it, the exploration poll hands the
// server's watch list to the relay, and the watched run's frames, with a
// picture of its page, reach the agent listener while the run goes on.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

#include "agent/support/one_sender.hpp"
#include "agent/api/listener_calls.hpp"
#include "agent/service/service_loop.hpp"
#include "agent/service/service_support.hpp"
#include "agent/support/browser_engine.hpp"
#include "core/json.hpp"
#include "core/task.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

// The exploration poll as far as live views go: each poll names the
// relay's open views and its answer's watch list goes to the relay.
boost::asio::awaitable<void> watch_poll(ApiClient api, std::string token, std::shared_ptr<LiveRelay> relay) {
    for (;;) {
        ExplorePollBody request;
        request.live = relay->views();
        auto answer = co_await poll_explore(test_support::one_sender(), api, token, std::move(request));
        if (auto* poll = std::get_if<ExplorePoll>(&answer)) {
            relay->apply_watch(poll->watch);
            continue;
        }
        co_await Clock::sleep(1s);
    }
}

TEST(ServiceLive, AWatchedCaseRunPostsItsPictureToTheListener) {
    service_test::NoProxyEnv no_proxy;
    test::EnvGuard env{{"MENDREL_AGENT_TOKEN", std::nullopt}, {"MENDREL_INSTANCE_ID", std::nullopt}};
    test::TempFolder state{"service-live-"};
    test::FakeListener listener;
    const std::string case_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    const Uuid view = Uuid::v7();

    // The page waits for /release, which the test answers once a frame
    // with a picture reached the listener: the run is watched while it
    // runs, not after.
    std::promise<void> pictured;
    auto pictured_seen = pictured.get_future().share();
    test::HttpServer site;
    site.route("/", test::html("<html><head><title>Shop</title></head><body><h1>Shop</h1><script>"
                               "fetch('/release').then(() => { const p = document.createElement('p');"
                               "p.id = 'done'; p.textContent = 'done'; document.body.appendChild(p); });"
                               "</script></body></html>"));
    site.route("/release", [pictured_seen](const test::HttpRequest&) {
        pictured_seen.wait_for(90s);
        return test::plain(200, "ok");
    });

    std::mutex frames_mutex;
    std::vector<Json> frames;
    bool told = false;
    listener.route("live/" + view.text(), [&](const test::HttpRequest& r) {
        auto body = Json::parse(r.body, nullptr, false);
        std::lock_guard lock(frames_mutex);
        frames.push_back(body);
        if (!told && body.is_object() && body.contains("frame")) {
            told = true;
            pictured.set_value();
        }
        return test::plain(200, R"({"watching":true})", {{"Content-Type", "application/json"}});
    });

    // The case, given to the first poll that offers a browser slot; the
    // start report and every later poll are held open.
    Json test_json = {{"name", "shop"},
                      {"timeout", "60s"},
                      {"browser", {{"startUrl", site.url("/")}}},
                      {"script", "app.step('look');\napp.waitFor('#done');\nprint('released');"},
                      {"script_hash", "h"}};
    Json dispatched = {{"case", case_id},
                       {"attempt", 1},
                       {"run", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
                       {"revision", 3},
                       {"test", test_json},
                       {"bounds",
                        {{"timeout_ms", 60000},
                         {"max_actions", 50},
                         {"max_wait_ms", 60000},
                         {"max_output", 10000},
                         {"max_evidence", 50000000}}}};
    std::mutex poll_mutex;
    bool dispatched_once = false;
    listener.route("cases/poll", [&](const test::HttpRequest& r) {
        auto body = Json::parse(r.body, nullptr, false);
        std::lock_guard lock(poll_mutex);
        if (dispatched_once || body.is_discarded() || body["capacity"]["browser"].get<int>() == 0) {
            // The start report goes on at once; the rest wait as an idle
            // server's polls do.
            for (const auto& h : body["held"])
                if (h["case"] == case_id && h["started"] == true)
                    return test::plain(200, R"({"cases":[],"cancel":[]})", {{"Content-Type", "application/json"}});
            return test::hang_reply();
        }
        dispatched_once = true;
        return test::plain(200, R"({"cases":[)" + dispatched.dump() + R"(],"cancel":[]})",
                           {{"Content-Type", "application/json"}});
    });
    // The server watches the case with pictures.
    listener.script("explore/poll",
                    test::answer(200,
                                 R"({"requests":[],"watch":[{"view":")" + view.text() + R"(","frames":true,"case":")" +
                                     case_id + R"("}]})",
                                 {{"Content-Type", "application/json"}}));

    RunConfig config;
    config.server_url = listener.url();
    config.enrollment_token = "enroll-secret";
    config.state_dir = state.path;
    config.chromium = test::chromium_path();
    config.no_sandbox = true;
    config.chromium_args = {"--disable-gpu", "--log-level=3"};
    config.live_view = true;
    config.concurrency = 1;
    config.case_concurrency = 1;
    ServiceHooks hooks;
    hooks.engines = build_engines(config);
    auto engines = hooks.engines;
    hooks.explore_poll = [api = build_api_client(listener.url(), std::nullopt, std::nullopt, std::nullopt),
                          token = listener.options().runner_token](ManualRunHandler,
                                                                   std::shared_ptr<LiveRelay> relay) {
        return watch_poll(api, token, std::move(relay));
    };

    service_test::Runtime runtime;
    {
        AbortOnDrop task(spawn_task(runtime.executor(), run_service(config, std::move(hooks))));
        ASSERT_TRUE(listener.wait_exchanges("results", 1)) << "no result posted";
        task = AbortOnDrop();
    }
    auto release = [](std::shared_ptr<Engines> engines) -> boost::asio::awaitable<void> {
        co_await engines->browser().release();
    };
    runtime.run(release(engines));

    // The run passed: the page was released by the picture.
    auto posts = listener.exchanges("results");
    auto result = Json::parse(service_test::results_part(posts[0]))[0];
    EXPECT_EQ(result["result"], "passed") << result.dump();
    EXPECT_EQ(result["output"], "released\n");

    std::lock_guard lock(frames_mutex);
    ASSERT_FALSE(frames.empty());
    // The first frame holds the whole state of the case run.
    const Json& first = frames.front();
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(frames[i]["seq"].get<uint64_t>(), frames[i - 1]["seq"].get<uint64_t>()) << i;
    ASSERT_TRUE(first.contains("state")) << first.dump();
    EXPECT_EQ(first["state"]["test"], "shop");
    EXPECT_EQ(first["state"]["kind"], "case");
    EXPECT_EQ(first["state"]["engine"], "browser");
    // A picture of the page went out while the run was under way.
    bool picture = false;
    for (const auto& f : frames) {
        if (!f.contains("frame")) continue;
        picture = true;
        EXPECT_EQ(f["frame"]["media_type"], "image/jpeg");
        EXPECT_GT(f["frame"]["width"].get<int>(), 0);
        EXPECT_FALSE(f["frame"]["data"].get<std::string>().empty());
    }
    EXPECT_TRUE(picture);
    // Each explore poll after the first named the open view.
    auto polls = listener.exchanges("explore/poll");
    ASSERT_GE(polls.size(), 2u);
    EXPECT_EQ(Json::parse(polls[1].body)["live"], Json::array({view.text()}));
}

}  // namespace
}  // namespace mendrel::agent
