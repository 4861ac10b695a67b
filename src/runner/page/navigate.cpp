#include "runner/page/navigate.hpp"

#include <chrono>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/quote.hpp"
#include "runner/proxy/url.hpp"
#include "core/web_url.hpp"
#include "runner/capture/page_events.hpp"
#include "runner/page/commands.hpp"
#include "runner/proxy/hosts.hpp"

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

}  // namespace

bool page_saw_beforeunload(const Page& page, uint64_t since) {
    return page.events && page.events->saw_beforeunload(since, page.state->number);
}

asio::awaitable<StepResult<bool>> navigate_page(const Page& page, std::string argument) {
    auto location = co_await page_url(page);
    auto parsed = resolve(location.ok() ? location.value() : std::string(), argument);
    if (auto* error = std::get_if<std::string>(&parsed))
        co_return StepError::error(fmt::format("invalid URL {}: {}", quote_text(argument), *error));
    const std::string target = std::get<url::WebUrl>(parsed).href();

    static const std::vector<std::string> kNone;
    if (!script_may_open(target)) {
        // Another scheme is not a host problem: say what is refused.
        page.run_control->record_failure(RunFailure{
            fmt::format("navigation to {} refused: only http and https addresses can be opened", target),
            std::nullopt, false, RunOutcome::Error});
        co_return StepError::aborted();
    }
    if (!check_navigation_url(page.allow_hosts ? *page.allow_hosts : kNone, target)) {
        page.run_control->record_failure(RunFailure{
            fmt::format("host guard: navigation to {} is outside allowHosts", url_host(target)), std::nullopt, false,
            RunOutcome::Error});
        co_return StepError::aborted();
    }

    auto& state = *page.state;
    const uint64_t seen = state.load_count.version();
    const uint64_t since = page.events ? page.events->next_seq() : 0;
    state.set_loading(true);
    Json params = Json::object();
    params["url"] = target;
    auto answer = co_await page_command(page, std::string("Page.navigate"), std::move(params));
    if (!answer.ok()) {
        // No load follows a refused command; a set flag would hold every
        // later settle wait until the run's deadline.
        state.set_loading(false);
        co_return std::move(answer).error();
    }
    const Json& result = answer.value();
    if (page_saw_beforeunload(page, since)) {
        state.set_loading(false);
        co_return StepError::fail("navigation cancelled by beforeunload");
    }
    if (result.is_object() && result.contains("errorText") && result["errorText"].is_string()) {
        state.set_loading(false);
        if (page.run_control->failure()) co_return StepError::aborted();
        co_return StepError::fail(
            fmt::format("navigation to {} failed: {}", target, result["errorText"].get<std::string>()));
    }
    if (!result.is_object() || !result.contains("loaderId")) {
        // Within the same document: nothing to load.
        state.set_loading(false);
        co_return true;
    }
    while (true) {
        if (page.run_control->check_deadline()) co_return StepError::aborted();
        if (page_saw_beforeunload(page, since)) {
            state.set_loading(false);
            co_return StepError::fail("navigation cancelled by beforeunload");
        }
        if (state.closed()) co_return StepError::fail(fmt::format("page {} closed", state.number));
        auto woke = co_await (state.load_count.changed(seen) || Clock::sleep(kLoadTick));
        if (woke.index() == 0) co_return true;
    }
}

}  // namespace mendrel::runner
