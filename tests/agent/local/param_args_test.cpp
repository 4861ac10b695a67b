// A local run's parameter values: --param texts typed by their
// declarations, the precedence of --param, the environment and defaults,
// the Secret behind each secret, and the texts of every problem.

#include <gtest/gtest.h>

#include "agent/local/diagnostics.hpp"
#include "agent/local/param_args.hpp"

using namespace mendrel::agent;
using mendrel::json::Json;
namespace kinds = mendrel::documents::kinds;
using Texts = std::vector<std::string>;

namespace {

// An empty `values` list puts no restriction on the value; a filled one is the full set of
// accepted texts.
kinds::Param param(kinds::ParamType type, bool required = false, std::optional<Json> def = std::nullopt,
                 std::vector<std::string> values = {}) {
    kinds::Param p;
    p.type = type;
    p.required = required;
    p.default_value = std::move(def);
    p.values = std::move(values);
    return p;
}

// A browser test whose startUrl draws on `site`, with a count, a region and
// a secret.
kinds::Test site_test() {
    // Each declaration is there for a different path: `site` has no default and feeds the
    // startUrl, `count` has a default, `region` has a fixed set of values but no default, and
    // `token` names its Secret itself.
    kinds::Test t;
    t.timeout = kinds::DurationText::of("90s");
    t.script = "app.step('x', () => {});";
    kinds::TestBrowser b;
    b.start_url = kinds::ParamString{"", std::string("site"), std::string("http://{}/")};
    t.browser = b;
    t.params["site"] = param(kinds::ParamType::string, false);
    t.params["count"] = param(kinds::ParamType::integer, false, Json(1));
    t.params["region"] = param(kinds::ParamType::string, false, std::nullopt, {"eu", "us"});
    kinds::SecretValue token;
    token.kind = kinds::SecretValue::Kind::Ref;
    token.secret_ref = "api-token";
    t.secrets["token"] = token;
    return t;
}

// Puts both outcomes in one string so a table can hold either. A string value keeps its JSON
// quotes, so the value `"us"` cannot be mistaken for a message.
std::string text_of(const mendrel::Result<Json, std::string>& r) { return r.ok() ? r.value().dump() : r.error(); }

Texts issue_texts(const mendrel::documents::DocumentIssues& issues) {
    Texts out;
    for (const auto& i : issues) out.push_back(local_issue_text(i));
    return out;
}

}  // namespace

TEST(LocalDiagnostics, LineMessageAndField) {
    using mendrel::documents::DocumentIssue;
    // The four issues cover line and field, field alone, neither, and line alone. The issue's code
    // and file are set in all of them and appear in none of the texts; a missing line or field
    // takes its punctuation with it.
    mendrel::documents::DocumentIssues issues = {
        DocumentIssue{"a.b", "bad thing", "tests/t.toml", std::string("spec.browser"), 3u, std::nullopt},
        DocumentIssue{"a.b", "bad thing", "tests/t.toml", std::string("spec.browser"), std::nullopt, std::nullopt},
        DocumentIssue{"a.b", "only", "tests/t.toml", std::nullopt, std::nullopt, std::nullopt},
        DocumentIssue{"a.b", "only", "tests/t.toml", std::nullopt, 7u, std::nullopt},
    };
    EXPECT_EQ(format_diagnostics(issues),
              (Texts{"line 3: bad thing (spec.browser)", "bad thing (spec.browser)", "only", "line 7: only"}));
    EXPECT_TRUE(format_diagnostics({}).empty());
}

TEST(LocalParams, TextsTypedByTheirDeclaration) {
    using T = kinds::ParamType;
    struct Case {
        kinds::Param param;
        std::string text;
        std::string expected;  // the JSON value, or the message
    };
    // White space around integers, numbers, booleans and JSON arrays is ignored, but a string
    // keeps it. 9223372036854775808 is 2^63, one past a signed 64-bit integer, so it fails as an
    // integer; one less parses and is then refused by the script's range. A number becomes a
    // double even when whole, so `-2` gives `-2.0`. A list starting with `[` is read as JSON, and
    // otherwise split at commas with empty parts dropped; allowed values are checked per element.
    const std::vector<Case> cases = {
        {param(T::integer), "3", "3"},
        {param(T::integer), " +7 ", "7"},
        {param(T::integer), "-12", "-12"},
        {param(T::integer), "3.5", "\"3.5\" is not an integer"},
        {param(T::integer), "9223372036854775808", "\"9223372036854775808\" is not an integer"},
        // A script's number holds integers exactly up to 2^53 - 1 only.
        {param(T::integer), "9007199254740991", "9007199254740991"},
        {param(T::integer), "-9007199254740991", "-9007199254740991"},
        {param(T::integer), "9223372036854775807",
         "\"9223372036854775807\" is beyond \u00b19007199254740991, the integers a script holds exactly"},
        {param(T::integer), "-9007199254740992",
         "\"-9007199254740992\" is beyond \u00b19007199254740991, the integers a script holds exactly"},
        {param(T::integer), "", "\"\" is not an integer"},
        {param(T::number), "1.5e3", "1500.0"},
        {param(T::number), " .5", "0.5"},
        {param(T::number), "-2", "-2.0"},
        {param(T::number), "inf", "\"inf\" is not a number"},
        {param(T::number), "1e999", "\"1e999\" is not a number"},
        {param(T::number), "0x10", "\"0x10\" is not a number"},
        {param(T::boolean), " true ", "true"},
        {param(T::boolean), "false", "false"},
        {param(T::boolean), "TRUE", "\"TRUE\" is not true or false"},
        {param(T::list), "a, b,,c", "[\"a\",\"b\",\"c\"]"},
        {param(T::list), " [1, \"x\"]", "[1,\"x\"]"},
        {param(T::list), "[1,", "\"[1,\" is not a valid JSON array"},
        {param(T::list, false, std::nullopt, {"a", "b"}), "a,c", "\"c\" is not one of a, b"},
        {param(T::table), "x", "a table parameter cannot come from a label"},
        {param(T::secret), "x", "a secret parameter cannot come from a label"},
        {param(T::string), "", "\"\""},
        {param(T::string), " kept ", "\" kept \""},
        {param(T::string, false, std::nullopt, {"eu"}), "us", "\"us\" is not one of eu"},
        {param(T::duration), "90s", "\"90s\""},
        {param(T::duration), "ninety", "expected a duration"},
        {param(T::integer), "tab\there", "\"tab\\there\" is not an integer"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(parse_param_text(c.param, c.text)), c.expected) << c.text;
}

TEST(LocalParams, OverrideStageStoresValuesAndRefusesPairs) {
    kinds::Test t = site_test();
    // A refused pair does not stop the rest: all problems are gathered in the order of the pairs.
    // `count` comes three times; 3.5 is reported, and of the valid 1 and 2 the last one wins
    // without clearing the earlier message.
    auto stage = apply_param_overrides(t, {{"count", "3.5"},
                                           {"token", "x"},
                                           {"nope", "1"},
                                           {"site", "127.0.0.1:9"},
                                           {"count", "1"},
                                           {"count", "2"},
                                           {"region", "mars"}});
    EXPECT_EQ(stage.messages,
              (Texts{"--param count: \"3.5\" is not an integer",
                     "--param token: token is a secret; its value comes from --secrets or MENDREL_SECRET_<NAME>",
                     "--param nope: the test has no parameter nope", "--param region: \"mars\" is not one of eu, us"}));
    EXPECT_EQ(stage.values.at("count"), Json(2));
    // A parameter the startUrl draws on may be set locally.
    EXPECT_EQ(stage.values.at("site"), Json("127.0.0.1:9"));
    // A refused value leaves no entry, so later steps see the parameter as not given, not as null.
    EXPECT_FALSE(stage.values.count("region"));
}

TEST(LocalParams, DeclarationLookupOverSeveralTests) {
    kinds::Test a = site_test();
    kinds::Test b = site_test();
    b.params["count"] = param(kinds::ParamType::string);
    // Both tests declare `count`, but with different types, so one text could not be typed for
    // both. The lookup reports this instead of picking a declaration.
    auto conflict = find_param_declaration({&a, &b}, "count");
    ASSERT_TRUE(std::holds_alternative<param_lookup::Conflict>(conflict));
    EXPECT_EQ(std::get<param_lookup::Conflict>(conflict).message,
              "the tests declare parameter count as integer and as string");
    // Stricter than apply_param_overrides, which accepts `site`: in this lookup a parameter the
    // startUrl draws on cannot be set, and neither can a secret.
    EXPECT_TRUE(std::holds_alternative<param_lookup::NotSettable>(find_param_declaration({&a}, "site")));
    EXPECT_TRUE(std::holds_alternative<param_lookup::NotSettable>(find_param_declaration({&a}, "token")));
    EXPECT_TRUE(std::holds_alternative<param_lookup::Undeclared>(find_param_declaration({&a}, "x")));
    // A refused value comes back as the text alternative of the answer, headed `parameter count:`
    // here and not `--param count:`.
    auto answer = parse_param_override({&a}, "count", "x");
    EXPECT_EQ(std::get<std::string>(answer), "parameter count: \"x\" is not an integer");
}

TEST(LocalParams, PrecedenceAndDefaults) {
    kinds::Test t = site_test();
    kinds::Environment env;
    env.values["count"] = 5;
    env.values["site"] = "env.example";
    env.values["region"] = "us";
    // `count` has all three sources: the override 9 beats the environment's 5, which would beat
    // the default 1. `region` and `site` have no override and come from the environment.
    auto r = resolve_local_params(t, &env, {{"count", Json(9)}});
    ASSERT_TRUE(r.ok()) << issue_texts(r.error())[0];
    EXPECT_EQ(r.value().params.at("count"), Json(9));
    EXPECT_EQ(r.value().params.at("region"), Json("us"));
    EXPECT_EQ(r.value().browser->start_url, "http://env.example/");
    // Maps the test's name for the secret to the name of the Secret behind it; no secret value is
    // looked up at this stage.
    EXPECT_EQ(r.value().secrets, (std::map<std::string, std::string>{{"token", "api-token"}}));

    // Without an environment only the defaults: `region` has none and is
    // left out.
    kinds::Test plain = site_test();
    // Replaces the startUrl with fixed text, because `site` has no value without an environment
    // and resolving would fail on it.
    plain.browser->start_url = kinds::ParamString::text("https://a.example/");
    auto d = resolve_local_params(plain, nullptr, {});
    ASSERT_TRUE(d.ok());
    // Compares the whole map, so `region` and `site` must be absent, not present with null.
    EXPECT_EQ(d.value().params, (mendrel::documents::ParamValues{{"count", Json(1)}}));
}

TEST(LocalParams, ProblemsAndTheirTexts) {
    kinds::Test t = site_test();
    t.params["name"] = param(kinds::ParamType::string, true);
    // Left at its defaults, this secret is a required one that names no Secret, so the environment
    // has to supply it.
    kinds::SecretValue required;
    t.secrets["db"] = required;
    kinds::Environment env;
    env.values["count"] = "five";
    // A plain string where the environment should name a Secret. It is reported even though the
    // test names a Secret for `token` itself, so the environment's entry is not passed over.
    env.values["token"] = "plain";
    // All problems come back together, parameters before secrets, so an author can mend them in
    // one go.
    auto r = resolve_local_params(t, &env, {});
    ASSERT_FALSE(r.ok());
    // The startUrl's missing value is dropped: other parameter problems
    // were found first.
    EXPECT_EQ(issue_texts(r.error()),
              (Texts{"parameter count from the environment: expected a integer",
                     "parameter name is required and has no value: give it with --param or --env",
                     "secret db is required and its environment names no Secret: give it with --env",
                     "secret token from the environment: expected { secretRef = \"<Secret>\" }"}));

    // With no other parameter problem to hide it, the startUrl's missing value is now reported.
    kinds::Test only_url = site_test();
    auto u = resolve_local_params(only_url, nullptr, {});
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(issue_texts(u.error()), Texts{"startUrl: parameter site has no value: give it with --env"});

    auto caps = resolve_local_params(only_url, nullptr, {{"site", Json("x")}});
    ASSERT_TRUE(caps.ok());
    only_url.browser->start_url = kinds::ParamString{"", std::string("site"), std::string("HTTP://{}/")};
    auto refused = resolve_local_params(only_url, nullptr, {{"site", Json("x")}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(issue_texts(refused.error()), Texts{"startUrl \"HTTP://x/\" is not an http(s) URL"});
    // The code is checked on its own because the local text does not include it.
    EXPECT_EQ(refused.error()[0].code, "param.start_url");
}

TEST(LocalParams, DesktopAppAndArgs) {
    kinds::Test t;
    t.timeout = kinds::DurationText::of("60s");
    kinds::TestDesktop d;
    // With no template the parameter's value is used as it is, here as the whole app name and,
    // below, as the second argument.
    d.app = kinds::ParamString{"", std::string("app"), std::nullopt};
    d.args = {kinds::ParamString::text("a"), kinds::ParamString{"", std::string("arg"), std::nullopt}};
    t.desktop = d;
    t.params["app"] = param(kinds::ParamType::string);
    t.params["arg"] = param(kinds::ParamType::string);
    auto with = [&](std::string app, std::string arg) {
        return resolve_local_params(t, nullptr, {{"app", Json(app)}, {"arg", Json(arg)}});
    };
    // 200 characters is the longest app name accepted; the next check has one more and is refused.
    EXPECT_TRUE(with(std::string(200, 'a'), "x").ok());
    auto long_app = with(std::string(201, 'a'), "x");
    ASSERT_FALSE(long_app.ok());
    EXPECT_EQ(long_app.error()[0].message, "desktop.app \"" + std::string(201, 'a') + "\" is empty or invalid");
    // The length 3 keeps the NUL inside the argument, where a plain literal would end at `n`. A
    // name of blanks counts as empty, and both problems are reported from one call.
    auto blank = with("  ", std::string("n\0l", 3));
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(issue_texts(blank.error()),
              (Texts{"desktop.app \"  \" is empty or invalid", "desktop.args cannot contain null bytes"}));
    auto missing = resolve_local_params(t, nullptr, {{"app", Json("notepad")}});
    ASSERT_FALSE(missing.ok());
    // Arguments are counted from zero, so `desktop.args.1` is the second one, the one that draws
    // on `arg`.
    EXPECT_EQ(issue_texts(missing.error()), Texts{"desktop.args.1: parameter arg has no value: give it with --env"});
}
