#include "desktop/worker/dispatch.hpp"

#include <cmath>

#include "desktop/apps/apps.hpp"
#include "desktop/apps/cleanup.hpp"
#include "desktop/apps/elements.hpp"
#include "desktop/apps/installed.hpp"
#include "desktop/apps/tray.hpp"
#include "desktop/apps/windows.hpp"
#include "desktop/worker/capture.hpp"
#include "desktop/worker/dismiss.hpp"
#include "desktop/worker/input.hpp"
#include "desktop/worker/ocr.hpp"
#include "desktop/worker/stderr_line.hpp"
#include "desktop/worker/table.hpp"
#include "desktop/worker/window_facts.hpp"

namespace mendrel::desktop {

namespace {

using json::Json;

constexpr uint32_t kSapBit = 0x80000000u;
constexpr int kAttempts = 4;

bool is_sap_id(uint32_t id) { return (id & kSapBit) != 0; }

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
    for (int i = 1;; ++i) {
        Answer<T> result = attempt();
        if (!std::holds_alternative<Failure>(result) || i == kAttempts) return result;
        if (!dismiss_windows(state, std::nullopt)) return result;
    }
}

// A SAP element id names the SAP element table, which this build does not
// fill: such ids are unknown.
Failure unknown_element() { return Failure::error("unknown element; find it again"); }

// Step B: the app window raised for input.
Answer<WindowFacts> raised_app_window(WorkerState& state) {
    auto window = focus_app_window(state);
    if (auto* f = std::get_if<Failure>(&window)) return *f;
    auto raised = bring_to_foreground(state, std::get<WindowFacts>(window).window);
    if (auto* f = std::get_if<Failure>(&raised)) return *f;
    return window;
}

// Steps C and D: the element's point, its window raised.
Answer<Point> element_input_point(WorkerState& state, uint32_t id) {
    if (is_sap_id(id)) return unknown_element();
    auto point = element_point(state.uia, id);
    if (auto* f = std::get_if<Failure>(&point)) return *f;
    auto window = element_window(state.uia, id);
    if (auto* f = std::get_if<Failure>(&window)) return *f;
    auto raised = bring_to_foreground(state, std::get<WindowHandle>(window));
    if (auto* f = std::get_if<Failure>(&raised)) return *f;
    return point;
}

Answer<std::monostate> input_result(InputResult r) {
    if (r) return Failure::error(*r);
    return std::monostate{};
}

Outcome null_answer(Answer<std::monostate>&& answer) {
    if (auto* f = std::get_if<Failure>(&answer)) return std::move(*f);
    return Json(nullptr);
}


Outcome hello(WorkerState& state) {
    auto& desktop = state.desktop();
    Hello h;
    h.protocol = kProtocol;
    h.version = "1.1.0";
    h.session = desktop.session();
    h.user = session_user_name();
    h.interactive = input_desktop_is_default(desktop);
    const auto screen = desktop.screen();
    h.screen = {screen.x, screen.y, screen.width, screen.height};
    return Json(to_value(h));
}

Outcome find(WorkerState& state, const Query& query) {
    for (int attempt = 1;; ++attempt) {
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
            auto windows = list_app_windows(state, query.window);
            auto found = find_ui_element(state.uia, windows, query);
            if (auto* f = std::get_if<Failure>(&found)) return *f;
            if (auto& e = std::get<std::optional<Element>>(found)) return Json(to_value(*e));
        }
        if (attempt >= kAttempts || !dismiss_windows(state, std::nullopt)) return Json(nullptr);
    }
}

Outcome ready(WorkerState& state, uint32_t id, const Need& need) {
    if (is_sap_id(id)) return unknown_element();
    Answer<Readiness> last = Failure::error("unknown element; find it again");
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        last = element_readiness(state.uia, id, need, state);
        if (std::holds_alternative<Failure>(last)) {
            if (attempt == kAttempts || !dismiss_windows(state, std::nullopt)) break;
            continue;
        }
        const Readiness& r = std::get<Readiness>(last);
        if (!std::holds_alternative<Readiness::Covered>(r.value)) break;
        if (attempt == kAttempts || !dismiss_windows(state, covering_window(state.uia, id))) break;
    }
    return to_outcome(std::move(last));
}

Outcome click_element(WorkerState& state, uint32_t id, uint32_t count, const std::optional<std::string>& button) {
    auto parsed = parse_mouse_button(button);
    if (auto* message = std::get_if<std::string>(&parsed)) return Failure::error(*message);
    const MouseButton b = std::get<MouseButton>(parsed);
    return method_answer(retried<std::string>(state, [&]() -> Answer<std::string> {
        if (is_sap_id(id)) return unknown_element();
        return click_ui_element(state.uia, id, count, b, state);
    }));
}

Outcome click_at_window_point(WorkerState& state, double x, double y, uint32_t count,
                              const std::optional<std::string>& button) {
    auto parsed = parse_mouse_button(button);
    if (auto* message = std::get_if<std::string>(&parsed)) return Failure::error(*message);
    const MouseButton b = std::get<MouseButton>(parsed);
    return null_answer(retried<std::monostate>(state, [&]() -> Answer<std::monostate> {
        auto window = focus_app_window(state);
        if (auto* f = std::get_if<Failure>(&window)) return *f;
        const WindowFacts& w = std::get<WindowFacts>(window);
        auto point = window_point(w, x, y);
        if (auto* message = std::get_if<std::string>(&point)) return Failure::error(*message);
        auto raised = bring_to_foreground(state, w.window);
        if (auto* f = std::get_if<Failure>(&raised)) return *f;
        const ScreenPoint p = std::get<ScreenPoint>(point);
        return input_result(click_at_point(state.desktop(), p.x, p.y, count, b));
    }));
}

Outcome read_text(WorkerState& state, std::optional<uint32_t> element) {
    auto window = focus_app_window(state);
    if (auto* f = std::get_if<Failure>(&window)) return *f;
    auto capture = capture_window(state.desktop(), std::get<WindowFacts>(window));
    if (auto* f = std::get_if<Failure>(&capture)) return *f;
    WindowCapture picture = std::move(std::get<WindowCapture>(capture));
    if (element) {
        if (is_sap_id(*element)) return unknown_element();
        auto area = element_bounds(state.uia, *element);
        if (auto* f = std::get_if<Failure>(&area)) return *f;
        const Rect r = std::get<Rect>(area);
        auto cut = crop_capture(picture, {r.x - 12, r.y - 12, r.width + 24, r.height + 24});
        if (auto* f = std::get_if<Failure>(&cut)) return *f;
        picture = std::move(std::get<WindowCapture>(cut));
    }
    auto text = ocr_read_text(state.desktop(), picture);
    if (auto* f = std::get_if<Failure>(&text)) return *f;
    return Json(std::get<std::string>(text));
}

Outcome frame(WorkerState& state, uint32_t max_width, uint8_t quality) {
    switch (desktop_usable(state.desktop())) {
        case 1: return Failure::fail("no picture: the session is locked");
        case 2: return Failure::fail("no picture: the session is disconnected (no client is connected; nothing renders)");
        case 3:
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
    std::get<Image>(image).title = w.title;
    return to_outcome(std::move(image));
}

}  // namespace

Outcome serve_request(WorkerState& state, Op&& op) {
    return std::visit(
        [&](auto&& o) -> Outcome {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Op::Hello>) {
                return hello(state);
            } else if constexpr (std::is_same_v<T, Op::Apps>) {
                Json list = Json::array();
                for (const auto& a : list_apps(state.profiles)) list.push_back(to_value(a));
                return list;
            } else if constexpr (std::is_same_v<T, Op::Open>) {
                return to_outcome(open_app(state, o.app, o.context, std::nullopt, {}));
            } else if constexpr (std::is_same_v<T, Op::StartApp>) {
                return to_outcome(open_app(state, o.app, o.context, o.profile, o.args));
            } else if constexpr (std::is_same_v<T, Op::SetProfiles>) {
                state.profiles = std::move(o.profiles);
                return Json(nullptr);
            } else if constexpr (std::is_same_v<T, Op::Close>) {
                clear_element_table(state.uia);
                state.sap_elements.clear();
                state.sap_next = 0;
                state.dismiss_rules.clear();
                close_app(state);
                Watched watched{end_watch()};
                post_tray_update("idle");
                return Json(to_value(watched));
            } else if constexpr (std::is_same_v<T, Op::Find>) {
                return find(state, o.query);
            } else if constexpr (std::is_same_v<T, Op::Ready>) {
                return ready(state, o.element, o.need);
            } else if constexpr (std::is_same_v<T, Op::Windows>) {
                Json list = Json::array();
                for (const auto& w : list_windows(state)) list.push_back(to_value(w));
                return list;
            } else if constexpr (std::is_same_v<T, Op::Click>) {
                return click_element(state, o.element, o.count, std::nullopt);
            } else if constexpr (std::is_same_v<T, Op::ClickButton>) {
                return click_element(state, o.element, o.count, o.button);
            } else if constexpr (std::is_same_v<T, Op::ClickAt>) {
                return click_at_window_point(state, o.x, o.y, o.count, std::nullopt);
            } else if constexpr (std::is_same_v<T, Op::ClickAtButton>) {
                return click_at_window_point(state, o.x, o.y, o.count, o.button);
            } else if constexpr (std::is_same_v<T, Op::Drag>) {
                return null_answer(retried<std::monostate>(state, [&]() -> Answer<std::monostate> {
                    if (is_sap_id(o.from) || is_sap_id(o.to)) return unknown_element();
                    auto to = element_point(state.uia, o.to);
                    if (auto* f = std::get_if<Failure>(&to)) return *f;
                    auto from = element_input_point(state, o.from);
                    if (auto* f = std::get_if<Failure>(&from)) return *f;
                    const Point a = std::get<Point>(from), b = std::get<Point>(to);
                    return input_result(drag_mouse(state.desktop(), a.x, a.y, b.x, b.y));
                }));
            } else if constexpr (std::is_same_v<T, Op::Fill> || std::is_same_v<T, Op::Clear>) {
                std::string value;
                if constexpr (std::is_same_v<T, Op::Fill>) value = o.value;
                return method_answer(retried<std::string>(state, [&]() -> Answer<std::string> {
                    if (is_sap_id(o.element)) return unknown_element();
                    return fill_element(state.uia, o.element, value, state);
                }));
            } else if constexpr (std::is_same_v<T, Op::Hover>) {
                return null_answer(retried<std::monostate>(state, [&]() -> Answer<std::monostate> {
                    auto p = element_input_point(state, o.element);
                    if (auto* f = std::get_if<Failure>(&p)) return *f;
                    return input_result(hover_at(state.desktop(), std::get<Point>(p).x, std::get<Point>(p).y));
                }));
            } else if constexpr (std::is_same_v<T, Op::Check>) {
                return to_outcome(retried<Acted>(state, [&]() -> Answer<Acted> {
                    if (is_sap_id(o.element)) return unknown_element();
                    return check_element(state.uia, o.element, o.checked, o.click, state);
                }));
            } else if constexpr (std::is_same_v<T, Op::Select>) {
                return to_outcome(retried<Acted>(state, [&]() -> Answer<Acted> {
                    if (is_sap_id(o.element)) return unknown_element();
                    return select_options(state.uia, state, o.element, o.options);
                }));
            } else if constexpr (std::is_same_v<T, Op::Scroll>) {
                return to_outcome(retried<Acted>(state, [&]() -> Answer<Acted> {
                    if (o.element && is_sap_id(*o.element)) return unknown_element();
                    return scroll_element(state.uia, o.element.has_value(), o.element.value_or(0), o.x, o.y, state);
                }));
            } else if constexpr (std::is_same_v<T, Op::Press>) {
                return null_answer(retried<std::monostate>(state, [&]() -> Answer<std::monostate> {
                    auto w = raised_app_window(state);
                    if (auto* f = std::get_if<Failure>(&w)) return *f;
                    return input_result(press_keys(state.desktop(), o.key));
                }));
            } else if constexpr (std::is_same_v<T, Op::Type>) {
                return null_answer(retried<std::monostate>(state, [&]() -> Answer<std::monostate> {
                    auto w = raised_app_window(state);
                    if (auto* f = std::get_if<Failure>(&w)) return *f;
                    return input_result(type_text(state.desktop(), o.text));
                }));
            } else if constexpr (std::is_same_v<T, Op::Screenshot>) {
                auto window = focus_app_window(state);
                if (auto* f = std::get_if<Failure>(&window)) return *f;
                auto capture = capture_window(state.desktop(), std::get<WindowFacts>(window));
                if (auto* f = std::get_if<Failure>(&capture)) return *f;
                return to_outcome(encode_screenshot(std::get<WindowCapture>(capture), o.jpeg_quality));
            } else if constexpr (std::is_same_v<T, Op::Frame>) {
                return frame(state, o.max_width, o.jpeg_quality);
            } else if constexpr (std::is_same_v<T, Op::Snapshot>) {
                const std::string app = state.apps.app ? state.apps.app->name : std::string();
                auto windows = list_app_windows(state, std::nullopt);
                return to_outcome(snapshot_windows(state.uia, windows, app));
            } else if constexpr (std::is_same_v<T, Op::ReadText>) {
                return read_text(state, o.element);
            } else if constexpr (std::is_same_v<T, Op::ReadTable>) {
                auto windows = list_app_windows(state, o.query.window);
                return to_outcome(read_uia_table(state.uia, windows, o.query));
            } else if constexpr (std::is_same_v<T, Op::SetDismissRules>) {
                state.dismiss_rules = std::move(o.rules);
                return Json(nullptr);
            } else if constexpr (std::is_same_v<T, Op::DetachToConsole>) {
                write_stderr_line("mendrel-agent: detach safely to console");
                return Json(nullptr);
            } else if constexpr (std::is_same_v<T, Op::State>) {
                return Json(to_value(build_desktop_now(state.desktop())));
            } else if constexpr (std::is_same_v<T, Op::Notice>) {
                show_notice(o.text);
                return Json(nullptr);
            } else if constexpr (std::is_same_v<T, Op::Clean>) {
                clear_element_table(state.uia);
                state.dismiss_rules.clear();
                close_app(state);
                if (watch_armed()) end_watch();
                post_tray_update("idle");
                return to_outcome(clean_worker_desktop(state, o.since_ms, o.spare));
            } else {
                return Failure::error("unsupported request");
            }
        },
        std::move(op.value));
}

}  // namespace mendrel::desktop
