// The built agent's `run` as a child of the test, against the listener
// stand-in: enrollment, check-in, a configuration whose browser monitor
// runs in real Chromium (the child starts it with launch_browser()) on a
// page this test serves, the multipart upload, an outage and its recovery,
// and a restart that resumes both state files.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/service/agent_child.hpp"
#include "agent/service/service_support.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using mendrel::test::chromium_path;
using mendrel::test::slurp;

std::string config_json(uint16_t page_port) {
    return R"({"abi":1,"revision":7,"monitors":[{"name":"home","interval":"2s","timeout":"30s","test":{)"
           R"("name":"home-page","timeout":"30s","browser":{"startUrl":"http://127.0.0.1:)" +
           std::to_string(page_port) +
           R"(/"},"script":"app.step('open');\nprint('hello from the monitor');\n","script_hash":"h1"}}]})";
}

void script_checkins(test::FakeListener& listener, int n) {
    for (int i = 0; i < n; ++i)
        listener.script("checkin", test::answer(200, R"({"desired_artifact":"art-1","next_checkin_s":1})",
                                                {{"Content-Type", "application/json"}}));
}

TEST(ServiceExe, EnrollsRunsAMonitorRidesOutAnOutageAndResumes) {
    test::HttpServer page{"<html><body><h1>Monitored page</h1></body></html>"};
    const test::TempFolder folder{{.prefix = "mendrel-service-exe-", .mode = fs::perms(0755)}};
    const fs::path& dir = folder.path;
    const fs::path state = dir / "state";
    const fs::path log = dir / "agent.log";
    // The agent's temporary folder: empty again after every stop.
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    auto left_in_tmp = [&] {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
        return left;
    };

    auto listener = std::make_unique<test::FakeListener>();
    const uint16_t port = listener->port();
    const std::string url = listener->url();
    script_checkins(*listener, 1000);
    listener->script("config", test::answer(200, config_json(page.port()), {{"Content-Type", "application/json"}}));
    // As root the agent passes --no-sandbox to Chromium by itself.
    std::vector<std::string> args = {"run",           "--server-url", url,
                                     "--state-dir",   state.string(), "--enrollment-token",
                                     "enroll-secret", "--chromium",   chromium_path(),
                                     "--concurrency", "1"};
    if (::geteuid() != 0) args.push_back("--no-sandbox");
    auto agent = std::make_unique<AgentChild>(args, log, tmp);

    // Enrolled, checked in, configured, and the first run's result posted.
    ASSERT_TRUE(listener->wait_exchanges("results", 1)) << slurp(log);
    auto enrolls = listener->exchanges("enroll");
    ASSERT_EQ(enrolls.size(), 1u);
    EXPECT_EQ(enrolls[0].headers.at("authorization"), "Bearer enroll-secret");
    EXPECT_NE(enrolls[0].body.find(R"("os":"linux")"), std::string::npos) << enrolls[0].body;
    EXPECT_EQ(slurp(state / "state.json"), "{\n  \"server_url\": \"" + url +
                                              "\",\n  \"instance_id\": \"instance-1\",\n  \"token\": \"runner-secret\"\n}");
    struct stat st{};
    ASSERT_EQ(::stat((state / "state.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    ASSERT_GE(listener->exchanges("checkin").size(), 1u);
    EXPECT_EQ(listener->exchanges("config").size(), 1u);  // an unchanged artifact is not fetched again

    auto upload = listener->exchanges("results").front();
    EXPECT_TRUE(upload.headers.at("content-type").starts_with("multipart/form-data")) << upload.headers.at("content-type");
    const std::string results = service_test::results_part(upload);
    EXPECT_NE(results.find(R"("monitor":"home")"), std::string::npos) << results;
    EXPECT_NE(results.find(R"("result":"passed")"), std::string::npos) << results << slurp(log);
    EXPECT_NE(results.find("hello from the monitor"), std::string::npos) << results;
    EXPECT_NE(page.requests().size(), 0u);
    const std::string applied = slurp(state / "config.json");
    EXPECT_NE(applied.find("\"artifact\": \"art-1\""), std::string::npos) << applied;

    // Outage: the listener goes away; results pile up in the queue.
    const size_t posted_before = listener->exchanges("results").size();
    const size_t page_loads = page.requests().size();
    listener.reset();
    // Two more monitor runs load the page while nobody takes their results.
    ASSERT_TRUE(page.wait_count("/", page_loads + 2, 90s)) << slurp(log);
    test::FakeListenerOptions same;
    same.port = port;
    listener = std::make_unique<test::FakeListener>(same);
    script_checkins(*listener, 1000);
    listener->script("results", test::answer(503, "busy", {{"Retry-After", "1"}}));
    // Recovery: after the 503 the queued results go out, every one stored.
    ASSERT_TRUE(listener->wait_exchanges("results", 3)) << slurp(log);
    auto after = listener->exchanges("results");
    size_t delivered = 0;
    for (size_t i = 1; i < after.size(); ++i) delivered += service_test::result_count(after[i]);
    EXPECT_GE(delivered + posted_before, 3u);
    EXPECT_GE(service_test::result_count(after[1]), 1u);
    EXPECT_EQ(listener->exchanges("enroll").size(), 0u);
    EXPECT_NE(slurp(log).find("posting results: "), std::string::npos);

    // Restart: both files resumed, no enrollment, no error result.
    EXPECT_EQ(agent->stop(), 0);
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
    agent = std::make_unique<AgentChild>(args, log, tmp);
    const size_t before_restart = listener->exchanges("results").size();
    ASSERT_TRUE(listener->wait_exchanges("results", before_restart + 1)) << slurp(log);
    EXPECT_EQ(agent->stop(), 0);
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
    EXPECT_EQ(listener->exchanges("enroll").size(), 0u);
    EXPECT_NE(slurp(log).find("resuming the applied config"), std::string::npos);
    for (const auto& r : listener->exchanges("results")) {
        const std::string part = service_test::results_part(r);
        EXPECT_EQ(part.find("invalid monitor in config"), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace mendrel::agent
