#include "runner/surfaces/common/element_info.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/heavy_pool.hpp"
#include "core/json_member.hpp"
#include "core/off_runtime.hpp"
#include "runner/engines/js/element_script.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/surfaces/page/frames/frames.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

Json image_description(const ImageMatch& match, Json selector) {
    Json out = Json::object();
    out["selector"] = std::move(selector);
    out["tag"] = "image";
    out["role"] = nullptr;
    out["name"] = match.template_name;
    out["text"] = "";
    out["visible"] = true;
    out["x"] = match.x;
    out["y"] = match.y;
    out["width"] = match.width;
    out["height"] = match.height;
    out["score"] = std::isfinite(match.score) ? Json(match.score) : Json(nullptr);
    return out;
}

Json ax_tree_params(const std::string& object_id) {
    Json p = Json::object();
    p["objectId"] = object_id;
    p["fetchRelatives"] = false;
    return p;
}

// The bytes of the first `limit` UTF-16 code units of `text`, a character
// that needs two of them left out whole where only one is left.
size_t units_prefix(std::string_view text, size_t limit) {
    size_t units = 0, at = 0;
    while (at < text.size()) {
        const auto b = static_cast<unsigned char>(text[at]);
        const size_t bytes = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        const size_t need = bytes == 4 ? 2 : 1;
        if (units + need > limit) break;
        units += need;
        at = std::min(text.size(), at + bytes);
    }
    return at;
}

// The UTF-16 code units of a UTF-8 text.
size_t utf16_units(std::string_view text) {
    size_t units = 0;
    for (unsigned char b : text) {
        if ((b & 0xC0) != 0x80) ++units;
        if (b >= 0xF0) ++units;
    }
    return units;
}

// How far past what it hands at first the page cuts a text at most: a value
// padded on past that (a reference's zeros, soft line breaks) keeps what
// the cut left in clear.
constexpr size_t kMostPastHanded = 4 * 1024 * 1024;

// The page cut `text` at `handed` code units and what masking reads past
// the kept cut at `kept` units runs on to that end through padding that
// counts as nothing (a reference's zeros, soft line breaks): a form of a
// secret the kept cut runs through may go on past what the page handed, so
// the page is asked for more. Where the overlap past the cut holds no such
// padding, it ends at the page's cut at the farthest (the page handed as
// much), and nothing more is asked: what it reads is told on the text with
// one more character, which only a reach past the end takes in.
//
// The reading runs off the runtime: the text may be megabytes long.
asio::awaitable<bool> reach_past_handed(const Secrets& secrets, const std::string& text, size_t kept, size_t handed) {
    if (secrets.masks_nothing() || utf16_units(text) + 1 < handed) co_return false;
    const size_t at = units_prefix(text, kept);
    if (at >= text.size()) co_return false;
    co_return co_await off_runtime(heavy_pool(), [&secrets, &text, at] {
        std::string longer(text);
        longer += 'x';
        return decoded_reach(longer, at, mask_overlap(secrets)) > text.size();
    });
}

// The arguments of a script that takes `past`.
std::vector<Json> past_argument(size_t past) {
    std::vector<Json> args;
    args.emplace_back(past);
    return args;
}

// The next `past` to ask the page for.
size_t more_past(size_t past) { return std::min(kMostPastHanded, std::max<size_t>(64 * 1024, 8 * past)); }

// The first kDescribedTextUnits of the text the page described, masked
// across the cut.
Json described_text(const Secrets& secrets, const Json& text) {
    if (!text.is_string()) return text;
    const std::string& shown = text.get_ref<const std::string&>();
    const size_t at = units_prefix(shown, kDescribedTextUnits);
    return at < shown.size() ? Json(redact_cut(secrets, shown, at, "")) : text;
}

asio::awaitable<StepResult<Json>> describe_page_element(const std::shared_ptr<Page>& page, const ElementHandle& el,
                                                        Json selector, const Secrets& secrets) {
    ElementRef ref{page, el.session_id, el.object_id};
    // The page cuts the text past the kept units by as much as a form of a
    // secret can take up, so that one the cut runs through is masked whole;
    // by more where padding there takes up more.
    size_t past = mask_overlap(secrets);
    auto seen = co_await call_on_element(ref, element_script("describe_element.js"), past_argument(past));
    while (seen.ok() && seen.value().is_object() && seen.value().contains("text") &&
           seen.value()["text"].is_string() && past < kMostPastHanded) {
        const Json& text = seen.value()["text"];
        const bool more = co_await reach_past_handed(secrets, text.get_ref<const std::string&>(),
                                                     kDescribedTextUnits, kDescribedTextUnits + past);
        if (!more) break;
        past = more_past(past);
        seen = co_await call_on_element(ref, element_script("describe_element.js"), past_argument(past));
    }
    if (!seen.ok()) co_return std::move(seen).error();
    // Role and name are extras: a failed query leaves them null.
    auto ax = co_await page_send(*page, Cdp::accessibility_get_partial_ax_tree,
                                              ax_tree_params(el.object_id), el.session_id);
    Json node = ax.ok() ? json::value_at(ax.value(), "/nodes/0") : Json(nullptr);
    const Json& result = seen.value();
    Json out = Json::object();
    out["selector"] = std::move(selector);
    out["tag"] = result.is_object() && result.contains("tag") ? result["tag"] : Json(nullptr);
    out["role"] = json::value_at(node, "/role/value");
    out["name"] = json::value_at(node, "/name/value");
    out["text"] = result.is_object() && result.contains("text") ? described_text(secrets, result["text"]) : Json("");
    out["visible"] = el.visible;
    if (el.frame_label) out["frame"] = *el.frame_label;
    co_return out;
}

asio::awaitable<StepResult<std::string>> read_page_text(const Page& page) {
    auto frames = co_await resolve_frame(page, false);
    auto r = co_await frame_evaluate(page, frames->frames.front(), kBodyTextExpression, true);
    if (!r.ok()) co_return frame_went_away_error(std::move(r).error());
    const Json& answer = r.value();
    if (answer.is_object() && answer.contains("exceptionDetails"))
        co_return StepError::error(fmt::format("page script: {}", page_script_error(answer["exceptionDetails"])));
    co_return json::text_at(answer, "/result/value");
}

}  // namespace

asio::awaitable<StepResult<Json>> describe_element(const Surface& surface, const Located& located, Json selector,
                                                   const Secrets& secrets) {
    if (const auto* match = located.image()) co_return image_description(*match, std::move(selector));
    if (const auto* browser = surface.browser()) {
        if (const auto* el = located.page())
            co_return co_await describe_page_element(browser->page, el->element, std::move(selector), secrets);
    } else if (located.desktop()) {
        co_return desktop_step_event(located.desktop()->element, std::move(selector));
    }
    co_return StepError::error(kOtherTarget);
}

std::string kept_element_text(const Secrets& secrets, std::string text) {
    const size_t at = units_prefix(text, kElementTextUnits);
    if (at >= text.size()) return text;
    return redact_cut(secrets, text, at, "");
}

asio::awaitable<StepResult<std::string>> read_element_text(const Surface& surface, const Located* located,
                                                           const Secrets& secrets) {
    if (const auto* browser = surface.browser()) {
        if (!located) co_return co_await read_page_text(*browser->page);
        const auto* el = located->page();
        if (!el) co_return StepError::error(kOtherTarget);
        ElementRef ref{browser->page, el->element.session_id, el->element.object_id};
        // The page hands twice the kept units, and more where padding
        // past the cut takes up more.
        size_t past = 0;
        auto r = co_await call_on_element(ref, element_script("read_text.js"), past_argument(past));
        while (r.ok() && r.value().is_string() && past < kMostPastHanded) {
            const bool more = co_await reach_past_handed(secrets, r.value().get_ref<const std::string&>(),
                                                         kElementTextUnits, 2 * kElementTextUnits + past);
            if (!more) break;
            past = more_past(past);
            r = co_await call_on_element(ref, element_script("read_text.js"), past_argument(past));
        }
        if (!r.ok()) co_return std::move(r).error();
        std::string text = r.value().is_string() ? r.value().get<std::string>() : std::string();
        // A text past the kept length is masked across its cut, off the
        // runtime: its masking reads up to twice what is kept.
        if (text.size() <= kElementTextUnits || secrets.masks_nothing())
            co_return kept_element_text(secrets, std::move(text));
        co_return co_await off_runtime(heavy_pool(), [&] { return kept_element_text(secrets, std::move(text)); });
    }
    auto& steps = *surface.desktop()->steps;
    if (!located) co_return co_await desktop_read_text(steps, nullptr);
    const auto* el = located->desktop();
    if (!el) co_return StepError::error(kOtherTarget);
    co_return co_await desktop_read_text(steps, &el->element);
}

}  // namespace mendrel::runner
