// The exploration operation words, the error answer and the readers of the
// request bodies, with their exact messages.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/explore/explore_records.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Pins how strictly request bodies are read and which words name an operation. The two body
// readers return a variant of the value or a refusal text; open_failure and trial_failure reduce
// that to one string, "ok" for an accepted body, so that bodies can be compared with exact
// messages. The script and screenshot lookups have no refusal: a body they cannot use gives an
// empty script or false.
std::string open_failure(const std::string& body) {
    auto got = read_open_body(json::parse(body));
    if (auto* text = std::get_if<std::string>(&got)) return *text;
    return "ok";
}

std::string trial_failure(const std::string& body) {
    auto got = read_trial_body(json::parse(body));
    if (auto* text = std::get_if<std::string>(&got)) return *text;
    return "ok";
}

TEST(ExploreOps, WholeWordsOnly) {
    EXPECT_EQ(parse_explore_op("open"), ExploreOp::Open);
    EXPECT_EQ(parse_explore_op("do"), ExploreOp::Do);
    EXPECT_EQ(parse_explore_op("observe"), ExploreOp::Observe);
    EXPECT_EQ(parse_explore_op("close"), ExploreOp::Close);
    EXPECT_EQ(parse_explore_op("try"), ExploreOp::Try);
    EXPECT_EQ(parse_explore_op("run"), ExploreOp::Run);
    // Neither case nor surrounding spaces are forgiven, and a longer word that begins with a known
    // one, such as opens, does not match.
    for (const char* other : {"Open", "open ", "", "dance", "opens", " do"})
        EXPECT_FALSE(parse_explore_op(other)) << other;
}

TEST(ExploreAnswerValue, ErrorAnswer) { EXPECT_EQ(json::write(explore_error_answer("no")), R"({"error":"no"})"); }

TEST(ExploreBodies, ScriptAndScreenshotLookups) {
    // The raw string needs its delimiter j: the script contains a closing parenthesis followed by
    // a quote, which would end a plain raw string early.
    EXPECT_EQ(explore_script(json::parse(R"j({"script":"app.click('#a')"})j")), "app.click('#a')");
    for (const char* body : {R"({"script":5})", R"({"script":null})", R"({})", R"(["x"])", "null", R"("s")"})
        EXPECT_EQ(explore_script(json::parse(body)), "") << body;
    EXPECT_TRUE(explore_screenshot(json::parse(R"({"screenshot":true})")));
    for (const char* body : {R"({"screenshot":"true"})", R"({"screenshot":1})", R"({})", "[true]", "true"})
        EXPECT_FALSE(explore_screenshot(json::parse(body))) << body;
}

TEST(ExploreBodies, OpenOptionsAndTheirMessages) {
    auto empty = read_open_body(json::parse("{}"));
    ASSERT_TRUE(std::holds_alternative<documents::OpenOptions>(empty));
    EXPECT_EQ(std::get<documents::OpenOptions>(empty), documents::OpenOptions{});

    // A null app reads like an absent one, and an unknown key at the top level is ignored. Inside
    // browser an unknown key is refused, as the colour case below shows.
    auto app_null = read_open_body(json::parse(R"({"app":null,"viewport":null,"browser":null,"extra":[1]})"));
    ASSERT_TRUE(std::holds_alternative<documents::OpenOptions>(app_null));
    EXPECT_FALSE(std::get<documents::OpenOptions>(app_null).app);

    // An array is read by position, so its first element is start_url and the elements left out
    // take their defaults.
    auto one = read_open_body(json::parse(R"(["http://a/"])"));
    ASSERT_TRUE(std::holds_alternative<documents::OpenOptions>(one));
    EXPECT_EQ(std::get<documents::OpenOptions>(one).start_url, "http://a/");

    struct Case {
        const char* body;
        const char* message;
    };
    // Two cases depend on order. With both start_url and args bad, args is reported although
    // start_url stands first in the body. The long array has nine acceptable elements, and the
    // tenth is refused for the count, not for its type.
    const Case cases[] = {
        {"null", "invalid open request: invalid type: null, expected struct OpenOptions"},
        {"7", "invalid open request: invalid type: integer `7`, expected struct OpenOptions"},
        {R"("x\ty")", "invalid open request: invalid type: string \"x\\ty\", expected struct OpenOptions"},
        {"true", "invalid open request: invalid type: boolean `true`, expected struct OpenOptions"},
        {R"({"start_url":null})", "invalid open request: invalid type: null, expected a string"},
        {R"({"screenshot":1})", "invalid open request: invalid type: integer `1`, expected a boolean"},
        {R"({"start_url":1,"args":2})", "invalid open request: invalid type: integer `2`, expected a sequence"},
        {R"({"secret_values":{"k":1.5}})",
         "invalid open request: invalid type: floating point `1.5`, expected a string"},
        {R"(["u",null,[],[],null,null,{},{},false,1])", "invalid open request: invalid length 10, expected fewer elements in array"},
        {R"({"browser":{"startUrl":"u","colour":1}})",
         "invalid open request: unknown field `colour`, expected one of `startUrl`, `allowHosts`, `viewport`, "
         "`locale`, `timezone`, `colorScheme`, `permissions`, `geolocation`, `cookies`, `httpAuth`"},
        {R"({"viewport":{"width":-1,"height":2}})",
         "invalid open request: invalid value: integer `-1`, expected u32"},
    };
    for (const auto& c : cases) EXPECT_EQ(open_failure(c.body), c.message) << c.body;
}

TEST(ExploreBodies, TrialBodyAndItsMessages) {
    const std::string test =
        R"({"name":"t","timeout":"30s","browser":{"startUrl":"http://a/"},"script":"","script_hash":"h",)"
        R"("secrets":{"pw":"app/pw@v2"}})";
    // A secrets_withheld of the wrong shape reads as empty; it does not refuse the body as a bad
    // test does.
    auto got = read_trial_body(json::parse(R"({"test":)" + test + R"(,"secrets":{"pw":"x"},"secrets_withheld":[1]})"));
    ASSERT_TRUE(std::holds_alternative<TrialBody>(got));
    const auto& body = std::get<TrialBody>(got);
    EXPECT_EQ(body.test.name, "t");
    EXPECT_EQ(body.secrets.at("pw"), "x");
    EXPECT_TRUE(body.secrets_withheld.empty());

    // A secret that is not a string leaves the map empty, and the trial is still accepted.
    auto bad_map = read_trial_body(json::parse(R"({"test":)" + test + R"(,"secrets":{"pw":1}})"));
    ASSERT_TRUE(std::holds_alternative<TrialBody>(bad_map));
    EXPECT_TRUE(std::get<TrialBody>(bad_map).secrets.empty());

    EXPECT_EQ(trial_failure("{}"), "the request has no test");
    EXPECT_EQ(trial_failure("[]"), "the request has no test");
    EXPECT_EQ(trial_failure("null"), "the request has no test");
    // A test that is present but null gets a type error, not the message for a missing one.
    EXPECT_EQ(trial_failure(R"({"test":null})"),
              "invalid test: invalid type: null, expected struct MendrelAgentTest");
    EXPECT_EQ(trial_failure(R"({"test":{"name":"t","script_hash":"h"}})"), "invalid test: missing field `timeout`");
    // The length in this message is not the number of elements sent: three are given and 6 is
    // reported.
    EXPECT_EQ(trial_failure(R"({"test":["t","1s",null]})"),
              "invalid test: invalid length 6, expected struct MendrelAgentTest with 11 elements");
}

}  // namespace
}  // namespace mendrel::runner
