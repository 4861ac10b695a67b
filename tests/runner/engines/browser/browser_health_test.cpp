// The health check of a browser, against a scripted peer on real pipes and
// on the test clock: an answer, silence, a browser that keeps talking
// without answering (busy, never taken for stopped), and a reader that
// takes the browser's earlier words only during the question.

#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "support/pipe_commands.hpp"
#include "core/clock.hpp"
#include "platform/process.hpp"
#include "runner/engines/browser/browser_life.hpp"
#include "runner/engines/cdp/connection.hpp"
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
        conn = CdpConnection::create(rt.executor(), std::move(to_agent.read), std::move(to_browser.write));
    }
    void TearDown() override {
        to_agent.write.reset();
        conn.reset();
    }
    // Writes one message as the browser and waits until the connection has
    // read it.
    void say(const std::string& message) {
        const uint64_t before = conn->bytes_read_for_testing();
        std::string framed = message + '\0';
        ASSERT_EQ(::write(to_agent.write.get(), framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (conn->bytes_read_for_testing() == before && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        ASSERT_NE(conn->bytes_read_for_testing(), before);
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

// The browser wrote a few words, then stopped, but our reader (kept waiting
// by a busy runtime: here a runtime of its own that the test runs) takes
// them only once the question has begun. Those words are no answer: a
// browser silent since is silent at the question's end. One that talks
// during the question as well is busy.
TEST_F(BrowserHealthTest, WordsReadLateAreNoAnswerToTheQuestion) {
    struct Case {
        const char* name;
        bool talks_during_the_question;
        BrowserHealth health;
    };
    for (const Case c : {Case{"silent since", false, BrowserHealth::silent},
                         Case{"talking during the question too", true, BrowserHealth::busy}}) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context reading;
        platform::Pipe from_peer = platform::make_pipe();
        platform::Pipe to_peer = platform::make_pipe();
        auto lagging =
            CdpConnection::create(reading.get_executor(), std::move(from_peer.read), std::move(to_peer.write));
        auto write_words = [&](int n) {
            const std::string framed = R"({"method":"Network.dataReceived","params":{"n":)" + std::to_string(n) + "}}" + '\0';
            ASSERT_EQ(::write(from_peer.write.get(), framed.data(), framed.size()),
                      static_cast<ssize_t>(framed.size()));
        };
        write_words(1);
        write_words(2);
        ASSERT_TRUE(lagging->input_waiting());

        const auto give_up = Clock::now() + 2s;
        auto check = rt.spawn(check_browser_health_until(*lagging, give_up));
        EXPECT_EQ(json::parse(read_command(to_peer.read.get()))["method"], "Browser.getVersion");
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        Clock::advance(500ms);
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        // Half a second into the question the reader takes the words.
        reading.poll();
        EXPECT_FALSE(lagging->input_waiting());
        EXPECT_EQ(lagging->last_received(), Clock::now());
        Clock::advance(100ms);
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        if (c.talks_during_the_question) {
            Clock::advance(500ms);
            ASSERT_TRUE(Clock::wait_for_sleepers(1));
            write_words(3);
            reading.poll();
            EXPECT_EQ(lagging->last_received(), Clock::now());
        }
        Clock::advance(give_up - Clock::now());
        EXPECT_EQ(check.get(), c.health);

        from_peer.write.reset();
        while (!lagging->reader_done()) reading.run_one();
    }
}

}  // namespace
}  // namespace mendrel::runner
