/*
 * Exercises the log of page events: dialogs, downloads and ended requests go into lists that share
 * one running number, and callers take records out by a lower bound on that number and a piece of
 * text. Network events first build up a table of requests in flight, keyed by session and request
 * id; a request moves to its list when it finishes, fails or is redirected. An input mark is
 * requested through the event stream and made by the coroutine that reads it, or by the requester
 * itself if the stream is closed.
 */
#include "runner/engines/capture/page_events.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/clock.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

DialogEvent dialog(std::string type, std::string message, uint64_t page, bool accepted) {
    return DialogEvent{std::move(type), std::move(message), page, accepted, false};
}

CdpEvent net(const char* method, Json params, std::optional<std::string> session = std::string("S")) {
    return CdpEvent{method, std::move(session), std::move(params)};
}

// Members of extra are copied over the defaults at the top level, which is how callers add
// redirectResponse or wallTime. The method filter tried further down relies on POST.
Json sent(const char* id, double ts, const char* url, Json extra = Json::object()) {
    Json p = {{"requestId", id}, {"timestamp", ts}, {"request", {{"url", url}, {"method", "POST"}}}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
}

TEST(PageEventLog, ListsKeepTheNewest500AndNumberAcrossLists) {
    PageEvents ev;
    // Numbers start at 0, so 501 dialogs use 0 to 500 and the next record gets 501. The list drops
    // "m0", yet its number is not given out again.
    for (int i = 0; i < 501; ++i) ev.push_dialog(dialog("alert", "m" + std::to_string(i), 1, true));
    auto entries = ev.dialogs.entries();
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_EQ(entries.front().record.message, "m1");  // the oldest went, though never taken
    ev.push_download(DownloadEvent{"g", "report.pdf", "http://x/", 1});
    EXPECT_EQ(ev.downloads.entries().front().seq, 501u);  // one counter for every list
}

TEST(PageEventLog, TakesEachRecordOnceFromSince) {
    PageEvents ev;
    ev.push_dialog(dialog("alert", "hello world", 1, true));
    ev.push_dialog(dialog("alert", "hello again", 2, true));
    EXPECT_FALSE(ev.take_matching(2, ""));  // since beyond every number
    auto a = ev.take_matching(0, "hello");
    // The same question now gives the next oldest match, since a taken record is not offered
    // again.
    auto b = ev.take_matching(0, "hello");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->message, "hello world");
    EXPECT_EQ(b->message, "hello again");
    EXPECT_FALSE(ev.take_matching(0, "hello"));
    ev.push_download(DownloadEvent{"g1", "a.csv", "u", 0});
    EXPECT_TRUE(ev.take_matching_for_download(0, ""));  // the empty text matches every name
    EXPECT_FALSE(ev.take_matching_for_download(0, ""));
}

TEST(PageEventLog, BeforeunloadSeenEvenWhenConsumedOnlyDismissedOnesOfThePage) {
    PageEvents ev;
    ev.push_dialog(dialog("beforeunload", "", 1, true));   // accepted: ignored
    ev.push_dialog(dialog("beforeunload", "", 2, false));  // another page
    EXPECT_FALSE(ev.saw_beforeunload(0, 1));
    ev.push_dialog(dialog("beforeunload", "", 1, false));
    // Takes all three dialogs, so what saw_beforeunload finds afterwards is a consumed record. The
    // bound is inclusive: the dismissed dialog of page 1 has number 2 and is seen from 2 but not
    // from 3.
    ASSERT_TRUE(ev.take_matching(0, ""));
    ASSERT_TRUE(ev.take_matching(0, ""));
    ASSERT_TRUE(ev.take_matching(0, ""));
    EXPECT_TRUE(ev.saw_beforeunload(2, 1));
    EXPECT_FALSE(ev.saw_beforeunload(3, 1));
}

TEST(PageEventLog, MarkWithoutClockOffsetLeavesNoActionTime) {
    PageEvents ev;
    ev.push_dialog(dialog("alert", "x", 1, true));
    // The mark counts as completed although no network event has tied the two clocks together yet;
    // just its time stays unset.
    ev.mark_input_action();
    EXPECT_EQ(ev.mark(), 1u);
    EXPECT_EQ(ev.marks_completed.get(), 1u);
    EXPECT_FALSE(ev.last_action_time());
    // The offset is timestamp minus wallTime, 100 - 40 = 60. From now on a mark can be given a
    // time on the clock of the network events.
    ev.track_network_event(net("Network.requestWillBeSent", sent("r", 100.0, "http://a/", {{"wallTime", 40.0}})), 1);
    EXPECT_DOUBLE_EQ(*ev.clock_offset(), 60.0);
    ev.mark_input_action();
    ASSERT_TRUE(ev.last_action_time());
    EXPECT_GT(*ev.last_action_time(), 60.0);
}

TEST(RequestTable, RedirectsFinishesAndFailures) {
    PageEvents ev;
    ev.track_network_event(net("Network.requestWillBeSent", sent("1", 1.0, "http://a/one")), 3);
    ev.track_network_event(
        net("Network.requestWillBeSent", sent("1", 1.5, "http://a/two", {{"redirectResponse", {{"status", 301}}}})), 3);
    ev.track_network_event(
        net("Network.requestWillBeSent", sent("1", 2.25, "http://a/three", {{"redirectResponse", {{"status", 302}}}})),
        3);
    ev.track_network_event(net("Network.responseReceived", {{"requestId", "1"}, {"response", {{"status", 200}}}}), 3);
    // This end at 2.0 lies before the third hop's start at 2.25; the duration is held at 0 and
    // does not wrap.
    ev.track_network_event(net("Network.loadingFinished", {{"requestId", "1"}, {"timestamp", 2.0}}), 3);
    // A redirect ends its hop and lists it, so the hops come out oldest first: 1.0 to 1.5 is 500
    // ms and 1.5 to 2.25 is 750. The filter "post" matches the method POST without regard to case.
    auto r1 = ev.take_matching_for_waits(0, "", std::nullopt, std::nullopt);
    auto r2 = ev.take_matching_for_waits(0, "", std::nullopt, std::nullopt);
    auto r3 = ev.take_matching_for_waits(0, "", std::string("post"), std::nullopt);
    ASSERT_TRUE(r1 && r2 && r3);
    EXPECT_EQ(r1->url, "http://a/one");
    EXPECT_EQ(r1->status, 301);
    EXPECT_EQ(r1->duration_ms, 500u);
    EXPECT_EQ(r2->status, 302);
    EXPECT_EQ(r2->duration_ms, 750u);
    EXPECT_EQ(r3->url, "http://a/three");
    EXPECT_EQ(r3->status, 200);
    EXPECT_EQ(r3->duration_ms, 0u);  // ended before it started
    EXPECT_EQ(r3->page, 3u);
    EXPECT_FALSE(r3->error);

    // Body failed after the response: its status, no error text.
    ev.track_network_event(net("Network.requestWillBeSent", sent("2", 1.0, "http://a/b")), 1);
    ev.track_network_event(net("Network.responseReceived", {{"requestId", "2"}, {"response", {{"status", 500}}}}), 1);
    // The response already gave status 500, and a status outranks the error text.
    ev.track_network_event(net("Network.loadingFailed", {{"requestId", "2"}, {"errorText", "net::ERR_ABORTED"}}), 1);
    auto r4 = ev.take_matching_for_waits(0, "/b", std::nullopt, std::nullopt);
    ASSERT_TRUE(r4);
    EXPECT_EQ(r4->status, 500);
    EXPECT_FALSE(r4->error);
    // No status: the error text, or "failed".
    ev.track_network_event(net("Network.requestWillBeSent", sent("3", 1.0, "http://a/c")), 1);
    ev.track_network_event(net("Network.loadingFailed", {{"requestId", "3"}}), 1);
    auto r5 = ev.take_matching_for_waits(0, "/c", std::nullopt, std::nullopt);
    ASSERT_TRUE(r5 && r5->error);
    EXPECT_EQ(*r5->error, "failed");
    // Same request id on another session is another request.
    ev.track_network_event(net("Network.requestWillBeSent", sent("4", 1.0, "http://a/d")), 1);
    // Session T has no request 4, so this end changes nothing and the one from S stays in flight.
    ev.track_network_event(net("Network.loadingFinished", {{"requestId", "4"}}, std::string("T")), 1);
    EXPECT_FALSE(ev.take_matching_for_waits(0, "/d", std::nullopt, std::nullopt));
    EXPECT_EQ(ev.requests_in_flight(), 1u);
}

TEST(RequestTable, BlockedBeforeOrAfterTheRequestEndsBlockedWithoutError) {
    // The block can be reported before or after the request is announced. In the first case it
    // leaves a stub that the announcement joins; in both the failure event ends the request as
    // blocked and its error text is discarded.
    for (bool pause_first : {true, false}) {
        PageEvents ev;
        auto block = [&] { ev.note_blocked_request(std::string("S"), std::string("9"), "http://evil/", "GET", 1); };
        if (pause_first) block();
        ev.track_network_event(net("Network.requestWillBeSent", sent("9", 1.0, "http://evil/")), 1);
        if (!pause_first) block();
        ev.track_network_event(
            net("Network.loadingFailed", {{"requestId", "9"}, {"errorText", "net::ERR_BLOCKED_BY_CLIENT"}}), 1);
        auto r = ev.take_matching_for_waits(0, "evil", std::nullopt, std::nullopt);
        ASSERT_TRUE(r) << pause_first;
        EXPECT_TRUE(r->blocked);
        EXPECT_FALSE(r->error);
    }
}

TEST(RequestTable, FullTableTracksNothingNewButBlockedStubs) {
    PageEvents ev;
    for (size_t i = 0; i < PageEvents::kMaxRequests; ++i)
        ev.track_network_event(net("Network.requestWillBeSent", sent(std::to_string(i).c_str(), 1.0, "u")), 1);
    ev.track_network_event(net("Network.requestWillBeSent", sent("extra", 1.0, "u")), 1);
    EXPECT_EQ(ev.requests_in_flight(), PageEvents::kMaxRequests);
    // The request past the limit left no entry, so its end has nothing to finish and no record
    // appears.
    ev.track_network_event(net("Network.loadingFinished", {{"requestId", "extra"}}), 1);
    EXPECT_FALSE(ev.take_matching_for_waits(0, "", std::nullopt, std::nullopt));
    // Blocked stubs are let in past the limit, so kMaxRequests bounds the announced requests and
    // not the size of the table.
    ev.note_blocked_request(std::string("S"), std::string("stub"), "u", "GET", 1);
    EXPECT_EQ(ev.requests_in_flight(), PageEvents::kMaxRequests + 1);
}

TEST(InputMark, PumpAnswersOrTheRequesterMarksItself) {
    boost::asio::io_context io;
    PageEvents ev;
    auto channel = event_channel();
    EventSender sender = channel.first;
    auto receiver = std::make_shared<EventReceiver>(std::move(channel.second));
    bool done = false;
    // A pump that takes the mark event.
    boost::asio::co_spawn(
        io,
        [&, receiver]() -> boost::asio::awaitable<void> {
            auto e = co_await receiver->receive();
            if (e && is_mark_event(*e)) ev.mark_input_action();
        },
        boost::asio::detached);
    boost::asio::co_spawn(
        io,
        [&, s = sender]() mutable -> boost::asio::awaitable<void> {
            co_await request_input_mark(ev, s);
            done = true;
        },
        boost::asio::detached);
    // run returns when nothing is left to do, which by itself does not show that the requester
    // resumed; done does.
    io.run();
    EXPECT_TRUE(done);
    // Exactly one mark: after the pump's answer the requester must not add its own.
    EXPECT_EQ(ev.marks_completed.get(), 1u);

    // The stream is closed: the requester marks at once.
    PageEvents ev2;
    // After running out of work the context counts as stopped, and without restart the next run
    // would return at once.
    io.restart();
    boost::asio::co_spawn(io, request_input_mark(ev2, EventSender()), boost::asio::detached);
    io.run();
    EXPECT_EQ(ev2.marks_completed.get(), 1u);
    EXPECT_EQ(ev2.marks_requested_for_testing(), 1u);
}

}  // namespace
}  // namespace mendrel::runner
