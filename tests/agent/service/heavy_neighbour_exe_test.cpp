// The built agent's `run` on a machine of four processors (so two browsers)
// with two monitors: one keeps a browser busy with a 2000x2000 page of
// noise, capturing and searching it for an image it never finds, the other
// takes short steps (pauses and finds) on a small page and passes. Each
// probe run that starts while a heavy run is under way is handed another
// browser than the heavy run's, and every probe run passes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/service/agent_child.hpp"
#include "agent/service/service_support.hpp"
#include "core/json.hpp"
#include "support/chromium.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/noise_page.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using json::Json;

// The heavy run outlasts several probe runs: each probe run from the second
// on starts while it is under way.
std::string config_json(const std::string& url) {
    return service_test::heavy_and_probe_config(url, {.heavy_timeout = "12s",
                                                      .image_wait_ms = 11000,
                                                      .probe_timeout = "20s",
                                                      .pauses = 10,
                                                      .probe_tail = ""});
}

// The value of `name=` in a log line ("name=value" or name="value").
std::optional<std::string> field(const std::string& line, const std::string& name) {
    const auto at = line.find(" " + name + "=");
    if (at == std::string::npos) return std::nullopt;
    std::string rest = line.substr(at + name.size() + 2);
    if (!rest.empty() && rest[0] == '"') return rest.substr(1, rest.find('"', 1) - 1);
    return rest.substr(0, rest.find(' '));
}

TEST(HeavyNeighbourExe, AProbeBesideAHeavyPageRunsOnAnotherBrowserAndPasses) {
    test::EnvGuard cores{{"MENDREL_SIM_CORES", std::string("4")}};
    test::HttpServer page{test::noise_page(true)};
    const test::TempFolder folder{{.prefix = "mendrel-neighbour-", .mode = fs::perms(0755)}};
    const fs::path& dir = folder.path;
    fs::create_directories(dir / "tmp");
    const fs::path log = dir / "agent.log";

    test::FakeListener listener;
    for (int i = 0; i < 1000; ++i)
        listener.script("checkin", test::answer(200, R"({"desired_artifact":"art-1","next_checkin_s":1})",
                                                {{"Content-Type", "application/json"}}));
    listener.script("config", test::answer(200, config_json(page.url("/")), {{"Content-Type", "application/json"}}));
    std::vector<std::string> args = {"run",           "--server-url",       listener.url(),
                                     "--state-dir",   (dir / "state").string(), "--enrollment-token",
                                     "enroll-secret", "--chromium",         test::chromium_path(),
                                     "--concurrency", "2",                  "--case-concurrency",
                                     "1"};
    if (::geteuid() != 0) args.push_back("--no-sandbox");
    AgentChild agent(args, log, dir / "tmp", "info,mdr_runner::open=debug,mdr_runner::browser=debug");

    auto count = [&](const std::string& monitor) {
        return service_test::posted_count(service_test::posted_results(listener), monitor);
    };
    for (size_t n = 1; count("probe") < 3 || count("heavy") < 1; ++n)
        ASSERT_TRUE(listener.wait_exchanges("results", n)) << test::slurp(log);
    EXPECT_EQ(agent.stop(), 0);

    for (const auto& p : service_test::posted_results(listener)) {
        // The heavy run ends at its own deadline, the browser not named.
        EXPECT_EQ(p.result, p.monitor == "probe" ? "passed" : "failed")
            << p.monitor << ": " << p.message << "\n" << test::slurp(log);
    }

    // Which browser each run was handed, in the order of the log.
    const std::string text = test::slurp(log);
    std::istringstream lines(text);
    std::optional<std::string> heavy_browser;
    size_t beside = 0;
    std::map<std::string, int> browsers;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("browser for the run") != std::string::npos) {
            const auto test = field(line, "test");
            const auto browser = field(line, "browser");
            ASSERT_TRUE(test && browser) << line;
            browsers[*browser] += 1;
            if (*test == "heavy") {
                heavy_browser = browser;
            } else if (heavy_browser) {
                EXPECT_NE(*browser, *heavy_browser) << "a probe run shares the heavy run's browser\n" << text;
                ++beside;
            }
        } else if (line.find("run finished") != std::string::npos && field(line, "monitor") == "heavy") {
            heavy_browser.reset();
        }
    }
    EXPECT_GE(beside, 1u) << text;
    EXPECT_GE(browsers.size(), 2u) << text;
}

}  // namespace
}  // namespace mendrel::agent
