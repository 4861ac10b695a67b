/*
 * Reads the script's selector values into `Selector`s and turns those into desktop queries.
 * `parse_selector_arg` handles one value or a list and gives each to `parse_selector_object`,
 * which picks the image, narrowing, desktop or browser reader by the keys present. Narrowing calls
 * `parse_selector_object` again for its `within` and for what remains of the object, and merges
 * everything into one desktop query when any part is a desktop selector. `refuse_desktop_selector`
 * comes after parsing, when the surface is known. No state is kept between calls, and refusals are
 * returned as message texts.
 */
#include "runner/vocabulary/selector/selector_args.hpp"

#include <cmath>
#include <initializer_list>

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"
#include "documents/checks/file_values.hpp"

namespace mendrel::runner {

using json::Json;

namespace {

constexpr const char* kNarrowNothing = "within and exact narrow a selector: add { role, name }, { text } or { css }";
constexpr const char* kExactTarget = "exact applies to a name or a text";
constexpr const char* kFrameOnDesktop = "frame is for browser tests; desktop tests narrow with window or within";
constexpr const char* kOcrAlone = "an ocr selector takes only window besides the text";
constexpr const char* kOneKind = "a selector is one of { role, name }, { text }, { css }, { xpath }, { pierce }";

// The fields a selector object may carry outside image and narrowing.
constexpr std::string_view kKnownFields[] = {"role", "name",   "text",         "css",       "xpath",
                                             "pierce", "automationId", "className", "ocr",  "window"};

// Tests for the key alone, so a key holding null still counts as present and steers the choice of
// reader, even where that reader then treats null as not given.
bool has(const Json& object, std::string_view key) { return object.find(std::string(key)) != object.end(); }

bool has_any(const Json& object, std::initializer_list<std::string_view> keys) {
    for (auto k : keys)
        if (has(object, k)) return true;
    return false;
}

// `role`, `name` and `text` are missing here because both surfaces use them; alone they do not
// make a selector a desktop one.
bool has_desktop_field(const Json& object) { return has_any(object, {"automationId", "className", "window", "ocr"}); }

bool known_field(std::string_view key) {
    for (auto k : kKnownFields)
        if (k == key) return true;
    return false;
}

bool blank(std::string_view text) { return trim_unicode_space(text).empty(); }

ArgResult<Selector> parse_image(const Json& object) {
    // Any other key is refused, `frame`, `within` and `exact` included, so an image selector is
    // never narrowed.
    for (const auto& [key, value] : object.items())
        if (key != "image" && key != "threshold")
            return fmt::format("an image selector takes only image and threshold, not {}", quote_text(key));
    const Json* image = json::member(object, "image");
    if (!image || !image->is_string() || blank(image->get_ref<const std::string&>()))
        return std::string("selector field image must be a non-empty file name string");
    double threshold = sel::kImageThreshold;
    if (const Json* t = json::member(object, "threshold"); t && !t->is_null()) {
        constexpr auto r = sel::kImageThresholdRange;
        // The messages below spell the range out as "(0, 1]". Changing which ends
        // `kImageThresholdRange` takes in stops the build here until they are reworded.
        static_assert(!r.low_taken && r.high_taken, "the message tells the range");
        if (!t->is_number()) return std::string("selector field threshold must be a number in (0, 1]");
        threshold = t->get<double>();
        // 0 is refused, while 0.5 and 1 pass. An absent or null threshold never gets here and
        // keeps the default.
        if (!std::isfinite(threshold) || !(threshold > r.low) || threshold > r.high)
            return std::string("selector field threshold must be a number in (0, 1]");
    }
    return Selector{sel::Image{image->get<std::string>(), threshold}};
}

ArgResult<Selector> parse_desktop_form(const Json& object) {
    // These are refused by key, so even a null `css` beside a desktop field is an error.
    for (const char* browser_only : {"css", "xpath", "pierce"})
        if (has(object, browser_only)) return fmt::format("{} does not combine with desktop selector fields", browser_only);
    desktop::Query q;
    // Ties each script key to the query member it fills. A new desktop field needs a row here, an
    // entry in `kKnownFields` and, if it marks a selector as desktop, one in `has_desktop_field`.
    std::pair<const char*, std::optional<std::string>*> fields[] = {
        {"role", &q.role}, {"name", &q.name}, {"text", &q.text}, {"automationId", &q.automation_id},
        {"className", &q.class_name}, {"ocr", &q.ocr}, {"window", &q.window}};
    for (auto& [key, slot] : fields) {
        auto v = selector_string_field(object, key);
        if (!v.ok()) return std::move(v).error();
        *slot = std::move(v).value();
    }
    // `window` is left out of the test on purpose: { ocr, window } passes, { ocr, name } does not.
    if (q.ocr && (q.role || q.name || q.text || q.automation_id || q.class_name)) return std::string(kOcrAlone);
    return Selector{sel::Desktop{std::move(q)}};
}

ArgResult<Selector> parse_browser_form(const Json& object) {
    struct Found {
        const char* key;
        std::optional<std::string> value;
    };
    Found kinds[] = {{"text", {}}, {"css", {}}, {"xpath", {}}, {"pierce", {}}};
    size_t count = 0;
    // Points at the last kind found, so it means "the only one" just when `count` is 1. It must
    // not be read when `count` is 0.
    Found* only = nullptr;
    for (auto& k : kinds) {
        auto v = selector_string_field(object, k.key);
        if (!v.ok()) return std::move(v).error();
        k.value = std::move(v).value();
        if (k.value) {
            ++count;
            only = &k;
        }
    }
    auto role = selector_string_field(object, "role");
    if (!role.ok()) return std::move(role).error();
    auto name = selector_string_field(object, "name");
    if (!name.ok()) return std::move(name).error();
    const bool text_only = count == 1 && std::string_view(only->key) == "text";
    if (role.value() || name.value()) {
        if (count == 0) return Selector{sel::Role{role.value(), name.value()}};
        // A role or name together with a text has no browser kind, so { role: "button", text: "OK"
        // } becomes a desktop query. On a browser surface `refuse_desktop_selector` turns it away
        // later.
        if (text_only) {
            desktop::Query q;
            q.role = role.value();
            q.name = name.value();
            q.text = only->value;
            return Selector{sel::Desktop{std::move(q)}};
        }
        return std::string(kOneKind);
    }
    // Reached by an object without keys and also by one whose fields are all null, such as { css:
    // null }.
    if (count == 0) return std::string("empty selector");
    if (count > 1) return std::string(kOneKind);
    const std::string_view key = only->key;
    std::string value = std::move(*only->value);
    if (key == "text") return Selector{sel::Text{std::move(value)}};
    if (key == "css") return Selector{sel::Css{std::move(value)}};
    if (key == "xpath") return Selector{sel::XPath{std::move(value)}};
    // `count` is 1 and the other three keys have been ruled out, so this is `pierce`. A kind added
    // to `kinds` needs its own line above, or it would end up here.
    return Selector{sel::Pierce{std::move(value)}};
}

ArgResult<Selector> parse_narrowing(const Json& object) {
    const bool desktop_fields = has_desktop_field(object);
    std::optional<std::string> frame;
    if (const Json* f = json::member(object, "frame"); f && !f->is_null()) {
        if (!f->is_string() || blank(f->get_ref<const std::string&>()))
            return std::string("selector field frame must be a non-empty string");
        frame = f->get<std::string>();
    }
    std::optional<Selector> within;
    if (const Json* w = json::member(object, "within"); w && !w->is_null()) {
        // A full selector value is accepted here, so a plain string means CSS and a `within` may
        // hold another one. Each level puts its own "within: " before the message.
        auto parsed = parse_selector_object(*w);
        if (!parsed.ok()) return within_error(parsed.error());
        within = std::move(parsed).value();
    }
    bool exact = false;
    if (const Json* e = json::member(object, "exact"); e && !e->is_null()) {
        if (!e->is_boolean()) return std::string("selector field exact must be true or false");
        exact = e->get<bool>();
    }
    // The input is const, so the three keys are taken out of a copy. Without them the call on
    // `rest` cannot come back here for the same object, which ends the recursion.
    Json rest = object;
    for (const char* key : {"frame", "within", "exact"}) rest.erase(key);
    if (rest.empty()) {
        // Only a frame can stand without a target: { frame: "f" } gives a `Narrowed` with no
        // `inner`, while { exact: true } alone is refused.
        if (!frame || within || exact) return std::string(kNarrowNothing);
        sel::Narrowed n;
        n.frame = std::move(frame);
        return Selector{std::move(n)};
    }
    auto inner = parse_selector_object(rest);
    if (!inner.ok()) return inner;
    // The inner result is checked as well as the keys, because { role, text } has no desktop-only
    // key and still parses to a desktop query.
    const bool on_desktop = desktop_fields || (within && within->as<sel::Desktop>()) || inner.value().as<sel::Desktop>();
    if (!on_desktop) {
        const Selector& in = inner.value();
        if (exact) {
            // In a browser `exact` needs a text to compare, so { role: "button", exact: true } is
            // refused and the same with a `name` passes.
            const auto* role = in.as<sel::Role>();
            if (!in.as<sel::Text>() && !(role && role->name)) return std::string(kExactTarget);
        }
        // All three keys were null, or `exact` was false, so there is nothing to wrap: { text:
        // "OK", exact: false } equals { text: "OK" }.
        if (!frame && !within && !exact) return inner;
        sel::Narrowed n;
        n.frame = std::move(frame);
        if (within) n.within = Boxed<Selector>(std::move(*within));
        n.exact = exact;
        n.inner = Boxed<Selector>(std::move(inner).value());
        return Selector{std::move(n)};
    }
    if (frame) return std::string(kFrameOnDesktop);
    // One desktop part makes the whole selector desktop, so the inner one must convert too. A
    // `css` inside a desktop `within` fails here with the message for browser selectors.
    auto q = to_desktop_query(inner.value());
    if (!q.ok()) return std::move(q).error();
    desktop::Query query = std::move(q).value();
    // The presence of `within` or `exact` is what led here, so an ocr selector is refused even
    // with `exact` set to false.
    if (query.ocr) return std::string(kOcrAlone);
    if (exact && !query.name && !query.text) return std::string(kExactTarget);
    if (within) {
        auto w = to_desktop_query(*within);
        if (!w.ok()) return within_error(w.error());
        query.within = std::make_unique<desktop::Query>(std::move(w).value());
    }
    query.exact = exact;
    return Selector{sel::Desktop{std::move(query)}};
}

}  // namespace

// Has three outcomes: no value for absent or null, the string, or an error for any other type.
// Callers must check `ok()` before they take the optional.
ArgResult<std::optional<std::string>> selector_string_field(const Json& object, std::string_view field) {
    const Json* v = json::member(object, field);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (v->is_string()) return std::optional<std::string>(v->get<std::string>());
    if (v->is_object())
        return fmt::format("selector field {} must be a string; regular expressions are not supported", field);
    return fmt::format("selector field {} must be a string", field);
}

ArgResult<Selector> parse_selector_object(const Json& value) {
    if (!value.is_object()) {
        // A bare string is shorthand for CSS. The empty string falls through to the invalid
        // selector message.
        if (value.is_string() && !value.get_ref<const std::string&>().empty())
            return Selector{sel::Css{value.get<std::string>()}};
        return fmt::format("invalid selector {}", json::write(value));
    }
    // An element description handed back: the selector that found it.
    if (has(value, "selector") && has(value, "tag")) return parse_selector_object(value["selector"]);
    // The order of these checks matters. Image comes first so that { image, within } gets the
    // image reader's refusal. Narrowing comes before the unknown field check because its keys are
    // not in `kKnownFields`; a misspelt key beside them is still caught when the rest is parsed.
    if (has_any(value, {"image", "threshold"})) return parse_image(value);
    if (has_any(value, {"frame", "within", "exact"})) return parse_narrowing(value);
    for (const auto& [key, v] : value.items())
        if (!known_field(key)) return fmt::format("unknown selector field {}", quote_text(key));
    if (has_desktop_field(value)) return parse_desktop_form(value);
    return parse_browser_form(value);
}

ArgResult<SelectorAlternatives> parse_selector_arg(const Json& value) {
    // A single value becomes a list of one, so callers handle both forms alike.
    if (!value.is_array()) {
        auto one = parse_selector_object(value);
        if (!one.ok()) return std::move(one).error();
        return SelectorAlternatives{std::move(one).value()};
    }
    if (value.empty()) return std::string("selector array must not be empty");
    if (value.size() > kMaxSelectorAlternatives)
        return fmt::format("selector array has at most {} selectors (got {})", kMaxSelectorAlternatives, value.size());
    SelectorAlternatives out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // Caught here for a message of its own, with positions counted from 1. The first bad entry
        // fails the whole argument; no shorter list is returned.
        if (value[i].is_array())
            return fmt::format("selector array entry #{} must be a selector, not a nested array", i + 1);
        auto one = parse_selector_object(value[i]);
        if (!one.ok()) return fmt::format("selector #{}: {}", i + 1, one.error());
        out.push_back(std::move(one).value());
    }
    return out;
}

ArgResult<desktop::Query> to_desktop_query(const Selector& selector) {
    if (const auto* r = selector.as<sel::Role>()) {
        desktop::Query q;
        q.role = r->role;
        q.name = r->name;
        return q;
    }
    if (const auto* t = selector.as<sel::Text>()) {
        desktop::Query q;
        q.text = t->text;
        return q;
    }
    if (const auto* d = selector.as<sel::Desktop>()) return d->query;
    if (selector.as<sel::Css>() || selector.as<sel::XPath>() || selector.as<sel::Pierce>())
        return fmt::format(
            "{} is a browser selector; desktop tests select by {{ role, name }}, {{ text }}, {{ automationId }} or "
            "{{ ocr }}",
            describe_selector(selector));
    if (selector.as<sel::Image>()) return fmt::format("{} is an image template selector", describe_selector(selector));
    // The seven other kinds have returned by now, so `as` cannot give null here. A kind added to
    // `Selector::Kind` needs a branch above this line, or this would dereference null.
    const auto& n = *selector.as<sel::Narrowed>();
    if (n.frame) return fmt::format("{}: {}", describe_selector(selector), kFrameOnDesktop);
    desktop::Query q;
    // Builds the same shape as the desktop branch of `parse_narrowing`: the inner selector fills
    // the query itself and `within` hangs below it as a query of its own. A text "OK" within the
    // role "dialog" gives text "OK" whose `within` has role "dialog".
    if (n.inner) {
        auto inner = to_desktop_query(**n.inner);
        if (!inner.ok()) return inner;
        q = std::move(inner).value();
    }
    if (n.within) {
        auto w = to_desktop_query(**n.within);
        if (!w.ok()) return within_error(w.error());
        q.within = std::make_unique<desktop::Query>(std::move(w).value());
    }
    q.exact = n.exact;
    return q;
}

std::optional<std::string> refuse_desktop_selector(bool on_desktop, const Selector& selector) {
    if (!on_desktop) {
        // Checking the outermost kind is enough for parsed selectors, since `parse_narrowing`
        // makes the whole a `Desktop` when its inner or `within` is one.
        if (!selector.as<sel::Desktop>()) return std::nullopt;
        return fmt::format("{} is a desktop selector; browser tests select by {{ role, name }}, {{ text }} or CSS",
                           describe_selector(selector));
    }
    // Must come before the conversion, which has no query for an image and would refuse it. Images
    // thus pass on both surfaces.
    if (selector.as<sel::Image>()) return std::nullopt;
    // The conversion is run only for its error; the query is thrown away.
    auto q = to_desktop_query(selector);
    if (q.ok()) return std::nullopt;
    return std::move(q).error();
}

std::string within_error(std::string_view message) { return fmt::format("within: {}", message); }

// An empty list gives "[]".
std::string alternatives_text(const SelectorAlternatives& alternatives) {
    if (alternatives.size() == 1) return describe_selector(alternatives.front());
    std::string out = "[";
    for (size_t i = 0; i < alternatives.size(); ++i) {
        if (i) out += ", ";
        out += describe_selector(alternatives[i]);
    }
    return out + "]";
}

std::string shorten_text(std::string_view text, size_t max) {
    std::string t = unicode::collapse_white_space(text);
    // Characters are counted by their first bytes.
    size_t chars = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
        // letter counts once.
        if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;
        // Stops at the first byte of the character after the last one allowed, so none is split.
        // With `max` 3, "abcd" becomes "abc…" and "abc" is returned unchanged; the mark comes on
        // top of `max`.
        if (chars == max) {
            t.resize(i);
            return t + "…";
        }
        ++chars;
    }
    return t;
}

// Hands the work to the `documents` function of the same name and passes its error on in this
// header's result type.
ArgResult<std::vector<uint8_t>> file_value_bytes(const documents::FileContent& content) {
    auto bytes = documents::file_value_bytes(content);
    if (!bytes.ok()) return bytes.error();
    return std::move(bytes).value();
}

}  // namespace mendrel::runner
