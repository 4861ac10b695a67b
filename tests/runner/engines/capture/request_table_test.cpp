// One browser context's request table read by both of its readers, fed as
// the event pump feeds them (the waits, then the capture): what each side
// keeps of a request outlives the other side's end, and both bounds hold.

#include "runner/engines/capture/request_table.hpp"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "runner/engines/capture/capture_store.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/engines/cdp/connection.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

struct Context {
    std::shared_ptr<RequestTable> table = std::make_shared<RequestTable>();
    PageEvents waits{table};
    // A start still ahead stamps every record with offset 0.
    RunCapture capture{Clock::now() + std::chrono::hours(1), table};

    void feed(const char* method, Json params) {
        const CdpEvent e{method, std::string("S"), std::move(params)};
        waits.track_network_event(e, 1);
        capture.record_event(e);
    }
    void send(const std::string& id, double ts, const std::string& url, Json extra = Json::object()) {
        Json p = {{"requestId", id}, {"timestamp", ts}, {"request", {{"url", url}, {"method", "GET"}}}};
        for (auto& [k, v] : extra.items()) p[k] = v;
        feed("Network.requestWillBeSent", std::move(p));
    }
    void finish(const std::string& id, double ts) {
        feed("Network.loadingFinished", {{"requestId", id}, {"timestamp", ts}, {"encodedDataLength", 10}});
    }
    // The guard's refusal, as the interception marks it on both sides.
    void refuse(const std::string& id, const std::string& url) {
        waits.note_blocked_request(std::string("S"), id, url, "GET", 1);
        capture.mark_blocked(std::string("S"), id, url, "GET", "Other");
    }
    std::optional<NetworkResponse> response(const std::string& url_text) {
        return waits.take_matching_for_waits(0, url_text, std::nullopt, std::nullopt);
    }
};

TEST(RequestTable, ARequestFinishedForTheWaitsKeepsItsRecordForLateEvents) {
    Context c;
    c.send("r", 1.0, "https://a.test/slow");
    c.feed("Network.loadingFailed", {{"requestId", "r"}, {"timestamp", 1.5}, {"errorText", "net::ERR_FAILED"}});
    auto failed = c.response("/slow");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, "net::ERR_FAILED");
    EXPECT_EQ(c.waits.requests_in_flight(), 0u);
    EXPECT_EQ(c.table->size(), 1u) << "marked finished, kept for its record";
    // The guard's refusal noted after the browser failed the request marks
    // the same record, and leaves nothing in flight behind for good.
    c.capture.mark_blocked(std::string("S"), std::string("r"), "https://a.test/slow", "GET", "Other");
    ASSERT_EQ(c.capture.network.size(), 1u);
    EXPECT_TRUE(c.capture.network[0].blocked);
    EXPECT_FALSE(c.capture.network[0].failed);
    EXPECT_EQ(c.capture.network[0].duration_ms, 500u);

    // Refused before the browser announced it: one record, blocked on both
    // sides, and nothing in flight once the browser fails it.
    c.refuse("b", "https://evil.test/");
    c.send("b", 2.0, "https://evil.test/");
    EXPECT_EQ(c.waits.requests_in_flight(), 1u);
    c.feed("Network.loadingFailed", {{"requestId", "b"}, {"timestamp", 2.25}, {"blockedReason", "inspector"},
                                     {"errorText", "net::ERR_BLOCKED_BY_CLIENT"}});
    auto blocked = c.response("evil");
    ASSERT_TRUE(blocked);
    EXPECT_TRUE(blocked->blocked);
    EXPECT_FALSE(blocked->error);
    ASSERT_EQ(c.capture.network.size(), 2u);
    EXPECT_TRUE(c.capture.network[1].blocked);
    EXPECT_EQ(c.capture.network[1].duration_ms, 250u);
    EXPECT_EQ(c.waits.requests_in_flight(), 0u);
    EXPECT_EQ(c.table->size(), 2u);
    EXPECT_EQ(c.table->records(), 2u);
}

TEST(RequestTable, ARedirectChainIsOneEntryEachHopARecordAndAResponse) {
    Context c;
    c.send("n", 1.0, "https://a.test/a");
    c.send("n", 1.25, "https://a.test/b", {{"redirectResponse", {{"status", 302}}}});
    c.send("n", 1.5, "https://a.test/c", {{"redirectResponse", {{"status", 301}}}});
    EXPECT_EQ(c.table->size(), 1u);
    EXPECT_EQ(c.waits.requests_in_flight(), 1u);
    c.feed("Network.responseReceived", {{"requestId", "n"}, {"response", {{"status", 200}}}});
    c.finish("n", 2.0);

    struct Hop {
        const char* url;
        uint16_t status;
        uint64_t duration_ms;
    };
    const Hop hops[] = {{"https://a.test/a", 302, 250}, {"https://a.test/b", 301, 250}, {"https://a.test/c", 200, 500}};
    ASSERT_EQ(c.capture.network.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        auto r = c.response("");
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->url, hops[i].url);
        EXPECT_EQ(r->status, hops[i].status) << i;
        EXPECT_EQ(r->duration_ms, hops[i].duration_ms) << i;
        EXPECT_EQ(c.capture.network[i].url, hops[i].url);
        EXPECT_EQ(c.capture.network[i].status, hops[i].status) << i;
        EXPECT_EQ(c.capture.network[i].duration_ms, hops[i].duration_ms) << i;
    }
    EXPECT_FALSE(c.response(""));
    EXPECT_EQ(c.capture.network[2].encoded_bytes, 10u);
    EXPECT_EQ(c.waits.requests_in_flight(), 0u);
    // The last hop's record stays named by the request.
    EXPECT_EQ(c.capture.find_key(RequestKey{"S", "n"}), &c.capture.network[2]);
    EXPECT_EQ(c.table->size(), 1u);
}

TEST(RequestTable, AFloodOfRedirectsKeepsOneEntryAndTheRecordsBounded) {
    Context c;
    c.send("n", 0.0, "https://a.test/0");
    for (int i = 1; i <= 3000; ++i)
        c.send("n", i, "https://a.test/" + std::to_string(i), {{"redirectResponse", {{"status", 307}}}});
    EXPECT_EQ(c.table->size(), 1u);
    EXPECT_EQ(c.waits.requests_in_flight(), 1u);
    EXPECT_LE(c.capture.network.size(), kCaptureMaxEntries);
    EXPECT_LE(c.capture.network_bytes, kCaptureMaxBytes);
    EXPECT_EQ(c.capture.network.size() + c.capture.network_dropped, 3001u);
    EXPECT_EQ(c.table->records(), 0u) << "a refused hop names no record";
    // The waits still follow the last hop to its end.
    c.finish("n", 3000.5);
    EXPECT_EQ(c.waits.requests_in_flight(), 0u);
    EXPECT_EQ(c.table->size(), 0u);
}

TEST(RequestTable, TheInFlightBoundCountsRequestsInFlightNotRecordsKept) {
    Context c;
    const size_t kept = 500;
    for (size_t i = 0; i < kept; ++i) {
        c.send("done" + std::to_string(i), 1.0, "https://a.test/done");
        c.finish("done" + std::to_string(i), 1.5);
    }
    ASSERT_EQ(c.capture.network.size(), kept);
    EXPECT_EQ(c.table->size(), kept);
    EXPECT_EQ(c.waits.requests_in_flight(), 0u);

    // A page that opens requests without end: the capture has no room left,
    // the waits track up to their bound and no further.
    const uint64_t bytes = c.capture.network_bytes;
    c.capture.network_bytes = kCaptureMaxBytes;
    for (size_t i = 0; i < RequestTable::kMaxInFlight + 10; ++i) c.send(std::to_string(i), 2.0, "https://a.test/open");
    EXPECT_EQ(c.waits.requests_in_flight(), RequestTable::kMaxInFlight);
    EXPECT_EQ(c.capture.network.size(), kept);
    EXPECT_EQ(c.table->size(), kept + RequestTable::kMaxInFlight);

    // Past the waits' bound a request still gets its record when the
    // capture has room, and that record still takes the request's end.
    c.capture.network_bytes = bytes;
    c.send("late", 3.0, "https://a.test/late");
    EXPECT_EQ(c.waits.requests_in_flight(), RequestTable::kMaxInFlight);
    ASSERT_EQ(c.capture.network.size(), kept + 1);
    c.finish("late", 3.125);
    EXPECT_EQ(c.capture.network.back().duration_ms, 125u);
    EXPECT_FALSE(c.response("/late")) << "not followed by the waits";

    // Once the open requests end, only the records' entries stay.
    for (size_t i = 0; i < RequestTable::kMaxInFlight + 10; ++i) c.finish(std::to_string(i), 2.5);
    EXPECT_EQ(c.waits.requests_in_flight(), 0u);
    EXPECT_EQ(c.table->size(), kept + 1);
    EXPECT_EQ(c.table->records(), kept + 1);
}

}  // namespace
}  // namespace mendrel::runner
