#pragma once
// The desktop side of a run as the steps reach it: one interface through
// which every desktop request of the runner goes (the desktop run fills
// it), and the screenshot and read primitives built on it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/proxy_settings.hpp"
#include "desktop/acted.hpp"
#include "desktop/protocol.hpp"
#include "desktop/worker_records.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/surfaces/desktop/desktop_error.hpp"
#include "core/clock.hpp"
#include "runner/surfaces/page/input/element_action.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/vocabulary/selector/selector.hpp"

namespace mendrel::runner {

// A desktop run as its steps use it. Every request operation first runs the
// busy check (a refusal ends it with an error step error carrying the
// refusal's text, nothing sent), then sends one operation through the
// worker link and reads its answer; a worker failure becomes a step error
// through `desktop_error`, an answer of the wrong shape the error
// "desktop: unexpected answer: {reason}".
class DesktopSteps {
public:
    virtual ~DesktopSteps() = default;

    // The application the test opened, by the name the test gives it.
    virtual const std::string& app_name() const = 0;
    // The run's link to its worker, for requests made outside the
    // operations below (which run the busy check first themselves).
    virtual WorkerLink& worker() = 0;
    virtual RunControl& run_control() = 0;
    // The busy check: once the run's phase deadline has passed while a
    // request sent before it is still unanswered (other than a live-view
    // `frame`), "desktop: the worker still works on {op} (for {n}s)";
    // otherwise nothing.
    virtual std::optional<std::string> worker_busy_refusal() = 0;

    // `find` with the selector's desktop query (a selector the desktop
    // cannot take is refused before anything is sent): the element, or
    // nothing when the worker answers null.
    virtual boost::asio::awaitable<StepResult<std::optional<desktop::Element>>> find(const Selector& selector) = 0;
    // Any operation whose answer is taken as it comes.
    virtual boost::asio::awaitable<StepResult<json::Json>> request_ack(desktop::Op op) = 0;
    // An operation answered by a list of windows (`windows`).
    virtual boost::asio::awaitable<StepResult<std::vector<desktop::Window>>> request_list(desktop::Op op) = 0;
    // An act on a control (`check`, `select`, `scroll`, ...).
    virtual boost::asio::awaitable<StepResult<desktop::Acted>> act(desktop::Op op) = 0;

    // Element actions of the script API (click, hover, fill, clear, check,
    // select, scroll, drag) on the element `target` designates: the wait
    // until the element is ready for the action, the action's request and
    // the check of the worker's answer, every wait ending at `deadline`.
    // Nothing on success. The selector is a desktop one (image templates
    // are pressed by the caller); for a drag so is the drop target.
    virtual boost::asio::awaitable<std::optional<StepError>> element_action(Clock::time_point deadline,
                                                                            Selector target,
                                                                            ElementAction action) = 0;
    // The run's end on the desktop: `close` to the worker within 10 s, the
    // interruptions it reports kept (`interruptions`). The text, when
    // present, fails the run: the worker had to be ended. Never fails
    // otherwise.
    virtual boost::asio::awaitable<std::optional<std::string>> close();
    // The interruptions of the run as the worker last reported them.
    std::vector<desktop::Interruption> interruptions() const { return interruptions_.get(); }
    void set_interruptions(std::vector<desktop::Interruption> list) { interruptions_.set(std::move(list)); }

    // What the script API's request operation needs of a desktop run.
    // The desktop run's guard proxy, through which app.request goes; none
    // when the run has none (every request is then refused by the host
    // guard).
    virtual std::optional<boost::asio::ip::tcp::endpoint> guard_proxy_address() const { return std::nullopt; }

private:
    Locked<std::vector<desktop::Interruption>> interruptions_;
};

// What a desktop run's application start is given.
struct DesktopAppStart {
    std::shared_ptr<WorkerLink> worker;
    std::string app;
    std::vector<std::string> args;
    std::string label;               // "test {name}"
    std::vector<std::string> hosts;  // the allowed hosts, not yet normalized
    ProxySettings proxy = ProxySettings::direct();
    std::shared_ptr<RunControl> control;
    // Masks the worker's log lines while it serves this run (the run's
    // secrets); empty: they are logged as written.
    desktop::LineMask line_mask;
};

// The worker's line mask for a run or session with `secrets`: each line
// (or a cleanup's report line) masked as far as 64 KiB of it, the rest cut.
desktop::LineMask worker_line_mask(const Secrets& secrets);

// Starts the test's application through the worker (with the run's guard
// proxy) and gives the run's desktop session, or a step error.
using DesktopAppStarter =
    std::function<boost::asio::awaitable<StepResult<std::shared_ptr<DesktopSteps>>>(DesktopAppStart start)>;

// The busy check's refusal as a step error; none when the worker is free.
std::optional<StepError> desktop_busy_error(DesktopSteps& steps);

// An answer the worker sent that does not read as the record asked for:
// "desktop: unexpected answer: {reason}".
StepError unreadable(const Error& e);

// The answer of a find (none when the worker found nothing) and of a window
// list, read from the worker's answer: its failure as it came, an answer of
// the wrong shape as "desktop: unexpected answer: {reason}".
StepResult<std::optional<desktop::Element>> found_element(StepResult<json::Json> answer);
StepResult<std::vector<desktop::Window>> listed_windows(StepResult<json::Json> answer);

// The worker's picture of its foreground application window as encoded
// bytes: PNG without a quality, JPEG at the quality (capped at 100) with one.
// Runs the busy check first.
boost::asio::awaitable<StepResult<std::string>> desktop_screenshot(DesktopSteps& steps,
                                                                   std::optional<uint32_t> jpeg_quality);

// A found desktop element as a step describes it; `selector` is the JSON
// form of the selector that found it.
json::Json desktop_step_event(const desktop::Element& element, json::Json selector);

// The text of an element, or of the foreground window without one. Runs the
// busy check first.
boost::asio::awaitable<StepResult<std::string>> desktop_read_text(DesktopSteps& steps,
                                                                  const desktop::Element* element);

}  // namespace mendrel::runner
