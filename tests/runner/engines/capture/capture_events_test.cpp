// Recorded DevTools event sequences through the run capture, compared with
// the console and network documents byte for byte.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/engines/capture/capture_store.hpp"
#include "runner/engines/capture/capture_events.hpp"
#include "runner/engines/cdp/connection.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Events as [method, session or null, params] triples.
void feed(RunCapture& c, std::string_view recorded) {
    for (const auto& e : json::parse(recorded)) {
        std::optional<std::string> session;
        if (e[1].is_string()) session = e[1].get<std::string>();
        c.record_event(CdpEvent{e[0].get<std::string>(), session, e[2]});
    }
}

// Every offset 0; session "P2" belongs to page 2.
std::unique_ptr<RunCapture> feed(std::string_view recorded) {
    // The start lies an hour ahead, so the time since it is negative and comes out as 0. With a
    // real start offset_ms would change from run to run and whole documents could not be compared
    // as strings.
    auto c = std::make_unique<RunCapture>(Clock::now() + std::chrono::hours(1));
    // Records of "P2" then carry "page":2; a session that was not registered, such as "P9" below,
    // yields a record without a page member.
    c->add_page_session("P2", 2);
    feed(*c, recorded);
    return c;
}

// Ten of the eleven events give an entry, in the order fed; the execution context event gives
// none. Malformed parts cost a record its detail, not its place: args that are no list give an
// empty text, and a Log event without an entry still becomes an info line.
TEST(CaptureEvents, ConsoleMessagesLogEntriesAndExceptions) {
    // Line numbers arrive zero-based, so 9 is shown as 10 and 0 as 1, while 2.5 and -1 leave the
    // bare URL. Of two call frames the first gives the source. An exception's text is the thrown
    // object's description, else text, else the word "exception": the description 7 is no string
    // and has no text beside it, so the last applies.
    auto c = feed(R"([
      ["Runtime.consoleAPICalled", null, {"type": "log", "args": [
          {"type": "string", "value": "total"}, {"type": "number", "value": 3, "description": "3"},
          {"type": "boolean", "value": true}],
        "stackTrace": {"callFrames": [{"url": "https://a.test/app.js", "lineNumber": 9}, {"url": "x", "lineNumber": 1}]}}],
      ["Runtime.consoleAPICalled", "P2", {"type": "warning", "args": [{"type": "string", "value": "careful"}]}],
      ["Runtime.consoleAPICalled", "P9", {"type": "table", "args": "not a list"}],
      ["Runtime.consoleAPICalled", null, {"type": "assert", "args": [],
        "stackTrace": {"callFrames": [{"url": "https://a.test/a.js", "lineNumber": 2.5}]}}],
      ["Log.entryAdded", null, {"entry": {"source": "network", "level": "error", "text": "Failed to load resource",
        "url": "https://a.test/missing.png", "lineNumber": -1}}],
      ["Log.entryAdded", null, {"entry": {"text": "no level"}}],
      ["Log.entryAdded", null, {}],
      ["Runtime.exceptionThrown", null, {"exceptionDetails": {"text": "Uncaught", "url": "https://a.test/b.js",
        "lineNumber": 0, "exception": {"type": "object", "description": "Error: boom\n    at b.js:1"}}}],
      ["Runtime.exceptionThrown", null, {"exceptionDetails": {"text": "Uncaught SyntaxError"}}],
      ["Runtime.exceptionThrown", null, {"exceptionDetails": {"exception": {"description": 7}}}],
      ["Runtime.executionContextCreated", null, {"context": {}}]
    ])");
    // Members are written in alphabetical order, and an unset page or source is left out rather
    // than written as null. The source of a Log entry is its url; its own "source" member,
    // "network" here, does not appear.
    EXPECT_EQ(json::write(c->console_json({})),
              R"({"dropped":0,"entries":[)"
              R"({"level":"log","offset_ms":0,"source":"https://a.test/app.js:10","step":0,"text":"total 3 true"},)"
              R"({"level":"warning","offset_ms":0,"page":2,"step":0,"text":"careful"},)"
              R"({"level":"log","offset_ms":0,"step":0,"text":""},)"
              R"({"level":"error","offset_ms":0,"source":"https://a.test/a.js","step":0,"text":""},)"
              R"({"level":"error","offset_ms":0,"source":"https://a.test/missing.png","step":0,"text":"Failed to load resource"},)"
              R"({"level":"info","offset_ms":0,"step":0,"text":"no level"},)"
              R"({"level":"info","offset_ms":0,"step":0,"text":""},)"
              R"({"level":"error","offset_ms":0,"source":"https://a.test/b.js:1","step":0,"text":"Error: boom\n    at b.js:1"},)"
              R"({"level":"error","offset_ms":0,"step":0,"text":"Uncaught SyntaxError"},)"
              R"({"level":"error","offset_ms":0,"step":0,"text":"exception"}]})");
}

// The match is case-sensitive and words without a level of their own fall back to log, as "dir"
// and "Warn" show.
TEST(CaptureEvents, ConsoleLevels) {
    const std::pair<const char*, const char*> cases[] = {
        {"warn", "warning"}, {"warning", "warning"}, {"info", "info"},   {"error", "error"}, {"assert", "error"},
        {"debug", "debug"},  {"trace", "debug"},     {"verbose", "debug"}, {"dir", "log"},   {"Warn", "log"},
    };
    for (auto [word, level] : cases) {
        RunCapture c;
        // A console call with neither args nor a stack still makes a record, which the size check
        // confirms before index 0 is read.
        c.record_event(CdpEvent{"Runtime.consoleAPICalled", std::nullopt, {{"type", word}}});
        ASSERT_EQ(c.console.size(), 1u);
        EXPECT_EQ(c.console[0].level, level) << word;
    }
}

// A requestWillBeSent with a redirectResponse ends the current hop with that response's status and
// opens a new record under the same id. Later events for the id reach the newest hop, so 200 and
// the byte count land on /c and not on /a or /b.
TEST(CaptureEvents, RequestLifecycle) {
    // Timestamps are seconds and durations milliseconds: /c runs from 100.5 to 100.625, so 125.
    // Request 2 is announced twice without a redirect: its URL stays /x but its start moves from 5
    // to 7, so an end at 7.01 gives 10 ms. Status 70000 is not taken and stays null, 5120.9 bytes
    // become 5120 and -3 becomes 0.
    auto c = feed(R"([
      ["Network.requestWillBeSent", null, {"requestId": "1", "timestamp": 100.0, "type": "Document",
        "request": {"url": "https://a.test/a", "method": "GET"}}],
      ["Network.requestWillBeSent", null, {"requestId": "1", "timestamp": 100.25, "type": "Document",
        "request": {"url": "https://a.test/b", "method": "GET"}, "redirectResponse": {"status": 302}}],
      ["Network.requestWillBeSent", null, {"requestId": "1", "timestamp": 100.5, "type": "Document",
        "request": {"url": "https://a.test/c", "method": "GET"}, "redirectResponse": {"status": 301}}],
      ["Network.responseReceived", null, {"requestId": "1", "response": {"status": 200}}],
      ["Network.loadingFinished", null, {"requestId": "1", "timestamp": 100.625, "encodedDataLength": 5120.9}],

      ["Network.requestWillBeSent", "P2", {"requestId": "2", "timestamp": 5, "request": {"url": "https://a.test/x"}}],
      ["Network.requestWillBeSent", "P2", {"requestId": "2", "timestamp": 7, "request": {"url": "https://a.test/ignored"}}],
      ["Network.responseReceived", "P2", {"requestId": "2", "response": {"status": 70000}}],
      ["Network.loadingFinished", "P2", {"requestId": "2", "timestamp": 7.01, "encodedDataLength": -3}],

      ["Network.requestWillBeSent", null, {"requestId": "3", "timestamp": 1, "type": "Fetch",
        "request": {"url": "https://evil.test/", "method": "POST"}}],
      ["Network.loadingFailed", null, {"requestId": "3", "timestamp": 1.002, "errorText": "net::ERR_BLOCKED_BY_CLIENT",
        "blockedReason": "inspector"}],

      ["Network.requestWillBeSent", null, {"requestId": "4", "timestamp": 1, "request": {"url": "https://a.test/gone"}}],
      ["Network.loadingFailed", null, {"requestId": "4", "timestamp": 1.5, "errorText": "net::ERR_ABORTED"}],

      ["Network.requestWillBeSent", null, {"requestId": "5", "timestamp": 1, "request": {"url": "https://a.test/f.pdf"}}],

      ["Network.requestWillBeSent", null, {"requestId": "6", "timestamp": 1, "request": {"url": "https://a.test/t"}}],
      ["Network.loadingFailed", null, {"requestId": "6", "timestamp": 2}],

      ["Network.loadingFinished", null, {"requestId": "unknown", "timestamp": 2}],
      ["Network.requestWillBeSent", null, {"request": {"url": "https://a.test/no-id"}}],
      ["Network.dataReceived", null, {"requestId": "1", "dataLength": 10}]
    ])");
    // Request 5 became a download; its abort is no failure.
    c->find_key(RequestKey{std::nullopt, "5"})->download = true;
    // Fed apart from the rest because the download flag must be set after the request is recorded
    // and before its abort arrives. The same error text marks request 4 as failed; here it just
    // ends the record after 1000 ms.
    feed(*c, R"([["Network.loadingFailed", null, {"requestId": "5", "timestamp": 2, "errorText": "net::ERR_ABORTED"}]])");
    // Records stand in the order of their announcement, not of their end: request 5 ended last but
    // comes before 6. Request 3 is blocked, so its error text is withheld; request 6 failed
    // without one and shows null too. An unset method reads GET and an unset type Other. The
    // unknown id, the request without an id and dataReceived leave no trace.
    EXPECT_EQ(json::write(c->network_json({})),
              R"({"dropped":0,"entries":[)"
              R"({"blocked":false,"duration_ms":250,"encoded_bytes":null,"failed":null,"method":"GET","offset_ms":0,"resource_type":"Document","status":302,"step":0,"url":"https://a.test/a"},)"
              R"({"blocked":false,"duration_ms":250,"encoded_bytes":null,"failed":null,"method":"GET","offset_ms":0,"resource_type":"Document","status":301,"step":0,"url":"https://a.test/b"},)"
              R"({"blocked":false,"duration_ms":125,"encoded_bytes":5120,"failed":null,"method":"GET","offset_ms":0,"resource_type":"Document","status":200,"step":0,"url":"https://a.test/c"},)"
              R"({"blocked":false,"duration_ms":10,"encoded_bytes":0,"failed":null,"method":"GET","offset_ms":0,"page":2,"resource_type":"Other","status":null,"step":0,"url":"https://a.test/x"},)"
              R"({"blocked":true,"duration_ms":2,"encoded_bytes":null,"failed":null,"method":"POST","offset_ms":0,"resource_type":"Fetch","status":null,"step":0,"url":"https://evil.test/"},)"
              R"({"blocked":false,"duration_ms":500,"encoded_bytes":null,"failed":"net::ERR_ABORTED","method":"GET","offset_ms":0,"resource_type":"Other","status":null,"step":0,"url":"https://a.test/gone"},)"
              R"({"blocked":false,"download":true,"duration_ms":1000,"encoded_bytes":null,"failed":null,"method":"GET","offset_ms":0,"resource_type":"Other","status":null,"step":0,"url":"https://a.test/f.pdf"},)"
              R"({"blocked":false,"duration_ms":1000,"encoded_bytes":null,"failed":null,"method":"GET","offset_ms":0,"resource_type":"Other","status":null,"step":0,"url":"https://a.test/t"}]})")
        ;
}

// A request refused for lack of room must leave no key behind, or its later events would be
// written into a record that is not its own.
TEST(CaptureEvents, RefusedRequestsAreForgotten) {
    RunCapture c(Clock::now() + std::chrono::hours(1));
    // The counter is set by hand instead of filling the store. The JSON of the record for "a" is
    // 171 bytes long, so 300 bytes can hold one such record but not two.
    c.network_bytes = kCaptureMaxBytes - 300;  // room for one request record
    auto send = [&](std::string method, Json params) { c.record_event(CdpEvent{std::move(method), "S", std::move(params)}); };
    send("Network.requestWillBeSent", {{"requestId", "a"}, {"request", {{"url", "https://a.test/"}}}});
    ASSERT_EQ(c.network.size(), 1u);
    send("Network.requestWillBeSent", {{"requestId", "b"}, {"request", {{"url", "https://b.test/"}}}});
    EXPECT_EQ(c.network_dropped, 1u);
    EXPECT_FALSE(c.requests.contains(RequestKey{"S", "b"}));
    // A redirect of "a" whose new hop is refused: "a" keeps its record but
    // later events reach nothing.
    send("Network.requestWillBeSent",
         {{"requestId", "a"}, {"timestamp", 1}, {"redirectResponse", {{"status", 307}}}, {"request", {{"url", "https://c.test/"}}}});
    // The old hop takes the redirect's status although the new hop finds no room; the refusal does
    // not undo it.
    EXPECT_EQ(c.network[0].status, 307u);
    EXPECT_FALSE(c.requests.contains(RequestKey{"S", "a"}));
    // With the key still in place, this response would overwrite 307 with 200 on a hop that has
    // already ended.
    send("Network.responseReceived", {{"requestId", "a"}, {"response", {{"status", 200}}}});
    EXPECT_EQ(c.network[0].status, 307u);
}

// A WebSocket is recorded when it is created and timed over its handshake alone. Once the response
// is in, frames, a frame error and the closing change nothing: w1 keeps status 101, 12 ms and no
// failure.
TEST(CaptureEvents, WebSockets) {
    // The first handshake request sets the start and a repeat does not move it: w1 runs from 50 to
    // 50.012, not from 60. w2 closes without a response, so the close supplies the failure text
    // and the duration 10.25 - 10 = 250 ms; its second close is ignored. w3 sends no handshake
    // request, so without a start its duration stays null.
    auto c = feed(R"([
      ["Network.webSocketCreated", null, {"requestId": "w1", "url": "ws://127.0.0.1:9/chat"}],
      ["Network.webSocketWillSendHandshakeRequest", null, {"requestId": "w1", "timestamp": 50, "wallTime": 1}],
      ["Network.webSocketWillSendHandshakeRequest", null, {"requestId": "w1", "timestamp": 60}],
      ["Network.webSocketHandshakeResponseReceived", null, {"requestId": "w1", "timestamp": 50.012,
        "response": {"status": 101, "statusText": "Switching Protocols"}}],
      ["Network.webSocketFrameSent", null, {"requestId": "w1", "timestamp": 50.1, "response": {"payloadData": "hi"}}],
      ["Network.webSocketFrameReceived", null, {"requestId": "w1", "timestamp": 50.2, "response": {"payloadData": "hi"}}],
      ["Network.webSocketFrameError", null, {"requestId": "w1", "timestamp": 51, "errorMessage": "bad frame"}],
      ["Network.webSocketClosed", null, {"requestId": "w1", "timestamp": 52}],

      ["Network.webSocketCreated", "P2", {"requestId": "w2", "url": "ws://127.0.0.1:9/refused"}],
      ["Network.webSocketWillSendHandshakeRequest", "P2", {"requestId": "w2", "timestamp": 10}],
      ["Network.webSocketClosed", "P2", {"requestId": "w2", "timestamp": 10.25}],
      ["Network.webSocketClosed", "P2", {"requestId": "w2", "timestamp": 11}],

      ["Network.webSocketCreated", null, {"requestId": "w3", "url": "ws://127.0.0.1:9/bad"}],
      ["Network.webSocketFrameError", null, {"requestId": "w3", "timestamp": 3, "errorMessage": "Invalid frame header"}],

      ["Network.webSocketCreated", null, {"requestId": "w4"}],
      ["Network.webSocketCreated", null, {"url": "ws://no-id/"}]
    ])");
    EXPECT_EQ(json::write(c->network_json({})),
              R"({"dropped":0,"entries":[)"
              R"({"blocked":false,"duration_ms":12,"encoded_bytes":null,"failed":null,"method":"GET","offset_ms":0,"resource_type":"WebSocket","status":101,"step":0,"url":"ws://127.0.0.1:9/chat"},)"
              R"({"blocked":false,"duration_ms":250,"encoded_bytes":null,"failed":"closed before the handshake","method":"GET","offset_ms":0,"page":2,"resource_type":"WebSocket","status":null,"step":0,"url":"ws://127.0.0.1:9/refused"},)"
              R"({"blocked":false,"duration_ms":null,"encoded_bytes":null,"failed":"Invalid frame header","method":"GET","offset_ms":0,"resource_type":"WebSocket","status":null,"step":0,"url":"ws://127.0.0.1:9/bad"},)"
              R"({"blocked":false,"duration_ms":null,"encoded_bytes":null,"failed":null,"method":"GET","offset_ms":0,"resource_type":"WebSocket","status":null,"step":0,"url":""}]})");
}

TEST(CaptureEvents, BlockedWebSocketKeepsNoFailure) {
    RunCapture c(Clock::now() + std::chrono::hours(1));
    c.record_event(CdpEvent{"Network.webSocketCreated", "S", {{"requestId", "w"}, {"url", "wss://evil.test/"}}});
    c.mark_blocked("S", "w", "wss://evil.test/", "GET", "WebSocket");
    // For a socket that is not blocked, a close with no handshake response sets "closed before the
    // handshake"; the blocked flag has to win over that.
    c.record_event(CdpEvent{"Network.webSocketClosed", "S", {{"requestId", "w"}}});
    ASSERT_EQ(c.network.size(), 1u);
    EXPECT_TRUE(c.network[0].blocked);
    EXPECT_FALSE(c.network[0].failed);
}

TEST(CaptureEvents, JoinedArguments) {
    EXPECT_EQ(join_console_args(Json::array()), "");
    // An argument without a value falls back to its type, here undefined, while a null value is
    // printed as null. One space joins them.
    EXPECT_EQ(join_console_args(json::parse(R"([{"type":"undefined"},{"type":"object","subtype":"null","value":null}])")),
              "undefined null");
    EXPECT_EQ(console_source("https://a.test/", 9), "https://a.test/:10");
    // A line without a URL points nowhere, so there is no source at all instead of a bare ":10".
    EXPECT_EQ(console_source("", 9), std::nullopt);
    EXPECT_EQ(console_source(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace mendrel::runner
