/*
 * Carries out a run's steps on the desktop worker, and starts the app such a run works on. The
 * step operations go through `send`, which refuses while the worker is busy and turns call
 * failures into step errors. element_action first works out what the action needs, polls with
 * wait_ready until the element meets it, and then sends the operation under the id that poll
 * returned. Check and Select also compare the state the worker reports afterwards with the wanted
 * one. start_desktop_run must succeed first, as it builds the run that the steps share.
 */
#include "runner/surfaces/desktop/desktop_run_steps.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "documents/script/script_operations.hpp"
#include "desktop/ui/text_match.hpp"
#include "runner/engines/proxy/allowed_hosts.hpp"
#include "runner/mask/text_masker.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

// Makes option texts comparable regardless of letter case and runs of whitespace.
std::string normalized(std::string_view text) {
    return unicode::to_lower(desktop::collapse_ui_text_whitespace(text));
}

bool holds(const std::vector<std::string>& values, const std::string& wanted) {
    const std::string w = normalized(wanted);
    return std::any_of(values.begin(), values.end(), [&](const std::string& v) { return normalized(v) == w; });
}

}  // namespace

// States what the worker must find true of an element before the action is sent. The result goes
// unchanged into the Ready request of wait_ready, so a looser need here lets the action through
// earlier.
desktop::Need action_need(const ElementAction& action) {
    using desktop::PointerNeed;
    return std::visit(
        [](const auto& a) -> desktop::Need {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, act::Click>) {
                // Only a plain single left click gets PointerNeed::click; a double click (count 2)
                // or a right click gets PointerNeed::always.
                const bool single_left = a.count == 1 && a.button == MouseButton::left;
                return {true, false, single_left ? PointerNeed::click : PointerNeed::always};
            } else if constexpr (std::is_same_v<T, act::Hover>) {
                return {false, false, PointerNeed::always};
            } else if constexpr (std::is_same_v<T, act::Fill> || std::is_same_v<T, act::Clear>) {
                return {true, true, PointerNeed::no};
            } else if constexpr (std::is_same_v<T, act::Check> || std::is_same_v<T, act::Select>) {
                return {true, false, PointerNeed::no};
            } else if constexpr (std::is_same_v<T, act::Scroll>) {
                return {false, false, PointerNeed::wheel};
            } else {
                // Drag ends up here, and element_action applies the same need to both of its ends.
                return {true, false, PointerNeed::always};
            }
        },
        action);
}

// Refuses only when a request sent before the deadline is still unanswered after it. With the
// deadline at 100 s and the time now 103 s, a request waiting for 5 s was sent at 98 s and causes
// a refusal; one waiting for 2 s was sent at 101 s and does not. No client, no waiting request, or
// a waiting "frame" means no refusal.
std::optional<std::string> worker_busy_refusal(const desktop::WorkerClient* client, Clock::time_point deadline,
                                               Clock::time_point now) {
    if (!client) return std::nullopt;
    const auto status = desktop::worker_status(*client);
    if (!status || status->op == "frame") return std::nullopt;
    if (now < deadline) return std::nullopt;
    const auto sent = now - status->waiting;
    if (!(sent < deadline)) return std::nullopt;
    // Rounded to the nearest second, so 4.6 s reads as "5s".
    const auto seconds = std::llround(std::chrono::duration<double>(status->waiting).count());
    return fmt::format("desktop: the worker still works on {} (for {}s)", status->op, seconds);
}

std::optional<std::string> DesktopRunSteps::worker_busy_refusal() {
    return runner::worker_busy_refusal(run_->worker.get(), control_->deadline(), Clock::now());
}

// The way to the worker for the step operations below. The busy check comes first, so a refused
// operation never reaches the link. It uses `call`, not `request`, so no time limit is set here.
asio::awaitable<StepResult<Json>> DesktopRunSteps::send(desktop::Op op) {
    if (auto busy = desktop_busy_error(*this)) co_return std::move(*busy);
    auto answer = co_await run_->link->call(std::move(op));
    if (!answer.ok()) co_return desktop_error(answer.error());
    co_return std::move(answer).value();
}

asio::awaitable<StepResult<std::optional<desktop::Element>>> DesktopRunSteps::find(const Selector& selector) {
    auto query = to_desktop_query(selector);
    // A selector that cannot be turned into a desktop query is an error before anything is sent.
    if (!query.ok()) co_return StepError::error(query.error());
    desktop::Op op = desktop::Op::Find{std::move(query).value()};
    co_return found_element(co_await send(std::move(op)));
}

asio::awaitable<StepResult<Json>> DesktopRunSteps::request_ack(desktop::Op op) { co_return co_await send(std::move(op)); }

asio::awaitable<StepResult<std::vector<desktop::Window>>> DesktopRunSteps::request_list(desktop::Op op) {
    co_return listed_windows(co_await send(std::move(op)));
}

// Like request_ack, but reads the answer as an Acted record, which carries refusals and the
// resulting state. An operation can thus succeed as a call and still be refused, so callers have
// to look at `refused`.
asio::awaitable<StepResult<desktop::Acted>> DesktopRunSteps::act(desktop::Op op) {
    auto answer = co_await send(std::move(op));
    if (!answer.ok()) co_return std::move(answer).error();
    try {
        co_return desktop::acted_from_value(std::move(answer).value());
    } catch (const Error& e) {
        co_return unreadable(e);
    }
}

std::optional<asio::ip::tcp::endpoint> DesktopRunSteps::guard_proxy_address() const {
    if (!run_->proxy) return std::nullopt;
    return run_->proxy->addr();
}

// Finds the element afresh on each attempt, so the returned id comes from the latest search. The
// deadline is tested after an attempt, so even one already passed allows a single try, provided
// the run itself may go on.
asio::awaitable<StepResult<desktop::Element>> DesktopRunSteps::wait_ready(Clock::time_point deadline,
                                                                          const Selector& selector,
                                                                          const desktop::Need& need) {
    if (control_->check_deadline()) co_return StepError::aborted();
    std::optional<desktop::Readiness> last;
    for (int attempt = 0;; ++attempt) {
        auto found = co_await find(selector);
        if (!found.ok()) co_return std::move(found).error();
        // Forgets the previous attempt, so the failure text describes the latest one: an element
        // that was disabled and has since gone is reported as not matching.
        last.reset();
        if (auto& element = found.value()) {
            desktop::Op op = desktop::Op::Ready{element->id, need};
            auto answer = co_await send(std::move(op));
            if (answer.ok()) {
                desktop::Readiness readiness;
                try {
                    readiness = desktop::readiness_from_value(std::move(answer).value());
                } catch (const Error& e) {
                    co_return unreadable(e);
                }
                if (std::holds_alternative<desktop::Readiness::Ready>(readiness.value)) co_return std::move(*element);
                // Kept for the message should the deadline pass before the next attempt.
                last = std::move(readiness);
            } else if (answer.error().kind != StepError::Kind::Fail) {
                co_return std::move(answer).error();
            }
        }
        const auto now = Clock::now();
        if (now >= deadline) co_return StepError::fail(readiness_message(describe_selector(selector), last));
        // The pauses run 50, 50, then 150 ms each, so a quickly ready element costs little. The
        // sleep is cut at the deadline: with 30 ms left it lasts 30 ms, and one last attempt
        // follows.
        const auto interval = std::chrono::milliseconds(attempt < 2 ? 50 : 150);
        co_await Clock::sleep_until(std::min(deadline, now + interval));
        if (control_->check_deadline()) co_return StepError::aborted();
    }
}

// Adds the hint to errors only; a Fail passes through untouched. The doubled braces print as
// single ones.
StepError fill_target_hint(StepError error, const desktop::Element& element, const Selector& selector) {
    if (error.kind != StepError::Kind::Error) return error;
    error.message = fmt::format("{}: {} matched a {} ({}); select the field itself, e.g. {{ role: \"edit\", name: … }}",
                                error.message, describe_selector(selector), element.role, element.class_name);
    return error;
}

// Each kind of action has a branch that returns, and what is left at the end must be a Select,
// since std::get throws on anything else. A new kind of action needs its own branch before that
// point. The deadline bounds the waits for readiness and the retries, not the wait for an answer
// to the operation itself.
asio::awaitable<std::optional<StepError>> DesktopRunSteps::element_action(Clock::time_point deadline, Selector target,
                                                                          ElementAction action) {
    const desktop::Need need = action_need(action);
    auto ready = co_await wait_ready(deadline, target, need);
    if (!ready.ok()) co_return std::move(ready).error();
    desktop::Element element = std::move(ready).value();
    const std::string subject = describe_selector(target);

    if (auto* click = std::get_if<act::Click>(&action)) {
        desktop::Op op = desktop::Op::Click{element.id, click->count};
        if (click->button != MouseButton::left)
            op = desktop::Op::ClickButton{element.id, click->count,
                                          std::string(click->button == MouseButton::right ? "right" : "middle")};
        auto answer = co_await request_ack(std::move(op));
        if (!answer.ok()) co_return std::move(answer).error();
        co_return std::nullopt;
    }
    if (std::holds_alternative<act::Hover>(action)) {
        desktop::Op op = desktop::Op::Hover{element.id};
        auto answer = co_await request_ack(std::move(op));
        if (!answer.ok()) co_return std::move(answer).error();
        co_return std::nullopt;
    }
    if (std::holds_alternative<act::Fill>(action) || std::holds_alternative<act::Clear>(action)) {
        // Starts as Clear and is replaced when the action is a Fill, so both share the request and
        // the hint on errors.
        desktop::Op op = desktop::Op::Clear{element.id};
        if (auto* fill = std::get_if<act::Fill>(&action)) op = desktop::Op::Fill{element.id, fill->text};
        auto answer = co_await request_ack(std::move(op));
        if (!answer.ok()) co_return fill_target_hint(std::move(answer).error(), element, target);
        co_return std::nullopt;
    }
    if (auto* scroll = std::get_if<act::Scroll>(&action)) {
        desktop::Op op = desktop::Op::Scroll{element.id, scroll->dx, scroll->dy};
        auto answer = co_await act(std::move(op));
        if (!answer.ok()) co_return std::move(answer).error();
        co_return std::nullopt;
    }
    if (auto* drag = std::get_if<act::Drag>(&action)) {
        // The drop target is awaited after the source and within the same deadline, so time spent
        // on the first leaves less for the second.
        auto to = co_await wait_ready(deadline, drag->to, need);
        if (!to.ok()) co_return std::move(to).error();
        desktop::Op op = desktop::Op::Drag{element.id, to.value().id};
        auto answer = co_await request_ack(std::move(op));
        if (!answer.ok()) co_return std::move(answer).error();
        co_return std::nullopt;
    }
    if (auto* check = std::get_if<act::Check>(&action)) {
        // The worker reports the state as text, which may also be "mixed"; that equals neither
        // wanted value and so leads to the second try.
        const std::string wanted = check->checked ? "true" : "false";
        desktop::Op first_op = desktop::Op::Check{element.id, check->checked, false};
        auto first = co_await act(std::move(first_op));
        if (!first.ok()) co_return std::move(first).error();
        if (first.value().refused) co_return refusal_message(subject, documents::script_api::kOpCheck, *first.value().refused);
        if (first.value().checked == wanted) co_return std::nullopt;
        // The second try demands more than the first: PointerNeed::always instead of
        // PointerNeed::no. The element is found again for it, so its id may differ from the first
        // one.
        const desktop::Need clicking{true, false, desktop::PointerNeed::always};
        auto again = co_await wait_ready(deadline, target, clicking);
        if (!again.ok()) co_return std::move(again).error();
        desktop::Op second_op = desktop::Op::Check{again.value().id, check->checked, true};
        auto second = co_await act(std::move(second_op));
        if (!second.ok()) co_return std::move(second).error();
        if (second.value().refused) co_return refusal_message(subject, documents::script_api::kOpCheck, *second.value().refused);
        if (second.value().checked == wanted) co_return std::nullopt;
        if (second.value().checked == "mixed") co_return StepError::fail(fmt::format("{} is still mixed after a click", subject));
        // Names the state opposite to the wanted one: asked to check, it says "is still
        // unchecked".
        co_return StepError::fail(
            fmt::format("{} is still {} after a click", subject, check->checked ? "unchecked" : "checked"));
    }
    const auto& options = std::get<act::Select>(action).options;
    // Goes round again only when the option was covered and the deadline has not passed; every
    // other outcome returns.
    for (;;) {
        desktop::Op op = desktop::Op::Select{element.id, options};
        auto answer = co_await act(std::move(op));
        if (!answer.ok()) co_return std::move(answer).error();
        const desktop::Acted& acted = answer.value();
        if (acted.refused) {
            const bool covered = std::holds_alternative<desktop::Refusal::Covered>(acted.refused->value);
            const auto now = Clock::now();
            if (!covered || now >= deadline) co_return refusal_message(subject, documents::script_api::kOpSelect, *acted.refused);
            // Cut at the deadline: a refusal 100 ms before it sleeps 100 ms, after which the
            // selection is still tried once more.
            co_await Clock::sleep_until(std::min(deadline, now + std::chrono::milliseconds(150)));
            auto again = co_await wait_ready(deadline, target, need);
            if (!again.ok()) co_return std::move(again).error();
            // The next Select must use the id just found, not the one from the earlier search.
            element = std::move(again).value();
            continue;
        }
        bool kept = false;
        // One wanted option only has to be among the selected ones, so "A" is kept in "A, B".
        // Several must match in number too: wanting "A" and "B" fails on "A, B, C". An empty list
        // is kept only when nothing is selected.
        if (options.size() == 1) {
            kept = holds(acted.selected, options.front());
        } else {
            kept = acted.selected.size() == options.size() &&
                   std::all_of(options.begin(), options.end(), [&](const std::string& o) { return holds(acted.selected, o); });
        }
        if (kept) co_return std::nullopt;
        co_return StepError::fail(
            fmt::format("{} did not keep the selection: it has {}", subject, fmt::join(acted.selected, ", ")));
    }
}

desktop::LineMask worker_line_mask(const Secrets& secrets) {
    constexpr size_t kLineMaskBound = 64 * 1024;
    // The lambda holds its own copy of the secrets, because the link goes on using it after this
    // function has returned.
    return [secrets](std::string_view line) { return TextMasker::cut(secrets, line, kLineMaskBound); };
}

// Brings up the guard proxy, then the line mask, then the app, and builds the run last, so a
// failure on the way returns without a run. The proxy belongs to a local pointer until then, and
// an early return destroys it.
asio::awaitable<StepResult<std::shared_ptr<DesktopSteps>>> start_desktop_run(DesktopAppStart start) {
    auto hosts = std::make_shared<const std::vector<std::string>>(normalize_host_list("", start.hosts));
    std::unique_ptr<GuardProxy> proxy;
    // With no allowed hosts left after normalizing, no proxy is started and guard_proxy_address
    // gives none.
    if (!hosts->empty()) {
        try {
            auto upstream = std::make_shared<const ProxySettings>(std::move(start.proxy));
            proxy = co_await start_guard_proxy(hosts, upstream, false);
        } catch (const Error& e) {
            co_return StepError::error(fmt::format("guard proxy: {}", e.display()));
        }
    }
    // The app's window titles reach the worker's log lines from here on.
    if (auto* client_link = dynamic_cast<ClientWorkerLink*>(start.worker.get()))
        client_link->client()->mask_lines(std::move(start.line_mask));
    desktop::Op::StartApp op;
    op.app = start.app;
    op.args = start.args;
    op.context = start.label;
    desktop::Op start_op = std::move(op);
    auto answer = co_await start.worker->call(std::move(start_op));
    if (!answer.ok()) co_return desktop_error(answer.error());
    // The window itself is not used; reading it checks that the answer really describes one.
    try {
        (void)desktop::window_from_value(std::move(answer).value());
    } catch (const Error& e) {
        co_return unreadable(e);
    }
    auto run = std::make_shared<DesktopRun>();
    run->app = start.app;
    run->link = start.worker;
    // Stays null for any other kind of link, and worker_busy_refusal then never refuses.
    if (auto* client_link = dynamic_cast<ClientWorkerLink*>(start.worker.get())) run->worker = client_link->client();
    run->proxy = std::move(proxy);
    co_return std::shared_ptr<DesktopSteps>(std::make_shared<DesktopRunSteps>(std::move(run), std::move(start.control)));
}

}  // namespace mendrel::runner
