#pragma once
// What the service's tests share: a small runtime, a clean proxy
// environment, monitors to configure, and readings of the listener's
// results uploads.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "support/runtime.hpp"
#include "support/env_guard.hpp"
#include "support/fake_listener.hpp"
#include "support/noise_page.hpp"

namespace mendrel::agent::service_test {

using Runtime = mendrel::test::Runtime;

struct NoProxyEnv {
    test::EnvGuard env{{"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt},
                          {"http_proxy", std::nullopt},  {"ALL_PROXY", std::nullopt},   {"all_proxy", std::nullopt},
                          {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
};

// Requests to one listener endpoint, or any server path prefix.
inline size_t requests_to(test::HttpServer& server, const std::string& prefix) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path().starts_with(prefix);
    return n;
}

// The parts of one results upload.
inline std::vector<test::FormPart> upload_parts(const test::HttpRequest& r) {
    auto ct = r.headers.count("content-type") ? r.headers.at("content-type") : std::string();
    return test::form_parts(ct, r.body).value_or(std::vector<test::FormPart>{});
}

// The JSON text of the "results" part.
inline std::string results_part(const test::HttpRequest& r) {
    for (const auto& p : upload_parts(r))
        if (p.name == "results") return p.data;
    return {};
}

// How many results one upload carried.
inline size_t result_count(const test::HttpRequest& r) {
    const std::string part = results_part(r);
    size_t n = 0;
    for (size_t at = 0; (at = part.find("\"run_id\":", at)) != std::string::npos; ++at) ++n;
    return n;
}

// A browser monitor of a configuration: its test has the monitor's name,
// timeout and script, on `browser` (at least its startUrl), with `files`
// when given.
inline json::Json browser_monitor(const std::string& name, const std::string& interval, const std::string& timeout,
                                  json::Json browser, const std::string& script, json::Json files = nullptr) {
    json::Json test = {{"name", name},
                       {"timeout", timeout},
                       {"browser", std::move(browser)},
                       {"script", script},
                       {"script_hash", "h-" + name}};
    if (!files.is_null()) test["files"] = std::move(files);
    return {{"name", name}, {"interval", interval}, {"timeout", timeout}, {"test", std::move(test)}};
}

// The two monitors of the heavy-page tests, every 3 s: "heavy" searches a
// 2000x2000 page of noise for an image it never finds, for `image_wait_ms`
// of its `heavy_timeout`; "probe" makes `pauses` pauses of 100 ms and 5
// finds, then runs `probe_tail`, within its `probe_timeout`.
struct HeavyProbe {
    std::string heavy_timeout;
    int image_wait_ms = 0;
    std::string probe_timeout;
    int pauses = 0;
    std::string probe_tail;
};

inline std::string heavy_and_probe_config(const std::string& url, const HeavyProbe& p) {
    using json::Json;
    Json heavy = browser_monitor("heavy", "3s", p.heavy_timeout,
                                 {{"startUrl", url}, {"viewport", {{"width", 2000}, {"height", 2000}}}},
                                 "app.waitFor({ image: \"t.png\", threshold: 0.99 }, { timeout: " +
                                     std::to_string(p.image_wait_ms) + " });\n",
                                 {{"t.png", {{"base64", test::noise_template_base64(250)}}}});
    Json probe = browser_monitor("probe", "3s", p.probe_timeout, {{"startUrl", url}},
                                 "for (let i = 0; i < " + std::to_string(p.pauses) + "; i++) app.wait(100);\n"
                                 "for (let i = 0; i < 5; i++) app.find('#b');\n" + p.probe_tail);
    return Json{{"abi", 1}, {"revision", 7}, {"monitors", Json::array({heavy, probe})}}.dump();
}

// One result the listener was sent.
struct PostedResult {
    std::string monitor;
    std::string result;
    std::string message;
    uint64_t duration_ms = 0;
};

// Every result the listener was sent, in the order of the uploads.
inline std::vector<PostedResult> posted_results(test::FakeListener& listener) {
    std::vector<PostedResult> out;
    for (const auto& upload : listener.exchanges("results")) {
        auto array = json::Json::parse(results_part(upload), nullptr, false);
        if (!array.is_array()) continue;
        for (const auto& r : array)
            out.push_back(PostedResult{r.value("monitor", ""), r.value("result", ""),
                                       r.contains("message") && r["message"].is_string()
                                           ? r["message"].get<std::string>()
                                           : std::string(),
                                       r.value("duration_ms", uint64_t{0})});
    }
    return out;
}

inline size_t posted_count(const std::vector<PostedResult>& list, const std::string& monitor) {
    size_t n = 0;
    for (const auto& p : list) n += p.monitor == monitor;
    return n;
}

}  // namespace mendrel::agent::service_test
