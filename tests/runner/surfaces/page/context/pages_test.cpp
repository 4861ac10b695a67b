// The pages of a run without a browser: which attached targets become
// pages, the page-opened note, and the bounded wait for a page's session
// (test clock).

#include <gtest/gtest.h>

#include "runner/surfaces/page/page_capture.hpp"
#include "runner/surfaces/page/context/pages.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/support/browser_support.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// A run with page 0 open and a capture, as the context open leaves it.
struct PagesRun {
    std::shared_ptr<RunControl> control = RunControl::make(std::chrono::hours(1));
    std::shared_ptr<PageState> page0 = new_page_state(0, std::make_shared<RunCaptureStore>());
    PagesContext ctx;
    SessionPages sessions;

    explicit PagesRun(uint64_t max_pages) {
        ctx.context_id = "context";
        ctx.first_page = page0;
        ctx.run_control = control;
        ctx.pages = std::make_shared<PageList>(max_pages);
        auto page = std::make_shared<Page>();
        page->target_id = "page-0";
        page->state = page0;
        ctx.pages->add(ListedPage{page, std::nullopt});
    }
    std::shared_ptr<PageState> attach(const std::string& target_id, Json target_info) {
        CdpEvent event{"Target.attachedToTarget", std::nullopt,
                       Json{{"sessionId", "s-" + target_id}, {"targetInfo", std::move(target_info)}}};
        return on_target_created(ctx, sessions, event, target_id, "s-" + target_id);
    }
    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        for (const auto& c : page0->capture->records().console) out.push_back(c.text);
        return out;
    }
};

// A prerender target is no page of the run: it takes no number, writes no
// note and does not count against the page bound (one page, already open).
TEST(RunPages, APrerenderTargetIsSkipped) {
    PagesRun run(1);
    EXPECT_EQ(run.attach("pre", Json{{"type", "page"}, {"subtype", "prerender"}, {"url", "http://127.0.0.1/next"},
                                     {"openerId", "page-0"}}),
              nullptr);
    EXPECT_EQ(run.ctx.pages->size(), 1u);
    EXPECT_EQ(run.ctx.pages->opened(), 0u);
    EXPECT_TRUE(run.notes().empty());
    EXPECT_FALSE(run.control->failure());

    // Any other subtype is a page like the rest: here one too many.
    EXPECT_EQ(run.attach("other", Json{{"type", "page"}, {"subtype", "portal"}}), nullptr);
    ASSERT_TRUE(run.control->failure());
    EXPECT_EQ(run.control->failure()->message, "bounds: more than 1 pages open");
}

TEST(RunPages, TheOpenedNoteCutsTheAddressTo1024Bytes) {
    const std::string e_acute = "\xc3\xa9";
    std::string accents = "x";
    for (int i = 0; i < 999; ++i) accents += e_acute;
    struct Case {
        const char* what;
        std::string url;
        std::string note;
    };
    // The console record cuts the whole note by the same rule, so what is
    // kept of the address is what fits after the note's own words.
    const std::string head = "page 1 opened by page 0: ";
    std::string accents_kept = "x";
    while (head.size() + accents_kept.size() + 2 <= 1021) accents_kept += e_acute;
    const Case cases[] = {
        {"short", "http://127.0.0.1/a", head + "http://127.0.0.1/a"},
        {"2000 ASCII bytes", std::string(2000, 'a'), head + std::string(1021 - head.size(), 'a') + "\u2026"},
        {"a cut inside a character moves back to its start", accents, head + accents_kept + "\u2026"},
    };
    for (const auto& c : cases) {
        PagesRun run(3);
        auto state = run.attach("popup", Json{{"type", "page"}, {"url", c.url}, {"openerId", "page-0"}});
        ASSERT_TRUE(state) << c.what;
        EXPECT_EQ(state->number, 1u);
        ASSERT_EQ(run.notes().size(), 1u) << c.what;
        EXPECT_EQ(run.notes()[0], c.note) << c.what;
        EXPECT_LE(run.notes()[0].size(), 1024u) << c.what;
    }
}

class PageReadyWait : public ::testing::Test {
protected:
    // The time the wait took on a still clock that moves on by 20 ms
    // whenever the wait sleeps.
    Clock::duration wait(const std::shared_ptr<Page>& page) {
        const auto start = Clock::now();
        test::run_stepping_clock(rt.executor(), wait_page_ready(page), 20ms);
        return Clock::now() - start;
    }
    std::shared_ptr<Page> page() {
        auto p = std::make_shared<Page>();
        p->state = new_page_state(1, nullptr);
        p->run_control = RunControl::make(std::chrono::hours(1));
        return p;
    }
    test::FrozenClock frozen;
    test::Runtime rt;
};

TEST_F(PageReadyWait, ASessionNeverPreparedCostsFiveSecondsAtMost) {
    auto p = page();
    const auto took = wait(p);
    EXPECT_GE(took, 5s);
    EXPECT_LE(took, 5s + 20ms);
    EXPECT_FALSE(p->state->ready());
    EXPECT_FALSE(p->run_control->failure());
}

TEST_F(PageReadyWait, APreparedPageAndAnEndedRunReturnAtOnce) {
    auto prepared = page();
    prepared->state->on_session_ready();
    EXPECT_EQ(wait(prepared), Clock::duration::zero());

    auto ended = page();
    ended->run_control->record_failure(RunFailure{"every page of the run closed", std::nullopt, false,
                                                  RunOutcome::Error});
    EXPECT_EQ(wait(ended), Clock::duration::zero());
}

}  // namespace
}  // namespace mendrel::runner
