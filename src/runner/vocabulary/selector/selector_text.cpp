/*
 * Renders a selector either as a JSON object or as text, in both cases by visiting the variant
 * held in its kind. The text side gathers "key: value" parts through parts_of, and
 * describe_selector wraps them in braces. Both sides recurse through Narrowed selectors: the inner
 * selector is merged into the same level, while within becomes a nested object or a nested pair of
 * braces. Absent optionals, a false exact and a default image threshold are left out of both
 * forms.
 */
#include "runner/vocabulary/selector/selector_text.hpp"

#include <cmath>
#include <limits>

#include "core/float_text.hpp"

namespace mendrel::runner {
namespace {

std::string quoted(const std::string& text) {
    std::string out;
    json::write_string(out, text);
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out = "{ ";
    for (size_t i = 0; i < parts.size(); ++i) {
        // The comma goes before every part but the first. An empty list gives "{  }", with two
        // spaces, because both brace strings bring their own.
        if (i) out += ", ";
        out += parts[i];
    }
    out += " }";
    return out;
}

void query_parts(const desktop::Query& q, std::vector<std::string>& out) {
    // An absent field adds no part, but a present empty string still does, as `name: ""`.
    auto put = [&](const char* key, const std::optional<std::string>& v) {
        if (v) out.push_back(std::string(key) + ": " + quoted(*v));
    };
    put("role", q.role);
    put("name", q.name);
    put("text", q.text);
    put("automationId", q.automation_id);
    put("className", q.class_name);
    put("ocr", q.ocr);
    put("window", q.window);
    // The outer query gets its own list so that its parts end up inside one braced part, for
    // example `within: { role: "list" }`, and do not mix with the keys of this query.
    if (q.within) {
        std::vector<std::string> nested;
        query_parts(*q.within, nested);
        out.push_back("within: " + joined(nested));
    }
    if (q.exact) out.push_back("exact: true");
}

void parts_of(const Selector& s, std::vector<std::string>& out) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, sel::Role>) {
                if (k.role) out.push_back("role: " + quoted(*k.role));
                if (k.name) out.push_back("name: " + quoted(*k.name));
            } else if constexpr (std::is_same_v<K, sel::Text>) {
                out.push_back("text: " + quoted(k.text));
            } else if constexpr (std::is_same_v<K, sel::Css>) {
                out.push_back("css: " + quoted(k.css));
            } else if constexpr (std::is_same_v<K, sel::XPath>) {
                out.push_back("xpath: " + quoted(k.xpath));
            } else if constexpr (std::is_same_v<K, sel::Pierce>) {
                out.push_back("pierce: " + quoted(k.pierce));
            } else if constexpr (std::is_same_v<K, sel::Desktop>) {
                query_parts(k.query, out);
            } else if constexpr (std::is_same_v<K, sel::Narrowed>) {
                // The inner selector writes into the same list, so narrowing reads as extra keys:
                // css "a" in frame "f" gives `css: "a"`, `frame: "f"`.
                if (k.inner) parts_of(**k.inner, out);
                if (k.frame) out.push_back("frame: " + quoted(*k.frame));
                if (k.within) out.push_back("within: " + describe_selector(**k.within));
                if (k.exact) out.push_back("exact: true");
            } else {
                // Stops the build when a new selector kind is added without its own branch, which
                // would otherwise land in the image case.
                static_assert(std::is_same_v<K, sel::Image>);
                out.push_back("image: " + quoted(k.image));
                if (!is_default_threshold(k.threshold)) out.push_back("threshold: " + threshold_text(k.threshold));
            }
        },
        s.kind);
}

}  // namespace

bool is_default_threshold(double threshold) {
    // The tolerance is about 2.2e-16, so a value a rounding step away from the default still
    // counts as the default. NaN compares false and is therefore treated as a custom threshold.
    return std::fabs(threshold - sel::kImageThreshold) <= std::numeric_limits<double>::epsilon();
}

std::string threshold_text(double threshold) {
    // Only NaN differs from itself. It has to be tested before the sign, since NaN > 0 is false
    // and would come out as "-inf".
    if (!std::isfinite(threshold)) return threshold != threshold ? "NaN" : (threshold > 0 ? "inf" : "-inf");
    std::string text = float_plain_text(threshold);
    // "1.0" has three characters, ends in ".0" and shrinks to "1"; "0.85" is left alone. The size
    // test keeps the subtraction from wrapping below zero.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}

json::Json selector_to_json(const Selector& s) {
    return std::visit(
        [&](const auto& k) -> json::Json {
            using K = std::decay_t<decltype(k)>;
            // Starting from an empty object rather than null means a Role with neither role nor
            // name still gives {}.
            json::Json out = json::Json::object();
            if constexpr (std::is_same_v<K, sel::Role>) {
                if (k.role) out["role"] = *k.role;
                if (k.name) out["name"] = *k.name;
            } else if constexpr (std::is_same_v<K, sel::Text>) {
                out["text"] = k.text;
            } else if constexpr (std::is_same_v<K, sel::Css>) {
                out["css"] = k.css;
            } else if constexpr (std::is_same_v<K, sel::XPath>) {
                out["xpath"] = k.xpath;
            } else if constexpr (std::is_same_v<K, sel::Pierce>) {
                out["pierce"] = k.pierce;
            } else if constexpr (std::is_same_v<K, sel::Desktop>) {
                out = desktop::query_to_value(k.query);
            } else if constexpr (std::is_same_v<K, sel::Narrowed>) {
                // This assignment replaces the whole object, so it has to come before frame,
                // within and exact are added, or they would be lost.
                if (k.inner) out = selector_to_json(**k.inner);
                if (k.frame) out["frame"] = *k.frame;
                if (k.within) out["within"] = selector_to_json(**k.within);
                if (k.exact) out["exact"] = true;
            } else {
                out["image"] = k.image;
                if (!is_default_threshold(k.threshold)) out["threshold"] = k.threshold;
            }
            return out;
        },
        s.kind);
}

std::vector<std::string> selector_parts(const Selector& selector) {
    std::vector<std::string> out;
    parts_of(selector, out);
    return out;
}

std::string describe_selector(const Selector& selector) { return joined(selector_parts(selector)); }

}  // namespace mendrel::runner
