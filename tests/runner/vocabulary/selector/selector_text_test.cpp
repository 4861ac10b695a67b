// The JSON and one-line renderings of selectors.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"

namespace mendrel::runner {
namespace {

// An absent argument leaves no member behind: with both missing the JSON is an empty object and
// the description holds just the two spaces inside its braces.
Selector role(std::optional<std::string> r, std::optional<std::string> n) { return {sel::Role{r, n}}; }
// Only the parts given are boxed, so without an inner selector the narrowing stands alone, as in
// the "frame only" row.
Selector narrowed(std::optional<Selector> inner, std::optional<std::string> frame, std::optional<Selector> within,
                  bool exact) {
    sel::Narrowed n;
    if (inner) n.inner = Boxed<Selector>(*inner);
    n.frame = frame;
    if (within) n.within = Boxed<Selector>(*within);
    n.exact = exact;
    return {n};
}
Selector image(std::string name, double threshold) { return {sel::Image{name, threshold}}; }

// One selector with the exact text expected of both renderings. JSON has its members sorted by
// name and the description does not: role("button", "Save") gives name then role in the first,
// role then name in the second.
struct Case {
    const char* label;
    Selector selector;
    const char* json;
    const char* description;
};

TEST(SelectorText, BothRenderingsByKind) {
    desktop::Query inner_q;
    inner_q.window = "Orders";
    desktop::Query q;
    q.automation_id = "save";
    q.role = "button";
    q.class_name = "Btn";
    q.within = std::make_unique<desktop::Query>(inner_q);
    q.exact = true;
    // An image's threshold is written only when it differs from the default of 0.9. Doubles just
    // above 0.9 lie about 1.1e-16 apart, so the "near default" row is two steps away and still
    // counts as the default. The renderings format numbers differently: a threshold of 1 is 1.0 in
    // JSON and 1 in the description.
    const Case cases[] = {
        {"role and name", role("button", "Save"), R"({"name":"Save","role":"button"})",
         R"({ role: "button", name: "Save" })"},
        {"role alone", role("link", std::nullopt), R"({"role":"link"})", R"({ role: "link" })"},
        {"empty role", role(std::nullopt, std::nullopt), "{}", "{  }"},
        {"text", {sel::Text{"Sign in"}}, R"({"text":"Sign in"})", R"({ text: "Sign in" })"},
        {"css with quote and backslash", {sel::Css{R"(a[title="x\y"])"}}, R"({"css":"a[title=\"x\\y\"]"})",
         R"({ css: "a[title=\"x\\y\"]" })"},
        {"control characters", {sel::XPath{"//a\n\t\x01é"}}, "{\"xpath\":\"//a\\n\\t\\u0001é\"}",
         "{ xpath: \"//a\\n\\t\\u0001é\" }"},
        {"pierce", {sel::Pierce{"#host button"}}, R"({"pierce":"#host button"})", R"({ pierce: "#host button" })"},
        {"desktop", {sel::Desktop{q}},
         R"({"automationId":"save","className":"Btn","exact":true,"role":"button","within":{"window":"Orders"}})",
         R"({ role: "button", automationId: "save", className: "Btn", within: { window: "Orders" }, exact: true })"},
        {"empty desktop", {sel::Desktop{}}, "{}", "{  }"},
        {"image at default", image("logo.png", 0.9), R"({"image":"logo.png"})", R"({ image: "logo.png" })"},
        {"image near default", image("logo.png", 0.9 + 2.220446049250313e-16), R"({"image":"logo.png"})",
         R"({ image: "logo.png" })"},
        {"image at 0.95", image("logo.png", 0.95), R"({"image":"logo.png","threshold":0.95})",
         R"({ image: "logo.png", threshold: 0.95 })"},
        {"image at 1", image("logo.png", 1.0), R"({"image":"logo.png","threshold":1.0})",
         R"({ image: "logo.png", threshold: 1 })"},
        {"frame only", narrowed(std::nullopt, "#pay", std::nullopt, false), R"({"frame":"#pay"})",
         R"({ frame: "#pay" })"},
        {"role exact", narrowed(role("button", "OK"), std::nullopt, std::nullopt, true),
         R"({"exact":true,"name":"OK","role":"button"})", R"({ role: "button", name: "OK", exact: true })"},
        {"narrowed within narrowed",
         narrowed(Selector{sel::Text{"Total"}}, "#f",
                  narrowed(Selector{sel::Css{".row"}}, std::nullopt,
                           narrowed(Selector{sel::Css{"#t"}}, std::nullopt, std::nullopt, true), false),
                  false),
         R"({"frame":"#f","text":"Total","within":{"css":".row","within":{"css":"#t","exact":true}}})",
         R"({ text: "Total", frame: "#f", within: { css: ".row", within: { css: "#t", exact: true } } })"},
    };
    for (const auto& c : cases) {
        // The rows share the same expectations, so the label tells which one failed.
        SCOPED_TRACE(c.label);
        auto v = selector_to_json(c.selector);
        EXPECT_TRUE(v.is_object());
        EXPECT_EQ(json::write(v), c.json);
        EXPECT_EQ(describe_selector(c.selector), c.description);
    }
}

// In JSON the outer frame overwrites the inner one, and the outer exact, being false, writes
// nothing, so the inner true survives: three members. The parts are a list to which the outer
// frame is appended, so both frames stay and there are four.
TEST(SelectorText, NarrowedMembersReplaceTheBase) {
    // A base that brings "exact" itself keeps one member of that name.
    auto inner = narrowed(Selector{sel::Css{"a"}}, "#old", std::nullopt, true);
    auto outer = narrowed(inner, "#new", std::nullopt, false);
    EXPECT_EQ(json::write(selector_to_json(outer)), R"({"css":"a","exact":true,"frame":"#new"})");
    auto parts = selector_parts(outer);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[3], R"(frame: "#new")");
}

TEST(SelectorText, Thresholds) {
    EXPECT_EQ(threshold_text(1.0), "1");
    EXPECT_EQ(threshold_text(0.85), "0.85");
    EXPECT_EQ(threshold_text(0.8), "0.8");
    // This sum is not the double nearest 0.3, so it takes 17 digits to tell the two apart.
    EXPECT_EQ(threshold_text(0.1 + 0.2), "0.30000000000000004");
    // Small values stay in plain decimal notation, without an exponent.
    EXPECT_EQ(threshold_text(0.0000001), "0.0000001");
    EXPECT_TRUE(is_default_threshold(0.9));
    // About four double steps above 0.9, beyond the tolerance that accepts two steps in the table
    // above.
    EXPECT_FALSE(is_default_threshold(0.9 + 4.5e-16));
}

}  // namespace
}  // namespace mendrel::runner
