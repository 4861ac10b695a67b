/*
 * Carries out one request on the worker's state and answers with a JSON value or a Failure. The
 * type of the request selects a member of RequestServer, which calls the helpers above it.
 * Requests that act on the app mostly run in a loop that, after a failure, dismisses a window and
 * tries again. Each attempt starts from the beginning, finding and raising its window anew, since
 * the desktop may have changed in between. Elements come from SAP or from UI Automation, and the
 * id alone tells which side has to handle them.
 */
#include "desktop/worker/request_serve.hpp"

#include <cmath>

#include "core/version.hpp"
#include "desktop/apps/apps.hpp"
#include "desktop/apps/cleanup.hpp"
#include "desktop/apps/elements.hpp"
#include "desktop/apps/installed_apps.hpp"
#include "desktop/apps/tray.hpp"
#include "desktop/apps/windows.hpp"
#include "desktop/worker/capture.hpp"
#include "desktop/worker/dismiss.hpp"
#include "desktop/ui/input.hpp"
#include "desktop/worker/ocr.hpp"
#include "desktop/worker/sap.hpp"
#include "desktop/stderr_line.hpp"
#include "desktop/worker/table.hpp"
#include "desktop/ui/window_facts.hpp"

namespace mendrel::desktop {

namespace {

using json::Json;

// Counts the attempts, not the repeats: the last one is not followed by a dismissal, so there are
// at most three of those per request.
constexpr int kAttempts = 4;

bool is_sap_id(uint32_t id) { return is_sap_element_id(id); }

// Whether the open app's profile asks for SAP GUI Scripting.
bool sap_app(const WorkerState& state) {
    return state.apps.app && state.apps.app->sap_scripting;
}

// The try block covers the conversion to JSON, so a value that cannot be converted becomes a
// Failure too and does not end the worker with an exception.
template <class T>
Outcome to_outcome(Answer<T>&& answer) {
    if (auto* f = std::get_if<Failure>(&answer)) return std::move(*f);
    try {
        return Json(to_value(std::get<T>(answer)));
    } catch (const std::exception& e) {
        return Failure::error(e.what());
    }
}

Outcome method_answer(Answer<std::string>&& answer) {
    if (auto* f = std::get_if<Failure>(&answer)) return std::move(*f);
    return Json{{"method", std::get<std::string>(answer)}};
}

// Step A: up to four attempts, each failed one followed by a dismissal
// that must have dismissed something for the next to run.
template <class T, class F>
Answer<T> retried(WorkerState& state, F&& attempt) {
    // The attempt may run several times, so it must not move anything out of what it captures.
    // When nothing was dismissed, the attempt's own failure is returned, which keeps the real
    // reason visible to the caller.
    for (int i = 1;; ++i) {
        Answer<T> result = attempt();
        if (!std::holds_alternative<Failure>(result) || i == kAttempts) return result;
        if (!dismiss_windows(state, std::nullopt)) return result;
    }
}

// Step B: the app window raised for input.
Answer<WindowFacts> raised_app_window(WorkerState& state) {
    auto window = focus_app_window(state);
    if (auto* f = std::get_if<Failure>(&window)) return *f;
    auto raised = bring_to_foreground(state, std::get<WindowFacts>(window).window);
    if (auto* f = std::get_if<Failure>(&raised)) return *f;
    // These facts were taken before the window was raised.
    return window;
}

// The element's screen rectangle.
Answer<Rect> element_area(WorkerState& state, uint32_t id) {
    // SAP elements are looked up through the whole state, the others only through its UI
    // Automation part.
    if (is_sap_id(id)) return sap_element_bounds(state, id);
    return element_bounds(state.uia, id);
}

// Step C: the point of an element.
Answer<Point> element_centre(WorkerState& state, uint32_t id) {
    if (!is_sap_id(id)) return element_point(state.uia, id);
    auto area = sap_element_bounds(state, id);
    if (auto* f = std::get_if<Failure>(&area)) return *f;
    const Rect r = std::get<Rect>(area);
    // An element without a width or height has no point to aim at, so this fails instead of aiming
    // at its corner.
    if (r.width < 1 || r.height < 1) return Failure::fail("the SAP element has no area on screen");
    // Integer division rounds down: a rectangle at (10, 20) of 5 by 4 gives the point (12, 22).
    return Point{r.x + r.width / 2, r.y + r.height / 2};
}

// Steps C and D: the element's point, its window raised.
Answer<Point> element_input_point(WorkerState& state, uint32_t id) {
    // For a SAP element the app's window is raised; for any other it is the window the element
    // itself belongs to, which may be a dialog. In both cases the point is found first, so an
    // element that cannot be located leaves the window order alone.
    if (is_sap_id(id)) {
        auto point = element_centre(state, id);
        if (auto* f = std::get_if<Failure>(&point)) return *f;
        auto raised = raised_app_window(state);
        if (auto* f = std::get_if<Failure>(&raised)) return *f;
        return point;
    }
    auto point = element_point(state.uia, id);
    if (auto* f = std::get_if<Failure>(&point)) return *f;
    auto window = element_window(state.uia, id);
    if (auto* f = std::get_if<Failure>(&window)) return *f;
    auto raised = bring_to_foreground(state, std::get<WindowHandle>(window));
    if (auto* f = std::get_if<Failure>(&raised)) return *f;
    return point;
}

// An InputResult that holds a value is an error message and an empty one means success, so the
// test reads the other way round from an Answer.
Answer<std::monostate> input_result(InputResult r) {
    if (r) return Failure::error(*r);
    return std::monostate{};
}

// Success has no data to report and is answered with null. In find, by contrast, null means that
// nothing matched.
Outcome null_answer(Answer<std::monostate>&& answer) {
    if (auto* f = std::get_if<Failure>(&answer)) return std::move(*f);
    return Json(nullptr);
}


Outcome hello(WorkerState& state) {
    auto& desktop = state.desktop();
    Hello h;
    h.protocol = kProtocol;
    h.version = std::string(agent_version());
    h.session = desktop.session();
    h.user = session_user_name();
    // Tells the other side whether input can reach the user's normal desktop at the moment of the
    // greeting.
    h.interactive = input_desktop_is_default(desktop);
    const auto screen = desktop.screen();
    h.screen = {screen.x, screen.y, screen.width, screen.height};
    return Json(to_value(h));
}

// A search without a match dismisses a window and looks again, up to four times, and then answers
// null. A Failure is returned at once, without another attempt.
Outcome find(WorkerState& state, const Query& query) {
    for (int attempt = 1;; ++attempt) {
        // Text recognition looks only at the one focused app window, while the branch below
        // searches all the app's windows that fit the query.
        if (query.ocr) {
            auto window = focus_app_window(state);
            if (auto* f = std::get_if<Failure>(&window)) return *f;
            const WindowFacts& w = std::get<WindowFacts>(window);
            auto capture = capture_window(state.desktop(), w);
            if (auto* f = std::get_if<Failure>(&capture)) return *f;
            auto match = ocr_find(state.desktop(), std::get<WindowCapture>(capture), *query.ocr);
            if (auto* f = std::get_if<Failure>(&match)) return *f;
            if (auto& m = std::get<std::optional<OcrMatch>>(match))
                return Json(to_value(register_ocr_element(state.uia, m->text, m->rect, w)));
        } else {
            // A miss in SAP is not final: the query goes on to the ordinary windows of the app in
            // the same attempt.
            if (sap_app(state))
                if (auto e = sap_find(state.desktop(), state.sap, query)) return Json(to_value(*e));
            auto windows = list_app_windows(state, query.window);
            auto found = find_ui_element(state.uia, windows, query);
            if (auto* f = std::get_if<Failure>(&found)) return *f;
            if (auto& e = std::get<std::optional<Element>>(found)) return Json(to_value(*e));
        }
        if (attempt >= kAttempts || !dismiss_windows(state, std::nullopt)) return Json(nullptr);
    }
}

// Two things call for a repeat: a failure, after which any window may be dismissed, and an element
// covered by another window, where that window is the one to dismiss. Every other state is an
// answer and goes back at once.
Outcome ready(WorkerState& state, uint32_t id, const Need& need) {
    if (is_sap_id(id)) return to_outcome(retried<Readiness>(state, [&] { return sap_ready(state, id, need); }));
    Answer<Readiness> last = Failure::error("unknown element; find it again");
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        last = element_readiness(state.uia, id, need, state);
        if (std::holds_alternative<Failure>(last)) {
            if (attempt == kAttempts || !dismiss_windows(state, std::nullopt)) break;
            continue;
        }
        const Readiness& r = std::get<Readiness>(last);
        if (!std::holds_alternative<Readiness::Covered>(r.value)) break;
        // If the cover cannot be removed, the loop ends with the covered state still in last, so
        // the caller learns why the element is not ready.
        if (attempt == kAttempts || !dismiss_windows(state, covering_window(state.uia, id))) break;
    }
    return to_outcome(std::move(last));
}

Outcome click_element(WorkerState& state, uint32_t id, uint32_t count, const std::optional<std::string>& button) {
    auto parsed = parse_mouse_button(button);
    // Checked outside the retry loop: dismissing windows cannot mend a wrong button name.
    if (auto* message = std::get_if<std::string>(&parsed)) return Failure::error(*message);
    const MouseButton b = std::get<MouseButton>(parsed);
    return method_answer(retried<std::string>(state, [&]() -> Answer<std::string> {
        if (is_sap_id(id)) return sap_click(state, id, count, b);
        return click_ui_element(state.uia, id, count, b, state);
    }));
}

Outcome click_at_window_point(WorkerState& state, double x, double y, uint32_t count,
                              const std::optional<std::string>& button) {
    auto parsed = parse_mouse_button(button);
    if (auto* message = std::get_if<std::string>(&parsed)) return Failure::error(*message);
    const MouseButton b = std::get<MouseButton>(parsed);
    // The window is raised only after the point has been accepted, so a point that is refused does
    // not change the window order.
    return null_answer(retried<std::monostate>(state, [&]() -> Answer<std::monostate> {
        auto window = focus_app_window(state);
        if (auto* f = std::get_if<Failure>(&window)) return *f;
        const WindowFacts& w = std::get<WindowFacts>(window);
        // Points are taken in the window's captured (on-screen) area, the
        // origin of the pictures a test matched its templates in.
        auto area = captured_area(state.desktop(), w);
        if (auto* f = std::get_if<Failure>(&area)) return *f;
        // A copy of the facts with the captured area in place of the window's own rectangle, so
        // that window_point counts from the picture's origin. The original is still needed for its
        // handle.
        WindowFacts shown = w;
        const Rect a = std::get<Rect>(area);
        shown.x = a.x;
        shown.y = a.y;
        shown.width = a.width;
        shown.height = a.height;
        auto point = window_point(shown, x, y);
        if (auto* message = std::get_if<std::string>(&point)) return Failure::error(*message);
        auto raised = bring_to_foreground(state, w.window);
        if (auto* f = std::get_if<Failure>(&raised)) return *f;
        const ScreenPoint p = std::get<ScreenPoint>(point);
        return input_result(click_at_point(state.desktop(), p.x, p.y, count, b));
    }));
}

Outcome read_text(WorkerState& state, std::optional<uint32_t> element) {
    // Text that SAP can give directly is preferred. If it has none, for the element or for the
    // whole window, control falls through to text recognition below.
    if (element && is_sap_id(*element)) {
        auto text = sap_read_text(state, *element);
        if (auto* f = std::get_if<Failure>(&text)) return *f;
        if (auto& t = std::get<std::optional<std::string>>(text)) return Json(*t);
    } else if (!element && sap_app(state)) {
        if (auto t = sap_window_text(state.desktop())) return Json(*t);
    }
    auto window = focus_app_window(state);
    if (auto* f = std::get_if<Failure>(&window)) return *f;
    auto capture = capture_window(state.desktop(), std::get<WindowFacts>(window));
    if (auto* f = std::get_if<Failure>(&capture)) return *f;
    WindowCapture picture = std::move(std::get<WindowCapture>(capture));
    if (element) {
        auto area = element_area(state, *element);
        if (auto* f = std::get_if<Failure>(&area)) return *f;
        const Rect r = std::get<Rect>(area);
        // Leaves 12 pixels around the element on each side: an area at (100, 40) of 60 by 20 is
        // cut at (88, 28) with 84 by 44.
        auto cut = crop_capture(picture, {r.x - 12, r.y - 12, r.width + 24, r.height + 24});
        if (auto* f = std::get_if<Failure>(&cut)) return *f;
        picture = std::move(std::get<WindowCapture>(cut));
    }
    auto text = ocr_read_text(state.desktop(), picture);
    if (auto* f = std::get_if<Failure>(&text)) return *f;
    return Json(std::get<std::string>(text));
}

Outcome frame(WorkerState& state, uint32_t max_width, uint8_t quality) {
    // Asked before anything is captured, so the caller gets the state of the session as the reason
    // and not just a failed capture. The states not named here go on to the capture.
    switch (worker_tray().current_usable()) {
        case Usable::locked: return Failure::fail("no picture: the session is locked");
        case Usable::disconnected: return Failure::fail("no picture: the session is disconnected (no client is connected; nothing renders)");
        case Usable::secure_desktop:
            return Failure::fail(
                "no picture: the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)");
        default: break;
    }
    auto window = foreground_app_window(state);
    if (auto* f = std::get_if<Failure>(&window)) return *f;
    const WindowFacts& w = std::get<WindowFacts>(window);
    auto capture = capture_window(state.desktop(), w);
    if (auto* f = std::get_if<Failure>(&capture)) return *f;
    auto image = encode_frame(std::get<WindowCapture>(capture), max_width, quality);
    if (auto* f = std::get_if<Failure>(&image)) return *f;
    // Added after encoding, from the facts of the window that was captured.
    std::get<Image>(image).title = w.title;
    return to_outcome(std::move(image));
}

// One request served: a member for each of the protocol's requests.
struct RequestServer {
    // Borrowed for a single request. What has to last from one request to the next, such as
    // profiles and dismiss rules, is kept in here and not in the server object.
    WorkerState& state;

    // std::visit needs an overload for every alternative of the request, so a new request type
    // does not compile until it has a member here.
    Outcome operator()(Op::Hello&&) {
        return hello(state);
    }

    Outcome operator()(Op::Apps&&) {
        Json list = Json::array();
        for (const auto& a : list_apps(state.profiles)) list.push_back(to_value(a));
        return list;
    }

    // The same path as StartApp, with no profile named and no extra arguments.
    Outcome operator()(Op::Open&& o) {
        return to_outcome(open_app(state, o.app, o.context, std::nullopt, {}));
    }

    Outcome operator()(Op::StartApp&& o) {
        return to_outcome(open_app(state, o.app, o.context, o.profile, o.args));
    }

    Outcome operator()(Op::SetProfiles&& o) {
        // Replaces the whole set; profiles missing from the new one are gone.
        state.profiles = std::move(o.profiles);
        return Json(nullptr);
    }

    // Elements, SAP state and dismiss rules are dropped with the app, so the rules have to be sent
    // again for the next one. The watch ends after the closing, which therefore still falls within
    // it, and its result is the answer.
    Outcome operator()(Op::Close&&) {
        clear_element_table(state.uia);
        state.sap.clear();
        state.dismiss_rules.clear();
        close_app(state);
        Watched watched{worker_tray().end_watch()};
        worker_tray().post_update("idle");
        return Json(to_value(watched));
    }

    Outcome operator()(Op::Find&& o) {
        return find(state, o.query);
    }

    Outcome operator()(Op::Ready&& o) {
        return ready(state, o.element, o.need);
    }

    Outcome operator()(Op::Windows&&) {
        Json list = Json::array();
        for (const auto& w : list_windows(state)) list.push_back(to_value(w));
        return list;
    }

    Outcome operator()(Op::Click&& o) {
        // No button is named, which leaves the choice to parse_mouse_button's default.
        return click_element(state, o.element, o.count, std::nullopt);
    }

    Outcome operator()(Op::ClickButton&& o) {
        return click_element(state, o.element, o.count, o.button);
    }

    Outcome operator()(Op::ClickAt&& o) {
        return click_at_window_point(state, o.x, o.y, o.count, std::nullopt);
    }

    Outcome operator()(Op::ClickAtButton&& o) {
        return click_at_window_point(state, o.x, o.y, o.count, o.button);
    }

    // The destination is resolved first and its window is not raised here. The source comes second
    // because finding its input point also raises its window, which then is in front when the drag
    // begins.
    Outcome operator()(Op::Drag&& o) {
        return null_answer(retried<std::monostate>(state, [&]() -> Answer<std::monostate> {
            auto to = element_centre(state, o.to);
            if (auto* f = std::get_if<Failure>(&to)) return *f;
            auto from = element_input_point(state, o.from);
            if (auto* f = std::get_if<Failure>(&from)) return *f;
            const Point a = std::get<Point>(from), b = std::get<Point>(to);
            return input_result(drag_mouse(state.desktop(), a.x, a.y, b.x, b.y));
        }));
    }

    // The value is only read, never moved, because a retry needs it again.
    Outcome operator()(Op::Fill&& o) { return fill_or_clear(o.element, o.value); }
    // Clearing is filling with an empty text, so both take the same path and give the same kind of
    // answer.
    Outcome operator()(Op::Clear&& o) { return fill_or_clear(o.element, std::string()); }

    Outcome operator()(Op::Hover&& o) {
        return null_answer(retried<std::monostate>(state, [&]() -> Answer<std::monostate> {
            auto p = element_input_point(state, o.element);
            if (auto* f = std::get_if<Failure>(&p)) return *f;
            return input_result(hover_at(state.desktop(), std::get<Point>(p).x, std::get<Point>(p).y));
        }));
    }

    Outcome operator()(Op::Check&& o) {
        return to_outcome(retried<Acted>(state, [&]() -> Answer<Acted> {
            if (is_sap_id(o.element)) return sap_check(state, o.element, o.checked, o.click);
            return check_element(state.uia, o.element, o.checked, o.click, state);
        }));
    }

    Outcome operator()(Op::Select&& o) {
        return to_outcome(retried<Acted>(state, [&]() -> Answer<Acted> {
            if (is_sap_id(o.element)) return sap_select(state, o.element, o.options);
            return select_options(state.uia, state, o.element, o.options);
        }));
    }

    // A SAP element is scrolled by turning the mouse wheel over its centre, which is why its
    // window has to be raised first. Everything else, including a scroll without an element, goes
    // to scroll_element.
    Outcome operator()(Op::Scroll&& o) {
        return to_outcome(retried<Acted>(state, [&]() -> Answer<Acted> {
            if (o.element && is_sap_id(*o.element)) {
                auto p = element_centre(state, *o.element);
                if (auto* f = std::get_if<Failure>(&p)) return *f;
                auto raised = raised_app_window(state);
                if (auto* f = std::get_if<Failure>(&raised)) return *f;
                // Scales by 1.2 and limits the result before the cast, so it fits the integer: 100
                // becomes 120, while 20000 would be 24000 and is held at 12000.
                const auto amount = [](double v) {
                    return int32_t(std::clamp(std::round(v * 1.2), -12000.0, 12000.0));
                };
                const Point c = std::get<Point>(p);
                // The vertical amount changes sign because on Windows a negative wheel turn
                // scrolls down, while here a positive y does. A value in r is an error message.
                if (auto r = turn_wheel(state.desktop(), c.x, c.y, amount(o.x), -amount(o.y)))
                    return Failure::error(*r);
                return Acted{"wheel", std::nullopt, std::nullopt, {}};
            }
            // Without an element the flag is false and the id is passed as 0, so the flag has to
            // be checked before the id is used.
            return scroll_element(state.uia, o.element.has_value(), o.element.value_or(0), o.x, o.y, state);
        }));
    }

    Outcome operator()(Op::Press&& o) {
        return null_answer(retried<std::monostate>(state, [&]() -> Answer<std::monostate> {
            // Keys go to whatever window has the input focus, so the app's window is raised in
            // each attempt, right before they are sent.
            auto w = raised_app_window(state);
            if (auto* f = std::get_if<Failure>(&w)) return *f;
            return input_result(press_keys(state.desktop(), o.key));
        }));
    }

    Outcome operator()(Op::Type&& o) {
        return null_answer(retried<std::monostate>(state, [&]() -> Answer<std::monostate> {
            // As with Press, the text would otherwise reach the window that happens to be in
            // front.
            auto w = raised_app_window(state);
            if (auto* f = std::get_if<Failure>(&w)) return *f;
            return input_result(type_text(state.desktop(), o.text));
        }));
    }

    // Runs once, outside the retry loop: a failure to find or capture the window goes straight to
    // the caller.
    Outcome operator()(Op::Screenshot&& o) {
        auto window = focus_app_window(state);
        if (auto* f = std::get_if<Failure>(&window)) return *f;
        auto capture = capture_window(state.desktop(), std::get<WindowFacts>(window));
        if (auto* f = std::get_if<Failure>(&capture)) return *f;
        return to_outcome(encode_screenshot(std::get<WindowCapture>(capture), o.jpeg_quality));
    }

    Outcome operator()(Op::Frame&& o) {
        return frame(state, o.max_width, o.jpeg_quality);
    }

    Outcome operator()(Op::Snapshot&&) {
        // The name is empty when no app is open, and the snapshot is taken all the same.
        const std::string app = state.apps.app ? state.apps.app->name : std::string();
        // When SAP gives no tree, the app's ordinary windows are described instead.
        if (sap_app(state))
            if (auto tree = sap_snapshot(state.desktop(), app)) return Json(to_value(*tree));
        auto windows = list_app_windows(state, std::nullopt);
        return to_outcome(snapshot_windows(state.uia, windows, app));
    }

    Outcome operator()(Op::ReadText&& o) {
        return read_text(state, o.element);
    }

    Outcome operator()(Op::ReadTable&& o) {
        // Follows the order of find: SAP first, then the windows that the query's window part
        // selects.
        if (sap_app(state))
            if (auto table = sap_read_table(state.desktop(), o.query)) return Json(to_value(*table));
        auto windows = list_app_windows(state, o.query.window);
        return to_outcome(read_uia_table(state.uia, windows, o.query));
    }

    Outcome operator()(Op::SetDismissRules&& o) {
        // The new rules replace the old ones and stay for later requests; Close and Clean empty
        // them.
        state.dismiss_rules = std::move(o.rules);
        return Json(nullptr);
    }

    Outcome operator()(Op::DetachToConsole&&) {
        write_stderr_line("mendrel-agent: detach safely to console");
        return Json(nullptr);
    }

    Outcome operator()(Op::State&&) {
        return Json(to_value(worker_tray().desktop_now(state.desktop())));
    }

    Outcome operator()(Op::Notice&& o) {
        worker_tray().show_notice(o.text);
        return Json(nullptr);
    }

    Outcome operator()(Op::Clean&& o) {
        // Created before the first step, since its deadline is handed to close_app below.
        CleanBudget budget(state);  // the app's closing counts into the cleanup's 13 s
        clear_element_table(state.uia);
        state.dismiss_rules.clear();
        close_app(state, budget.deadline());
        // Unlike in Close, the watch is ended only if one is armed, and its result is dropped
        // because the answer belongs to the cleanup.
        if (worker_tray().watch_armed()) worker_tray().end_watch();
        worker_tray().post_update("idle");
        // Comes last, so the app had its chance to close in the regular way before the rest of the
        // desktop is cleaned.
        return to_outcome(clean_worker_desktop(state, o.since_ms, o.spare));
    }

    // The answer names the method that set the value, as it does for a click.
    Outcome fill_or_clear(uint32_t element, const std::string& value) {
        return method_answer(retried<std::string>(state, [&]() -> Answer<std::string> {
            if (is_sap_id(element)) return sap_fill(state, element, value);
            return fill_element(state.uia, element, value, state);
        }));
    }
};

}  // namespace

// The request is consumed: its content is moved into the chosen member, so the caller must not
// read it afterwards.
Outcome serve_request(WorkerState& state, Op&& op) { return std::visit(RequestServer{state}, std::move(op.value)); }

}  // namespace mendrel::desktop
