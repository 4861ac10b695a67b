/*
 * Checks the label selector reader and writer: accepted tables are read, inspected and written
 * back, while refused ones are mostly matched against the exact error text. Refusals go through a
 * helper that turns the thrown Error into a string, so one table of cases can pair each input with
 * its message. Where an input has two faults, the expected message also fixes which check comes
 * first. The tests share no state.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "documents/label_selector.hpp"

using namespace mendrel;
using json::Json;

namespace {

// Only Error is caught, so another exception type escapes and fails the test. "(accepted)" marks a
// value that was read without complaint; no expected message equals it.
std::string selector_fails(const Json& v) {
    try {
        LabelSelector::from_value(v);
    } catch (const Error& e) {
        return e.display();
    }
    return "(accepted)";
}

// Wraps one expression's fields in a selector whose matchExpressions array has that single entry,
// so a case states only the expression.
Json expr(Json fields) { return Json{{"matchExpressions", Json::array({std::move(fields)})}}; }

}  // namespace

TEST(LabelSelector, ReadsAndWritesBack) {
    // This differs from the expected output in two places: the integer 1 among the values of In,
    // and the empty `values` beside Exists. Reading turns the first into "1", and the second is
    // gone once written.
    Json v = {{"matchLabels", {{"team.alpha/role", "web"}}},
              {"matchExpressions",
               Json::array({Json{{"key", "a"}, {"operator", "In"}, {"values", Json::array({1, "two"})}},
                            Json{{"key", "b"}, {"operator", "Exists"}, {"values", Json::array()}},
                            Json{{"key", "c"}, {"operator", "Glob"}, {"values", Json::array({"x*"})}},
                            Json{{"key", "d"}, {"operator", "Gt"}, {"values", Json::array({"-10"})}}})}};
    auto sel = LabelSelector::from_value(v);
    EXPECT_EQ(sel.match_labels.at("team.alpha/role"), "web");
    ASSERT_EQ(sel.match_expressions.size(), 4u);
    EXPECT_EQ(sel.match_expressions[0].op.values, (std::vector<std::string>{"1", "two"}));
    Json back = sel.to_value();
    Json want = {{"matchLabels", {{"team.alpha/role", "web"}}},
                 {"matchExpressions",
                  Json::array({Json{{"key", "a"}, {"operator", "In"}, {"values", Json::array({"1", "two"})}},
                               Json{{"key", "b"}, {"operator", "Exists"}},
                               Json{{"key", "c"}, {"operator", "Glob"}, {"values", Json::array({"x*"})}},
                               Json{{"key", "d"}, {"operator", "Gt"}, {"values", Json::array({"-10"})}}})}};
    EXPECT_EQ(back, want);
    // An empty table is a valid selector and writes back empty, with no empty matchLabels or
    // matchExpressions added.
    EXPECT_EQ(LabelSelector::from_value(Json::object()).to_value(), Json::object());
    EXPECT_EQ(LabelSelector::from_value(expr({{"key", "k"}, {"operator", "Gt"}, {"values", {10}}}))
                  .match_expressions[0]
                  .op.values[0],
              "10");
}

TEST(LabelSelector, Refusals) {
    // A null message means that the wording is not compared, as for the 129-character key. Inputs
    // with two faults pin the order of checks: `aa` is refused before matchExpressions is looked
    // into but `zz` is not, so fields are met in sorted order, not as written. NOTIN is told ahead
    // of the bad key BAD, and an unknown expression field ahead of the missing key and operator.
    // The number 1.5 fails as a non-string, the string "1.5" as a non-integer.
    struct Case {
        Json value;
        const char* message;
    } cases[] = {
        {"x", "selector must be a table"},
        {Json::array(), "selector must be a table"},
        {{{"matchLabels", {{"App", "x"}}}}, "invalid label key \"App\""},
        {{{"matchLabels", {{"", "x"}}}}, "invalid label key \"\""},
        {{{"matchLabels", {{std::string(129, 'a'), "x"}}}}, nullptr},
        {{{"matchLabels", {{"-a", "x"}}}}, "invalid label key \"-a\""},
        {{{"matchLabels", {{"a.", "x"}}}}, "invalid label key \"a.\""},
        {{{"matchLabels", {{"/a", "x"}}}}, "invalid label key \"/a\""},
        {{{"matchLabels", {{"a_", "x"}}}}, "invalid label key \"a_\""},
        {{{"matchLabels", {{"a", 3}}}}, "matchLabels.a must be a string"},
        {{{"matchLabels", "x"}}, "matchLabels must be a table"},
        {{{"matchExpressions", Json::object()}}, "matchExpressions must be an array"},
        {{{"zz", 1}, {"matchExpressions", Json::array({"x"})}}, "expression must be a table"},
        {{{"aa", 1}, {"matchExpressions", Json::array({"x"})}}, "unknown selector field \"aa\""},
        {expr({{"key", "k"}}), "expression needs operator"},
        {expr({{"operator", "In"}}), "expression needs key"},
        {expr({{"key", 1}, {"operator", "In"}}), "expression needs key"},
        {expr({{"value", 1}}), "unknown expression field \"value\""},
        {expr({{"key", "k"}, {"operator", "In"}, {"values", "x"}}), "values must be an array"},
        {expr({{"key", "k"}, {"operator", "In"}}), "operator In needs at least one value"},
        {expr({{"key", "k"}, {"operator", "NotGlob"}, {"values", Json::array()}}), "operator NotGlob needs at least one value"},
        {expr({{"key", "k"}, {"operator", "In"}, {"values", {true}}}), "values must be strings"},
        {expr({{"key", "k"}, {"operator", "In"}, {"values", {nullptr}}}), "values must be strings"},
        {expr({{"key", "k"}, {"operator", "Gt"}, {"values", {1.5}}}), "values must be strings"},
        {expr({{"key", "k"}, {"operator", "Gt"}, {"values", {"1.5"}}}), "operator Gt needs exactly one integer value"},
        {expr({{"key", "k"}, {"operator", "Lt"}, {"values", {"+10"}}}), "operator Lt needs exactly one integer value"},
        {expr({{"key", "k"}, {"operator", "Gt"}, {"values", {1, 2}}}), "operator Gt needs exactly one integer value"},
        {expr({{"key", "k"}, {"operator", "Gt"}}), "operator Gt needs exactly one integer value"},
        {expr({{"key", "k"}, {"operator", "Exists"}, {"values", {"a"}}}), "operator Exists takes no values"},
        {expr({{"key", "k"}, {"operator", "Glob"}, {"values", {"[z-a]"}}}), "glob \"[z-a]\": reversed range z-a"},
        {expr({{"key", "k"}, {"operator", "in"}, {"values", {"a"}}}), "unknown operator \"in\""},
        {expr({{"key", "BAD"}, {"operator", "NOTIN"}}), "unknown operator \"NOTIN\""},
        {expr({{"key", "BAD"}, {"operator", "Exists"}}), "invalid label key \"BAD\""},
    };
    for (const auto& c : cases) {
        // Adds the input to a failure's output, since all cases fail at the same lines and could
        // not be told apart otherwise.
        SCOPED_TRACE(c.value.dump());
        if (c.message) EXPECT_EQ(selector_fails(c.value), c.message);
        else EXPECT_NE(selector_fails(c.value), "(accepted)");
    }
}
