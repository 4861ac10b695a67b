// The run capture store: bounds at and just past each limit, costs, request
// keys, blocked requests, durations and the masking of secrets.

#include <chrono>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "runner/engines/capture/capture_store.hpp"
#include "runner/engines/capture/evidence_docs.hpp"
#include "runner/engines/cdp/connection.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// A start still ahead stamps every record with offset 0.
RunCapture fixed_capture() { return RunCapture(Clock::now() + std::chrono::hours(1)); }

// Repeats the store's charge for a plain record: its length as written JSON plus 1. Being built on
// the same writers, it follows a change of their format.
uint64_t cost(const ConsoleEntry& e) { return json::write(console_entry_json(e)).size() + 1; }
uint64_t cost(const NetworkEntry& e) { return json::write(network_entry_json(e)).size() + 1; }

TEST(CaptureStore, OffsetsAreWholeMillisecondsSinceTheStart) {
    RunCapture c(Clock::now() - std::chrono::milliseconds(90061));
    c.add_console(std::nullopt, "log", "x", std::nullopt);
    // The upper limit leaves a minute for a slow run between taking the start and adding the
    // record.
    EXPECT_GE(c.console[0].offset_ms, 90061u);
    EXPECT_LT(c.console[0].offset_ms, 90061u + 60000u);
    // With a start ahead the difference is negative; it must come out as 0 and not wrap to a huge
    // unsigned number.
    auto ahead = fixed_capture();
    ahead.add_console(std::nullopt, "log", "x", std::nullopt);
    EXPECT_EQ(ahead.console[0].offset_ms, 0u);
}

TEST(CaptureStore, TheRecordCountBoundAdmits2000) {
    auto c = fixed_capture();
    // An "x" record writes to 49 bytes and costs 50, so 2000 of them take about 100,000 bytes and
    // the count bound is met well before the byte bound.
    for (int i = 0; i < 1999; ++i) c.add_console(std::nullopt, "log", "x", std::nullopt);
    c.add_console(std::nullopt, "log", "2000th", std::nullopt);
    ASSERT_EQ(c.console.size(), 2000u);
    EXPECT_EQ(c.console.back().text, "2000th");
    EXPECT_EQ(c.console_dropped, 0u);
    c.add_console(std::nullopt, "log", "2001st", std::nullopt);
    EXPECT_EQ(c.console.size(), 2000u);
    EXPECT_EQ(c.console_dropped, 1u);

    // Network records are larger: their byte bound comes first.
    while (c.network_dropped == 0) c.add_api_request(std::nullopt, "GET", "u", 200, 1, 1, std::nullopt);
    // One of these records costs 153 bytes: 1713 of them come to 262,089, and the next no longer
    // fits.
    EXPECT_LT(c.network.size(), 2000u);
    EXPECT_LE(c.network_bytes, 262144u);
    EXPECT_GT(c.network_bytes + cost(c.network.back()), 262144u);
    // The count bound still holds for records held by a test.
    auto full = fixed_capture();
    // resize adds records without charging network_bytes, so here a refusal can come from the
    // count alone. The last free place has index 1999, and the call after it returns no index.
    full.network.resize(1999);
    EXPECT_EQ(full.add_request("u", "GET", "Other", std::nullopt, std::nullopt), 1999u);
    EXPECT_EQ(full.add_request("u", "GET", "Other", std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(full.network_dropped, 1u);
}

// Fills the console to `262144 - room` bytes with small records.
void fill_to(RunCapture& c, uint64_t room) {
    ConsoleEntry probe;
    probe.level = "log";
    const uint64_t base = cost(probe);  // an empty text
    // A full chunk costs base + 1000, where base is 49. Its text stays under the limit of 1024
    // bytes, so nothing is cut and the sum can be worked out ahead.
    while (kCaptureMaxBytes - c.console_bytes - room >= base + 1000)
        c.add_console(std::nullopt, "log", std::string(1000, 'a'), std::nullopt);
    const uint64_t rest = kCaptureMaxBytes - c.console_bytes - room;
    // The last text has rest - base bytes; with rest below base that unsigned subtraction would
    // wrap, so the helper stops first. For a room of 53 there are 249 chunks, then 890 - 49 = 841
    // letters.
    ASSERT_GE(rest, base);
    c.add_console(std::nullopt, "log", std::string(rest - base, 'b'), std::nullopt);
    ASSERT_EQ(c.console_bytes, kCaptureMaxBytes - room);
    ASSERT_EQ(c.console_dropped, 0u);
}

TEST(CaptureStore, TheByteBoundAdmitsExactly262144) {
    ConsoleEntry probe;
    probe.level = "log";
    probe.text = "tail";
    const uint64_t tail_cost = cost(probe);

    auto at = fixed_capture();
    fill_to(at, tail_cost);
    at.add_console(std::nullopt, "log", "tail", std::nullopt);  // brings the sum to 262144
    EXPECT_EQ(at.console_bytes, 262144u);
    EXPECT_EQ(at.console_dropped, 0u);
    EXPECT_EQ(at.console.back().text, "tail");

    auto past = fixed_capture();
    // One byte less room than the tail needs: 52 for a record that costs 53.
    fill_to(past, tail_cost - 1);
    const size_t held = past.console.size();
    past.add_console(std::nullopt, "log", "tail", std::nullopt);  // would be 262145
    EXPECT_EQ(past.console.size(), held);
    // About 250 records are held, which rules out the count bound as the cause of the refusal.
    EXPECT_LT(held, 2000u);
    EXPECT_EQ(past.console_dropped, 1u);
    EXPECT_EQ(past.console_bytes, 262144u - tail_cost + 1);
    // A smaller record still fits.
    past.add_console(std::nullopt, "log", "t", std::nullopt);
    // A refusal neither charges bytes nor closes the store: "t" costs 50 and goes into the 52
    // bytes left.
    EXPECT_EQ(past.console.back().text, "t");
}

TEST(CaptureStore, AnnouncedRequestsCostNinetySixBytesMore) {
    auto c = fixed_capture();
    auto index = c.add_request("https://a.test/", "GET", "Document", 12.5, 2);
    ASSERT_EQ(index, 0u);
    // An announced request is charged its written size, 1 and a fixed 96. The API record below
    // arrives with its outcome and is charged without the 96.
    EXPECT_EQ(c.network_bytes, cost(c.network[0]) + 96);
    EXPECT_EQ(json::write(network_entry_json(c.network[0])),
              R"({"blocked":false,"duration_ms":null,"encoded_bytes":null,"failed":null,"method":"GET",)"
              R"("offset_ms":0,"page":2,"resource_type":"Document","status":null,"step":0,"url":"https://a.test/"})");
    const uint64_t before = c.network_bytes;
    c.add_api_request(std::nullopt, "POST", "https://a.test/", 201, 7, 30, std::nullopt);
    EXPECT_EQ(c.network_bytes - before, cost(c.network[1]));
    EXPECT_EQ(c.network[1].resource_type, "Request");
    EXPECT_FALSE(c.network[1].started);
    c.add_api_request(0, "GET", "https://a.test/", std::nullopt, std::nullopt, std::nullopt, "refused");
    EXPECT_FALSE(c.network[2].page);  // page 0 is no page
}

TEST(CaptureStore, UrlsAreCutOnCharacterBoundaries) {
    auto c = fixed_capture();
    // The prefix is 15 bytes long, so exact has 1024 bytes and is kept whole.
    const std::string exact = "https://a.test/" + std::string(1024 - 15, 'p');
    c.add_request(exact, "GET", "Other", std::nullopt, std::nullopt);
    c.add_request(exact + "q", "GET", "Other", std::nullopt, std::nullopt);
    const std::string straddle = std::string(1020, 'a') + "é" + std::string(10, 'b');  // é at bytes 1020-1021
    c.add_request(straddle, "GET", "Other", std::nullopt, std::nullopt);
    EXPECT_EQ(c.network[0].url, exact);
    // The ellipsis takes three bytes in UTF-8, so a URL one byte too long keeps 1021 of its own to
    // end at 1024.
    EXPECT_EQ(c.network[1].url, exact.substr(0, 1021) + "…");
    EXPECT_EQ(c.network[1].url.size(), 1024u);
    // A cut at 1021 would leave half of the é, so it moves back to 1020 and the result is 1023
    // bytes long.
    EXPECT_EQ(c.network[2].url, std::string(1020, 'a') + "…");
}

CdpEvent event(std::string method, std::optional<std::string> session, Json params) {
    return CdpEvent{std::move(method), std::move(session), std::move(params)};
}

TEST(CaptureStore, FindsRequestsByTheirSessionAndId) {
    auto c = fixed_capture();
    c.requests[RequestKey{"S1", "r1"}] = *c.add_request("https://a.test/", "GET", "Other", std::nullopt, std::nullopt);
    // The list holds one record, so a lookup through this key must give null instead of reading
    // out of range.
    c.requests[RequestKey{std::nullopt, "r1"}] = 7;  // an index past the list
    EXPECT_EQ(c.find_request(event("Network.x", "S1", {{"requestId", "r1"}})), &c.network[0]);
    EXPECT_EQ(c.find_request(event("Network.x", "S2", {{"requestId", "r1"}})), nullptr);
    EXPECT_EQ(c.find_request(event("Network.x", std::nullopt, {{"requestId", "r1"}})), nullptr);
    // An id that is not a string finds nothing, and neither do null params; both must return
    // rather than throw.
    EXPECT_EQ(c.find_request(event("Network.x", "S1", {{"requestId", 1}})), nullptr);
    EXPECT_EQ(c.find_request(event("Network.x", "S1", nullptr)), nullptr);
}

TEST(CaptureStore, MarkBlocked) {
    auto c = fixed_capture();
    c.add_page_session("S2", 2);
    auto i = *c.add_request("https://a.test/x", "POST", "XHR", 1.0, std::nullopt);
    c.requests[RequestKey{"S1", "r1"}] = i;
    c.network[i].failed = "net::ERR_FAILED";
    c.network[i].status = 500;
    // For a known key the URL, method and type passed in are ignored. Blocking clears the earlier
    // error but leaves the status, here 500, as it was.
    c.mark_blocked("S1", "r1", "https://ignored.test/", "GET", "Other");
    ASSERT_EQ(c.network.size(), 1u);
    EXPECT_TRUE(c.network[0].blocked);
    EXPECT_FALSE(c.network[0].failed);
    EXPECT_EQ(c.network[0].status, 500u);
    EXPECT_EQ(c.network[0].url, "https://a.test/x");

    // An unknown key makes a new record, already blocked, and maps it, so that later events for
    // the socket reach it. The page comes from the session.
    c.mark_blocked("S2", "ws1", "wss://evil.test/", "GET", "WebSocket");
    ASSERT_EQ(c.network.size(), 2u);
    EXPECT_EQ(json::write(network_entry_json(c.network[1])),
              R"({"blocked":true,"duration_ms":null,"encoded_bytes":null,"failed":null,"method":"GET",)"
              R"("offset_ms":0,"page":2,"resource_type":"WebSocket","status":null,"step":0,"url":"wss://evil.test/"})");
    EXPECT_EQ(c.find_key(RequestKey{"S2", "ws1"}), &c.network[1]);

    c.mark_blocked(std::nullopt, std::nullopt, "https://b.test/", "GET", "Other");  // no id: not mapped
    EXPECT_EQ(c.network.size(), 3u);
    EXPECT_EQ(c.requests.size(), 2u);
}

TEST(CaptureStore, DurationsFromTheStartToTheEvent) {
    struct Case {
        std::optional<double> started;
        Json timestamp;
        std::optional<uint64_t> expected;
    };
    // Timestamps count seconds, durations whole milliseconds: 10.0 to 10.25 gives 250. A
    // difference too large for the type stops at UINT64_MAX, since converting such a double
    // directly would be undefined behaviour.
    const Case cases[] = {
        {10.0, 10.25, 250},
        {10.0, 10.0005, 1},           // half a millisecond rounds away from zero
        {10.0, 10.0004, 0},
        {10.0, 9.5, 0},               // earlier than the start
        {10.0, 12, 2000},             // an integer timestamp
        {std::nullopt, 12.0, std::nullopt},
        {10.0, "12", std::nullopt},   // not a number
        {10.0, nullptr, std::nullopt},
        {0.0, 1e300, UINT64_MAX},
    };
    for (const auto& k : cases) {
        NetworkEntry e;
        e.started = k.started;
        Json params = Json::object();
        if (!k.timestamp.is_null()) params["timestamp"] = k.timestamp;
        e.finish_at(event("Network.loadingFinished", std::nullopt, params));
        EXPECT_EQ(e.duration_ms, k.expected) << json::write(k.timestamp);
    }
    NetworkEntry later;
    later.started = 1.0;
    later.finish_at(event("x", std::nullopt, {{"timestamp", 2.0}}));
    later.finish_at(event("x", std::nullopt, {{"timestamp", 3.0}}));
    EXPECT_EQ(later.duration_ms, 2000u);  // a later call overwrites
}

TEST(CaptureStore, SecretsAreMaskedBeforeTheTextsAreWritten) {
    // Values that JSON escapes: masking the written text could not find them.
    const Secrets secrets(Secrets::Table{{"quote", "pa\"ss"}, {"slash", "b\\s"}, {"ctl", "x\ty\x01"}, {"plain", "hunter2"}});
    auto c = fixed_capture();
    c.add_console(std::nullopt, "log", "login pa\"ss and b\\s and x\ty\x01", std::string("https://a.test/?k=hunter2"));
    c.add_request("https://a.test/?token=hunter2", "GET", "Other", std::nullopt, std::nullopt);
    c.network[0].failed = "net::ERR hunter2";
    // Masks the held records in place, console sources and the URLs and errors of requests
    // included, so both documents below are written from masked text.
    c.redact(secrets);
    const std::string console = json::write(c.console_json({}));
    const std::string network = json::write(c.network_json({}));
    EXPECT_EQ(console,
              R"({"dropped":0,"entries":[{"level":"log","offset_ms":0,"source":"https://a.test/?k=<secret:plain>",)"
              R"("step":0,"text":"login <secret:quote> and <secret:slash> and <secret:ctl>"}]})");
    EXPECT_EQ(network.find("hunter2"), std::string::npos);
    EXPECT_NE(network.find("token=<secret:plain>"), std::string::npos);
    EXPECT_NE(network.find("net::ERR <secret:plain>"), std::string::npos);

    // Known from the start, a secret is masked before a long text is cut, so
    // no part of it survives at the cut.
    auto early = fixed_capture();
    early.secrets = secrets;
    // Masking first puts the marker in place of hunter2, and the cut at 1021 bytes keeps the 1018
    // letters and three characters of the marker. Cutting first would have left "hun", too short
    // to be recognised as the secret.
    early.add_console(std::nullopt, "log", std::string(1018, 'a') + "hunter2" + std::string(50, 'z'), std::nullopt);
    EXPECT_EQ(early.console[0].text, std::string(1018, 'a') + "<se…");
}

TEST(CaptureStore, DocumentsAttributeRecordsToSteps) {
    auto c = fixed_capture();
    c.add_console(3, "warning", "w", std::string("runner"));
    // The start ahead stamped 0; 900 puts the record past the third step's start at 800, which is
    // index 2.
    c.console[0].offset_ms = 900;
    const std::vector<StepTiming> steps = {{0, false}, {500, true}, {800, false}};
    // The step is worked out while the document is written, from the timings passed in, so the
    // same capture can be written again with others.
    EXPECT_EQ(json::write(c.console_json(steps)),
              R"({"dropped":0,"entries":[{"level":"warning","offset_ms":900,"page":3,"source":"runner","step":2,"text":"w"}]})");
    EXPECT_EQ(c.console[0].step, 0u);  // the store keeps 0
}

}  // namespace
}  // namespace mendrel::runner
