/*
 * Polls the live page until an element is ready for an action. Both public waits record their call
 * and then share wait, which locates the element, derives another from it if asked, and probes it
 * in the page. An unmet check is retried until the deadline, and the latest reason becomes the
 * failure text; an error from locating, deriving or probing ends the wait at once.
 */
#include "runner/support/form_waits.hpp"

namespace mendrel::test {

boost::asio::awaitable<runner::StepResult<runner::ReadyElement>> FormWaits::wait_actionable(
    Clock::time_point deadline, const std::shared_ptr<runner::Page>& page, const runner::WaitTarget& target,
    runner::ReadyChecks checks) {
    calls.push_back({false, target.description, checks});
    co_return co_await wait(deadline, page, target, checks);
}

boost::asio::awaitable<runner::StepResult<runner::ReadyElement>> FormWaits::check_pointer_target(
    Clock::time_point deadline, const std::shared_ptr<runner::Page>& page, const runner::WaitTarget& target,
    runner::ReadyChecks checks) {
    calls.push_back({true, target.description, checks});
    auto ready = co_await wait(deadline, page, target, checks);
    // A wait that failed returns here, before the mouse is moved.
    if (!ready.ok()) co_return ready;
    runner::PageInput input(page);
    if (auto failed = co_await runner::mouse_move(input, "mouseMoved", ready.value().point, 0))
        co_return runner::input_step_error(*failed);
    co_return ready;
}

boost::asio::awaitable<runner::StepResult<runner::ReadyElement>> FormWaits::wait(Clock::time_point deadline,
                                                                      const std::shared_ptr<runner::Page>& page,
                                                                      const runner::WaitTarget& target,
                                                                      runner::ReadyChecks checks) {
    using json::Json;
    // Stands until a probe finds something else wrong. A later round that finds no element leaves
    // the newer reason in place.
    std::string last = fmt::format("no element matches {}", target.description);
    for (;;) {
        auto found = co_await runner::locate_element(*page, target.selector);
        if (!found.ok()) co_return std::move(found).error();
        std::optional<runner::ElementHandle> element = found.value();
        // The derive function runs with the found element as `this`. A result without an object
        // id, such as null, counts as no element in this round, and the search starts again from
        // the selector.
        if (element && target.derive) {
            Json params = Json::object();
            params["objectId"] = element->object_id;
            params["functionDeclaration"] = target.derive->function;
            params["arguments"] = Json::array();
            params["arguments"].push_back(Json::object());
            params["arguments"][0]["value"] = target.derive->argument;
            auto r = co_await page->connection->send(runner::Cdp::runtime_call_function_on, std::move(params),
                                                     element->session_id);
            if (!r.ok()) co_return runner::StepError::error("browser: " + r.error().display());
            auto id = r.value()["result"].value("objectId", Json());
            if (id.is_string()) element->object_id = id.get<std::string>();
            else element.reset();
        }
        if (element) {
            runner::ElementRef ref{page, element->session_id, element->object_id};
            // The order follows the parameters of kProbe: hit, then label.
            std::vector<Json> args;
            args.push_back(Json(checks.hit));
            args.push_back(Json(checks.label));
            auto probe = co_await runner::call_on_element(ref, kProbe, std::move(args));
            if (!probe.ok()) co_return std::move(probe).error();
            const Json& p = probe.value();
            // A covered element is answered with that one key, so it has to be tested before the
            // others are read.
            if (p.contains("covered")) last = fmt::format("{} is covered by <{}>", target.description,
                                                          p["covered"].get<std::string>());
            else if (checks.enabled && p["disabled"].get<bool>()) last = fmt::format("{} is disabled", target.description);
            else if (checks.editable && p["readonly"].get<bool>()) last = fmt::format("{} is read-only", target.description);
            else co_return runner::ReadyElement{*element, {p["x"].get<double>(), p["y"].get<double>()}};
        }
        // Tested after the probe, so even a deadline already past gets one try. The sleep is not
        // cut short: with 120 ms to go and instant probes, the tries come at 0, 50, 100 and 150
        // ms, and the last one still counts.
        if (Clock::now() >= deadline) co_return runner::StepError::fail(last);
        co_await Clock::sleep(std::chrono::milliseconds(50));
    }
}

}  // namespace mendrel::test
