// The built agent's `run` with two monitors that share its runtime and its
// Chromium (the child starts it with launch_browser()): one waits for an
// image template on a 2000x2000 page of noise, where each search of the
// screenshot takes seconds, the other takes short steps and then waits
// until its deadline. The probe still ends at its deadline, the image run
// at its own, and the check-ins keep their one-second interval: no run's
// image work holds a runtime thread (the runtime's watchdog, at debug
// level, names none).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/service/agent_child.hpp"
#include "agent/service/service_support.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "platform/picture.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/noise_page.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;

// The probe: 15 pauses of 100 ms and 5 finds, then a wait the 4 s run
// deadline ends. The image run waits 5 s of its 6 s for the template.
std::string heavy_config_json(const std::string& url) {
    return service_test::heavy_and_probe_config(url, {.heavy_timeout = "6s",
                                                      .image_wait_ms = 5000,
                                                      .probe_timeout = "4s",
                                                      .pauses = 15,
                                                      .probe_tail = "app.waitFor('#never', { timeout: 60000 });\n"});
}

TEST(HeavyRunExe, AnImageRunDelaysNeitherAnotherRunNorTheCheckIns) {
    test::HttpServer page{test::noise_page(true)};
    const test::TempFolder folder{{.prefix = "mendrel-heavy-run-", .mode = fs::perms(0755)}};
    const fs::path& dir = folder.path;
    fs::create_directories(dir / "tmp");
    const fs::path log = dir / "agent.log";

    test::FakeListener listener;
    for (int i = 0; i < 1000; ++i)
        listener.script("checkin", test::answer(200, R"({"desired_artifact":"art-1","next_checkin_s":1})",
                                                {{"Content-Type", "application/json"}}));
    listener.script("config",
                    test::answer(200, heavy_config_json(page.url("/")), {{"Content-Type", "application/json"}}));
    std::vector<std::string> args = {"run",           "--server-url",       listener.url(),
                                     "--state-dir",   (dir / "state").string(), "--enrollment-token",
                                     "enroll-secret", "--chromium",         test::chromium_path(),
                                     "--concurrency", "3"};
    if (::geteuid() != 0) args.push_back("--no-sandbox");
    AgentChild agent(args, log, dir / "tmp", "info,mdr_core::runtime=debug");

    // Two probe runs and two image runs ended and posted: every probe run
    // overlapped an image run, which runs back to back.
    auto enough = [&] {
        auto list = service_test::posted_results(listener);
        return service_test::posted_count(list, "probe") >= 2 && service_test::posted_count(list, "heavy") >= 2;
    };
    for (size_t n = 1; !enough(); ++n) ASSERT_TRUE(listener.wait_exchanges("results", n)) << test::slurp(log);
    const auto results_at = listener.exchanges("results").back().at;
    EXPECT_EQ(agent.stop(), 0);

    for (const auto& p : service_test::posted_results(listener)) {
        const uint64_t deadline_ms = p.monitor == "probe" ? 4000 : 6000;
        EXPECT_LE(p.duration_ms, deadline_ms + 2000) << p.monitor << test::slurp(log);
        EXPECT_EQ(p.result, "failed") << p.monitor << test::slurp(log);
    }
    // From the first check-in after the configuration to the last result:
    // each one second after the one before, within a second.
    const auto configured = listener.exchanges("config").front().at;
    std::vector<std::chrono::steady_clock::time_point> checkins;
    for (const auto& c : listener.exchanges("checkin"))
        if (c.at > configured && c.at <= results_at) checkins.push_back(c.at);
    ASSERT_GE(checkins.size(), 5u);
    for (size_t i = 1; i < checkins.size(); ++i)
        EXPECT_LE(checkins[i] - checkins[i - 1], 2s) << "check-in " << i;

    const std::string text = test::slurp(log);
    std::string::size_type at = 0;
    while ((at = text.find("held its thread for ", at)) != std::string::npos) {
        const std::string line = text.substr(at, text.find('\n', at) - at);
        for (const char* work : {"decoding a PNG", "matching a template", "cropping an image", "comparing images"})
            EXPECT_EQ(line.find(work), std::string::npos) << line;
        at += 1;
    }
}

}  // namespace
}  // namespace mendrel::agent
