// The rules of Suite documents, step by step, with whole issue lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/suite_checks.hpp"
#include "documents/checks/spec_text.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using documents::testing::Row;

namespace {

// Puts Suite specs through check_suite and compares the full, ordered list of issues. Each test
// covers one group of rules, from run settings and the matrix to cases, schedule and
// notifications, and hands its table to run, which calls suite_issues for each entry. Larger specs
// are assembled in loops, so the index in an expected field path is the position at which the
// entry was appended. This line supplies the tests key that lets other rules be tried without a
// tests issue.
const std::string kTests = "tests = [\"checkout\"]\n";

// Nothing is added to the spec, so a case that leaves out both kTests and a tests key of its own
// must expect the consequences.
std::vector<Row> suite_issues(const std::string& spec) {
    auto body = documents::testing::read_body<kinds::Suite>("Suite", spec);
    DocumentIssues issues;
    check_suite(body, "suites/s.toml", issues);
    return documents::testing::rows(issues, "suites/s.toml");
}

// Every case is read afresh, so no issues carry over from one to the next, and a mismatch doesn't
// stop the remaining cases.
void run(const std::vector<std::pair<std::string, std::vector<Row>>>& cases) {
    for (const auto& [spec, want] : cases) EXPECT_EQ(suite_issues(spec), want) << spec;
}

// Follows the quoted name in the message, for tests and quarantine alike; setup and teardown have
// their own wording.
const std::string kNotTest = " is not a test name (lowercase letters, digits, . and -, * for any run of them)";

}  // namespace

TEST(SuiteChecks, EnvironmentRunSettingsAndTests) {
    // An empty tests list is fine once testSelector is set. Retries may be 2 but not 3. Bad names
    // are reported one by one, all at the field of the whole list, and a name of 254 characters is
    // too long even though its letters are valid. The * pattern works in tests and quarantine, but
    // setup and teardown name one test, so smoke-* fails there. A dot is allowed inside a name but
    // not at its end: smoke.v2 passes, smoke. fails.
    run({
        {"tests = []", {{"suite.tests", "a suite names at least one test or sets testSelector", "spec.tests"}}},
        {"tests = []\ntestSelector = { matchLabels = { a = \"b\" } }", {}},
        {"environment = \"Prod\"\nretries = 3\nmaxParallel = 0\n" + kTests + "[spec.params]\nok = [1, \"a\"]\nbad = { x = 1 }",
         {{"suite.environment", "\"Prod\" is not an environment name", "spec.environment"},
          {"suite.params", "params.bad: a value is a string, number, boolean or list of them", "spec.params.bad"},
          {"suite.retries", "retries is 0 to 2", "spec.retries"},
          {"suite.max_parallel", "maxParallel is at least 1", "spec.maxParallel"}}},
        {"retries = 2\ntests = [\"checkout-*\", \"*\", \"Checkout\", \"check_out\", \"\", \"" + std::string(254, 'a') + "\"]\n"
         "quarantine = [\"x*\", \"Bad\"]",
         {{"suite.test_name", "\"Checkout\"" + kNotTest, "spec.tests"},
          {"suite.test_name", "\"check_out\"" + kNotTest, "spec.tests"},
          {"suite.test_name", "\"\"" + kNotTest, "spec.tests"},
          {"suite.test_name", "\"" + std::string(254, 'a') + "\"" + kNotTest, "spec.tests"},
          {"suite.quarantine", "\"Bad\"" + kNotTest, "spec.quarantine"}}},
        {kTests + "setup = \"smoke-*\"\nteardown = \"-smoke\"",
         {{"suite.setup", "invalid setup test name \"smoke-*\"", "spec.setup"},
          {"suite.teardown", "invalid teardown test name \"-smoke\"", "spec.teardown"}}},
        {kTests + "setup = \"smoke.\"\nteardown = \"smoke.v2\"", {{"suite.setup", "invalid setup test name \"smoke.\"", "spec.setup"}}},
    });
}

TEST(SuiteChecks, Matrix) {
    // Builds a TOML list of n distinct integers: values(3) gives [0, 1, 2]. The number of
    // combinations is then the product of the sizes passed in.
    auto values = [](int n) {
        std::string s = "[";
        for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(i);
        return s + "]";
    };
    const std::string ident = " must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)";
    // The limit of 32 is inclusive: 2 * 16 passes, 3 * 11 = 33 does not. A key may have 63
    // characters; with 64 it gets the identifier message although its letters are fine. An empty
    // list is left out of the product, so a = [] beside 40 values counts 40, not 0. One level of
    // list is a valid value, but a table or a deeper list is not, and each bad value adds its own
    // issue at the same field.
    run({
        {kTests + "matrix = { browser = [\"chromium\", \"webkit\"], size = [1, 2, 3] }", {}},
        {kTests + "matrix = { a = " + values(3) + ", b = " + values(11) + " }",
         {{"suite.matrix", "matrix produces 33 combinations; at most 32 are allowed", "spec.matrix"}}},
        {kTests + "matrix = { a = " + values(2) + ", b = " + values(16) + " }", {}},
        {kTests + "matrix = { \"1st\" = [1], \"a-b\" = [1], _a = [1], \"$a\" = [1], " + std::string(63, 'k') + " = [1], " + std::string(64, 'k') + " = [1] }",
         {{"suite.matrix", "matrix key \"1st\"" + ident, "spec.matrix.1st"},
          {"suite.matrix", "matrix key \"a-b\"" + ident, "spec.matrix.a-b"},
          {"suite.matrix", "matrix key \"" + std::string(64, 'k') + "\"" + ident, "spec.matrix." + std::string(64, 'k')}}},
        {kTests + "matrix = { a = [], b = " + values(40) + " }",
         {{"suite.matrix", "matrix.a: list of values cannot be empty", "spec.matrix.a"},
          {"suite.matrix", "matrix produces 40 combinations; at most 32 are allowed", "spec.matrix"}}},
        {kTests + "matrix = { a = [1, { x = 1 }, [2, [3]]], b = [[1, 2], \"a\"] }",
         {{"suite.matrix", "matrix.a: values must be strings, numbers, booleans or lists of them", "spec.matrix.a"},
          {"suite.matrix", "matrix.a: values must be strings, numbers, booleans or lists of them", "spec.matrix.a"}}},
    });
    // Many long lists saturate the count instead of wrapping round.
    std::string many = kTests + "matrix = { ";
    // Twenty keys with twenty values each make 20^20, about 10^26 combinations, far beyond what 64
    // bits can hold.
    for (int k = 0; k < 20; ++k) many += (k ? ", " : "") + std::string("k") + std::to_string(k) + " = " + values(20);
    many += " }";
    // The expected count is 2^64 - 1, the largest unsigned 64-bit value. A wrapped product could
    // be any number, even one below the limit.
    run({{many, {{"suite.matrix", "matrix produces 18446744073709551615 combinations; at most 32 are allowed", "spec.matrix"}}}});
}

TEST(SuiteChecks, MatrixExclusions) {
    const std::string all = "matrixExclude excludes every combination of matrix";
    // Without a matrix, the entries are not examined: the bad key and the table value add no
    // issues. An empty entry is reported as such, not as excluding everything. Entries are judged
    // together, so size 1 and size 2 in separate entries can exhaust the matrix. Values must match
    // in type and as a whole: 1.0 does not exclude 1, and a list excludes an equal list. A value
    // the matrix doesn't have, such as macos, is no fault, but an unknown key is. A malformed key
    // isn't also reported as unknown.
    run({
        {kTests + "matrixExclude = [{ \"bad key\" = { x = 1 } }]", {{"suite.matrix_exclude", "matrixExclude requires matrix", "spec.matrixExclude"}}},
        {kTests + "matrix = { os = [\"linux\"] }\nmatrixExclude = [{}]",
         {{"suite.matrix_exclude", "matrixExclude entry cannot be empty", "spec.matrixExclude.0"}}},
        {kTests + "matrix = { os = [\"linux\"] }\nmatrixExclude = [{ os = \"linux\" }]", {{"suite.matrix_exclude", all, "spec.matrixExclude"}}},
        {kTests + "matrix = { os = [\"linux\", \"windows\"] }\nmatrixExclude = [{ os = \"linux\" }]", {}},
        {kTests + "matrix = { os = [\"linux\"] }\nmatrixExclude = [{ os = \"macos\" }]", {}},
        {kTests + "matrix = { size = [1] }\nmatrixExclude = [{ size = 1.0 }]", {}},
        {kTests + "matrix = { size = [1, 2] }\nmatrixExclude = [{ size = 1 }, { size = 2 }]", {{"suite.matrix_exclude", all, "spec.matrixExclude"}}},
        {kTests + "matrix = { l = [[1, 2]] }\nmatrixExclude = [{ l = [1, 2] }]", {{"suite.matrix_exclude", all, "spec.matrixExclude"}}},
        {kTests + "matrix = { os = [\"linux\"] }\nmatrixExclude = [{ browser = \"x\", \"1x\" = { t = 1 } }]",
         {{"suite.matrix_exclude", "matrixExclude.0: key \"1x\" must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)", "spec.matrixExclude.0"},
          {"suite.matrix_exclude", "matrixExclude.0.1x: values must be strings, numbers, booleans or lists of them", "spec.matrixExclude.0"},
          {"suite.matrix_exclude", "matrixExclude.0: key \"browser\" is not in matrix", "spec.matrixExclude.0"}}},
        // A matrix fault suppresses the check that everything is excluded.
        {kTests + "matrix = { os = [\"linux\"], \"b-c\" = [1] }\nmatrixExclude = [{ os = \"linux\" }]",
         {{"suite.matrix", "matrix key \"b-c\" must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)", "spec.matrix.b-c"}}},
    });
}

TEST(SuiteChecks, Cases) {
    std::string many = kTests;
    // The loop appends c0 to c64, and the repeated c0 after it is the 66th case, at index 65.
    // Being over the limit must not stop the duplicate check.
    for (int i = 0; i < 65; ++i) many += "[[spec.cases]]\nname = \"c" + std::to_string(i) + "\"\n";
    many += "[[spec.cases]]\nname = \"c0\"\n";
    run({{many,
          {{"suite.cases", "suite has 66 cases; at most 64 are allowed", "spec.cases"},
           {"suite.cases", "case name \"c0\" appears twice", "spec.cases.65.name"}}}});
    const std::string c = "[[spec.cases]]\nname = ";
    const std::string printable = " must be 1 to 128 printable characters";
    std::string e128, e129;
    // The escape is one character of two UTF-8 bytes, so this name is 256 bytes long but 128
    // characters. It has to pass, which shows that the limit counts characters.
    for (int i = 0; i < 128; ++i) e128 += "\xC3\xA9";
    e129 = std::string(129, 'x');
    // Indexes count from 0 in written order: the long valid name is case 4 and raises nothing. The
    // second "   " at index 5 gets the printable issue again but isn't called a duplicate. The "a"
    // at index 8 repeats index 6, while " a" at 9 differs by its space. In case 10 a single
    // parameter breaks both the key and the value rule, and both are reported.
    run({{kTests + c + "\"   \"\n" + c + "\"\"\n" + c + "\"a\\tb\"\n" + c + "\"" + e129 + "\"\n" + c + "\"" + e128 + "\"\n" +
              c + "\"   \"\n" + c + "\"a\"\n" + c + "\"b\"\n" + c + "\"a\"\n" + c + "\" a\"\n" + c +
              "\"p\"\nparams = { \"a-b\" = { x = 1 }, ok = [1] }",
          {{"suite.cases", "cases.0.name" + printable, "spec.cases.0.name"},
           {"suite.cases", "cases.1.name" + printable, "spec.cases.1.name"},
           {"suite.cases", "cases.2.name" + printable, "spec.cases.2.name"},
           {"suite.cases", "cases.3.name" + printable, "spec.cases.3.name"},
           {"suite.cases", "cases.5.name" + printable, "spec.cases.5.name"},
           {"suite.cases", "case name \"a\" appears twice", "spec.cases.8.name"},
           {"suite.cases", "cases.10.params.a-b: key must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)", "spec.cases.10.params.a-b"},
           {"suite.cases", "cases.10.params.a-b: values must be strings, numbers, booleans or lists of them", "spec.cases.10.params.a-b"}}}});
}

TEST(SuiteChecks, ScheduleAndTimeZone) {
    // Time zone names match regardless of case, so europe/BERLIN passes, but a path such as ../UTC
    // does not. A timezone without a schedule is a fault, and its name is still checked, so
    // Mars/Olympus gives two issues. The reason given by the cron parser is part of the expected
    // message: a change to its wording fails these cases.
    run({
        {kTests + "schedule = \"*/15 9-17 * * MON-FRI\"\ntimezone = \"Europe/Berlin\"", {}},
        {kTests + "schedule = \"0 * * * *\"\ntimezone = \"europe/BERLIN\"", {}},
        {kTests + "schedule = \"0 * * * *\"\ntimezone = \"../UTC\"",
         {{"suite.timezone", "timezone \"../UTC\" is not an IANA time zone such as UTC or Europe/Berlin", "spec.timezone"}}},
        {kTests + "schedule = \"61 * * * *\"",
         {{"suite.schedule", "invalid schedule \"61 * * * *\": minute value 61 out of range 0..=59", "spec.schedule"}}},
        {kTests + "schedule = \"* * * *\"",
         {{"suite.schedule", "invalid schedule \"* * * *\": cron expression must have 5 fields (minute hour day-of-month month day-of-week), got 4", "spec.schedule"}}},
        {kTests + "timezone = \"Mars/Olympus\"",
         {{"suite.timezone", "timezone requires schedule", "spec.timezone"},
          {"suite.timezone", "timezone \"Mars/Olympus\" is not an IANA time zone such as UTC or Europe/Berlin", "spec.timezone"}}},
        {kTests + "timezone = \"Europe/Berlin\"", {{"suite.timezone", "timezone requires schedule", "spec.timezone"}}},
    });
}

TEST(SuiteChecks, Notifications) {
    const std::string n = "[[spec.notify]]\nkind = ";
    // The shown text is passed with its quotes, in the escaped form the message prints.
    auto url_bad = [](int i, const std::string& shown) {
        return Row{"suite.notify_url", "notify." + std::to_string(i) + ".url " + shown + " must be an https:// URL",
                   "spec.notify." + std::to_string(i) + ".url"};
    };
    auto no_host = [](int i, const std::string& shown) {
        return Row{"suite.notify_url", "notify." + std::to_string(i) + ".url " + shown + " has no host",
                   "spec.notify." + std::to_string(i) + ".url"};
    };
    // Ten webhooks are appended, so the array position of each URL is its index in the expected
    // rows.
    std::string urls = kTests;
    for (const char* url : {"http://x", "HTTPS://x", "https://", "https:///path", "https://?q", "https://my host/x",
                            "https://https://", "https://x", "https://https://x", "https://x\\u0085"})
        urls += n + "\"webhook\"\nurl = \"" + url + "\"\n";
    run({{urls,
          {url_bad(0, "\"http://x\""), url_bad(1, "\"HTTPS://x\""), url_bad(2, "\"https://\""),
           no_host(3, "\"https:///path\""), no_host(4, "\"https://?q\""), no_host(5, "\"https://my host/x\""),
           no_host(6, "\"https://https://\""), url_bad(9, "\"https://x\\u{85}\"")}}});
    // A valid URL, so that the entries below raise issues for their other keys alone.
    const std::string u = "url = \"https://hooks.example\"\n";
    auto repo_bad = [](int i, const std::string& shown) {
        return Row{"suite.notify_repo", "notify." + std::to_string(i) + ".repo " + shown + " must be \"owner/repo\" for github",
                   "spec.notify." + std::to_string(i) + ".repo"};
    };
    auto gitlab = [](int i) {
        return Row{"suite.notify_repo", "notify." + std::to_string(i) + ": gitlab requires repo (project id or path)",
                   "spec.notify." + std::to_string(i) + ".repo"};
    };
    // Entry 0 is the valid github form; the five from the loop become entries 1 to 5.
    std::string repos = kTests + n + "\"github\"\n" + u + "repo = \"team/site\"\n";
    for (const char* repo : {"team", "team/site/extra", "/site", "team/", "team /site"})
        repos += n + "\"github\"\n" + u + "repo = \"" + repo + "\"\n";
    // Entry 6 leaves repo out, which has its own message, unlike a malformed one.
    repos += n + "\"github\"\n" + u;
    repos += n + "\"gitlab\"\n" + u + "repo = \"1234\"\n" + n + "\"gitlab\"\n" + u + "repo = \"group/sub/project\"\n";
    // Blank, containing a space or absent: for gitlab, entries 9 to 11 all get the same message.
    repos += n + "\"gitlab\"\n" + u + "repo = \"   \"\n" + n + "\"gitlab\"\n" + u + "repo = \"a b\"\n" + n + "\"gitlab\"\n" + u;
    // Entry 12 must raise nothing, as the format of repo is not checked for a webhook.
    repos += n + "\"webhook\"\n" + u + "repo = \"any thing\"\n";
    // Github wants exactly one slash with text on both sides and no space. Gitlab also takes a
    // numeric id or a deeper path, so entries 7 and 8 are absent from the rows.
    run({{repos,
          {repo_bad(1, "\"team\""), repo_bad(2, "\"team/site/extra\""), repo_bad(3, "\"/site\""), repo_bad(4, "\"team/\""),
           repo_bad(5, "\"team /site\""),
           {"suite.notify_repo", "notify.6: github requires repo (\"owner/repo\")", "spec.notify.6.repo"},
           gitlab(9), gitlab(10), gitlab(11)}}});
    // Each unknown status in "on" is reported separately, and Failed shows that case matters. A
    // secret name may hold underscores and digits but no hyphen. The context may be left out, as
    // in the entries above, but if present it must have 1 to 128 characters: the empty one and the
    // one with 129 fail, "ci" passes.
    run({{kTests + n + "\"webhook\"\n" + u + "on = [\"passed\", \"skipped\", \"Failed\"]\nsecretRef = \"web-hook\"\ncontext = \"\"\n" +
              n + "\"webhook\"\n" + u + "secretRef = \"WEB_HOOK_2\"\ncontext = \"" + std::string(129, 'c') + "\"\n" + n +
              "\"webhook\"\n" + u + "context = \"ci\"",
          {{"suite.notify_on", "notify.0.on: \"skipped\" is not \"passed\", \"failed\", \"error\" or \"cancelled\"", "spec.notify.0.on"},
           {"suite.notify_on", "notify.0.on: \"Failed\" is not \"passed\", \"failed\", \"error\" or \"cancelled\"", "spec.notify.0.on"},
           {"suite.notify_secret", "notify.0.secretRef \"web-hook\" is not a Secret name", "spec.notify.0.secretRef"},
           {"suite.notify_context", "notify.0.context must be 1 to 128 printable characters", "spec.notify.0.context"},
           {"suite.notify_context", "notify.1.context must be 1 to 128 printable characters", "spec.notify.1.context"}}}});
}
