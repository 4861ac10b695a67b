// The one builder of a run's test: a delivered test's secrets by where
// their values come from (the service, a case, a trial), the order of its
// refusals, an exploration session's test from its settings, and a test
// built from another for one run.

#include "runner/operations/run_context/prepared_builder.hpp"

#include <gtest/gtest.h>

namespace mendrel::runner {
namespace {

using namespace std::chrono_literals;
using Texts = std::map<std::string, std::string>;
using Withheld = std::map<std::string, std::optional<std::string>>;

// These two outlive every test's inputs, which only point at them. A target that is not given is a
// pointer to an empty optional, as kNone is here.
const std::optional<json::Json> kBrowser = json::Json{{"startUrl", "http://127.0.0.1/"}};
const std::optional<json::Json> kNone;

// The inputs keep a pointer to the references, and the secret values hold pointers of their own,
// so the caller's maps must live until the test is built.
TestInputs delivered_inputs(const Texts& references, SecretValues values) {
    return TestInputs{
        .name = "checkout",
        .timeout = Clock::duration(30s),
        .target = DeliveredTarget{.browser = &kBrowser, .desktop = &kNone},
        .script = "app.goto('/')",
        .secrets = DeliveredSecrets{.references = &references, .values = std::move(values)},
    };
}

// Each case gives the same two references other values and compares both maps whole, so a secret
// that is lost, or put in the wrong map, fails the case.
TEST(PreparedBuilder, ADeliveredTestsSecretsByWhereTheirValuesComeFrom) {
    // Own names in key order: "other" before "pass".
    const Texts references{{"pass", "db@v2"}, {"other", "shop@v1@v3"}};
    // Values are keyed by the reference's name without its last version, not by the test's own
    // name: "pass" refers to "db@v2" and takes the value of "db", while "other" refers to
    // "shop@v1@v3" and takes that of "shop@v1".
    const Texts both{{"db", "pw"}, {"shop@v1", "x"}};
    const Texts only_db{{"db", "pw"}};
    // Reasons use the same keys as the values, so this one lands on the test's own name "other".
    const Texts reasons{{"shop@v1", "its grant does not allow unreviewed tests"}};
    struct Case {
        const char* what;
        SecretValues values;
        Texts known;
        Withheld withheld;
        std::optional<std::string> refusal;
    };
    // A reference without a value is settled in a fixed order: a reason under its name withholds
    // it; else withhold_rest withholds it with rest_reason, which may be unset; else the whole
    // build is refused. With only "db" delivered, "pass" is known in each case and "other" alone
    // goes through these steps.
    const Case cases[] = {
        {"all delivered", {.values = &both}, {{"other", "x"}, {"pass", "pw"}}, {}, std::nullopt},
        {"none delivered: every one withheld, with no reason",
         {.withhold_rest = true},
         {},
         {{"other", std::nullopt}, {"pass", std::nullopt}},
         std::nullopt},
        {"a case's missing one, withheld for the case's reason",
         {.values = &only_db, .withhold_rest = true, .rest_reason = "trial runs get no secrets"},
         {{"pass", "pw"}},
         {{"other", "trial runs get no secrets"}},
         std::nullopt},
        {"a missing one without a reason refuses the run",
         {.values = &only_db},
         {},
         {},
         "secret shop@v1 was not delivered to this runner (its grant must select this host)"},
        {"a trial's reasons by name, the rest withheld with none",
         {.withheld = &reasons, .withhold_rest = true},
         {},
         {{"other", "its grant does not allow unreviewed tests"}, {"pass", std::nullopt}},
         std::nullopt},
        {"a reason by name wins over a refusal",
         {.values = &only_db, .withheld = &reasons},
         {{"pass", "pw"}},
         {{"other", "its grant does not allow unreviewed tests"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto built = build_prepared_test(delivered_inputs(references, c.values));
        // A refused case has no built test to look into, so its empty maps are not compared and
        // the loop goes on to the next case.
        if (c.refusal) {
            ASSERT_FALSE(built.ok()) << c.what;
            EXPECT_EQ(built.error(), *c.refusal) << c.what;
            continue;
        }
        // An assertion rather than an expectation, because the lines below read the value. The
        // error is read only when the assertion fails.
        ASSERT_TRUE(built.ok()) << c.what << ": " << built.error();
        EXPECT_EQ(built.value()->secrets.known, c.known) << c.what;
        EXPECT_EQ(built.value()->secrets.withheld, c.withheld) << c.what;
    }
}

// Both faults are present at once: two targets, and a reference to "db" with no value and nothing
// that withholds it, which alone would refuse the build. The message tells which check comes
// first.
TEST(PreparedBuilder, TheTargetIsRefusedBeforeAnySecret) {
    const Texts references{{"pass", "db"}};
    const Texts none;
    auto two_targets = delivered_inputs(references, {.values = &none});
    // The browser's settings stand in both places, as it is the presence of both that is refused.
    two_targets.target = DeliveredTarget{.browser = &kBrowser, .desktop = &kBrowser};
    auto built = build_prepared_test(std::move(two_targets));
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "a test has either browser or desktop");
}

TEST(PreparedBuilder, AGivenTimeoutIsTakenAsItIs) {
    const Texts references;
    auto inputs = delivered_inputs(references, {});
    // Not a whole number of seconds, so a timeout rounded to seconds on the way would show up
    // below.
    inputs.timeout = Clock::duration(1500ms);
    auto built = build_prepared_test(std::move(inputs));
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(built.value()->timeout, 1500ms);
}

// A test built from another for one run: only what the caller names
// differs, and the test it came from stays as it was.
TEST(PreparedBuilder, ATestBuiltFromAnotherDiffersOnlyInWhatItsCallerNames) {
    // The fields that must be carried over, or dropped with the script, are given values of their
    // own, since a lost field that was at its default would go unnoticed.
    TestInputs inputs{
        .name = "sums",
        .timeout = Clock::duration(20s),
        .target = TestTarget(documents::Desktop{.app = "calc", .args = {"-q"}, .allow_hosts = {"api.example"}}),
        .script = "app.step('a');",
        .secrets = TestSecrets{.known = {{"pw", "hunter2"}}},
        .script_checked = true,
        .lines = ScriptLines{.sources = {ScriptSource{}}},
        .unreachable = {{1, 2}},
    };
    auto built = build_prepared_test(std::move(inputs));
    ASSERT_TRUE(built.ok()) << built.error();
    // A reference into the built result, so that result must not be reassigned while this test
    // still reads from it.
    const auto& from = built.value();

    // The second form of the builder takes a finished test and the changes to it, and a field left
    // out of the braces means no change. Here only the application is replaced; its arguments and
    // allowed hosts stay.
    auto resolved = build_prepared_test(*from, {.app = "C:\\calc.exe"});
    EXPECT_EQ(std::get<documents::Desktop>(resolved->target),
              (documents::Desktop{.app = "C:\\calc.exe", .args = {"-q"}, .allow_hosts = {"api.example"}}));
    EXPECT_EQ(resolved->script, from->script);
    // The script is the same, so the check already made of it still counts. The build with another
    // script below loses it.
    EXPECT_TRUE(resolved->script_checked);
    EXPECT_FALSE(resolved->always_capture);
    EXPECT_EQ(resolved->secrets.known, from->secrets.known);
    EXPECT_EQ(resolved->timeout, 20s);

    // Another script: the hash stays the test's, and nothing known of the
    // old script is kept.
    auto other = build_prepared_test(*from, {.script = "app.step('b');"});
    EXPECT_EQ(other->script, "app.step('b');");
    EXPECT_EQ(other->script_hash, from->script_hash);
    EXPECT_FALSE(other->script_checked);
    EXPECT_TRUE(other->lines.sources.empty());
    EXPECT_TRUE(other->unreachable.empty());
    // Replacing the script leaves the target alone, just as replacing the application left the
    // script alone.
    EXPECT_EQ(std::get<documents::Desktop>(other->target).app, "calc");

    auto trial = build_prepared_test(*from, {.always_capture = true});
    EXPECT_TRUE(trial->always_capture);
    // Capture once asked for stays asked for.
    EXPECT_TRUE(build_prepared_test(*trial, {})->always_capture);

    // A browser test has no application to replace.
    auto page = build_prepared_test(TestInputs{.name = "page"});
    ASSERT_TRUE(page.ok()) << page.error();
    // The application is ignored rather than refused: the copy stays a browser test and does not
    // turn into a desktop one.
    auto same = build_prepared_test(*page.value(), {.app = "calc"});
    EXPECT_FALSE(same->is_desktop());

    // Read after all the builds above, so a build that changed its source instead of a copy would
    // be caught here.
    EXPECT_EQ(from->script, "app.step('a');");
    EXPECT_EQ(std::get<documents::Desktop>(from->target).app, "calc");
    EXPECT_TRUE(from->script_checked);
    EXPECT_FALSE(from->always_capture);
}

// Settings with one known secret and one withheld, but with neither a browser record nor an
// application. The tests add those to copies, so each shape of session starts from the same base.
documents::OpenOptions browser_session() {
    documents::OpenOptions o;
    o.start_url = "http://127.0.0.1:9/shop";
    o.allow_hosts = {"cdn.example.com"};
    o.viewport = documents::Viewport{.width = 800, .height = 600};
    o.secret_values = {{"token", "s3cr3t"}};
    o.secrets_withheld = {{"db", "its grant does not allow exploration"}};
    return o;
}

// The target and the secrets are both read from the one options object through pointers, so it
// must outlive the build. Passing a temporary that ends before the build would leave both
// dangling.
TestInputs session_inputs(const documents::OpenOptions& options) {
    return TestInputs{
        .name = "explore",
        .timeout = Clock::duration(30s),
        .target = SessionTarget{.options = &options},
        .script_hash = std::string(),
        .secrets = SessionSecrets{.options = &options},
    };
}

// A session's reasons are plain texts while a built test's are optional ones. Each entry made here
// has a text, so an entry without a reason can only be one the builder added itself.
Withheld as_withheld(const Texts& reasons) {
    Withheld out;
    for (const auto& [name, text] : reasons) out[name] = text;
    return out;
}

// Three shapes of session are built in turn: loose browser settings, a browser record, and an
// application. Each adds to the settings of the one before, which shows what takes precedence.
TEST(PreparedBuilder, ASessionsTestFromItsSettings) {
    const auto options = browser_session();
    auto built = build_prepared_test(session_inputs(options));
    ASSERT_TRUE(built.ok()) << built.error();
    const PreparedTest& test = *built.value();
    // Only three fields are filled and the whole record is compared, so a further field set by the
    // builder fails the test as well.
    documents::Browser made;
    made.start_url = options.start_url;
    made.allow_hosts = options.allow_hosts;
    made.viewport = options.viewport;
    EXPECT_EQ(std::get<documents::Browser>(test.target), made);
    EXPECT_EQ(test.name, "explore");
    EXPECT_EQ(test.timeout, 30s);
    EXPECT_EQ(test.script, "");
    EXPECT_EQ(test.script_hash, "");
    EXPECT_EQ(test.params, json::Json::object());
    EXPECT_EQ(test.secrets.known, options.secret_values);
    EXPECT_EQ(test.secrets.withheld, as_withheld(options.secrets_withheld));

    // A browser record of its own is the target unchanged; the password of
    // its HTTP authentication is a secret's name, withheld when the session
    // has no word on it.
    auto with_record = options;
    documents::Browser record;
    // A different page from the loose settings' "/shop", and no viewport or allowed hosts, so
    // anything mixed in from those settings would make the records differ.
    record.start_url = "http://127.0.0.1:9/admin";
    record.http_auth = documents::HttpAuth{.user = "admin", .password = "ADMIN_PW", .hosts = {}};
    with_record.browser = record;
    // The result is reassigned here, which may release the first test, so the reference taken to
    // it above must not be used from this point on.
    built = build_prepared_test(session_inputs(with_record));
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(std::get<documents::Browser>(built.value()->target), record);
    EXPECT_EQ(built.value()->secrets.withheld,
              (Withheld{{"ADMIN_PW", std::nullopt}, {"db", "its grant does not allow exploration"}}));

    // Known or withheld already: left as the session has it.
    auto known = with_record;
    known.secret_values["ADMIN_PW"] = "pw";
    auto withheld = with_record;
    withheld.secrets_withheld["ADMIN_PW"] = "not for this host";
    // With the password known, no withheld entry may appear beside it; with it withheld, the
    // session's own reason must not be replaced by an empty one.
    for (const auto* named : {&known, &withheld}) {
        built = build_prepared_test(session_inputs(*named));
        ASSERT_TRUE(built.ok()) << built.error();
        EXPECT_EQ(built.value()->secrets.known, named->secret_values);
        EXPECT_EQ(built.value()->secrets.withheld, as_withheld(named->secrets_withheld));
    }

    // An app: the desktop with its arguments and hosts, whatever the browser
    // settings say.
    auto app = with_record;
    app.app = "notepad";
    app.args = {"a.txt"};
    built = build_prepared_test(session_inputs(app));
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(std::get<documents::Desktop>(built.value()->target),
              (documents::Desktop{.app = "notepad", .args = {"a.txt"}, .allow_hosts = {"cdn.example.com"}}));
    // The options still carry the browser record with its HTTP password, yet "ADMIN_PW" is not
    // withheld: the name is added only when the record becomes the target.
    EXPECT_EQ(built.value()->secrets.withheld, as_withheld(app.secrets_withheld));
}

// At most one version is taken off, and only from the end. "a@vb@v3" loses "@v3" and keeps "@vb",
// and the "@" of an address is no version because "example.com" follows it.
TEST(PreparedBuilder, ReferenceNamesLoseTheirLastVersion) {
    EXPECT_EQ(secret_ref_name("db"), "db");
    EXPECT_EQ(secret_ref_name("db@v2"), "db");
    EXPECT_EQ(secret_ref_name("a@vb@v3"), "a@vb");
    EXPECT_EQ(secret_ref_name("user@example.com"), "user@example.com");
}

}  // namespace
}  // namespace mendrel::runner
