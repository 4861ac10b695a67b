// The desktop's state before desktop work, against the scripted worker.

#include <gtest/gtest.h>

#include "runner/surfaces/desktop/desktop_state.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/fake_worker.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

Json state(const char* usable) {
    return Json{{"screen", {{"height", 1080}, {"scale", 125}, {"width", 1920}}},
                {"session", 2},
                {"usable", usable},
                {"user", "runner"}};
}

TEST(DesktopState, OnlyAnActiveSessionPasses) {
    test::Runtime rt;
    struct Case {
        desktop::CallResult<Json> answer;
        std::optional<StepError> error;
    };
    const Case cases[] = {
        {state("locked"), StepError::error("desktop: the session is locked")},
        {state("disconnected"),
         StepError::error("desktop: the session is disconnected (no client is connected; nothing renders)")},
        {state("secure-desktop"),
         StepError::error(
             "desktop: the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)")},
        {state("paused"), StepError::error("desktop: tests are paused on this desktop (its Mendrel tray icon)")},
        {test::worker_fail("no desktop"), StepError::fail("no desktop")},
        {test::worker_error("broken"), StepError::error("broken")},
        {desktop::CallError::worker("the worker has stopped"), StepError::error("desktop: the worker has stopped")},
    };
    for (const auto& c : cases) {
        test::FakeWorker worker;
        worker.answer(c.answer);
        auto got = rt.run(query_desktop_now(worker));
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), *c.error);
        ASSERT_EQ(worker.sent().size(), 1u);
        EXPECT_EQ(worker.sent()[0].word(), "state");
    }

    test::FakeWorker worker;
    worker.answer(state("active"));
    auto active = rt.run(query_desktop_now(worker));
    ASSERT_TRUE(active.ok());
    EXPECT_EQ(active.value(), (desktop::DesktopNow{desktop::Usable::active, 2, "runner", {1920, 1080, 125}}));
}

TEST(DesktopState, AnUnreadableAnswerIsAnError) {
    test::Runtime rt;
    for (Json answer : {Json{{"session", 2}}, Json("active"), Json(nullptr)}) {
        test::FakeWorker worker;
        worker.answer(answer);
        auto got = rt.run(query_desktop_now(worker));
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().kind, StepError::Kind::Error);
        EXPECT_TRUE(got.error().message.starts_with("desktop: unexpected answer: ")) << got.error().message;
    }
}

TEST(DesktopState, AWorkerSilentForTenSecondsIsEnded) {
    test::Runtime rt;
    test::FrozenClock frozen;
    test::FakeWorker worker;
    worker.hang = true;
    // Two sleeps: the unanswered call's and the request's limit.
    auto got = test::run_stepping_clock(rt.executor(), query_desktop_now(worker), 1s, 2);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), StepError::error("desktop: the worker did not answer state for 10s and was ended"));
    EXPECT_EQ(worker.ended.load(), 1);
    EXPECT_FALSE(worker.is_open());
}

}  // namespace
}  // namespace mendrel::runner
