/*
 * Turns each listener call into a request, sends it through the calling loop's sender and gives
 * back a record, a bare success or the error. Two helpers carry the common path: call_record reads
 * the body into a record, call_status stops at the status. Both report an accepted answer with
 * note_accepted_answer, and only after their last check has passed. Live frames go the same way,
 * but their errors are folded into an outcome that says whether to go on. The calls take the
 * client and tokens by value, so the coroutine frame owns them across suspension.
 */
#include "agent/api/listener_calls.hpp"

#include <fmt/format.h>

#include "core/heavy_pool.hpp"
#include "core/log_event.hpp"
#include "core/off_runtime.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;

namespace {

// The call sequence: send, check the status, read the answer record.
template <class T, class Reader>
asio::awaitable<CallResult<T>> call_record(ServerSender& sender, const ApiClient& api, const ApiRequest& request,
                                           Reader read) {
    // The references must stay valid until the coroutine ends. The callers here ensure it by
    // awaiting at once, with `api` and `request` living in their own frames.
    auto sent = co_await sender.send(api, request);
    if (auto* e = std::get_if<ClientError>(&sent)) co_return std::move(*e);
    auto& answer = std::get<ApiAnswer>(sent);
    // Any HTTP status arrives as an answer, so a 500 passes the test above and is turned into an
    // error here.
    if (auto e = check_response(answer)) co_return std::move(*e);
    // Filled inside the try and used after it, so that the catch covers the reading alone.
    std::optional<T> record;
    try {
        record.emplace(read(answer.body));
    } catch (const json::ReadError& e) {
        // A 2xx the loop cannot read is a failed round of its own.
        auto error = decode_error(answer, e.what());
        // The sender handed this exchange back as an answer, so it has to be told that the round
        // failed after all; otherwise its pacing would not know of the unreadable body.
        sender.fail(error, request);
        co_return error;
    }
    // Placed after the read on purpose: an answer whose body could not be read does not count as
    // accepted.
    note_accepted_answer(api);
    co_return std::move(*record);
}

// For calls whose body does not matter: it is neither read nor checked, so a success with an
// unexpected body is still a success.
asio::awaitable<CallResult<Done>> call_status(ServerSender& sender, const ApiClient& api, const ApiRequest& request) {
    auto sent = co_await sender.send(api, request);
    if (auto* e = std::get_if<ClientError>(&sent)) co_return std::move(*e);
    if (auto e = check_response(std::get<ApiAnswer>(sent))) co_return std::move(*e);
    note_accepted_answer(api);
    co_return Done{};
}

// `path` is relative to kApiPrefix and has no leading slash, as in `enroll` or `cases/poll`.
ApiRequest json_post(std::string_view path, std::string bearer, std::string body) {
    ApiRequest r;
    r.method = "POST";
    r.path = std::string(kApiPrefix) + std::string(path);
    r.bearer = std::move(bearer);
    r.body = ApiRequest::JsonBody{std::move(body)};
    return r;
}

}  // namespace

asio::awaitable<CallResult<EnrollResponse>> post_enroll(ServerSender& sender, ApiClient api, std::string bearer, HostFacts facts) {
    auto req = json_post("enroll", std::move(bearer), to_json(facts));
    co_return co_await call_record<EnrollResponse>(
        sender, api, req, [](std::string_view t) { return deserialize_enroll_response(t); });
}

asio::awaitable<CallResult<CheckinResponse>> post_checkin(ServerSender& sender, ApiClient api, std::string token, StatusReport report) {
    auto req = json_post("checkin", std::move(token), to_json(report));
    co_return co_await call_record<CheckinResponse>(sender, api, req, [](std::string_view t) { return deserialize_checkin_response(t); });
}

asio::awaitable<CallResult<MendrelAgentConfig>> get_config(ServerSender& sender, ApiClient api, std::string token) {
    ApiRequest req;
    req.method = "GET";
    req.path = std::string(kApiPrefix) + "config";
    req.bearer = std::move(token);
    co_return co_await call_record<MendrelAgentConfig>(sender, api, req, [](std::string_view t) { return deserialize_agent_config(t); });
}

asio::awaitable<CallResult<CasePoll>> poll_cases(ServerSender& sender, ApiClient api, std::string token, CasePollRequest request) {
    // Built by the public function so that a loop lifting the pause of this poll can make the very
    // same request.
    auto req = case_poll_request(std::move(token), request);
    co_return co_await call_record<CasePoll>(sender, api, req, [](std::string_view t) { return parse_case_poll(t); });
}

ApiRequest case_poll_request(std::string token, const CasePollRequest& request) {
    return json_post("cases/poll", std::move(token), to_json(request));
}

// No results give `[]`, one gives `[a]` and two give `[a,b]`: the comma goes before each item but
// the first. The pointers must not be null.
std::string write_results_array(const std::vector<const runner::MaskedResult*>& results) {
    std::string out = "[";
    for (size_t i = 0; i < results.size(); ++i) {
        if (i) out += ',';
        out += runner::run_result_json(*results[i]);
    }
    return out + "]";
}

// The text is built on the heavy pool by a lambda that captures by reference. That holds because
// this coroutine stays suspended, with `results` in its frame, until the work is done.
asio::awaitable<CallResult<ResultsResponse>> post_results(ServerSender& sender, ApiClient api, std::string token,
                                                          std::vector<const runner::MaskedResult*> results) {
    // The results' text runs to megabytes: written off the runtime.
    const std::string array = co_await off_runtime(heavy_pool(), [&] { return write_results_array(results); });
    ApiRequest req;
    req.method = "POST";
    req.path = std::string(kApiPrefix) + "results";
    req.bearer = std::move(token);
    ApiRequest::Multipart body;
    // The JSON array comes first, then the evidence in the order of the results. Two results with
    // two and one evidence items make four parts: `results` and three evidence parts, each under
    // the name its item carries in `part`.
    body.parts.push_back(MultipartPart{"results", std::nullopt, "application/json", array});
    for (const auto* r : results)
        for (const auto& e : (*r)->evidence) body.parts.push_back(MultipartPart{e.part, e.part, e.media_type, e.bytes});
    req.body = std::move(body);
    co_return co_await call_record<ResultsResponse>(sender, api, req,
                                                    [](std::string_view t) { return parse_results_response(t); });
}

asio::awaitable<CallResult<ExplorePoll>> poll_explore(ServerSender& sender, ApiClient api, std::string token, ExplorePollBody request) {
    auto req = json_post("explore/poll", std::move(token), to_json(request));
    co_return co_await call_record<ExplorePoll>(sender, api, req, [](std::string_view t) { return read_explore_poll(t); });
}

asio::awaitable<CallResult<Done>> post_explore_answer(ServerSender& sender, ApiClient api, std::string token, ExploreAnswerBody reply) {
    co_return co_await call_status(sender, api, json_post("explore/answers", std::move(token), to_json(reply)));
}

// Sends no body; the token alone tells the listener which agent is meant.
asio::awaitable<CallResult<Done>> post_unpair(ServerSender& sender, ApiClient api, std::string token) {
    ApiRequest req;
    req.method = "POST";
    req.path = std::string(kApiPrefix) + "unpair";
    req.bearer = std::move(token);
    co_return co_await call_status(sender, api, req);
}

asio::awaitable<LivePostOutcome> post_live_frame(ServerSender& sender, ApiClient api, std::string token, Uuid view, LiveFrame frame) {
    static constexpr std::string_view kTarget = "mendrel_agent::live";
    auto req = json_post("live/" + view.text(), std::move(token), to_json(frame));
    // Replaces the request's timeout with the one set for live frames, and must happen before the
    // send.
    req.timeout = api.client->settings.live_frame_timeout;
    auto got = co_await call_record<LiveAck>(sender, api, req, [](std::string_view t) { return parse_live_ack(t); });
    // A good answer can still end the posting: `watching` false gives Stop.
    if (auto* ack = std::get_if<LiveAck>(&got)) co_return ack->watching ? LivePostOutcome::Watching : LivePostOutcome::Stop;
    const auto& err = std::get<ClientError>(got);
    const auto* status = std::get_if<ClientError::Status>(&err.kind);
    // No status means the exchange gave none to judge by, and 408 and 429 are passing conditions,
    // so the view is kept. They are tested before the range below, which would otherwise stop on
    // them.
    if (!status || status->status == 408 || status->status == 429) {
        log_event(spdlog::level::debug, kTarget, OwnText(fmt::format("live view post: {}", err.text())));
        co_return LivePostOutcome::Retry;
    }
    // Other statuses under 500, such as 404, will not change by repeating the post, and 501 says
    // the server does not support it.
    if (status->status == 501 || status->status < 500) {
        log_event(spdlog::level::debug, kTarget, OwnText(fmt::format("live view post: {}; stopping", err.text())));
        co_return LivePostOutcome::Stop;
    }
    // What is left is a server error other than 501, such as 503, which may pass.
    co_return LivePostOutcome::Retry;
}

}  // namespace mendrel::agent
