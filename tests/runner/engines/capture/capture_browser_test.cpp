// A real Chromium page that logs, fetches, is refused a request, talks over
// a WebSocket and throws: its events go through the page event pump into
// the run capture, and the documents match the expected ones byte for byte
// once times and ports are set aside.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "runner/support/page_fixture.hpp"
#include "runner/surfaces/page/page_capture.hpp"
#include "runner/surfaces/page/context/event_pump.hpp"
#include "support/http_server.hpp"
#include "support/websocket_server.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
namespace beast = boost::beast;
namespace asio = boost::asio;

// Echoes one message over a WebSocket, then waits for the client's close.
test::OneSocketServer::Talk echo_once() {
    // A failed read returns at once and leaves its error in ec for the caller to see.
    return [](test::OneSocketServer::Socket& ws, boost::system::error_code& ec) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec) return;
        // A text message reaches the page's script as a string, so the console shows "echo ping";
        // a binary one would arrive as an object.
        ws.text(true);
        ws.write(buffer.data(), ec);
    };
}

// Goes on searching after the inserted text, so a replacement that contains the pattern is not
// replaced again: "a" to "aa" turns "aba" into "aabaa". The pattern must not be empty, or the loop
// would never end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class CaptureBrowser : public test::PageBrowser {};

// The test drives the page by hand: it answers each paused request itself and gives every other
// event to the pump, until the script's final exception arrives. Only then is the evidence taken
// and compared.
TEST_F(CaptureBrowser, ConsoleRequestsRefusalsAndWebSockets) {
    test::OneSocketServer echo(echo_once());
    test::HttpServer server;
    const std::string script = R"(
      (async () => {
        console.log('hello', 42, true, null);
        console.warn('careful');
        console.info({a: 1});
        const missing = await fetch('/missing');
        await missing.text();
        await new Promise(done => { const x = new XMLHttpRequest(); x.open('GET', '/blocked'); x.onloadend = done; x.send(); });
        await new Promise(done => {
          const ws = new WebSocket('ws://127.0.0.1:WSPORT/chat');
          ws.onopen = () => ws.send('ping');
          ws.onmessage = e => { console.log('echo', e.data); ws.close(); };
          ws.onclose = done;
        });
        setTimeout(() => { throw new Error('boom'); }, 0);
      })();
    )";
    // The empty data: icon keeps the browser from requesting a favicon, which would add a network
    // record. Nothing before the script may contain a line break, or the expected line numbers
    // shift.
    const std::string page_html =
        "<html><head><link rel=icon href=data:,></head><body><script>" + replace_all(script, "WSPORT", std::to_string(echo.port())) + "</script></body></html>";
    // Answers any path without a route of its own, /blocked included, so the missing status in
    // that record shows that the request never got through.
    server.fallback([page_html](const test::HttpRequest&) { return test::html(page_html); });
    server.route("/missing", test::html("no such page", 404));

    auto page = open_page(true);
    ASSERT_TRUE(page);
    page->state->number = 0;  // the run's first page: records carry no page
    const auto& session = page->session_id;
    // Events are reported only once their domain is enabled, so this comes before the page is let
    // run and before the navigation.
    for (runner::CdpMethod method : {runner::Cdp::runtime_enable, runner::Cdp::log_enable, runner::Cdp::network_enable})
        ASSERT_TRUE(send(method, Json::object(), session).ok());
    // Every request now stops before it is sent and stays stopped until the loop below continues
    // or fails it.
    ASSERT_TRUE(send(runner::Cdp::fetch_enable, {{"patterns", Json::array({Json{{"urlPattern", "*"}, {"requestStage", "Request"}}})}},
                     session)
                    .ok());
    ASSERT_TRUE(send(runner::Cdp::runtime_run_if_waiting_for_debugger, Json::object(), session).ok());

    // The pump finds the page by its session and shares its state with the test, so what it
    // records is what capture_evidence later reads from the same page.
    EventPump pump;
    pump.first_page = page->state;
    pump.sessions[session] = page->state;
    pump.allow_hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
    const std::string origin = server.base();
    // The navigation's answer waits for the paused document request, which
    // this thread answers below: do not wait for it here.
    asio::co_spawn(rt.executor(), conn->send(runner::Cdp::page_navigate, Json{{"url", origin + "/"}}, session), asio::detached);

    bool thrown = false;
    // One deadline for the whole loop: a page that keeps sending events cannot extend it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!thrown) {
        auto ev = events->receive_until(end);
        ASSERT_TRUE(ev) << "the page did not finish";
        if (ev->method == "Fetch.requestPaused") {
            const std::string id = ev->params["requestId"];
            const std::string url = ev->params["request"]["url"];
            if (url.ends_with("/blocked")) {
                // What the guard does with a refused request.
                page->state->capture->mark_blocked(ev->session, ev->params.value("networkId", std::string()), url,
                                                   ev->params["request"]["method"], ev->params["resourceType"]);
                // The request is marked before it is failed, so the mark is in place when the
                // events of the failure arrive. The record then reads blocked true and failed
                // null.
                ASSERT_TRUE(send(runner::Cdp::fetch_fail_request, {{"requestId", id}, {"errorReason", "BlockedByClient"}}, session).ok());
            } else {
                ASSERT_TRUE(send(runner::Cdp::fetch_continue_request, {{"requestId", id}}, session).ok());
            }
            continue;  // this test plays the request guard itself
        }
        // Handled before the loop condition is checked, so the exception that ends the loop is
        // itself recorded.
        pump.handle_for_testing(*ev);
        thrown = ev->method == "Runtime.exceptionThrown";
    }

    auto docs = capture_evidence(*page, {});
    ASSERT_TRUE(docs);
    // Times vary from run to run; the rest must match exactly.
    for (auto& e : docs->console["entries"]) e["offset_ms"] = 0;
    // The duration is checked to be a number before it is masked. The byte count is masked only if
    // it is a number, so a null, as for the blocked request and the WebSocket, still has to match.
    for (auto& e : docs->network["entries"]) {
        e["offset_ms"] = 0;
        EXPECT_TRUE(e["duration_ms"].is_number()) << e.dump();
        e["duration_ms"] = "d";
        if (e["encoded_bytes"].is_number()) e["encoded_bytes"] = "n";
    }
    // Ports are replaced throughout the written document. Times and byte counts are masked by
    // then, so their digits cannot be mistaken for a port.
    auto text = [&](const Json& doc) {
        return replace_all(replace_all(json::write(doc), std::to_string(server.port()), "PORT"),
                           std::to_string(echo.port()), "WSPORT");
    };
    // A script's source ends in its line number, while a failed load names just the address. The
    // 404 line needs the R"x( form because its text contains a parenthesis followed by a quote,
    // which would end a plain raw string.
    EXPECT_EQ(text(docs->console),
              R"({"dropped":0,"entries":[)"
              R"({"level":"log","offset_ms":0,"source":"http://127.0.0.1:PORT/:3","step":0,"text":"hello 42 true null"},)"
              R"({"level":"warning","offset_ms":0,"source":"http://127.0.0.1:PORT/:4","step":0,"text":"careful"},)"
              R"({"level":"info","offset_ms":0,"source":"http://127.0.0.1:PORT/:5","step":0,"text":"{a: 1}"},)"
              R"({"level":"error","offset_ms":0,"source":"http://127.0.0.1:PORT/missing","step":0,)"
              R"x("text":"Failed to load resource: the server responded with a status of 404 (Not Found)"},)x"
              R"({"level":"error","offset_ms":0,"source":"http://127.0.0.1:PORT/blocked","step":0,)"
              R"("text":"Failed to load resource: net::ERR_BLOCKED_BY_CLIENT.Inspector"},)"
              R"({"level":"log","offset_ms":0,"source":"http://127.0.0.1:PORT/:12","step":0,"text":"echo ping"},)"
              R"({"level":"error","offset_ms":0,"source":"http://127.0.0.1:PORT/:15","step":0,)"
              R"("text":"Error: boom\n    at http://127.0.0.1:PORT/:15:34"}]})");
    // Records stand in the order the requests began. The WebSocket's 101 is the status of its
    // handshake, and the refused request has no status because no response came.
    EXPECT_EQ(text(docs->network),
              R"({"dropped":0,"entries":[)"
              R"({"blocked":false,"duration_ms":"d","encoded_bytes":"n","failed":null,"method":"GET","offset_ms":0,)"
              R"("resource_type":"Document","status":200,"step":0,"url":"http://127.0.0.1:PORT/"},)"
              R"({"blocked":false,"duration_ms":"d","encoded_bytes":"n","failed":null,"method":"GET","offset_ms":0,)"
              R"("resource_type":"Fetch","status":404,"step":0,"url":"http://127.0.0.1:PORT/missing"},)"
              R"({"blocked":true,"duration_ms":"d","encoded_bytes":null,"failed":null,"method":"GET","offset_ms":0,)"
              R"("resource_type":"XHR","status":null,"step":0,"url":"http://127.0.0.1:PORT/blocked"},)"
              R"({"blocked":false,"duration_ms":"d","encoded_bytes":null,"failed":null,"method":"GET","offset_ms":0,)"
              R"("resource_type":"WebSocket","status":101,"step":0,"url":"ws://127.0.0.1:WSPORT/chat"}]})");
}

}  // namespace
}  // namespace mendrel::runner
