// The router driven directly by a stand-in browser: replies, errors, session,
// frame, context and download routes, and the release of targets no run owns.

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include "core/json.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/stand_in_browser.hpp"
#include "runner/support/unknown_method.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

Json msg(const char* text) { return json::parse(text); }

// Messages go in through browser.deliver and commands come out as text through browser.commands().
// The tests look for events with try_receive right after a deliver, so they rely on routing being
// complete when deliver returns. The fixture is built anew for each test, so command ids start at
// 1 every time and the replies can name them as literals.
class RouterTest : public ::testing::Test {
protected:
    test::Runtime rt{1};
    test::StandInBrowser browser;
    // Declared after the browser because its initializer calls it; members are destroyed in
    // reverse, so this reference goes before the browser and the runtime do.
    std::shared_ptr<CdpConnection> conn = browser.connection();

    // Starts a command and returns only after taking its text off the writer queue. Successive
    // calls therefore get their ids in call order, and a later look at the queue finds only what
    // came after, such as commands the router sent by itself. The future stays pending until the
    // test delivers an answer or ends the connection.
    std::future<CdpResult> send(CdpMethod method, std::optional<std::string> session = std::nullopt) {
        auto f = rt.spawn(conn->send(method, Json::object(), std::move(session)));
        // The command is queued once it shows in the writer queue.
        auto text = browser.commands().receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function
        // cannot do. If no text comes within five seconds, last_text keeps the previous command's.
        EXPECT_TRUE(text.has_value());
        if (text) last_text = *text;
        return f;
    }
    std::string last_text;
};

TEST_F(RouterTest, CommandTextsNumberAndOrderTheirMembers) {
    auto a = send(runner::Cdp::browser_get_version);
    EXPECT_EQ(last_text, R"({"id":1,"method":"Browser.getVersion","params":{}})");
    auto b = send(runner::Cdp::page_enable, "S1");
    EXPECT_EQ(last_text, R"({"id":2,"method":"Page.enable","params":{},"sessionId":"S1"})");
    // The params come out sorted by key, a before b although b was given first, and the é is
    // written as it is, not as an escape. Without a session the sessionId member is left out
    // altogether.
    EXPECT_EQ(CdpConnection::command_text(7, "X.y", Json{{"b", 1}, {"a", "é"}}, std::nullopt),
              R"({"id":7,"method":"X.y","params":{"a":"é","b":1}})");
    // Neither command was answered, so the end of the connection is what completes both futures;
    // without it the two get() calls would block.
    browser.end();
    EXPECT_TRUE(a.get().error().is_closed());
    EXPECT_TRUE(b.get().error().is_closed());
}

// The five sends take ids 1 to 5 in this order, and each reply below has a different shape for one
// of them.
TEST_F(RouterTest, RepliesCompleteTheirCommands) {
    auto ok = send(UnknownCdpMethod::named("A.ok"));
    auto err = send(UnknownCdpMethod::named("A.err"));
    auto bare = send(UnknownCdpMethod::named("A.bare"));
    auto both = send(UnknownCdpMethod::named("A.both"));
    auto none = send(UnknownCdpMethod::named("A.none"));
    browser.deliver(msg(R"({"id":1,"result":{"x":1}})"));
    browser.deliver(msg(R"({"id":2,"error":{"code":-32000,"message":"No node"}})"));
    // An error without a message still fails the command, with the word "error" standing in for
    // the text.
    browser.deliver(msg(R"({"id":3,"error":{"code":1}})"));
    // The error wins when a reply carries both members, even beside a present result.
    browser.deliver(msg(R"({"id":4,"error":{"message":"bad"},"result":{}})"));
    // A reply with neither member counts as success with a null value, not as a failure.
    browser.deliver(msg(R"({"id":5})"));
    browser.deliver(msg(R"({"id":99,"result":{}})"));  // nobody waits: dropped
    EXPECT_EQ(ok.get().value(), Json({{"x", 1}}));
    auto e = err.get();
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().display(), "A.err: No node");
    EXPECT_EQ(e.error().debug(), R"(Protocol { method: "A.err", message: "No node" })");
    EXPECT_EQ(bare.get().error().display(), "A.bare: error");
    EXPECT_EQ(both.get().error().display(), "A.both: bad");
    EXPECT_TRUE(none.get().value().is_null());
    EXPECT_EQ(CdpError::closed().display(), "browser connection closed");
    EXPECT_EQ(CdpError::closed().debug(), "Closed");
}

// An id has to match as a whole, non-negative number. Were 1.5 cut down to 1, the waiting command
// would complete with an empty object; getting 7 shows that both odd replies were passed over. It
// also shows that a result need not be an object.
TEST_F(RouterTest, NegativeOrFractionalIdsAreNotReplies) {
    auto f = send(UnknownCdpMethod::named("A.b"));
    browser.deliver(msg(R"({"id":-1,"result":{}})"));
    browser.deliver(msg(R"({"id":1.5,"result":{}})"));
    // Still waiting: the answer with the right id is the one it gets.
    browser.deliver(msg(R"({"id":1,"result":7})"));
    EXPECT_EQ(f.get().value(), Json(7));
}

// Follows one registered context as its routes grow: the context id routes the attach, the attach
// adds the session S1 and the frame T1, the session's frameAttached adds F2, and a download begun
// in T1 adds the guid G. Each later message carries just one of these keys, so each route is tried
// by itself.
TEST_F(RouterTest, AttachedTargetsOfRegisteredContextsAreRoutedBySession) {
    auto [tx, rx] = event_channel();
    conn->register_context("C1", tx);
    browser.deliver(msg(R"({"method":"Target.attachedToTarget","params":{"sessionId":"S1",
        "targetInfo":{"targetId":"T1","type":"page","browserContextId":"C1"},"waitingForDebugger":true}})"));
    auto ev = rx.try_receive();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->method, "Target.attachedToTarget");
    // The event's session is taken from the top level of the message. This one has none there; S1
    // stands only in the params.
    EXPECT_FALSE(ev->session);

    // Events of the session, and a frame it announces.
    browser.deliver(msg(R"({"method":"Page.frameAttached","sessionId":"S1","params":{"frameId":"F2"}})"));
    ev = rx.try_receive();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->session, std::optional<std::string>("S1"));
    EXPECT_EQ(ev->params["frameId"], "F2");
    // The page target id and the new frame route browser-level events.
    browser.deliver(msg(R"({"method":"Browser.downloadWillBegin","params":{"frameId":"T1","guid":"G"}})"));
    ASSERT_TRUE(rx.try_receive());
    browser.deliver(msg(R"({"method":"Some.event","params":{"frameId":"F2"}})"));
    ASSERT_TRUE(rx.try_receive());
    // Download progress follows the download's route until it ends.
    browser.deliver(msg(R"({"method":"Browser.downloadProgress","params":{"guid":"G","state":"inProgress"}})"));
    ASSERT_TRUE(rx.try_receive());
    // The completed event is itself delivered, and only then is the route dropped, so the
    // identical message that follows reaches nobody.
    browser.deliver(msg(R"({"method":"Browser.downloadProgress","params":{"guid":"G","state":"completed"}})"));
    ASSERT_TRUE(rx.try_receive());
    browser.deliver(msg(R"({"method":"Browser.downloadProgress","params":{"guid":"G","state":"completed"}})"));
    EXPECT_FALSE(rx.try_receive());
    // Unrouted sessions, frames and contexts are dropped.
    browser.deliver(msg(R"({"method":"Page.loadEventFired","sessionId":"S9","params":{}})"));
    // Both keys are unknown here, so falling back from the frame to the context finds no channel
    // either.
    browser.deliver(msg(R"({"method":"Some.event","params":{"frameId":"nope","browserContextId":"C9"}})"));
    browser.deliver(msg(R"({"nothing":1})"));
    EXPECT_FALSE(rx.try_receive());
    // The session and both frames still route; the ended download does not.
    browser.deliver(msg(R"({"method":"Page.loadEventFired","sessionId":"S1","params":{}})"));
    EXPECT_TRUE(rx.try_receive());
    for (const char* frame : {"T1", "F2"}) {
        browser.deliver(Json{{"method", "Some.event"}, {"params", {{"frameId", frame}}}});
        EXPECT_TRUE(rx.try_receive()) << frame;
    }
    browser.deliver(msg(R"({"method":"Browser.downloadProgress","params":{"guid":"G","state":"inProgress"}})"));
    EXPECT_FALSE(rx.try_receive());
}

// No context is registered, so the router deals with the target itself and sends two commands
// nobody asked for. They take ids from the same counter as ordinary commands.
TEST_F(RouterTest, TargetsOfOtherContextsAreResumedAndDetached) {
    browser.deliver(msg(R"({"method":"Target.attachedToTarget","params":{"sessionId":"S7",
        "targetInfo":{"targetId":"T7","type":"page","browserContextId":"other"}}})"));
    auto first = browser.commands().try_receive();
    auto second = browser.commands().try_receive();
    ASSERT_TRUE(first && second);
    // The resume comes first because it is addressed to the session, which the detach then ends.
    // It is sent although the attach said nothing of waitingForDebugger.
    EXPECT_EQ(*first, R"({"id":1,"method":"Runtime.runIfWaitingForDebugger","params":{},"sessionId":"S7"})");
    // The detach goes to the browser itself: the session is named in the params and there is no
    // sessionId at the top level.
    EXPECT_EQ(*second, R"({"id":2,"method":"Target.detachFromTarget","params":{"sessionId":"S7"}})");
    // Without a session id both name the empty session.
    browser.deliver(msg(R"({"method":"Target.attachedToTarget","params":{}})"));
    EXPECT_EQ(*browser.commands().try_receive(),
              R"({"id":3,"method":"Runtime.runIfWaitingForDebugger","params":{},"sessionId":""})");
    EXPECT_EQ(*browser.commands().try_receive(),
              R"({"id":4,"method":"Target.detachFromTarget","params":{"sessionId":""}})");
}

// The attach event is left in the channel while the commands are sent, so the loop further down
// finds the attach and the detach in that order.
TEST_F(RouterTest, DetachFailsTheSessionsCommandsOnly) {
    auto [tx, rx] = event_channel();
    conn->register_context("C1", tx);
    browser.deliver(msg(R"({"method":"Target.attachedToTarget","params":{"sessionId":"S1",
        "targetInfo":{"targetId":"T1","type":"page","browserContextId":"C1"}}})"));
    auto on_s1 = send(runner::Cdp::runtime_evaluate, "S1");
    // S2 was never attached: a command can be sent in a session that has no route, and takes id 2
    // here.
    auto on_s2 = send(runner::Cdp::runtime_evaluate, "S2");
    browser.deliver(msg(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S1"}})"));
    // This is a protocol error naming the method, not the Closed error that the end of the whole
    // connection gives.
    EXPECT_EQ(on_s1.get().error().display(), "Runtime.evaluate: Target closed");
    // The other session's command still waits for its answer; the detached
    // session routes no more.
    for (const char* told : {"Target.attachedToTarget", "Target.detachedFromTarget"}) {
        auto ev = rx.try_receive();
        EXPECT_TRUE(ev && ev->method == told) << told;
    }
    browser.deliver(msg(R"({"method":"Page.loadEventFired","sessionId":"S1","params":{}})"));
    EXPECT_FALSE(rx.try_receive());
    browser.deliver(msg(R"({"id":2,"result":{}})"));
    EXPECT_TRUE(on_s2.get().ok());
    // A detached child session inside a routed session.
    browser.deliver(msg(R"({"method":"Target.attachedToTarget","params":{"sessionId":"P",
        "targetInfo":{"targetId":"TP","type":"page","browserContextId":"C1"}}})"));
    // The worker's targetInfo has no browserContextId. Its session gets a route because the attach
    // is told inside P, whose channel it takes over.
    browser.deliver(msg(R"({"method":"Target.attachedToTarget","sessionId":"P","params":{"sessionId":"W",
        "targetInfo":{"targetId":"TW","type":"worker"}}})"));
    EXPECT_TRUE(rx.try_receive());
    EXPECT_TRUE(rx.try_receive());
    // Both sessions route.
    auto routes = [&](const char* session) {
        browser.deliver(Json{{"method", "Runtime.consoleAPICalled"}, {"sessionId", session}, {"params", Json::object()}});
        return rx.try_receive().has_value();
    };
    EXPECT_TRUE(routes("P"));
    EXPECT_TRUE(routes("W"));
    auto on_w = send(runner::Cdp::runtime_enable, "W");
    browser.deliver(msg(R"({"method":"Target.detachedFromTarget","sessionId":"P","params":{"sessionId":"W"}})"));
    EXPECT_EQ(on_w.get().error().display(), "Runtime.enable: Target closed");
    EXPECT_TRUE(rx.try_receive());  // the detach, told in the parent session
    EXPECT_TRUE(routes("P"));
    EXPECT_FALSE(routes("W"));
}

// F and CA belong to different channels, so a message naming both shows which key decides: only
// the frame's channel gets it.
TEST_F(RouterTest, FrameRouteWinsOverContextRoute) {
    auto [a_tx, a_rx] = event_channel();
    auto [b_tx, b_rx] = event_channel();
    conn->register_context("CA", a_tx);
    conn->register_frame("F", b_tx);
    browser.deliver(msg(R"({"method":"X.y","params":{"frameId":"F","browserContextId":"CA"}})"));
    EXPECT_FALSE(a_rx.try_receive());
    EXPECT_TRUE(b_rx.try_receive());
    // A non-text browserContextId gives no context route, not even through
    // targetInfo.
    browser.deliver(msg(R"({"method":"X.y","params":{"browserContextId":1,"targetInfo":{"browserContextId":"CA"}}})"));
    EXPECT_FALSE(a_rx.try_receive());
    browser.deliver(msg(R"({"method":"Target.targetInfoChanged","params":{"targetInfo":{"browserContextId":"CA"}}})"));
    EXPECT_TRUE(a_rx.try_receive());
}

TEST_F(RouterTest, ForgetContextRemovesOnlyItsRoutes) {
    auto [a_tx, a_rx] = event_channel();
    auto [b_tx, b_rx] = event_channel();
    conn->forget_context("never");  // nothing registered: no change
    conn->register_context("CA", a_tx);
    conn->register_context("CB", b_tx);
    // Each target id is T followed by the session, so context CA owns session SA and page frame
    // TSA, and CB owns SB and TSB.
    for (auto [s, c] : {std::pair{"SA", "CA"}, std::pair{"SB", "CB"}}) {
        browser.deliver(json::parse(std::string(R"({"method":"Target.attachedToTarget","params":{"sessionId":")") + s +
                                    R"(","targetInfo":{"targetId":"T)" + s + R"(","type":"page","browserContextId":")" +
                                    c + R"("}}})"));
    }
    // Receiving the two attach events empties both channels; otherwise the checks below would
    // count them as routed messages.
    EXPECT_TRUE(a_rx.try_receive());
    EXPECT_TRUE(b_rx.try_receive());
    // Each context's session, page frame and context id route to its own
    // channel; after CA is forgotten only CB's still do.
    auto routed = [&](const Json& message, const EventReceiver& rx) {
        browser.deliver(message);
        return rx.try_receive().has_value();
    };
    // Each of these builders sets a single routing key, so a route that outlived its context could
    // not hide behind another.
    auto by_session = [](const char* s) { return Json{{"method", "X.y"}, {"sessionId", s}, {"params", Json::object()}}; };
    auto by_frame = [](const char* f) { return Json{{"method", "X.y"}, {"params", {{"frameId", f}}}}; };
    auto by_context = [](const char* c) { return Json{{"method", "X.y"}, {"params", {{"browserContextId", c}}}}; };
    // The first pass proves that all six routes work and forgets CA at its end; the second repeats
    // the same messages, so a miss there comes from the forgetting and not from a route that never
    // existed.
    for (bool forgotten : {false, true}) {
        SCOPED_TRACE(forgotten ? "CA forgotten" : "both registered");
        EXPECT_EQ(routed(by_session("SA"), a_rx), !forgotten);
        EXPECT_EQ(routed(by_frame("TSA"), a_rx), !forgotten);
        EXPECT_EQ(routed(by_context("CA"), a_rx), !forgotten);
        EXPECT_TRUE(routed(by_session("SB"), b_rx));
        EXPECT_TRUE(routed(by_frame("TSB"), b_rx));
        EXPECT_TRUE(routed(by_context("CB"), b_rx));
        if (!forgotten) conn->forget_context("CA");
    }
    // Registering again replaces the channel.
    auto [c_tx, c_rx] = event_channel();
    conn->register_context("CB", c_tx);
    browser.deliver(msg(R"({"method":"X.y","params":{"browserContextId":"CB"}})"));
    EXPECT_TRUE(c_rx.try_receive());
}

TEST_F(RouterTest, ChannelEndsWhenTheConnectionCloses) {
    auto [tx, rx] = event_channel();
    conn->register_context("C", tx);
    // The test lets go of its own sender, leaving the one the connection registered, so the
    // channel's end depends on the connection alone.
    tx = EventSender();
    browser.deliver(msg(R"({"method":"X.y","params":{"browserContextId":"C"}})"));
    browser.end();
    EXPECT_TRUE(rx.try_receive());  // queued events survive
    auto end = rx.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    EXPECT_FALSE(end);
    EXPECT_TRUE(conn->is_closed());
    auto late = rt.spawn(conn->send(UnknownCdpMethod::named("A.b"), Json::object()));
    EXPECT_TRUE(late.get().error().is_closed());
    EXPECT_FALSE(browser.commands().try_receive());  // nothing written, no id taken
}

// A wait given up (its task cancelled) ends with Closed at once, keeps its
// runtime busy no longer, and the answer that comes later is dropped.
TEST_F(RouterTest, AGivenUpWaitEndsClosedAndLetsItsRuntimeFinish) {
    // No thread runs this io_context; the test steps it by hand and so decides exactly how far the
    // command has come at each point.
    boost::asio::io_context ctx;
    boost::asio::cancellation_signal stop;
    auto f = boost::asio::co_spawn(ctx, conn->send(UnknownCdpMethod::named("A.b"), Json::object()),
                                   boost::asio::bind_cancellation_slot(stop.slot(), boost::asio::use_future));
    ctx.poll();  // written, and waiting
    ASSERT_TRUE(browser.commands().try_receive());
    // A zero wait only asks for the state: timeout means the command is still pending, so the
    // cancellation below meets a real wait.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Emitted while nothing runs the io_context, since a cancellation signal must not be emitted
    // at the same time as its slot's operation is running.
    stop.emit(boost::asio::cancellation_type::terminal);
    // Returns as soon as no work is left; the thirty seconds are only a limit. Work still held for
    // the abandoned wait would use them up and leave stopped() false.
    ctx.run_for(std::chrono::seconds(30));
    EXPECT_TRUE(ctx.stopped());  // out of work, not out of time
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(f.get().error().is_closed());
    // The late answer is dropped: nothing of it comes to the runtime.
    browser.deliver(msg(R"({"id":1,"result":{}})"));
    // An io_context that ran out of work runs nothing until it is restarted, so without this the
    // poll would return 0 whatever had been posted. After it, 0 means that the late answer queued
    // no handler.
    ctx.restart();
    EXPECT_EQ(ctx.poll(), 0u);
}

// Answers reach commands waiting on a plain runtime or on a strand, from
// another thread, whichever comes first of the answer and the wait.
TEST_F(RouterTest, AnswersFromAnotherThreadResumeTheirCommands) {
    // The strand runs on the same io_context as the plain case, so the two passes differ only in
    // the executor the commands resume on.
    auto strand = boost::asio::make_strand(rt.ctx());
    for (bool on_strand : {false, true}) {
        SCOPED_TRACE(on_strand ? "strand" : "runtime");
        std::vector<std::future<CdpResult>> sent;
        std::vector<std::string> names(50);
        // Spawned directly and not through the fixture's send, which would wait for each text in
        // turn; here all fifty are under way together.
        for (int i = 0; i < 50; ++i) {
            names[i] = "A.n" + std::to_string(i);
            auto method = UnknownCdpMethod::named(names[i]);
            sent.push_back(on_strand ? boost::asio::co_spawn(strand, conn->send(method, Json::object()),
                                                             boost::asio::use_future)
                                     : rt.spawn(conn->send(method, Json::object())));
        }
        // Ids follow the order in which the commands were written, which need not be the order of
        // spawning, so the number is read back from the method name: "A.n17" without its first
        // three characters gives 17. The second pass uses the same connection, so its ids run from
        // 51 to 100.
        std::map<uint64_t, int> ids;  // id -> command number
        for (int i = 0; i < 50; ++i) {
            auto text = browser.commands().receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
            ASSERT_TRUE(text);
            auto command = json::parse(*text);
            ids[command["id"].get<uint64_t>()] = std::stoi(command["method"].get<std::string>().substr(3));
        }
        // A text in the queue shows that its command was written, not that its coroutine is
        // already waiting. Answering from a second thread while the runtime goes on lets an answer
        // arrive on either side of that moment.
        std::thread reader([&] {
            for (auto& [id, n] : ids)
                browser.deliver(Json{{"id", id}, {"result", {{"n", n}}}});
        });
        // Every answer carries its command's own number, so one handed to the wrong command shows
        // as a mismatch.
        for (int i = 0; i < 50; ++i) EXPECT_EQ(sent[i].get().value(), Json({{"n", i}}));
        // The thread reads ids by reference, so it must be joined before this pass ends and the
        // map is destroyed.
        reader.join();
    }
}

}  // namespace
}  // namespace mendrel::runner
