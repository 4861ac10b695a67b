// Element location: a selector's frame narrowing and `within` chain over
// the page's frame snapshot, and the injected engine script that finds css,
// xpath, shadow-piercing and text matches in one frame per call. The
// visibility probe judges the element the engine chose within the same
// call, so a visible match costs one round trip to the page.

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "runner/engines/js/element_script.hpp"
#include "runner/engines/js/embedded.hpp"
#include "runner/surfaces/page/locate/element_search.hpp"
#include "runner/surfaces/page/locate/frame_part.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

// An answer whose result is null or a primitive carries no objectId and gives none, which is how
// judge tells "no match" from a found element.
std::optional<std::string> object_id_of(const Json& answer) {
    if (const std::string* id = json::string_at(answer, "/result/objectId")) return *id;
    return std::nullopt;
}

// JSON quoting doubles as JavaScript quoting, so a selector's own quotes cannot end the literal it
// is pasted into: a[title="x"] becomes "a[title=\"x\"]". Needed only where the text becomes part
// of an expression; call arguments travel as JSON values.
std::string js_string(const std::string& text) { return json::write(Json(text)); }

// `text` points into the selector the query was made from, so that selector must outlive every
// call that uses the query.
struct EngineQuery {
    const char* kind;
    const std::string* text;
};

// Role and narrowed selectors give none. run_selector_engines takes roles out beforehand, so none
// there ends in its "not a browser selector" error.
std::optional<EngineQuery> engine_query(const Selector& s) {
    if (auto* t = s.as<sel::Text>()) return EngineQuery{"text", &t->text};
    if (auto* c = s.as<sel::Css>()) return EngineQuery{"css", &c->css};
    if (auto* x = s.as<sel::XPath>()) return EngineQuery{"xpath", &x->xpath};
    if (auto* p = s.as<sel::Pierce>()) return EngineQuery{"pierce", &p->pierce};
    return std::nullopt;
}

// Each mode is one full pass over the frames, tried in order until a pass finds something. A text
// selector that is not exact gives {"exact", "partial"} over three frames but {"any"} over one,
// where a single call suffices; css, xpath and pierce give {"any"} whatever `exact` says.
std::vector<const char*> modes_for(std::string_view kind, bool exact, size_t frames) {
    if (kind != "text") return {"any"};
    if (exact) return {"exact"};
    if (frames < 2) return {"any"};
    // Across frames an exact match anywhere wins over a partial one earlier.
    return {"exact", "partial"};
}

// The expression `found` with the visibility probe's verdict on the element
// it gives folded into its answer (see probed_element.js).
std::string probed(std::string_view found) {
    return fmt::format("({})({}, {})", element_script("probed_element.js"), found,
                       embedded::js_file("visibility_probe.js"));
}

// The engine script as a function run on the root element, its answer
// probed the same way; made once, as its parts are fixed.
const std::string& probed_engine_function() {
    // The doubled braces are fmt escapes and come out single. `this` has to be handed on with
    // call(), because the engine script takes its root from there; the expression form in
    // engine_in_frame passes null instead.
    static const std::string text =
        fmt::format("function (kind, v, mode) {{\n  return ({})(({}).call(this, kind, v, mode), {});\n}}",
                    element_script("probed_element.js"), embedded::js_file("selector_engine.js"),
                    embedded::js_file("visibility_probe.js"));
    return text;
}

struct Judged {
    std::string object_id;
    ElementVisibility outcome;
};

// The element of a probed answer with the probe's verdict on it; nothing
// when the answer holds no element. A visible element is the answer
// itself; otherwise it is taken out of the wrapper it came in, and probed
// again on its own when the page could not judge it.
asio::awaitable<FrameResult<std::optional<Judged>>> judge(const Page& page, const FrameRecord& frame,
                                                          const Json& answer) {
    using Found = std::optional<Judged>;
    auto object_id = object_id_of(answer);
    if (!object_id) co_return Found();
    // The kind of object returned carries the verdict: a bare node is visible, an array holds a
    // hidden element, and another object holds one the page could not judge.
    const std::string* subtype = json::string_at(answer, "/result/subtype");
    if (subtype && *subtype == "node") {
        Judged visible{std::move(*object_id), ElementVisibility::Visible};
        co_return Found(std::move(visible));
    }
    const bool hidden = subtype && *subtype == "array";
    Json params = Json::object();
    params["objectId"] = std::move(*object_id);
    // The wrapper is bound as `this` and holds the element at index 0. The result is asked for by
    // reference, since a handle needs an object id and not a serialised copy.
    params["functionDeclaration"] = "function () { return this[0]; }";
    params["returnByValue"] = false;
    auto r = co_await page_send(page, Cdp::runtime_call_function_on, std::move(params),
                                            frame.session_id);
    if (!r.ok()) co_return map_cdp_error(r.error());
    const Json& unwrapped = r.value();
    if (unwrapped.is_object() && unwrapped.contains("exceptionDetails"))
        co_return FrameError::other(
            StepError::error(fmt::format("page script: {}", page_script_error(unwrapped["exceptionDetails"]))));
    auto element = object_id_of(unwrapped);
    // The wrapper did hold an element, so an answer without an id is reported as gone and not as
    // "no match".
    if (!element) co_return FrameError::gone();
    if (hidden) {
        Judged judged{std::move(*element), ElementVisibility::Hidden};
        co_return Found(std::move(judged));
    }
    // Without a root, the probe can still answer Outside when the script returns neither true nor
    // false. Callers test for Visible alone, so such an element is treated like a hidden one.
    auto outcome = co_await probe_element(page, frame, *element, std::nullopt);
    if (!outcome.ok()) co_return std::move(outcome).error();
    Judged judged{std::move(*element), outcome.value()};
    co_return Found(std::move(judged));
}

// The engine script's call in one frame, below `root` when one is given,
// and the verdict on the element it found: nothing when it found none.
asio::awaitable<FrameResult<std::optional<Judged>>> engine_in_frame(const Page& page, const FrameRecord& f,
                                                                    const std::optional<ElementHandle>& root,
                                                                    const EngineQuery& query, const char* mode,
                                                                    const Selector& named) {
    // Only a starting value: both branches below replace it.
    FrameResult<Json> answer = FrameError::gone();
    // The call goes to the root's own session, where its object id is valid. find_in_frames has by
    // then reduced the frames to the one that owns the root, so `f` and `root` belong together.
    if (root) {
        Json params = Json::object();
        params["objectId"] = root->object_id;
        params["functionDeclaration"] = probed_engine_function();
        params["arguments"] = Json::array();
        // The order must match the parameters (kind, v, mode) of probed_engine_function.
        for (const std::string& v : {std::string(query.kind), *query.text, std::string(mode)}) {
            Json arg = Json::object();
            arg["value"] = v;
            params["arguments"].push_back(std::move(arg));
        }
        params["returnByValue"] = false;
        auto r = co_await page_send(page, Cdp::runtime_call_function_on, std::move(params), root->session_id);
        answer = r.ok() ? FrameResult<Json>(std::move(r).value()) : FrameResult<Json>(map_cdp_error(r.error()));
    } else {
        auto call = probed(fmt::format("({}).call(null, {}, {}, {})", embedded::js_file("selector_engine.js"),
                                       js_string(query.kind), js_string(*query.text), js_string(mode)));
        answer = co_await frame_evaluate(page, f, std::move(call), false);
    }
    if (!answer.ok()) co_return std::move(answer).error();
    const Json& value = answer.value();
    // An exception from the script is taken as the selector's fault. Being of kind Other, it ends
    // the whole search with a message, where a stale frame would merely be skipped.
    if (value.is_object() && value.contains("exceptionDetails"))
        co_return FrameError::other(StepError::error(fmt::format(
            "invalid selector {}: {}", selector_message_name(named), page_script_error(value["exceptionDetails"]))));
    co_return co_await judge(page, f, value);
}

}  // namespace

std::string selector_message_name(const Selector& selector) { return describe_selector(selector); }

// Outermost text comes last: frame "a" within a selector of frame "b" gives {"a", "b"}. The walk
// stops at the first selector that is not narrowed or has no `within`; `inner` is not looked into.
std::vector<std::string> frame_texts(const Selector& selector) {
    std::vector<std::string> out;
    const Selector* s = &selector;
    while (auto* n = s->as<sel::Narrowed>()) {
        if (n->frame) out.push_back(*n->frame);
        if (!n->within) break;
        s = &**n->within;
    }
    return out;
}

bool frame_matches_text(const FrameRecord& frame, std::string_view text) {
    // Only the wanted text is trimmed; both sides are lowered. " Pay " thus matches the title
    // "Payment form". An empty text is found in any non-empty field, so it matches each child
    // frame that has a title, name or url.
    const std::string wanted = unicode::to_lower(trim_unicode_space(text));
    if (frame.depth == 0) return false;
    for (const std::string* field : {&frame.title, &frame.name, &frame.url}) {
        if (field->empty()) continue;
        if (unicode::to_lower(*field).find(wanted) != std::string::npos) return true;
    }
    return false;
}

// The first visible match in frame order wins; failing that, the first hidden one of the same pass
// is returned with `visible` false, so the caller can tell hidden from absent.
asio::awaitable<ElementFound> run_selector_engines(const Page& page, const std::vector<FrameRecord>& frames,
                                                   const std::optional<ElementHandle>& root, const Selector& target,
                                                   bool exact, const Selector& named) {
    using Found = std::optional<ElementHandle>;
    if (auto* role = target.as<sel::Role>()) {
        std::optional<std::string> within;
        if (root) within = root->object_id;
        std::optional<std::string> wanted_role = role->role;
        std::optional<std::string> wanted_name = role->name;
        co_return co_await find_by_role(page, frames, std::move(wanted_role), std::move(wanted_name), exact,
                                        std::move(within));
    }
    auto query = engine_query(target);
    if (!query) co_return StepError::error(fmt::format("{} is not a browser selector", selector_message_name(named)));

    for (const char* mode : modes_for(query->kind, exact, frames.size())) {
        // The fallback belongs to one mode. A hidden exact match therefore ends the search before
        // the partial pass runs, even if that pass would have found a visible element.
        Found fallback;
        for (const auto& f : frames) {
            auto part = co_await frame_part(page, f, engine_in_frame(page, f, root, *query, mode, named));
            // A child frame that ran out of time; frame_part has already forgotten its world.
            if (!part) continue;
            FrameResult<std::optional<Judged>> judged = std::move(*part);
            if (!judged.ok()) {
                FrameError e = std::move(judged).error();
                // Kind Other is a real step error and ends the search. Other kinds concern this
                // frame alone: its world is dropped and the next frame is tried.
                if (e.kind == FrameError::Kind::Other) co_return std::move(e.step);
                forget_world(page, f.id);
                continue;
            }
            if (!judged.value()) continue;
            Judged element = *std::move(judged).value();
            const bool visible = element.outcome == ElementVisibility::Visible;
            auto handle = make_element_handle(f, std::move(element.object_id), visible);
            if (handle.visible) co_return Found(std::move(handle));
            if (!fallback) fallback = std::move(handle);
        }
        if (fallback) co_return std::move(fallback);
    }
    co_return Found();
}

// Narrows in a fixed order: first to the named frame, then to the element `within` finds there,
// then runs `inner` below that element. The recursion receives the already narrowed frames, so a
// frame text further out in the chain is looked up only inside this selector's frame. `frames` is
// taken by value because it is replaced on the way.
asio::awaitable<ElementFound> find_in_frames(const Page& page, const Selector& selector,
                                             std::vector<FrameRecord> frames) {
    using Found = std::optional<ElementHandle>;
    const auto* narrowed = selector.as<sel::Narrowed>();
    if (!narrowed) co_return co_await run_selector_engines(page, frames, std::nullopt, selector, false, selector);

    if (narrowed->frame) {
        auto named = std::find_if(frames.begin(), frames.end(),
                                  [&](const FrameRecord& f) { return frame_matches_text(f, *narrowed->frame); });
        if (named == frames.end()) co_return Found();
        // The named frame and the frames nested in it.
        auto end = named + 1;
        while (end != frames.end() && end->depth > named->depth) ++end;
        // Relies on depth-first order, where a frame's descendants follow it directly with greater
        // depths. With depths 0, 1, 2, 2, 1 and the second frame named, the range keeps 1, 2, 2
        // and stops at the next 1. The new vector is built in full before the old one, which the
        // iterators point into, is replaced.
        frames = std::vector<FrameRecord>(named, end);
    }
    std::optional<ElementHandle> root;
    if (narrowed->within) {
        auto within = co_await find_in_frames(page, **narrowed->within, frames);
        if (!within.ok()) co_return std::move(within).error();
        if (!within.value()) co_return Found();
        ElementHandle h = *std::move(within).value();
        // The root lives in one document, so only its owning frame is searched from here on;
        // frames nested inside the root element are not entered.
        auto owner = std::find_if(frames.begin(), frames.end(),
                                  [&](const FrameRecord& f) { return f.id == h.frame_id; });
        if (owner == frames.end()) co_return Found();
        frames = std::vector<FrameRecord>{*owner};
        root = std::move(h);
    }
    // The whole selector is passed as `named`, so that messages show the narrowing too and not
    // just the inner part.
    if (narrowed->inner)
        co_return co_await run_selector_engines(page, frames, root, **narrowed->inner, narrowed->exact, selector);

    // A selector that names only a frame designates its document element.
    if (frames.empty()) co_return Found();
    // When a frame was named, it heads the narrowed range, so the front is that frame and not one
    // nested in it.
    const FrameRecord& f = frames.front();
    auto answer = co_await frame_evaluate(page, f, probed("document.documentElement"), false);
    FrameResult<std::optional<Judged>> judged = FrameError::gone();
    if (answer.ok()) {
        judged = co_await judge(page, f, answer.value());
    } else {
        judged = std::move(answer).error();
    }
    // A stale frame counts as "not found" here. Its world is forgotten so that a later search does
    // not run into the same stale context.
    if (!judged.ok()) {
        FrameError e = std::move(judged).error();
        if (e.kind == FrameError::Kind::Other) co_return std::move(e.step);
        forget_world(page, f.id);
        co_return Found();
    }
    if (!judged.value()) co_return Found();
    Judged element = *std::move(judged).value();
    co_return Found(make_element_handle(f, std::move(element.object_id), element.outcome == ElementVisibility::Visible));
}

// The frame list is refreshed at most once, and only when a frame text of the selector matches
// nothing in the first snapshot. A text still unmatched afterwards makes find_in_frames answer
// "not found", not an error.
asio::awaitable<ElementFound> locate_element(const Page& page, const Selector& selector) {
    if (page.state->closed()) co_return StepError::fail(fmt::format("page {} closed", page.state->number));
    auto snapshot = co_await resolve_frame(page, false);
    const auto texts = frame_texts(selector);
    if (!texts.empty()) {
        // Each text is checked against all searchable frames, without regard to nesting;
        // find_in_frames applies the nesting itself. This check only decides whether a refresh is
        // worth its cost.
        bool all_found = true;
        for (const auto& t : texts) {
            bool found = false;
            for (const auto& f : snapshot->searchable)
                if (frame_matches_text(f, t)) found = true;
            if (!found) all_found = false;
        }
        // A frame the selector names may have come since the snapshot.
        if (!all_found) snapshot = co_await resolve_frame(page, true);
    }
    co_return co_await find_in_frames(page, selector, snapshot->searchable);
}

}  // namespace mendrel::runner
