// The built agent's `run` under the load of many monitors on few run
// slots, against the listener stand-in: fifty browser monitors every second
// on two slots, so that waits for a slot time out and leave the middle of
// the queue all the time. The agent stays up, and every run that finished
// is posted or counted as dropped.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "agent/service/agent_child.hpp"
#include "agent/service/service_support.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using mendrel::test::chromium_path;
using mendrel::test::slurp;

constexpr int kMonitors = 50;
constexpr int kLoadedCheckins = 30;  // one a second: the load lasts about 30 s
constexpr int kSettleCheckins = 90;  // one a second after the load

std::string load_config_json(uint16_t page_port) {
    std::string monitors;
    for (int i = 0; i < kMonitors; ++i) {
        if (i) monitors += ",";
        monitors += R"({"name":"m)" + std::to_string(i) +
                    R"(","interval":"1s","timeout":"30s","test":{"name":"t)" + std::to_string(i) +
                    R"(","timeout":"30s","browser":{"startUrl":"http://127.0.0.1:)" + std::to_string(page_port) +
                    R"(/"},"script":"app.step('open');\n","script_hash":"h"}})";
    }
    return R"({"abi":1,"revision":1,"monitors":[)" + monitors + "]}";
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The results_dropped the check-ins reported, each drop reported once.
uint64_t dropped_reported(test::FakeListener& listener) {
    static const std::regex dropped(R"re("results_dropped":([0-9]+))re");
    uint64_t n = 0;
    for (const auto& c : listener.exchanges("checkin")) {
        std::smatch m;
        if (std::regex_search(c.body, m, dropped)) n += std::stoull(m[1].str());
    }
    return n;
}

size_t posted(test::FakeListener& listener) {
    size_t n = 0;
    for (const auto& r : listener.exchanges("results")) n += service_test::result_count(r);
    return n;
}

TEST(ServiceLoad, FiftyMonitorsEverySecondOnTwoSlotsKeepTheAgentUpAndLoseNoResult) {
    test::HttpServer page{"<html><body><h1>Monitored page</h1></body></html>"};
    const test::TempFolder folder{{.prefix = "mendrel-service-load-", .mode = fs::perms(0755)}};
    const fs::path& dir = folder.path;
    fs::create_directories(dir / "tmp");
    const fs::path log = dir / "agent.log";

    test::FakeListener listener;
    for (int i = 0; i < kLoadedCheckins; ++i)
        listener.script("checkin", test::answer(200, R"({"desired_artifact":"art-1","next_checkin_s":1})",
                                                {{"Content-Type", "application/json"}}));
    // Past the loaded ones the check-ins name no artifact: the monitors stop,
    // and the agent goes on checking in every second, reporting the results
    // it dropped since the last one.
    for (int i = 0; i < kSettleCheckins; ++i)
        listener.script("checkin", test::answer(200, R"({"next_checkin_s":1})", {{"Content-Type", "application/json"}}));
    listener.script("config", test::answer(200, load_config_json(page.port()), {{"Content-Type", "application/json"}}));
    std::vector<std::string> args = {"run",          "--server-url",     listener.url(), "--state-dir",
                                     (dir / "state").string(), "--enrollment-token", "enroll-secret",
                                     "--chromium",   chromium_path(),    "--concurrency", "2"};
    if (::geteuid() != 0) args.push_back("--no-sandbox");
    AgentChild agent(args, log, dir / "tmp", "info");

    ASSERT_TRUE(listener.wait_exchanges("results", 1, 90s)) << slurp(log);
    // The load runs until the check-in past the script drops the monitors.
    ASSERT_TRUE(listener.wait_exchanges("checkin", kLoadedCheckins + 1, 120s)) << slurp(log);

    // The runs still under way finish and go out. Once a check-in says no
    // monitor run holds a slot, every run has finished; from the check-in
    // after it on, each finished run is posted, or counted as dropped by a
    // check-in. Looked at after each check-in, which comes every second.
    auto idle_at = [&]() -> std::optional<size_t> {
        const auto checkins = listener.exchanges("checkin");
        for (size_t i = kLoadedCheckins; i < checkins.size(); ++i)
            if (checkins[i].body.find(R"("monitors":{"busy":0,)") != std::string::npos) return i;
        return std::nullopt;
    };
    auto settled = [&] {
        const auto idle = idle_at();
        return idle && listener.exchanges("checkin").size() >= *idle + 2 &&
               count_of(slurp(log), "run finished") == posted(listener) + dropped_reported(listener);
    };
    for (size_t seen = kLoadedCheckins + 1; !settled() && seen < kLoadedCheckins + kSettleCheckins; ++seen)
        if (!listener.wait_exchanges("checkin", seen + 1, 60s)) break;
    ASSERT_TRUE(idle_at()) << "no check-in said the monitor runs were over";
    const std::string text = slurp(log);
    const size_t finished = count_of(text, "run finished");
    EXPECT_GT(finished, 10u) << text;
    EXPECT_EQ(finished, posted(listener) + dropped_reported(listener)) << text;
    // Alive to the end: a clean stop, not a crash.
    EXPECT_EQ(agent.stop(), 0) << text;
}

}  // namespace
}  // namespace mendrel::agent
