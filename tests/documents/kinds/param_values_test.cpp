/*
 * Checks how parameter values are read, type-checked, substituted and reported, and how agent
 * version requirements are parsed. Small helpers turn optional messages and thrown errors into
 * plain strings, with "ok" for success, so tables of cases can compare exact texts. The issue
 * checks pass a DocumentIssues list that the called functions append to, and then look at its
 * codes, messages, paths and fields. The tests share no state and can run in any order.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/record.hpp"
#include "documents/kinds/param_values.hpp"

using namespace mendrel::documents;
using namespace mendrel::documents::kinds;
using mendrel::json::Json;

namespace {

// Sets only the type and the allowed values; the other members keep their defaults.
Param param(ParamType type, std::vector<std::string> values = {}) {
    Param p;
    p.type = type;
    p.values = std::move(values);
    return p;
}

// Maps the absent message that means success to "ok".
std::string check(const Param& p, const Json& v) { return check_param_type(p, v).value_or("ok"); }
std::string coerce(const Param& p, const Json& v) { return coerce_param_value(p, v).value_or("ok"); }

// parse_agent_versions reports failure by throwing, unlike the checks above, so the text is taken
// from the caught error.
std::string versions_error(std::string_view text) {
    try {
        parse_agent_versions(text);
    } catch (const mendrel::Error& e) {
        return e.display();
    }
    return "ok";
}

}  // namespace

// A ParamString is either a literal or a reference to a parameter with an optional format. The
// three members are expected in the order literal, parameter name, format; a reference leaves the
// literal empty.
TEST(ParamString, Forms) {
    EXPECT_EQ(deserialize_param_string(Json("x")), (ParamString{"x", std::nullopt, std::nullopt}));
    EXPECT_EQ(deserialize_param_string(Json{{"param", "host"}}), (ParamString{"", "host", std::nullopt}));
    EXPECT_EQ(deserialize_param_string(Json{{"param", "h"}, {"format", "{}/{}"}}), (ParamString{"", "h", "{}/{}"}));
    // One message serves every malformed shape, so it describes the accepted forms instead of
    // naming the offending key.
    const std::string msg = "expected a string or { param = \"<name>\", format = \"\u2026{}\u2026\" }";
    // Covers a missing param, an unknown key, a wrong type for either member, and values that are
    // neither string nor table.
    for (const Json& bad : {Json::object(), Json{{"format", "x"}}, Json{{"param", "p"}, {"x", 1}},
                            Json{{"param", 1}}, Json{{"param", "p"}, {"format", 1}}, Json(5), Json::array()}) {
        try {
            deserialize_param_string(bad);
            // Reached only if nothing was thrown; without it a wrongly accepted value would pass
            // unnoticed.
            ADD_FAILURE() << bad.dump();
        } catch (const mendrel::json::ReadError& e) {
            EXPECT_EQ(e.message(), msg);
        }
    }
}

TEST(ParamString, Resolve) {
    std::map<std::string, Json> params = {{"host", "h.example"}, {"n", 3}};
    EXPECT_EQ(resolve_param_string({"lit", {}, {}}, params), "lit");
    EXPECT_EQ(resolve_param_string({"", "host", "https://{}/{}"}, params), "https://h.example/{}");
    // A format without {} is returned as it is, and the parameter's value does not appear.
    EXPECT_EQ(resolve_param_string({"", "host", "plain"}, params), "plain");
    EXPECT_EQ(resolve_param_string({"", "host", {}}, params), "h.example");
    // A number is not turned into text. It gives no value, just as the missing parameter below
    // does.
    EXPECT_EQ(resolve_param_string({"", "n", {}}, params), std::nullopt);
    EXPECT_EQ(resolve_param_string({"", "missing", {}}, params), std::nullopt);
}

// Pins the type rules and their messages. Numbers are strict: 3.0 is no integer. Allowed values
// apply to strings, durations and string lists but not to numbers, so 2 passes against {"1"}.
// Durations are matched as text, so "300s" is refused where "5m" is allowed, though both last
// equally long. A table with a string secretRef counts as a secret and is therefore not a table.
TEST(ParamType, Checks) {
    struct Case {
        Param p;
        Json v;
        const char* message;
    } cases[] = {
        {param(ParamType::integer), 3, "ok"},
        {param(ParamType::integer), -3, "ok"},
        {param(ParamType::integer), 3.0, "expected a integer"},
        {param(ParamType::integer), "3", "expected a integer"},
        {param(ParamType::number), 3.5, "ok"},
        {param(ParamType::number), "x", "expected a number"},
        {param(ParamType::boolean), true, "ok"},
        {param(ParamType::boolean), 1, "expected a boolean"},
        {param(ParamType::string, {"dev", "prod"}), "stage", "\"stage\" is not one of dev, prod"},
        {param(ParamType::string, {"dev", "prod"}), "prod", "ok"},
        {param(ParamType::string), "anything", "ok"},
        {param(ParamType::string), 1, "expected a string"},
        {param(ParamType::duration, {"5m"}), "5m", "ok"},
        {param(ParamType::duration, {"5m"}), "300s", "\"300s\" is not one of 5m"},
        {param(ParamType::duration), "5 minutes", "expected a duration"},
        {param(ParamType::list, {"a", "b"}), Json::array({"a", 1}), "expected a string element from a, b"},
        {param(ParamType::list, {"a", "b"}), Json::array({"a", "c"}), "\"c\" is not one of a, b"},
        {param(ParamType::list, {"a", "b"}), Json::array(), "ok"},
        {param(ParamType::list), "a", "expected a list"},
        {param(ParamType::table), Json{{"secretRef", "s"}}, "expected a table"},
        {param(ParamType::table), Json::object(), "ok"},
        {param(ParamType::secret), Json{{"secretRef", "s"}, {"x", 1}}, "ok"},
        {param(ParamType::secret), Json{{"secretRef", 1}}, "expected a secret"},
        {param(ParamType::secret), Json::object(), "expected a secret"},
        {param(ParamType::secret), "s", "expected a secret"},
        {param(ParamType::number, {"1"}), 2, "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.p, c.v), c.message) << c.v.dump();
    // The same list passes the type check and fails coercion, which also requires each element to
    // be a string, number or boolean. Neither check can stand in for the other.
    Json mixed = Json::array({"a", Json{{"t", 1}}});
    EXPECT_EQ(check(param(ParamType::list), mixed), "ok");
    EXPECT_EQ(coerce(param(ParamType::list), mixed), "list elements must be strings, numbers or booleans");
    EXPECT_EQ(coerce(param(ParamType::list), Json::array({"a", 1, true})), "ok");
    EXPECT_EQ(coerce(param(ParamType::integer), 1.5), "expected a integer");
}

TEST(ParamType, ReadFromSpecValues) {
    // The default is an empty list, which must be kept as a value and not be treated as an absent
    // default.
    Json v = {{"type", "list"}, {"values", {"a"}}, {"required", true}, {"default", Json::array()}};
    Param p = mendrel::json::record_from_value(Json(v), Param::desc());
    EXPECT_EQ(p.type, ParamType::list);
    EXPECT_TRUE(p.required);
    EXPECT_EQ(p.values, (std::vector<std::string>{"a"}));
    EXPECT_EQ(p.default_value, Json::array());
}

TEST(TargetParams, NamesOfParameterFields) {
    // Places references in each kind of position: plain fields, list elements, cookie values and
    // credentials. The literals "en", "a" and "pw" must add no names.
    Json spec = {{"script", "x"},
                 {"timeout", "1m"},
                 {"browser",
                  {{"startUrl", {{"param", "url"}, {"format", "https://{}"}}},
                   {"locale", "en"},
                   {"timezone", {{"param", "tz"}}},
                   {"allowHosts", Json::array({"a", Json{{"param", "host"}}})},
                   {"cookies", Json::array({Json{{"name", "c"}, {"value", {{"param", "cookie"}}}}})},
                   {"httpAuth", {{"user", {{"param", "url"}}}, {"password", "pw"}}}}},
                 {"desktop", {{"app", {{"param", "app"}}}, {"args", Json::array({Json{{"param", "arg"}}})}}}};
    auto t = mendrel::json::record_from_value(Json(spec), mendrel::documents::kinds::Test::desc());
    // Seven references give six names, because "url" is used by both startUrl and the httpAuth
    // user.
    EXPECT_EQ(target_param_names(t), (std::set<std::string>{"app", "arg", "cookie", "host", "tz", "url"}));
    EXPECT_TRUE(target_param_names(mendrel::documents::kinds::Test{}).empty());
    DocumentIssues refused;
    // "free" is not used by the target, so it may be set. The two refusals come in name order,
    // "app" before "url", although "url" is written first.
    check_settable_params(t, {{"url", "x"}, {"free", 1}, {"app", "y"}}, refused);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].code, "param.not_settable");
    EXPECT_EQ(refused[0].message, "parameter app is part of the test's target; only its environment or suite sets it");
    EXPECT_EQ(refused[1].message, "parameter url is part of the test's target; only its environment or suite sets it");
    EXPECT_EQ(requested_param_message("n", "expected a integer"), "parameter n: expected a integer");
    DocumentIssues typed;
    // This form names the source of the value, here "environment"; the message for a requested
    // parameter above has no such part.
    push_param_type_issue("n", "environment", "expected a integer", typed);
    EXPECT_EQ(typed[0].code, "param.type");
    EXPECT_EQ(typed[0].message, "parameter n from environment: expected a integer");
    DocumentIssues issues;
    // These issues get neither a path nor a field.
    push_browser_issues({"locale \"x\" is not a BCP 47 language tag"}, issues);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, "param.browser");
    EXPECT_TRUE(issues[0].path.empty());
    EXPECT_FALSE(issues[0].field.has_value());
}

// The first argument becomes the prefix of the codes, as in "monitor.params". A bad environment is
// reported first, then the bad parameters by name. Here "a" passes as a flat list of scalars, "b"
// fails because its element is itself a list, and "c" fails as a table.
TEST(EnvironmentAndParams, Issues) {
    DocumentIssues issues;
    std::map<std::string, Json> params = {
        {"a", Json::array({1, "x", true})}, {"b", Json::array({Json::array()})}, {"c", Json{{"t", 1}}}, {"d", "ok"}};
    check_environment_and_params("monitor", "monitors/m.toml", std::string("Prod"), params, issues);
    ASSERT_EQ(issues.size(), 3u);
    EXPECT_EQ(issues[0].code, "monitor.environment");
    EXPECT_EQ(issues[0].message, "\"Prod\" is not an environment name");
    EXPECT_EQ(issues[0].field, "spec.environment");
    EXPECT_EQ(issues[0].path, "monitors/m.toml");
    EXPECT_EQ(issues[1].code, "monitor.params");
    EXPECT_EQ(issues[1].message, "params.b: a value is a string, number, boolean or list of them");
    EXPECT_EQ(issues[1].field, "spec.params.b");
    EXPECT_EQ(issues[2].field, "spec.params.c");
    DocumentIssues none;
    // An absent environment raises no issue, while a null parameter value does.
    check_environment_and_params("suite", "p", std::nullopt, {{"n", Json()}}, none);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].code, "suite.params");
}

TEST(SmallValueOperations, OverlayAndPlugin) {
    // The second map wins on a shared key, so team becomes "b", and keys found only in the first,
    // such as site, are kept.
    EXPECT_EQ(overlay_string_map({{"team", "a"}, {"site", "x"}}, {{"team", "b"}}),
              (std::map<std::string, std::string>{{"site", "x"}, {"team", "b"}}));
    EXPECT_EQ(raw_table_plugin(Json{{"plugin", "cpu"}}), "cpu");
    // A plugin that is not a string is treated like a missing one, not as an error.
    EXPECT_EQ(raw_table_plugin(Json{{"plugin", 1}}), std::nullopt);
    EXPECT_EQ(raw_table_plugin(Json::object()), std::nullopt);
}

TEST(AgentVersions, Requirements) {
    // Accepted forms include partial versions, a wildcard written as * or x, and spaces around the
    // text or after an operator.
    for (const char* ok : {">=1.2, <2.0", "*", "  x  ", "1.2.3", "^1.2.3-beta.1+build.5", "~1", "1.*", "1.2.x", "=1.0.0",
                           "<= 3"})
        EXPECT_EQ(versions_error(ok), "ok") << ok;
    // Each text fails in a different part of the grammar. "1.2.3-é" reports an empty segment
    // because é cannot belong to an identifier, and 18446744073709551616 is 2^64, one more than a
    // u64 can hold. A lone * is valid, but not beside another comparator, in either order.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "empty string, expected a semver version"},
        {"* , >=1", "wildcard req (*) must be the only comparator in the version req"},
        {">=1, *", "wildcard req (*) must be the only comparator in the version req"},
        {"x.1", "unexpected character after wildcard in version req"},
        {">=", "unexpected end of input while parsing major version number"},
        {"1.", "unexpected end of input while parsing minor version number"},
        {"a", "unexpected character 'a' while parsing major version number"},
        {"1.2.3 4", "expected comma after patch version number, found '4'"},
        {">=1 <2", "expected comma after major version number, found '<'"},
        {"01", "invalid leading zero in major version number"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.*.3", "unexpected character after wildcard in version req"},
        {"18446744073709551616", "value of major version number exceeds u64::MAX"},
        {"1.2.3-é", "empty identifier segment in pre-release identifier"},
    };
    // The message quotes the requirement as given, spaces included, before the reason.
    for (const auto& c : cases)
        EXPECT_EQ(versions_error(c.text), fmt::format("agentVersions \"{}\": {}", c.text, c.message)) << c.text;
    std::string many;
    // Builds 33 valid comparators, with the separator before each but the first, so their number
    // is the only reason for refusal.
    for (int i = 0; i < 33; ++i) many += (i ? ", " : "") + std::string(">=1");
    EXPECT_EQ(versions_error(many), "agentVersions \"" + many + "\": excessive number of version comparators");
    EXPECT_EQ(parse_agent_versions(">=1, <2").requirement.comparators.size(), 2u);
}
