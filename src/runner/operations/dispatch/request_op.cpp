// The request operation: one HTTP exchange of the script through the run's
// guard proxy, with its notes, its network capture entry on a page, and the
// host guard ending the run when the address or a redirect leaves the
// allowed hosts.

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "runner/surfaces/page/page_answer.hpp"
#include "runner/surfaces/page/page_capture.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/operations/dispatch/operations.hpp"
#include "runner/surfaces/http/http_exec.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/engines/proxy/allowed_hosts.hpp"
#include "runner/operations/run_context/arg_checks.hpp"

namespace mendrel::runner::dispatch {

using json::Json;

namespace {

// The url goes in as given, with no masking or shortening here, so that is up to the caller. A GET
// gives {"method": "GET", "url": ...}.
Json request_note(const std::string& method, std::string url) {
    Json note = Json::object();
    note["method"] = method;
    note["url"] = std::move(url);
    return note;
}

// Turns the address check's variant into a step result. The string alternative is a refusal and
// becomes an error step error; the other is a parsed address and is written out through href().
StepResult<std::string> href_of(std::variant<url::WebUrl, std::string> checked) {
    if (auto* refusal = std::get_if<std::string>(&checked)) return StepError::error(std::move(*refusal));
    return std::get<url::WebUrl>(checked).href();
}

// A desktop run's allowed hosts: the test's own and the caller's extra ones.
std::vector<std::string> desktop_allow_hosts(const RunContext& run) {
    // The test's own hosts come first and the extra ones are appended, then the joined list is
    // normalized as one. A target that is not a desktop one adds nothing, which leaves just the
    // extra hosts.
    std::vector<std::string> hosts;
    if (const auto* desk = std::get_if<documents::Desktop>(&run.test->target)) hosts = desk->allow_hosts;
    hosts.insert(hosts.end(), run.options->extra_allow_hosts.begin(), run.options->extra_allow_hosts.end());
    return normalize_host_list("", hosts);
}

// Stores the reason on the run's control with the outcome Error. Both callers then return
// StepError::aborted(), which takes no text, so without this record the reason for the stop would
// be lost.
void record_blocked(RunContext& run, std::string message) {
    run.control->record_failure(RunFailure{std::move(message), std::nullopt, false, RunOutcome::Error});
}

}  // namespace

// Parses the three script arguments, gathers base address, proxy, allowed hosts and cookies from
// the page or the desktop, runs the exchange once and maps each outcome to an answer. The argument
// note is written before the exchange, so a blocked or failed request still shows what was asked
// for.
OpAnswer handle(Op<kOpRequest>, RunContext& run, const Args& args) {
    auto parsed = parse_request_options(args.at(0), args.at(1), args.at(2));
    if (auto* refusal = std::get_if<std::string>(&parsed)) co_return StepError::error(std::move(*refusal));
    RequestOptions request = std::move(std::get<RequestOptions>(parsed));
    if (!run.surface) co_return StepError::error("no page is open");

    RequestInputs inputs;
    inputs.deadline = run.control->deadline();
    inputs.secrets = run.secrets;
    // Stays null on a desktop run. The outcome branches below test it to decide whether there is a
    // page whose capture gets an entry.
    std::shared_ptr<Page> page;

    if (const auto* browser = run.surface->browser()) {
        page = browser->page;
        if (!page) co_return StepError::error("no page is open");
        // A page that no longer answers cannot tell its address: the
        // browser's record of its target does, without asking the page.
        if (page_not_answering(*page)) {
            const json::Json target = co_await target_url_title(page->connection, page);
            // Points into target, so the text is copied into inputs.base while target is still
            // alive. An address that cannot be learned leaves the base empty, which is also what
            // the desktop branch checks against.
            const std::string* address = json::string_member(target, "url");
            inputs.base = address ? *address : std::string();
        } else {
            auto location = co_await page_url(*page);
            inputs.base = location.ok() ? location.value() : std::string();
        }
        // Only the note is made here: a refused address is refused again,
        // in the same words, by the exchange itself.
        auto href = href_of(check_request_url(inputs.base, request.url));
        // Calling value() straight away holds because arg_redacted_text fails only when the text
        // it is given has failed. For a refused address the note falls back to the url as the
        // script wrote it, masked and cut.
        std::string note = href.ok() ? arg_redacted_text(std::move(href), run.secrets).value()
                                     : arg_optional_redacted_text(std::move(href), run.secrets, request.url);
        run.details.arg = request_note(request.method, std::move(note));
        // Without a guard proxy the request is refused rather than sent directly, since the proxy
        // is what holds it to the allowed hosts.
        if (!browser->context || !browser->context->guard_proxy)
            co_return StepError::error("proxy: the run has no guard proxy");
        inputs.proxy = browser->context->guard_proxy->addr();
        // A page without a host list of its own leaves inputs.allow_hosts as it was constructed.
        if (page->allow_hosts) inputs.allow_hosts = *page->allow_hosts;
        inputs.cookies = page_cookie_source(page);
    } else {
        // A desktop app has no page address, so the base is empty. Unlike the page branch, a
        // refused address ends the operation here, before any note is made.
        auto href = href_of(check_request_url("", request.url));
        if (!href.ok()) co_return std::move(href).error();
        // Copied before href is moved into the note: the blocked message below takes its host from
        // the full address, not from the masked and cut one.
        const std::string address = href.value();
        run.details.arg = request_note(request.method, arg_redacted_text(std::move(href), run.secrets).value());
        auto proxy = run.surface->desktop()->steps->guard_proxy_address();
        // No proxy address means the request has no guarded way out. It is treated like a blocked
        // one: the failure is recorded on the run and the step is aborted.
        if (!proxy) {
            record_blocked(run, fmt::format("host guard: request to {} is outside allowHosts", url_host(address)));
            co_return StepError::aborted();
        }
        inputs.proxy = *proxy;
        inputs.allow_hosts = desktop_allow_hosts(run);
    }

    // Copied because request is moved into the exchange on the next line, while the blocked and
    // failed branches still need the method.
    const std::string method = request.method;
    auto outcome = co_await http_request(std::move(request), std::move(inputs));

    if (auto* response = std::get_if<HttpResponse>(&outcome)) {
        if (page)
            record_api_request(*page, response->method, response->url, response->status, response->duration_ms,
                               response->received_bytes, std::nullopt);
        run.details.arg = request_note(response->method, truncate_text_1024(response->url));
        // Any HTTP status counts as an answer here: a 404 after 12 ms gives {"status": 404,
        // "durationMs": 12} and the script receives the response, not a step error.
        run.details.result = Json{{"status", response->status}, {"durationMs", response->duration_ms}};
        co_return http_response_json(*response);
    }
    // The url comes from the outcome and not from the request, since the address that was stopped
    // can be one a redirect led to. The page's entry is made before the run's failure is recorded.
    if (auto* blocked = std::get_if<RequestBlocked>(&outcome)) {
        if (page)
            page_record_request(*page, method, blocked->url, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                true);
        record_blocked(run, request_blocked_message(*blocked));
        co_return StepError::aborted();
    }
    // An exchange that broke off has a duration and an error text but no status, so the capture
    // entry gets nullopt in its place. The step fails, but nothing is recorded on the run's
    // control.
    if (auto* failed = std::get_if<RequestFailed>(&outcome)) {
        if (page)
            record_api_request(*page, method, failed->url, std::nullopt, failed->duration_ms, std::nullopt,
                               failed->error);
        co_return StepError::fail(request_failed_message(method, *failed, run.secrets));
    }
    // The last alternative left, which adds no capture entry. If the outcome type gains another
    // alternative, std::get throws here until a branch for it is added above.
    co_return StepError::error(std::get<RequestInvalid>(outcome).message);
}

}  // namespace mendrel::runner::dispatch
