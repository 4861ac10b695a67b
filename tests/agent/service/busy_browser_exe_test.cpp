// The built agent's `run` with one browser for all its runs while one run's
// page is a 20 MB document the browser parses for tens of seconds: the
// other runs,
// which fail on purpose (so that each failure has the browser checked),
// keep their own failure texts, no run fails for the browser's health, and
// the browser is never retired: busy is not stopped.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/service/agent_child.hpp"
#include "agent/service/service_support.hpp"
#include "core/json.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;

TEST(BusyBrowserExe, ABrowserParsingAHugePageFailsNoRunForItsHealth) {
    // One text node of 20 MB.
    test::HttpServer pages{test::html("<button id=\"b\">Go</button>")};
    std::string big = "<pre>";
    big.reserve(20 * 1024 * 1024 + 16);
    while (big.size() < 20 * 1024 * 1024) big += "lorem ipsum dolor sit amet consectetur adipiscing elit ";
    // However fast the machine parses the text, the document's parsing ends
    // only after a script of its own that holds the parser for 90 s.
    big += "</pre><script>for (const end = Date.now() + 90000; Date.now() < end;);</script>";
    pages.route("/big", test::html(big));

    const test::TempFolder folder{{.prefix = "mendrel-busy-browser-", .mode = fs::perms(0755)}};
    const fs::path& dir = folder.path;
    fs::create_directories(dir / "tmp");
    const fs::path log = dir / "agent.log";

    Json monitors = Json::array();
    monitors.push_back(service_test::browser_monitor("big", "5s", "120s", {{"startUrl", pages.url("/big")}}, "app.wait(100);\n"));
    for (const char* name : {"probe1", "probe2", "probe3"})
        monitors.push_back(service_test::browser_monitor(name, "2s", "8s", {{"startUrl", pages.url("/")}},
                                   "app.click('#b');\napp.expectVisible('#never', { timeout: 300 });\n"));
    const Json config = {{"abi", 1}, {"revision", 3}, {"monitors", monitors}};

    test::FakeListener listener;
    for (int i = 0; i < 1000; ++i)
        listener.script("checkin", test::answer(200, R"({"desired_artifact":"art-1","next_checkin_s":1})",
                                                {{"Content-Type", "application/json"}}));
    listener.script("config", test::answer(200, config.dump(), {{"Content-Type", "application/json"}}));
    std::vector<std::string> args = {"run",           "--server-url",       listener.url(),
                                     "--state-dir",   (dir / "state").string(), "--enrollment-token",
                                     "enroll-secret", "--chromium",         test::chromium_path(),
                                     "--concurrency", "4"};
    if (::geteuid() != 0) args.push_back("--no-sandbox");
    AgentChild agent(args, log, dir / "tmp", "info");

    // Once the huge page has been asked for, the browser parses it for far
    // longer than this test runs (tens of seconds); six probe runs fail
    // meanwhile, each one followed by the browser's check.
    ASSERT_TRUE(pages.wait_request("/big", 120s)) << test::slurp(log);
    const size_t before = service_test::posted_results(listener).size();
    auto probes_since = [&] {
        auto list = service_test::posted_results(listener);
        size_t probes = 0;
        for (size_t i = before; i < list.size(); ++i) probes += list[i].monitor.starts_with("probe");
        return probes;
    };
    for (size_t n = listener.exchanges("results").size() + 1; probes_since() < 6; ++n)
        ASSERT_TRUE(listener.wait_exchanges("results", n, 120s)) << test::slurp(log);
    // Still parsing: the huge page's run has not ended.
    const auto seen = service_test::posted_results(listener);
    const std::string text = test::slurp(log);
    for (const auto& p : seen) EXPECT_NE(p.monitor, "big") << p.result << ": " << p.message;
    EXPECT_EQ(agent.stop(), 0);

    for (const auto& p : seen) {
        EXPECT_FALSE(p.message.starts_with("browser:")) << p.monitor << ": " << p.message;
        if (p.monitor != "big") {
            EXPECT_EQ(p.result, "failed") << p.monitor << ": " << p.message;
        }
    }
    EXPECT_EQ(text.find("no new run goes to it"), std::string::npos) << text;
    EXPECT_EQ(text.find("the browser was ended"), std::string::npos) << text;
}

}  // namespace
}  // namespace mendrel::agent
