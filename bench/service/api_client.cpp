// One check-in round trip over HTTPS to a local keep-alive server: through
// the API client (request built, transfer thread, answer checked and read)
// against the same request on one reused bare curl easy handle.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/api/listener_calls.hpp"
#include "agent/api/sender.hpp"
#include "runner/surfaces/http/transfer.hpp"
#include "support/fake_listener.hpp"
#include "support/test_certs.hpp"

namespace {

using namespace mendrel;

agent::StatusReport report() {
    agent::StatusReport r;
    r.version = "1.1.0";
    r.applied_artifact = "artifact-1";
    r.results_dropped = 0;
    r.test_api = 4;
    r.load = agent::RunLoad{{0, 2}, {1, 4}, {0, 1}};
    return r;
}

void BM_ApiRoundTrip(benchmark::State& state) {
    test::FakeListener listener({.tls = true});
    auto api = agent::build_api_client(listener.url(), std::nullopt, std::nullopt,
                                       test::TestCerts::get().ca.string());
    const std::string token = listener.options().runner_token;
    const auto body = report();
    // The calling thread runs the runtime, as a runtime thread of the agent
    // would: the call's only hops are to the transfer thread and back.
    boost::asio::io_context ctx;
    // The same body every round: the service's loop goes again on its
    // interval, which lifts the sender's hold on a repeated body.
    agent::ServerSender sender;
    for (auto _ : state) {
        bool answered = false;
        sender.wake();
        boost::asio::co_spawn(ctx, agent::post_checkin(sender, api, token, body),
                              [&](std::exception_ptr, agent::CallResult<agent::CheckinResponse> r) {
                                  answered = std::holds_alternative<agent::CheckinResponse>(r);
                              });
        ctx.restart();
        ctx.run();
        if (!answered) {
            state.SkipWithError("check-in failed");
            break;
        }
    }
    state.counters["connections"] = listener.server().connections_accepted();
}
BENCHMARK(BM_ApiRoundTrip)->UseRealTime();

size_t keep(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

void BM_ApiRoundTrip_curl(benchmark::State& state) {
    test::FakeListener listener({.tls = true});
    runner::curl_global_once();
    const std::string url = listener.url() + "/agent/v1/mendrel-agent/checkin";
    const std::string text = agent::to_json(report());
    // The same trusted roots as the client's: the platform's and the test CA.
    const auto tls = runner::client_tls_builder(test::TestCerts::get().ca.string(), std::nullopt, std::nullopt);
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const char* line : {"user-agent: mendrel-agent/1.1.0", "accept: */*", "content-type: application/json",
                             "Expect:"})
        headers = curl_slist_append(headers, line);
    headers = curl_slist_append(headers, ("authorization: Bearer " + listener.options().runner_token).c_str());
    std::string answer;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    tls.apply(h);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    for (auto _ : state) {
        answer.clear();
        if (curl_easy_perform(h) != CURLE_OK) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.counters["connections"] = listener.server().connections_accepted();
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
}
BENCHMARK(BM_ApiRoundTrip_curl)->UseRealTime();

}  // namespace
