// The page event pump turns a context's events into page state.

#include <gtest/gtest.h>

#include "runner/surfaces/page/context/event_pump.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Feeds hand-made CDP events straight into an EventPump through handle_for_testing and reads back
// what they changed, with no browser involved. The Pump fixture attaches page T1 under session S1
// before each test, so later events tagged S1 reach first_page. There they change its loading
// flag, load count, frame state, crash flag or pending navigation. Tests that install a PageEvents
// log see marks, file choosers and requests land in it instead, and a crash of the page is also
// read back as a failure from run_control.
CdpEvent ev(std::string method, std::optional<std::string> session, Json params) {
    return CdpEvent{std::move(method), std::move(session), std::move(params)};
}

class Pump : public ::testing::Test {
protected:
    // The reply channel, the page state and the run control are all in place before the attach
    // event is handled, because handling it answers the opener and binds S1 to first_page.
    void SetUp() override {
        auto [tx, rx] = OneShot<std::pair<std::string, std::string>>::make();
        reply.emplace(std::move(rx));
        pump.first_page_reply.emplace(std::move(tx));
        pump.first_page = std::make_shared<PageState>();
        pump.first_page->number = 1;
        pump.current = pump.first_page;
        pump.run_control = RunControl::make(std::chrono::seconds(60));
        // The event itself has no session because it comes from the browser level; the new page's
        // session id travels in the params.
        pump.handle_for_testing(ev("Target.attachedToTarget", std::nullopt,
                       Json{{"sessionId", "S1"}, {"targetInfo", {{"targetId", "T1"}, {"type", "page"}}}}));
    }
    EventPump pump;
    std::optional<OneShot<std::pair<std::string, std::string>>::Receiver> reply;
};

TEST_F(Pump, TheFirstPageAnswersTheOpenerAndTracksItsLoads) {
    auto answer = reply->try_receive();
    ASSERT_TRUE(answer);
    // The opener gets the target id first and the session id second; both are strings, so swapping
    // them would still compile.
    EXPECT_EQ(*answer, std::make_pair(std::string("T1"), std::string("S1")));
    auto& page = *pump.first_page;
    pump.handle_for_testing(ev("Page.lifecycleEvent", "S1", Json{{"frameId", "T1"}, {"name", "init"}}));
    EXPECT_TRUE(page.loading());
    // The main frame carries the target's id, T1. A load in another frame neither ends the page's
    // loading nor counts as a load.
    pump.handle_for_testing(ev("Page.lifecycleEvent", "S1", Json{{"frameId", "CHILD"}, {"name", "load"}}));
    EXPECT_TRUE(page.loading());
    EXPECT_EQ(page.load_count.get(), 0u);
    pump.handle_for_testing(ev("Page.lifecycleEvent", "S1", Json{{"frameId", "T1"}, {"name", "load"}}));
    EXPECT_FALSE(page.loading());
    EXPECT_EQ(page.load_count.get(), 1u);
    // This event counts a load by itself: loading is already false here, and the count still goes
    // from 1 to 2.
    pump.handle_for_testing(ev("Page.loadEventFired", "S1", Json::object()));
    EXPECT_EQ(page.load_count.get(), 2u);
    // An unknown session's events belong to the first page, but a load
    // event needs the page's own session.
    pump.handle_for_testing(ev("Page.loadEventFired", "OTHER", Json::object()));
    EXPECT_EQ(page.load_count.get(), 2u);
    pump.handle_for_testing(ev("Page.frameStartedLoading", "OTHER", Json{{"frameId", "T1"}}));
    EXPECT_TRUE(page.loading());
    pump.handle_for_testing(ev("Page.frameStoppedLoading", "S1", Json{{"frameId", "T1"}}));
    EXPECT_FALSE(page.loading());
}

TEST_F(Pump, ChildFramesRaiseTheVersionAndBlockedRecordsSurviveErrorPages) {
    auto& page = *pump.first_page;
    // Later versions are compared with this starting value, so the test does not depend on how
    // often the setup raised it.
    uint64_t v0 = page.frames().version;
    pump.handle_for_testing(ev("Target.attachedToTarget", "S1",
                   Json{{"sessionId", "C1"}, {"targetInfo", {{"targetId", "F1"}, {"type", "iframe"}}}}));
    EXPECT_EQ(page.frames().child_sessions.at("C1"), "F1");
    EXPECT_EQ(page.frames().version, v0 + 1);
    EXPECT_EQ(pump.sessions.at("C1"), pump.first_page);
    pump.handle_for_testing(ev("Target.detachedFromTarget", "S1", Json{{"sessionId", "C1"}}));
    EXPECT_TRUE(page.frames().child_sessions.empty());
    EXPECT_EQ(page.frames().version, v0 + 2);
    // Detaching a session that was never attached changes nothing, so the version stays put.
    pump.handle_for_testing(ev("Target.detachedFromTarget", "S1", Json{{"sessionId", "NOPE"}}));
    EXPECT_EQ(page.frames().version, v0 + 2);

    // The blocked record is written by hand, so that the events below are tested only on whether
    // they keep or drop it.
    page.with_frames([](FrameState& frames) { frames.blocked_frames["F"] = {"evil.test", "http://evil.test/"}; });
    pump.handle_for_testing(ev("Page.frameDetached", "S1", Json{{"frameId", "F"}, {"reason", "swap"}}));
    // A blocked frame ends up showing Chrome's own error page. That navigation must not clear the
    // record, or the reason for the block would be lost as soon as the error appears; only a real
    // document, as in the next navigation, clears it.
    pump.handle_for_testing(ev("Page.frameNavigated", "S1", Json{{"frame", {{"id", "F"}, {"url", "chrome-error://chromewebdata/"}}}}));
    EXPECT_EQ(page.frames().blocked_frames.count("F"), 1u);
    pump.handle_for_testing(ev("Page.frameNavigated", "S1", Json{{"frame", {{"id", "F"}, {"url", "http://ok.test/"}}}}));
    EXPECT_EQ(page.frames().blocked_frames.count("F"), 0u);
    // The steps since v0 + 2, which are the direct edit and the three frame events, add up to
    // three.
    EXPECT_EQ(page.frames().version, v0 + 5);
}

TEST_F(Pump, ACrashOfThePageFailsTheRunOnce) {
    // No session CHILD was attached. Unlike the loading events of an unknown session, a crash
    // reported there is not put down to the first page.
    pump.handle_for_testing(ev("Inspector.targetCrashed", "CHILD", Json::object()));
    EXPECT_FALSE(pump.first_page->crashed());
    pump.handle_for_testing(ev("Inspector.targetCrashed", "S1", Json::object()));
    EXPECT_TRUE(pump.first_page->crashed());
    pump.handle_for_testing(ev("Inspector.targetCrashed", "S1", Json::object()));
    auto f = pump.run_control->failure();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->message, "the page crashed");
}

TEST_F(Pump, DragDataReachesAnInstalledSinkOnly) {
    // No sink is installed yet, so this data is dropped and not queued: the first value received
    // below is the later one.
    pump.handle_for_testing(ev("Input.dragIntercepted", "S1", Json{{"data", {{"items", Json::array()}}}}));
    Channel<Json> sink;
    pump.first_page->on_drag_started(sink);
    pump.handle_for_testing(ev("Input.dragIntercepted", "S1", Json{{"data", {{"x", 1}}}}));
    // The sink receives the inner data object, without the wrapper around it.
    EXPECT_EQ(sink.try_receive(), (Json{{"x", 1}}));
    EXPECT_FALSE(sink.try_receive());
}

TEST_F(Pump, ALaterPageGoesToTheTargetService) {
    int created = 0;
    // The service supplies the state of a page that is not the first, and the pump files what it
    // returns under the new session, which is how S2 leads to page number 2 below.
    pump.services.on_target_created = [&](EventPump&, const CdpEvent&, const std::string& t, const std::string& s) {
        ++created;
        EXPECT_EQ(t, "T2");
        EXPECT_EQ(s, "S2");
        auto p = std::make_shared<PageState>();
        p->number = 2;
        return p;
    };
    pump.handle_for_testing(ev("Target.attachedToTarget", std::nullopt,
                   Json{{"sessionId", "S2"}, {"targetInfo", {{"targetId", "T2"}, {"type", "page"}}}}));
    EXPECT_EQ(created, 1);
    EXPECT_EQ(pump.sessions.at("S2")->number, 2u);
    // T1 from the fixture and T2 from this event.
    EXPECT_EQ(pump.page_targets.size(), 2u);
    // Events without a text session id are ignored entirely.
    pump.handle_for_testing(ev("Target.attachedToTarget", std::nullopt, Json{{"targetInfo", {{"type", "page"}}}}));
    EXPECT_EQ(created, 1);
}

TEST_F(Pump, ANavigationThePageAskedForIsPendingUntilThePageLetsGoOfIt) {
    auto& page = *pump.first_page;
    struct Case {
        const char* what;
        std::string method;
        Json params;
        bool pending;
    };
    // A scheduled navigation is pending only in the main frame with no delay, so T1 with delay 0
    // counts and T1 with delay 5 does not. A requested one is pending only in the main frame with
    // the disposition currentTab.
    const Case cases[] = {
        {"a link, due now", "Page.frameScheduledNavigation", Json{{"frameId", "T1"}, {"delay", 0}}, true},
        {"a refresh due later", "Page.frameScheduledNavigation", Json{{"frameId", "T1"}, {"delay", 5}}, false},
        {"a child frame's link", "Page.frameScheduledNavigation", Json{{"frameId", "CHILD"}, {"delay", 0}}, false},
        {"a form of this tab", "Page.frameRequestedNavigation",
         Json{{"frameId", "T1"}, {"disposition", "currentTab"}}, true},
        {"a link to a new tab", "Page.frameRequestedNavigation", Json{{"frameId", "T1"}, {"disposition", "newTab"}},
         false},
        {"a child frame's form", "Page.frameRequestedNavigation",
         Json{{"frameId", "CHILD"}, {"disposition", "currentTab"}}, false},
    };
    for (const auto& c : cases) {
        // Clears what an earlier case may have left, so that each case starts with no request
        // held.
        page.on_scheduled_navigation_cleared();
        pump.handle_for_testing(ev(c.method, "S1", c.params));
        EXPECT_EQ(page.navigation_requested(), c.pending) << c.what;
        // Only the page's own main frame lets go of it.
        pump.handle_for_testing(ev("Page.frameClearedScheduledNavigation", "S1", Json{{"frameId", "CHILD"}}));
        EXPECT_EQ(page.navigation_requested(), c.pending) << c.what;
        pump.handle_for_testing(ev("Page.frameClearedScheduledNavigation", "S1", Json{{"frameId", "T1"}}));
        EXPECT_FALSE(page.navigation_requested()) << c.what;
    }
    // The browser's load start sets `loading` while the request is still held.
    pump.handle_for_testing(ev("Page.frameRequestedNavigation", "S1", Json{{"frameId", "T1"}, {"disposition", "currentTab"}}));
    pump.handle_for_testing(ev("Page.frameStartedLoading", "S1", Json{{"frameId", "T1"}}));
    EXPECT_TRUE(page.loading());
    EXPECT_TRUE(page.navigation_requested());
    pump.handle_for_testing(ev("Page.frameClearedScheduledNavigation", "S1", Json{{"frameId", "T1"}}));
    EXPECT_TRUE(page.loading());
    EXPECT_FALSE(page.navigation_requested());
    // A new document in the main frame ends the request too; one in a child
    // frame does not.
    pump.handle_for_testing(ev("Page.frameScheduledNavigation", "S1", Json{{"frameId", "T1"}, {"delay", 0}}));
    pump.handle_for_testing(ev("Page.frameNavigated", "S1", Json{{"frame", {{"id", "CHILD"}, {"url", "http://a/"}}}}));
    EXPECT_TRUE(page.navigation_requested());
    pump.handle_for_testing(ev("Page.frameNavigated", "S1", Json{{"frame", {{"id", "T1"}, {"url", "http://a/"}}}}));
    EXPECT_FALSE(page.navigation_requested());
}

TEST_F(Pump, AFlushAnswersItsWaiterWithoutMarkingAnAction) {
    pump.events = std::make_shared<PageEvents>();
    auto& log = *pump.events;
    // The length is needed because the name starts with a NUL byte: built from the literal alone,
    // the string would end there and be empty. Six is the NUL plus the five letters of flush.
    pump.handle_for_testing(CdpEvent{std::string("\0flush", 6), std::nullopt, Json()});
    EXPECT_EQ(log.flushes_completed.get(), 1u);
    EXPECT_EQ(log.marks_completed.get(), 0u);
    EXPECT_FALSE(log.last_action_time());
}

TEST_F(Pump, MarksFileChoosersAndRequestsGoToThePageEventLog) {
    pump.events = std::make_shared<PageEvents>();
    auto& log = *pump.events;
    // A mark takes the sequence reached so far and answers its waiters.
    log.push_dialog(DialogEvent{"alert", "hi", 1});
    pump.handle_for_testing(CdpEvent{std::string("\0mark", 5), std::nullopt, Json()});
    // One dialog was pushed, so the sequence stands at 1.
    EXPECT_EQ(log.mark(), 1u);
    EXPECT_EQ(log.marks_completed.get(), 1u);

    pump.handle_for_testing(ev("Page.fileChooserOpened", "S1", Json{{"backendNodeId", 42}, {"mode", "selectMultiple"}}));
    // Without a session, with a node id past the signed range or a fraction: ignored.
    pump.handle_for_testing(ev("Page.fileChooserOpened", std::nullopt, Json{{"backendNodeId", 43}}));
    // This is the largest unsigned 64-bit value, too big for a signed id; a plain conversion would
    // turn it into -1.
    pump.handle_for_testing(ev("Page.fileChooserOpened", "S1", Json{{"backendNodeId", 18446744073709551615ull}}));
    pump.handle_for_testing(ev("Page.fileChooserOpened", "S1", Json{{"backendNodeId", 4.5}}));
    auto entries = log.file_choosers.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.session, "S1");
    EXPECT_EQ(entries[0].record.backend_node_id, 42);
    EXPECT_TRUE(entries[0].record.multiple);
    // The page number comes from the state bound to S1, which the fixture numbered 1.
    EXPECT_EQ(entries[0].record.page, 1u);
    // The chooser was opened after the mark yet carries the same number, so an entry whose number
    // equals the mark is not an earlier one.
    EXPECT_EQ(entries[0].seq, 1u);

    pump.handle_for_testing(ev("Network.requestWillBeSent", "S1",
                   Json{{"requestId", "r1"}, {"timestamp", 1.0}, {"request", {{"url", "http://a/"}, {"method", "GET"}}}}));
    EXPECT_EQ(log.requests_in_flight(), 1u);
    pump.handle_for_testing(ev("Network.loadingFinished", "S1", Json{{"requestId", "r1"}, {"timestamp", 2.0}}));
    EXPECT_EQ(log.requests_in_flight(), 0u);
    // The finished request is recorded even though no response event came between its start and
    // its end.
    EXPECT_EQ(log.responses.entries().size(), 1u);
}

}  // namespace
}  // namespace mendrel::runner
