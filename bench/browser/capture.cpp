// Events per second through the run capture: the recorded DevTools events
// of a page that logs 100,000 console lines and makes 10,000 requests
// (request, response and loading-finished events each), fed as the page
// event pump feeds them: one at a time under the capture's lock. And the
// masking of secrets in the texts it records, a hostile page's among them.

#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json.hpp"
#include "runner/mask/secrets.hpp"
#include "core/text.hpp"
#include "runner/engines/capture/capture_store.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/surfaces/page/context/event_pump.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;
using json::Json;

const std::vector<CdpEvent>& recorded_page() {
    static const std::vector<CdpEvent> events = [] {
        std::vector<CdpEvent> out;
        out.reserve(130000);
        const std::string session = "7D3C1F0E9A8B7C6D5E4F3A2B1C0D9E8F";
        for (int i = 0; i < 100000; ++i) {
            out.push_back(CdpEvent{
                "Runtime.consoleAPICalled", session,
                json::parse(R"({"type":"log","executionContextId":1,"timestamp":1700000000000.5,"args":[)"
                            R"({"type":"string","value":"line )" + std::to_string(i) + R"("},)"
                            R"({"type":"number","value":)" + std::to_string(i) + R"(,"description":")" +
                            std::to_string(i) + R"("}],"stackTrace":{"callFrames":[{"functionName":"log",)"
                            R"("scriptId":"5","url":"https://shop.example.test/app.js","lineNumber":41,"columnNumber":9}]}})")});
            if (i % 10 == 0) {
                const std::string id = "1000." + std::to_string(i / 10);
                const double t = 1000.0 + i / 1000.0;
                out.push_back(CdpEvent{"Network.requestWillBeSent", session,
                                       Json{{"requestId", id},
                                            {"timestamp", t},
                                            {"type", "XHR"},
                                            {"request",
                                             {{"url", "https://shop.example.test/api/items?page=" + std::to_string(i)},
                                              {"method", "GET"},
                                              {"headers", {{"Accept", "application/json"}}}}}}});
                out.push_back(CdpEvent{"Network.responseReceived", session,
                                       Json{{"requestId", id},
                                            {"timestamp", t + 0.01},
                                            {"type", "XHR"},
                                            {"response", {{"status", 200}, {"mimeType", "application/json"}}}}});
                out.push_back(CdpEvent{"Network.loadingFinished", session,
                                       Json{{"requestId", id}, {"timestamp", t + 0.02}, {"encodedDataLength", 2048}}});
            }
        }
        return out;
    }();
    return events;
}

// Straight into the capture, under its lock.
void BM_CaptureEvents(benchmark::State& state) {
    const auto& events = recorded_page();
    for (auto _ : state) {
        RunCaptureStore capture;
        for (const auto& e : events) capture.record_event(e);
        benchmark::DoNotOptimize(capture);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_CaptureEvents)->Unit(benchmark::kMillisecond);

// Through the page event pump, which also routes the events.
void BM_CaptureEventsThroughPump(benchmark::State& state) {
    const auto& events = recorded_page();
    for (auto _ : state) {
        auto page = std::make_shared<PageState>();
        page->capture = std::make_shared<RunCaptureStore>();
        EventPump pump;
        pump.first_page = page;
        for (const auto& e : events) pump.handle_for_testing(e);
        benchmark::DoNotOptimize(*page->capture);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_CaptureEventsThroughPump)->Unit(benchmark::kMillisecond);

// Through the pump as a browser context runs it: the waits follow the
// requests in flight in the table where the capture keys its records.
void BM_CaptureEventsThroughPumpWithWaits(benchmark::State& state) {
    const auto& events = recorded_page();
    for (auto _ : state) {
        EventPump pump;
        pump.events = std::make_shared<PageEvents>();
        auto page = std::make_shared<PageState>();
        page->capture = std::make_shared<RunCaptureStore>(Clock::now(), Secrets{}, pump.events->request_table());
        pump.first_page = page;
        for (const auto& e : events) pump.handle_for_testing(e);
        benchmark::DoNotOptimize(*page->capture);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_CaptureEventsThroughPumpWithWaits)->Unit(benchmark::kMillisecond);

// Masking a run's secrets in the texts its capture records: ten secrets,
// 1,000 console lines and URLs. Ours builds the patterns once per run; the
// per-call way builds them again for every text.
const std::vector<std::string>& masked_texts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 1000; ++i)
            out.push_back(i % 2
                              ? "https://shop.example.test/api/orders?page=" + std::to_string(i) + "&token=t0k3n%20v4lue"
                              : "line " + std::to_string(i) + ": logged in as shop-user with a session cookie");
        return out;
    }();
    return texts;
}

const Secrets::Table& secret_table() {
    static const Secrets::Table table = [] {
        Secrets::Table t{{"password", "shop-password"}, {"user", "shop-user"}, {"token", "t0k3n v4lue"}};
        for (int i = 0; i < 7; ++i) t["key" + std::to_string(i)] = "k3y-" + std::to_string(i) + "/value&more";
        return t;
    }();
    return table;
}

void BM_Redact(benchmark::State& state) {
    const Secrets secrets(secret_table());
    for (auto _ : state)
        for (const auto& text : masked_texts()) benchmark::DoNotOptimize(redact_text(secrets, text));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * masked_texts().size()));
}
BENCHMARK(BM_Redact);

void BM_Redact_per_call(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& text : masked_texts()) benchmark::DoNotOptimize(redact_text(secret_table(), text));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * masked_texts().size()));
}
BENCHMARK(BM_Redact_per_call);

// One text of 1 MiB, a page's snapshot or a response body, holding a few
// secrets among many lines that hold none.
const std::string& mib_text() {
    static const std::string text = [] {
        std::string out;
        for (int i = 0; out.size() < 1048576; ++i) {
            out += "<li data-row=\"" + std::to_string(i) + "\">Order " + std::to_string(i * 7) +
                   " shipped to the customer's address, see https://shop.example.test/orders/" + std::to_string(i) +
                   "</li>\n";
            if (i % 1000 == 999) out += "token=t0k3n%20v4lue user=shop-user\n";
        }
        out.resize(1048576);
        return out;
    }();
    return text;
}

void BM_RedactMiB(benchmark::State& state) {
    const Secrets secrets(secret_table());
    for (auto _ : state) benchmark::DoNotOptimize(redact_text(secrets, mib_text()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mib_text().size()));
}
BENCHMARK(BM_RedactMiB)->Unit(benchmark::kMillisecond);

// A console text of 5 MiB that is nothing but escapes, as a hostile page
// logs it, from the DevTools message as it arrives to the record the run
// keeps (its first 1 KiB): with one secret set and with none. The masking
// reads what is kept of the text and the overlap past the cut, so the two
// cost about the same whatever the text's length.
const std::string& hostile_message() {
    static const std::string text = [] {
        const std::string unit = R"(%25&#37;\u0025=3D\x25&amp;=?)";
        std::string value;
        while (value.size() < (5u << 20)) value += unit;
        return json::write(Json{{"type", "log"},
                                {"executionContextId", 1},
                                {"timestamp", 1700000000000.5},
                                {"args", Json::array({Json{{"type", "string"}, {"value", value}}})}});
    }();
    return text;
}

void hostile_console(benchmark::State& state, const Secrets& secrets) {
    const std::string& message = hostile_message();
    for (auto _ : state) {
        RunCaptureStore capture(Clock::now(), secrets);
        capture.record_event(CdpEvent{"Runtime.consoleAPICalled", "7D3C1F0E", json::parse(message)});
        benchmark::DoNotOptimize(capture);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void BM_RedactHostileMiB(benchmark::State& state) {
    hostile_console(state, Secrets(Secrets::Table{{"pw", "s3cr3t-Pa55word"}}));
}
BENCHMARK(BM_RedactHostileMiB)->Unit(benchmark::kMillisecond);

void BM_RedactHostileMiB_nosecret(benchmark::State& state) { hostile_console(state, Secrets{}); }
BENCHMARK(BM_RedactHostileMiB_nosecret)->Unit(benchmark::kMillisecond);

}  // namespace
