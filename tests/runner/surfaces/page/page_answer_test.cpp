// A page marked not answering against the real browser: while the mark
// holds every call on the page fails at once with its reason; the page's
// main thread, once free again, answers the question the mark keeps
// asking (a script, then a picture), and the mark is lifted, so that calls on
// the page work again and a later finding marks it anew.

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "runner/support/pumped_page.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/navigate.hpp"
#include "runner/surfaces/page/page_answer.hpp"
#include "support/clock_steps.hpp"
#include "support/held_process.hpp"
#include "support/http_server.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// How long the test waits for what the page or the browser does at once.
constexpr auto kEventBound = std::chrono::seconds(20);

class PageMarks : public test::PumpedPage {
protected:
    void SetUp() override {
        PumpedPage::SetUp();
        ASSERT_TRUE(start_local());
        auto opened = rt.run(navigate_page(*page, server.url("/")));
        ASSERT_TRUE(opened.ok()) << opened.error().message;
    }
    test::HttpServer server{test::html("<h1>Up</h1>")};
};

// The page holds its main thread in a request to /hold (a synchronous one,
// from a task of its own) until the test lets that round's request go: a
// long task of the page's own, ended when the test says.
TEST_F(PageMarks, AMarkHoldsWhileThePageIsBusyAndIsLiftedOnceItAnswersAgain) {
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;      // the rounds whose request has come
    int released = 0;  // the rounds let go
    server.route("/hold", [&](const test::HttpRequest&) {
        std::unique_lock lock(mutex);
        const int round = ++held;
        changed.notify_all();
        changed.wait(lock, [&] { return released >= round; });
        return test::plain(200, "ok");
    });
    // Whatever the test meets, no request is left held when it ends.
    struct Release {
        std::mutex& mutex;
        std::condition_variable& changed;
        int& released;
        ~Release() {
            std::lock_guard lock(mutex);
            released = 1000;
            changed.notify_all();
        }
    } release{mutex, changed, released};

    // Each round a mark of its own.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(rt.run(page_evaluate(*page, "setTimeout(() => { const x = new XMLHttpRequest(); "
                                                "x.open('GET', '/hold', false); x.send(); document.title = 'round " +
                                                    std::to_string(round) + "'; }, 0); 1"))
                        .ok());
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, kEventBound, [&] { return held >= round; }));
        }
        const std::string why = "held " + std::to_string(round);
        EXPECT_TRUE(rt.run(mark_not_answering(*page, why)));
        // The first finding stays.
        EXPECT_FALSE(rt.run(mark_not_answering(*page, "another")));
        EXPECT_EQ(page->state->not_answering(), why);
        // Nothing waits on the page while it is marked.
        auto refusing = rt.spawn(page_evaluate(*page, "document.title"));
        ASSERT_EQ(refusing.wait_for(kEventBound), std::future_status::ready) << "the call waited on the page";
        auto refused = refusing.get();
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), StepError::fail(why));

        const auto let_go = Clock::now();
        {
            std::lock_guard lock(mutex);
            released = round;
            changed.notify_all();
        }
        auto lifted = rt.spawn(page->state->wait_answering());
        ASSERT_EQ(lifted.wait_for(kEventBound), std::future_status::ready) << "the mark was never lifted";
        EXPECT_EQ(page->state->not_answering(), std::nullopt);
        ASSERT_TRUE(page->state->last_answered());
        EXPECT_GE(*page->state->last_answered(), let_go);
        // The question was answered after the page's task had ended.
        auto title = rt.run(page_evaluate(*page, "document.title"));
        ASSERT_TRUE(title.ok()) << title.error().message;
        EXPECT_EQ(title.value(), "round " + std::to_string(round));
    }
}

// A question that its caller's bound cuts short of its whole time tells
// nothing, however late its end is seen: the clock moves on while the
// question waits, and one asked at a step's very bound (with no time left)
// is no sign that the page has stopped. Asked for its whole time, the same
// question marks the stopped page.
TEST_F(PageMarks, AQuestionCutShortByItsBoundMarksNothingHoweverLateItsEndIsSeen) {
    test::FrozenClock frozen;
    const pid_t pid = browser->process.pid();
    ASSERT_TRUE(test::stop_child(pid));
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }  // the browser is this test's child, not yet reaped
    } resume{pid};
    // Silent long enough to be taken for stopped.
    test::run_stepping_own_clock(rt.executor(), Clock::sleep(kPageSilenceToMark + 1s), 1s);

    // Each wait of the question sees the clock leap past its whole time.
    const auto asked = Clock::now();
    EXPECT_TRUE(test::run_stepping_own_clock(rt.executor(), page_answers(*page, asked + 500ms),
                                             kPageAnswerLimit + 1s));
    EXPECT_GE(Clock::now() - asked, kPageAnswerLimit);
    EXPECT_EQ(page->state->not_answering(), std::nullopt);

    EXPECT_FALSE(test::run_stepping_own_clock(rt.executor(), page_answers(*page, Clock::now() + 1h), 1s));
    EXPECT_EQ(page->state->not_answering(), std::string(kPageNotAnswering));
}

}  // namespace
}  // namespace mendrel::runner
