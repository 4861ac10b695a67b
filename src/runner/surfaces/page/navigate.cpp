#include "runner/surfaces/page/navigate.hpp"

#include <chrono>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "runner/engines/proxy/url.hpp"
#include "core/web_url.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/page_answer.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/engines/proxy/allowed_hosts.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using json::Json;

namespace {

constexpr auto kLoadTick = std::chrono::milliseconds(100);

// The argument resolved against the page's location; a location that
// cannot serve as a base leaves the argument on its own.
url::WebUrlResult resolve(const std::string& current, const std::string& argument) {
    auto base = url::parse_web_url(current);
    if (auto* b = std::get_if<url::WebUrl>(&base)) {
        auto r = url::parse_web_url(argument, b);
        if (std::holds_alternative<url::WebUrl>(r)) return r;
    }
    return url::parse_web_url(argument);
}

// What a script or a start page may open: http and https addresses and the
// blank page. A page may go on to others (data, blob), but a javascript: or
// data: address given here would run code the script wrote in the page,
// which the app API otherwise never allows; refused before anything is sent.
// The blank page is the one about: address allowed, in any letter case and
// with a fragment (the browser shows the same empty page).
bool script_may_open(const std::string& href) {
    std::string_view page = href;
    if (const size_t hash = page.find('#'); hash != std::string_view::npos) page = page.substr(0, hash);
    if (page.size() == 11) {
        std::string lower(page);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "about:blank") return true;
    }
    auto parsed = url::parse_absolute(href);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

// Host and port of a URL as the guard's CONNECT names them: the host
// without brackets, the scheme's port when none is written.
std::optional<std::pair<std::string, uint16_t>> tunnel_of(const std::string& href) {
    auto parsed = url::parse_web_url(href);
    auto* u = std::get_if<url::WebUrl>(&parsed);
    if (!u || !u->host || u->scheme != "https") return std::nullopt;
    std::string host = *u->host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::pair{std::move(host), u->port.value_or(443)};
}

// The host guard's refusal of a navigation, recorded as the run's failure.
StepError refuse_navigation(const Page& page, const std::string& url) {
    if (!script_may_open(url)) {
        // Another scheme is not a host problem: say what is refused.
        page.run_control->record_failure(RunFailure{
            fmt::format("navigation to {} refused: only http and https addresses can be opened", url), std::nullopt,
            false, RunOutcome::Error});
        return StepError::aborted();
    }
    page.run_control->record_failure(RunFailure{
        fmt::format("host guard: navigation to {} is outside allowHosts", url_host(url)), std::nullopt, false,
        RunOutcome::Error});
    return StepError::aborted();
}

// What a navigation's failure becomes when the guard answered its tunnel
// itself: the browser tells only that the tunnel failed.
std::optional<StepError> guard_tunnel_failure(const Page& page, const std::string& target, uint64_t since) {
    if (!page.guard_tunnels) return std::nullopt;
    auto tunnel = tunnel_of(target);
    if (!tunnel) return std::nullopt;
    auto answer = page.guard_tunnels->since(since, tunnel->first, tunnel->second);
    if (!answer) return std::nullopt;
    if (answer->kind == GuardAnswer::Kind::Blocked) return refuse_navigation(page, target);
    return StepError::fail(unreachable_text(target, answer->cause));
}

}  // namespace

std::string unreachable_text(const std::string& url, const std::string& cause) {
    return fmt::format("navigation to {} failed: the host could not be reached ({})", url, cause);
}

bool page_saw_beforeunload(const Page& page, uint64_t since) {
    return page.events && page.events->saw_beforeunload(since, page.state->number);
}

asio::awaitable<StepResult<NavigationAnswer>> navigate_page_answer(const Page& page, std::string argument) {
    auto location = co_await page_url(page);
    auto parsed = resolve(location.ok() ? location.value() : std::string(), argument);
    if (auto* error = std::get_if<std::string>(&parsed))
        co_return StepError::error(fmt::format("invalid URL {}: {}", quote_text(argument), *error));
    const std::string target = std::get<url::WebUrl>(parsed).href();

    static const std::vector<std::string> kNone;
    if (!script_may_open(target) || !check_navigation_url(page.allow_hosts ? *page.allow_hosts : kNone, target))
        co_return refuse_navigation(page, target);

    auto& state = *page.state;
    const uint64_t seen = state.load_count.version();
    const uint64_t since = page.events ? page.events->next_seq() : 0;
    const uint64_t tunnels_since = page.guard_tunnels ? page.guard_tunnels->next_seq() : 0;
    state.on_navigate_sent();
    Json params = Json::object();
    params["url"] = target;
    auto answer = co_await page_command(page, Cdp::page_navigate, std::move(params));
    if (!answer.ok()) {
        // No load follows a refused command; a set flag would hold every
        // later settle wait until the run's deadline.
        state.on_navigate_without_load();
        co_return std::move(answer).error();
    }
    const Json& result = answer.value();
    if (page_saw_beforeunload(page, since)) {
        state.on_navigate_without_load();
        co_return StepError::fail("navigation cancelled by beforeunload");
    }
    if (result.is_object() && result.contains("errorText") && result["errorText"].is_string()) {
        state.on_navigate_without_load();
        if (page.run_control->failure()) co_return StepError::aborted();
        if (auto refused = guard_tunnel_failure(page, target, tunnels_since)) co_return std::move(*refused);
        // An error status with an empty body: the browser shows its own
        // error page and says the navigation failed, but the site did
        // answer, with that status, as it does with a body.
        if (result["errorText"] == "net::ERR_HTTP_RESPONSE_CODE_FAILURE" && page.events)
            if (auto answered = page.events->responses.newest_since(since, [&](const NetworkResponse& r) {
                    return r.page == state.number && r.request_id == json::text_member(result, "loaderId") &&
                           !r.error && !r.blocked && r.status >= 400;
                }))
                co_return NavigationAnswer{answered->url, answered->status};
        co_return StepError::fail(
            fmt::format("navigation to {} failed: {}", target, result["errorText"].get<std::string>()));
    }
    if (!result.is_object() || !result.contains("loaderId")) {
        // Within the same document: nothing to load.
        state.on_navigate_without_load();
        co_return NavigationAnswer{target, std::nullopt};
    }
    const std::string loader = json::text_member(result, "loaderId");
    while (true) {
        if (page.run_control->check_deadline()) co_return StepError::aborted();
        if (page_saw_beforeunload(page, since)) {
            state.on_navigate_without_load();
            co_return StepError::fail("navigation cancelled by beforeunload");
        }
        if (state.closed()) co_return StepError::fail(fmt::format("page {} closed", state.number));
        auto woke = co_await (state.load_count.changed(seen) || Clock::sleep(kLoadTick));
        if (woke.index() == 0) break;
    }

    // A large page is still at its first layout when its load event comes:
    // it is open once it takes a command, so that the operation after the
    // navigation starts on a page that answers rather than spending its
    // own wait on that layout. A page that never answers is left to that
    // operation (the wait here has the bound of an operation's own), and
    // one whose renderer is stopped is marked here. A script that seems
    // never to yield is left to that operation too: a huge page's first
    // layout looks the same from here.
    {
        Json round_trip = Json::object();
        round_trip["expression"] = "0";
        const auto asked = Clock::now();
        auto answered = co_await (page_send(page, Cdp::runtime_evaluate, std::move(round_trip)) ||
                                  Clock::sleep_until(std::min(asked + kDefaultWait, page.run_control->deadline())));
        if (answered.index() == 1 && Clock::now() - asked >= kPageAnswerLimit && !page.run_control->aborted())
            co_await mark_unanswered(page, std::string(kPageNotAnswering), false);
    }

    // The main answer is the navigation's own request, whose id is its
    // loader's; the last of its records (redirects come first).
    NavigationAnswer loaded{target, std::nullopt};
    std::optional<NetworkResponse> record;
    if (page.events && !loader.empty())
        record = page.events->responses.newest_since(since, [&](const NetworkResponse& r) {
            return r.page == state.number && r.request_id == loader;
        });
    if (!record) co_return loaded;
    loaded.url = record->url;
    if (!record->error && !record->blocked) loaded.status = record->status;
    if (record->guard) {
        if (record->guard->kind == GuardAnswer::Kind::Blocked) co_return refuse_navigation(page, record->url);
        co_return StepError::fail(unreachable_text(record->url, record->guard->cause));
    }
    co_return loaded;
}

asio::awaitable<StepResult<bool>> navigate_page(const Page& page, std::string url) {
    auto answer = co_await navigate_page_answer(page, std::move(url));
    if (!answer.ok()) co_return std::move(answer).error();
    co_return true;
}

}  // namespace mendrel::runner
