// File uploads: the test's files, or files the script makes, written into a
// fresh numbered folder of the run's uploads and handed to a file input, or
// to the file chooser that a click on the element opens.

#include <algorithm>
#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/json_member.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/operations/dispatch/operations.hpp"
#include "runner/engines/js/element_script.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/input/action_waits.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/operations/run_context/selector_waits.hpp"
#include "runner/operations/run_context/structured_args.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner::dispatch {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using json::Json;

namespace {

// How long the chooser road waits for the click to open a file chooser, and
// the longest sleep between looks (page events wake it sooner).
constexpr auto kChooserWait = 5s;
// Also bounds how late the wait notices that the run's deadline has passed: the loop checks it on
// each round, so within about 100 ms even when no page event arrives.
constexpr auto kChooserTick = 100ms;

// The files written for this upload, handed to the browser's account when
// it runs as the service account.
StepResult<std::vector<std::string>> write_files(const BrowserContext& context,
                                                 const std::vector<UploadFile>& files) {
    // A run may have no files folder, which is an error here and not an empty upload. The refusals
    // of the two later steps pass through with their own texts.
    if (!context.files) return StepError::error("writing the files: the run has no files folder");
    auto written = context.files->store_uploads(files);
    if (auto* refusal = std::get_if<std::string>(&written)) return StepError::error(std::move(*refusal));
    auto paths = std::move(std::get<std::vector<std::string>>(written));
    // Must come before the paths reach the browser: under the service account the browser could
    // not otherwise be counted on to open files that the runner wrote. A refusal stops the upload
    // although the files already exist.
    if (context.local_service)
        if (auto refusal = hand_uploads_to_browser_account(paths)) return StepError::error(std::move(*refusal));
    return paths;
}

// The caller puts the files and the target, an objectId or a backendNodeId, into params. The
// session must be the one that id belongs to, because such ids mean nothing in another session.
// The pause afterwards gives the page time to react, and its failure fails the upload.
asio::awaitable<StepResult<Json>> set_files(const Page& page, Json params, const std::string& session) {
    auto set = co_await page_send(page, Cdp::dom_set_file_input_files, std::move(params), session);
    if (!set.ok()) co_return browser_error(set.error());
    auto paused = co_await page_pause(page);
    if (!paused.ok()) co_return std::move(paused).error();
    co_return Json(nullptr);
}

Json files_param(const std::vector<std::string>& paths) {
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(p);
    return list;
}

// Strict reading: a missing key, a null or a non-boolean such as the text "true" all count as
// false.
bool flag_set(const Json& probe, const char* key) {
    const Json* value = json::member(probe, key);
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace

// Finds the element, probes whether it is a file input, and takes one of two roads: set the files
// on the input directly, or click and answer the chooser that opens. Both check the number of
// files before writing any, so a refused count leaves no files behind.
OpAnswer handle(Op<kOpUpload>, RunContext& run, const Args& args) {
    const auto* browser = run.surface ? run.surface->browser() : nullptr;
    if (!browser) co_return StepError::error("no page is open");
    const std::vector<UploadFile>& files = args.files(1);
    // Noted before the page is looked at, so the step's details name the files even when the
    // element is not found.
    run.details.arg = upload_answer_entries(files);
    if (!browser->page || !browser->context) co_return StepError::error("no page is open");
    // A shared owner of its own keeps the page object alive across all the awaits below.
    const std::shared_ptr<Page> page = browser->page;
    BrowserContext& context = *browser->context;

    // The element, shown or hidden: a file input is often hidden behind a
    // styled button.
    const SelectorAlternatives& list = *args.selectors(0);
    const std::string none_text = fmt::format("no element matches {}", alternatives_text(list));
    auto waited = co_await wait_for_selector(default_wait_deadline(*run.control), run, list, WaitState::Present);
    // A wait that ended in Fail is reworded to name the selectors that matched nothing. Errors of
    // other kinds, such as an aborted run, pass on unchanged so that their cause is not hidden.
    if (!waited.ok()) {
        StepError e = std::move(waited).error();
        if (e.kind == StepError::Kind::Fail) co_return StepError::fail(none_text);
        co_return e;
    }
    // found, and the element and handle taken from it below, point into waited, which therefore
    // has to stay untouched to the end of the operation.
    auto* found = std::get_if<WaitFound>(&waited.value());
    if (!found) co_return StepError::fail(none_text);
    const auto* element = found->element.page();
    // Set before the element is used, so that a later failure is already tied to the frame the
    // element was found in.
    if (element && element->element.frame_label) run.in_frame_slot.set(element->element.frame_label);
    if (!element) co_return StepError::error(kOtherTarget);
    const ElementHandle& handle = element->element;
    const std::string matched = describe_selector(found->matched);
    const size_t count = files.size();

    // Named, not a temporary of the awaited call: GCC destroys such a
    // temporary twice.
    const ElementRef ref{page, handle.session_id, handle.object_id};
    auto probe = co_await call_on_element(ref, element_script("upload_probe.js"), {});
    if (!probe.ok()) co_return std::move(probe).error();

    // The probe answers with an object for a file input; any other answer leads to the click road
    // below.
    if (probe.value().is_object()) {
        if (flag_set(probe.value(), "disabled")) co_return StepError::fail(fmt::format("{} is disabled", matched));
        // With two files and an input lacking multiple this gives "... takes one file, not 2". One
        // file or none passes whatever the flag says.
        if (count >= 2 && !flag_set(probe.value(), "multiple"))
            co_return StepError::error(fmt::format("{} takes one file, not {}", matched, count));
        auto paths = write_files(context, files);
        if (!paths.ok()) co_return std::move(paths).error();
        // An empty list means taking away the files already chosen. That is done by a script in
        // the page instead of the browser's file command, followed by the same pause as set_files
        // makes.
        if (paths.value().empty()) {
            auto cleared = co_await call_on_element(ref, element_script("upload_clear.js"), {});
            if (!cleared.ok()) co_return std::move(cleared).error();
            auto paused = co_await page_pause(*page);
            if (!paused.ok()) co_return std::move(paused).error();
            co_return Json(nullptr);
        }
        Json params = Json::object();
        params["files"] = files_param(paths.value());
        params["objectId"] = handle.object_id;
        co_return co_await set_files(*page, std::move(params), handle.session_id);
    }

    // Not a file input: click it and serve the chooser the click opens.
    const ElementAction click = act::Click{1, MouseButton::left};
    auto clicked = co_await fill_or_select(default_wait_deadline(*run.control), page, found->matched, click);
    if (!clicked.ok()) co_return std::move(clicked).error();
    if (!context.events) co_return StepError::error("no page is open");
    PageEvents& events = *context.events;
    // The nearer of the two limits: with 2 s of the run left, the wait ends after 2 s and not 5.
    // The message below spells out 5s as text, so it has to change along with kChooserWait.
    const auto until = std::min(Clock::now() + kChooserWait, run.control->deadline());
    std::optional<FileChooserEvent> chooser;
    while (true) {
        // The version is read before looking for an event. One that arrives between the look and
        // the wait then already differs from seen and ends the wait at once; read the other way
        // round, it would go unnoticed until the next tick.
        const uint64_t seen = events.file_choosers.changes.version();
        chooser = events.take_matching_for_dispatch(events.mark());
        if (chooser) break;
        // Asked before the chooser's own limit, so a run that is out of time ends as aborted and
        // does not blame the element for opening no chooser.
        if (run.control->check_deadline()) co_return StepError::aborted();
        const auto now = Clock::now();
        if (now >= until)
            co_return StepError::fail(fmt::format("no file chooser opened: clicking {} opened none within 5s; select "
                                                  "the <input type=file> itself or what opens its chooser",
                                                  matched));
        // Whichever finishes first cancels the other. The sleep is cut to what is left: 40 ms
        // before until, it lasts 40 ms and not the full tick.
        co_await (events.file_choosers.changes.changed(seen) || Clock::sleep_until(std::min(until, now + kChooserTick)));
    }
    // The input behind the chooser may differ from the clicked element, so its own multiple flag
    // decides, and can be known only now.
    if (count >= 2 && !chooser->multiple)
        co_return StepError::error(fmt::format("the file chooser {} opened takes one file, not {}", matched, count));
    auto paths = write_files(context, files);
    if (!paths.ok()) co_return std::move(paths).error();
    Json params = Json::object();
    params["files"] = files_param(paths.value());
    // The chooser event names its input by backend node id, where the direct road has an object
    // id. The session is the event's too, since the input need not live where the clicked element
    // does.
    params["backendNodeId"] = chooser->backend_node_id;
    co_return co_await set_files(*page, std::move(params), chooser->session);
}

}  // namespace mendrel::runner::dispatch
