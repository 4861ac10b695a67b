// The health check of a browser, against a scripted peer on real pipes and
// on the test clock: an answer, silence, and a browser that keeps talking
// without answering (busy, never taken for stopped).

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/pipe_commands.hpp"
#include "core/clock.hpp"
#include "platform/process.hpp"
#include "runner/browser/browser_life.hpp"
#include "runner/cdp/connection.hpp"
#include "support/runtime.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using namespace std::chrono_literals;
using json::Json;

using test::read_command;

class BrowserHealthTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::use_test_time();
        conn = CdpConnection::create(rt.executor(), to_agent.read.release(), to_browser.write.release());
    }
    void TearDown() override {
        to_agent.write.reset();
        conn.reset();
    }
    // Writes one message as the browser and waits until the connection has
    // read it.
    void say(const std::string& message) {
        const uint64_t before = conn->bytes_read();
        std::string framed = message + '\0';
        ASSERT_EQ(::write(to_agent.write.get(), framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (conn->bytes_read() == before && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        ASSERT_NE(conn->bytes_read(), before);
    }
    // The command the check sent, once it is waiting.
    Json asked() {
        Json command = json::parse(read_command(to_browser.read.get()));
        EXPECT_EQ(command["method"], "Browser.getVersion");
        EXPECT_FALSE(command.contains("sessionId"));
        EXPECT_TRUE(Clock::wait_for_sleepers(1));
        return command;
    }

    test::FrozenClock frozen;
    test::Runtime rt;
    platform::Pipe to_agent = platform::make_pipe();
    platform::Pipe to_browser = platform::make_pipe();
    std::shared_ptr<CdpConnection> conn;
};

TEST_F(BrowserHealthTest, AnAnswerAnErrorAnswerAndSilence) {
    {
        auto check = rt.spawn(check_browser_health(*conn, 5s));
        Json command = asked();
        say(json::write(Json{{"id", command["id"]}, {"result", {{"product", "HeadlessChrome/150.0"}}}}));
        EXPECT_EQ(check.get(), BrowserHealth::answers);
    }
    {
        // An error answer: the browser read the command.
        auto check = rt.spawn(check_browser_health(*conn, 5s));
        Json command = asked();
        say(json::write(Json{{"id", command["id"]}, {"error", {{"code", -32000}, {"message", "no"}}}}));
        EXPECT_EQ(check.get(), BrowserHealth::answers);
    }
    {
        // Nothing at all for the bound.
        auto check = rt.spawn(check_browser_health(*conn, 5s, Clock::now() + 60s));
        asked();
        Clock::advance(4s);
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        EXPECT_EQ(check.wait_for(0s), std::future_status::timeout);
        Clock::advance(1s);
        EXPECT_EQ(check.get(), BrowserHealth::silent);
    }
}

// Events and other runs' answers keep coming while the check's own answer
// does not: the bound starts again with each, so the browser is busy, not
// silent, for as long as it talks; once it goes quiet the bound runs out.
TEST_F(BrowserHealthTest, ABrowserThatKeepsTalkingIsNeverSilent) {
    {
        auto check = rt.spawn(check_browser_health(*conn, 5s));
        asked();
        for (int i = 0; i < 6; ++i) {
            say(R"({"method":"Network.dataReceived","params":{"n":)" + std::to_string(i) + "}}");
            Clock::advance(4s);
            ASSERT_TRUE(Clock::wait_for_sleepers(1));
        }
        // 24 s without its answer, never 5 s of silence.
        EXPECT_EQ(check.wait_for(0s), std::future_status::timeout);
        Clock::advance(1s);
        EXPECT_EQ(check.get(), BrowserHealth::silent);
    }
    {
        // Talking up to the moment the check gives up: busy.
        const auto give_up = Clock::now() + 12s;
        auto check = rt.spawn(check_browser_health(*conn, 5s, give_up));
        asked();
        for (int i = 0; i < 3; ++i) {
            say(R"({"id":999999,"result":{}})");  // another command's answer
            Clock::advance(4s);
            if (i < 2) {
                ASSERT_TRUE(Clock::wait_for_sleepers(1));
            }
        }
        EXPECT_EQ(check.get(), BrowserHealth::busy);
    }
    {
        // A closed connection is not taken for silence either.
        auto check = rt.spawn(check_browser_health(*conn, 5s));
        asked();
        to_agent.write.reset();
        EXPECT_EQ(check.get(), BrowserHealth::closed);
    }
}

}  // namespace
}  // namespace mendrel::runner
