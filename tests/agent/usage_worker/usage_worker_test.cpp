#include "agent/usage_worker/usage_worker.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "support/clock_steps.hpp"
#include "platform/fds.hpp"
#include "platform/process.hpp"
#include "platform/process_exit.hpp"
#include "support/files.hpp"
#include "support/run_exe.hpp"

namespace mendrel::agent {
namespace {

// A browser in front whose address the test sets per second.
class ScriptedDesktop : public usage::DesktopView {
public:
    std::function<std::string(int)> address;  // by sample number
    std::function<bool(int)> idle = [](int) { return false; };
    int n = 0;  // the sample under way, from 1

    // Asked first in every sample.
    std::optional<uint32_t> last_input_tick() override { return idle(++n) ? 0u : 100000u; }
    uint32_t tick_count() override { return 100000; }
    // A new window each second, so the bar is read every time.
    std::optional<Window> foreground_window() override { return n; }
    uint32_t window_process(Window) override { return 1; }
    std::vector<std::pair<Window, uint32_t>> child_windows(Window) override { return {}; }
    std::optional<std::string> process_image(uint32_t) override { return "C:\\b\\chrome.exe"; }
    std::optional<Element> find_address_bar(Window w) override { return w; }
    std::optional<bool> has_keyboard_focus(Element) override { return false; }
    std::optional<std::string> value(Element) override { return address(n); }
};

std::vector<std::string> run_worker(std::shared_ptr<ScriptedDesktop> desktop, std::vector<std::string> domains,
                                    size_t lines_wanted) {
    mendrel::test::FrozenClock frozen;
    boost::asio::thread_pool pool(1);
    auto sampler = usage::Sampler::create(Duration{10, 0}, desktop);
    auto rules = usage::compile_domain_rules(domains);
    std::vector<std::string> lines;
    mendrel::test::run_stepping_clock(
        pool.get_executor(),
        usage_worker_loop(sampler, rules,
                          [&](std::string_view line) {
                              lines.emplace_back(line);
                              return lines.size() < lines_wanted;  // then the output "fails"
                          }),
        std::chrono::seconds(1));
    return lines;
}

TEST(UsageWorker, WritesOneLinePerMinuteWithSomethingCounted) {
    auto desktop = std::make_shared<ScriptedDesktop>();
    // Minute 1: 40 s on a.example.com, 20 s elsewhere. Minute 2: nothing
    // allowed. Minute 3: 60 s on news.org.
    desktop->address = [](int n) -> std::string {
        if (n <= 60) return n <= 40 ? "https://a.example.com/" : "https://other.org/";
        if (n <= 120) return "https://other.org/";
        return "news.org/today";
    };
    auto lines = run_worker(desktop, {"*.example.com", "news.org"}, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"domains\":{\"example.com\":40}}\n");
    EXPECT_EQ(lines[1], "{\"domains\":{\"news.org\":60}}\n");
}

TEST(UsageWorker, IdleSecondsCountNothing) {
    auto desktop = std::make_shared<ScriptedDesktop>();
    desktop->address = [](int) { return std::string("https://news.org/"); };
    desktop->idle = [](int n) { return n % 2 == 0; };
    auto lines = run_worker(desktop, {"news.org"}, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"domains\":{\"news.org\":30}}\n"}));
}

TEST(UsageWorkerCommand, StartFailuresExitWithCodeOne) {
    using mendrel::test::run_program;
    auto none = run_program(mendrel::test::test_binary(), {"usage-worker", "--idle-after", "5"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "usage-worker: no domains: nothing would be observed\n");
    auto bad = run_program(mendrel::test::test_binary(), {"usage-worker", "--idle-after", "5", "--domains", "ok.org,a["});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "usage-worker: domain \"a[\": unterminated [\n");
    // A list of empty texts names no host, and an empty entry beside others
    // would never match.
    for (const auto& [domains, err] :
         std::vector<std::pair<std::string, std::string>>{{"", "usage-worker: no domains: nothing would be observed\n"},
                                                          {" , *.", "usage-worker: no domains: nothing would be observed\n"},
                                                          {"ok.org,", "usage-worker: domain \"\": names no host\n"}}) {
        auto r = run_program(mendrel::test::test_binary(), {"usage-worker", "--idle-after", "5", "--domains", domains});
        EXPECT_EQ(r.status, 1) << domains;
        EXPECT_EQ(r.err, err) << domains;
    }
}

// The worker ends with whoever started it: when its standard input ends
// (the runner's end closed, as it is when the runner ends in any way), or
// when nobody reads its standard output, long before it has a line to
// write.
TEST(UsageWorkerCommand, EndsWhenItsInputEndsOrItsOutputIsClosed) {
    mendrel::test::TempFolder dir;
    for (const bool close_input : {true, false}) {
        SCOPED_TRACE(close_input ? "input" : "output");
        platform::SpawnOptions options;
        options.program = mendrel::test::test_binary();
        options.args = {"usage-worker", "--idle-after", "60", "--domains", "example.com"};
        options.env_overrides = {{"MENDREL_SYSTEM_ROOT", (dir.path / "system").string()}};
        auto p = platform::spawn_with_pipes(options);
        if (close_input) p.stdin_write.reset();
        else p.stdout_read.reset();
        auto ended = platform::poll_fd(p.process.pidfd(), 10000);
        ASSERT_TRUE(ended.ok());
        EXPECT_TRUE(ended.value().ready);
        if (!close_input) continue;  // reaped as it is released
        const auto run = platform::finish_tool(p);
        EXPECT_EQ(platform::decode_wait_status(run.status).kind, platform::ProcessEnd::Kind::exited);
        EXPECT_EQ(platform::decode_wait_status(run.status).value, 0);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
}  // namespace mendrel::agent
