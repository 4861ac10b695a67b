/*
 * Works out how a navigation to the start page was answered, from the page's current address, its
 * recorded responses and the guard proxy's failures. The latest matching response decides: with
 * none, or a status below 400, only the address is given; a 502 the guard has a cause for makes
 * the page unreachable; any other status from 400 up is reported as an error status. A navigation
 * whose tunnel failed is looked up with the guard alone.
 */
#include "runner/entry/start_answer.hpp"

#include <variant>

#include <fmt/format.h>

#include "core/web_url.hpp"
#include "runner/capture/page_events.hpp"
#include "runner/page/commands.hpp"
#include "runner/page/context/context.hpp"
#include "runner/proxy/guard_failures.hpp"

namespace mendrel::runner {

namespace {

// Fragments are not sent in requests, so a page at /x#top has to match a response for /x.
std::string without_fragment(std::string url) {
    if (size_t hash = url.find('#'); hash != std::string::npos) url.resize(hash);
    return url;
}

// Why the run's guard answered for `url` itself; none when it did not.
std::optional<std::string> guard_cause(const Surface::Browser& browser, const std::string& url) {
    if (!browser.context || !browser.context->guard_proxy) return std::nullopt;
    return guard_failure_cause(browser.context->guard_proxy->addr().port(), url);
}

}  // namespace

std::string unreachable_text(const std::string& url, const std::string& cause) {
    return fmt::format("navigation to {} failed: the host could not be reached ({})", url, cause);
}

boost::asio::awaitable<StartAnswer> start_page_answer(const Surface::Browser& browser, const std::string& target,
                                                      uint64_t since) {
    StartAnswer answer;
    answer.url = target;
    if (!browser.page) co_return answer;
    // When the address cannot be read or is empty, the target stays in its place.
    if (auto location = co_await page_url(*browser.page); location.ok() && !location.value().empty())
        answer.url = location.value();
    const std::string loaded = without_fragment(answer.url);

    // The last answer to the page's own address since the navigation began
    // (a redirect's answers name the addresses before it).
    std::optional<uint16_t> status;
    const auto& page = *browser.page;
    if (page.events && page.state)
        for (const auto& entry : page.events->responses.entries()) {
            const NetworkResponse& r = entry.record;
            if (entry.seq < since || r.page != page.state->number || r.blocked || r.error) continue;
            // Later matches overwrite earlier ones: a 503 followed by a 200 for the same address
            // counts as 200.
            if (without_fragment(r.url) == loaded) status = r.status;
        }
    if (!status || *status < 400) co_return answer;
    // A 502 without a guard cause falls through and is reported as an ordinary error status.
    if (*status == 502)
        if (auto cause = guard_cause(browser, loaded)) {
            answer.unreachable = std::move(*cause);
            co_return answer;
        }
    answer.error_status = status;
    co_return answer;
}

std::optional<std::string> unreachable_tunnel_text(const Surface::Browser& browser, const std::string& target) {
    if (!target.starts_with("https://")) return std::nullopt;
    auto cause = guard_cause(browser, target);
    if (!cause) return std::nullopt;
    return unreachable_text(target, *cause);
}

}  // namespace mendrel::runner
