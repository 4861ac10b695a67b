// Loading one spec file: the path rule, the text, the document, its checks
// and its canonical text, each failure as the exact list of findings.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <tuple>
#include <variant>

#include "documents/load/loader.hpp"
#include "documents/canonical.hpp"
#include "documents/comments.hpp"
#include "documents/parse.hpp"

using namespace mendrel;
using namespace mendrel::documents;

namespace {

// One finding as "code|message|field|line" with "-" for an absent part.
std::string issue_text(const DocumentIssue& issue) {
    return issue.code + "|" + issue.message + "|" + issue.field.value_or("-") + "|" +
           (issue.line ? std::to_string(*issue.line) : "-");
}

// A successful load gives an empty list, so `{}` as the expected value in a table below means that
// the document loads.
std::vector<std::string> issues_of(const LoadResult& result) {
    std::vector<std::string> out;
    if (const auto* issues = std::get_if<DocumentIssues>(&result))
        for (const auto& issue : *issues) out.push_back(issue_text(issue));
    return out;
}

std::vector<std::string> load_issues(const std::string& path, std::string_view text) {
    return issues_of(load_document_file(path, text));
}

// Reports every finding of a failed load and returns null without stopping the test, so callers
// must assert on the pointer before they read through it.
std::shared_ptr<const LoadedDocument> load_ok(const std::string& path, std::string_view text) {
    auto result = load_document_file(path, text);
    if (auto* issues = std::get_if<DocumentIssues>(&result)) {
        for (const auto& issue : *issues) ADD_FAILURE() << path << ": " << issue_text(issue);
        return nullptr;
    }
    return std::get<std::shared_ptr<const LoadedDocument>>(result);
}

// Writes the header just as the canonical form lays it out: a blank line before [metadata], name
// before owner. A caller that wants the blank line before [spec] too starts its spec text with a
// newline. The kind and name go between the quotes unescaped, so they must not hold quotes or
// backslashes.
std::string document(std::string_view kind, std::string_view name, std::string_view spec) {
    return "apiVersion = \"v1\"\nkind = \"" + std::string(kind) + "\"\n\n[metadata]\nname = \"" + std::string(name) +
           "\"\nowner = \"team-a\"\n" + std::string(spec);
}

// Reads without error but has neither a browser nor a desktop target, so it draws the target
// finding whenever the path lets the load get as far as the checks.
const std::string kTest = document("Test", "login", "\n[spec]\ntimeout = \"1m\"\nscript = \"app.open()\"\n");

}  // namespace

TEST(DocumentPathTest, Rule) {
    // Length is counted in bytes with the extension: 1019 + 5 = 1024 passes, 1020 + 5 = 1025 does
    // not. Segments must not be empty or begin with a dot, and the lower-case extension has to be
    // the very end. Control characters are refused beyond ASCII too: C2 85 is U+0085 and fails,
    // while C2 A0 is U+00A0, just past that range, and passes. The byte FF can never occur in
    // UTF-8.
    const std::pair<std::string, bool> cases[] = {
        {"tests/login.toml", true},
        {"login.toml", true},
        {"a.toml", true},
        {"test-modules/lib/util.toml", true},
        {"tests/with space.toml", true},
        {"tests/caf\xC3\xA9:*?.toml", true},
        {".toml", false},
        {"tests/login.TOML", false},
        {"tests/login.toml ", false},
        {"/tests/login.toml", false},
        {"tests//login.toml", false},
        {"tests/./login.toml", false},
        {"../tests/login.toml", false},
        {"tests/.hidden.toml", false},
        {"tests\\login.toml", false},
        {"tests/a\tb.toml", false},
        {"tests/a\x7F.toml", false},
        {"tests/a\xC2\x85.toml", false},
        {"tests/a\xC2\xA0.toml", true},
        {"tests/a\xFF.toml", false},
        {std::string(1019, 'a') + ".toml", true},
        {std::string(1020, 'a') + ".toml", false},
    };
    for (const auto& [path, valid] : cases) EXPECT_EQ(is_valid_document_path(path), valid) << path;
}

TEST(DocumentLoaderTest, OneFindingPerEarlyFailure) {
    const std::tuple<std::string, std::string, std::vector<std::string>> cases[] = {
        // The text is not looked at when the path fails.
        {"tests/login.TOML", "not toml [", {"spec.invalid_path|invalid spec path tests/login.TOML|-|-"}},
        {"tests//a.toml", kTest, {"spec.invalid_path|invalid spec path tests//a.toml|-|-"}},
        {std::string(1020, 'a') + ".toml", kTest,
         {"spec.invalid_path|invalid spec path " + std::string(1020, 'a') + ".toml|-|-"}},
        {"tests/a.toml", "a = 1\nb = 2\nc = = 3\n",
         {"spec.syntax|" + std::get<DocumentSyntaxError>(parse_document_toml("a = 1\nb = 2\nc = = 3\n")).message + "|-|3"}},
        {"tests/a.toml", std::string(1048577, '#'), {"spec.syntax|file is 1048577 bytes, the limit is 1048576|-|-"}},
        {"tests/a.toml", "a = nan\n", {"spec.syntax|nan and inf are not allowed|-|-"}},
        {"tests/a.toml", "apiVersion = \"v1\"\nkind = \"Test\"\n[spec]\ntimeout = 5\n",
         {"spec.schema|missing [metadata]|-|-"}},
        // Unknown top-level keys are met in byte order.
        {"tests/a.toml", "zeta = 1\nExtra = 2\napiVersion = \"v2\"\n",
         {"spec.schema|unknown top-level key \"Extra\"|-|-"}},
        {"tests/a.toml", document("Test", "login", "\n[spec]\ntimeout = 30\nscript = \"s\"\n"),
         {"spec.schema|spec: timeout: invalid type: integer `30`, expected a string|-|-"}},
        {"layers/a.toml", document("Layer", "base", "\n[spec]\nprecedence = 1\nagentKind = \"telegraf\"\n"),
         {"spec.schema|spec: missing selector (use selector = {} for every host)|-|-"}},
        {"routes/a.toml", document("Route", "out", "\n[spec]\nagentKind = \"telegraf\"\noutputs = {}\n"),
         {"spec.schema|spec: unknown field \"outputs\"|-|-"}},
        {"templates/a.toml",
         document("Template", "t", "\n[spec]\nagentKind = \"telegraf\"\n[spec.instances.web.server]\nensure = \"present\"\n"),
         {"spec.schema|spec: instances.\"web\": unknown field \"server\"; instance keys are one quoted key: "
          "[spec.instances.\"web.server\"]|-|-"}},
        {"settings/a.toml", document("Settings", "Telegraf", ""),
         {"spec.schema|spec: unknown Settings object \"Telegraf\"; expected one of telegraf, elastic-agent, vector, "
          "logstash, alloy, otelcol, tests, usage, retention, assistant, alerting|-|-"}},
    };
    for (const auto& [path, text, expected] : cases) EXPECT_EQ(load_issues(path, text), expected) << text.substr(0, 200);
}

TEST(DocumentLoaderTest, FindingsOfTheChecksAreSortedByMessage) {
    // The checks find the name, the owner, the directory, then the test's target.
    std::string text = "apiVersion = \"v1\"\nkind = \"Test\"\n[metadata]\nname = \"Bad\"\nowner = \"Team A\"\n"
                       "[spec]\ntimeout = \"1m\"\nscript = \"s\"\n";
    // The order is by the bytes of the message, not by code or field: `a Test` comes before `a
    // test` because T is 0x54 and t is 0x74, then follow `invalid` and `owner`. That puts
    // test.target between two spec codes.
    EXPECT_EQ(load_issues("monitors/a.toml", text),
              (std::vector<std::string>{"spec.wrong_directory|a Test must live under tests/|-|-",
                                        "test.target|a test has either browser or desktop|spec|-",
                                        "spec.invalid_name|invalid Test name \"Bad\"|metadata.name|-",
                                        "spec.invalid_owner|owner \"Team A\" is not a team slug|metadata.owner|-"}));
    // A bare file name passes the path rule and fails the directory check.
    EXPECT_EQ(load_issues("login.toml", kTest),
              (std::vector<std::string>{"spec.wrong_directory|a Test must live under tests/|-|-",
                                        "test.target|a test has either browser or desktop|spec|-"}));
    // Every finding carries the path exactly as given.
    for (const auto& path : {std::string("monitors/a.toml"), std::string("tests//x.toml")}) {
        auto result = load_document_file(path, text);
        for (const auto& issue : std::get<DocumentIssues>(result)) EXPECT_EQ(issue.path, path);
    }
}

TEST(DocumentLoaderTest, LoadedDocumentKeepsPathAndCanonicalText) {
    // The input is already canonical, the empty `grant = {}` included, so loading must give back
    // the same bytes. Moving a key or a blank line in document() would break this equality.
    const std::string text = document("Secret", "db", "\n[spec]\nminAssurance = \"low\"\ngrant = {}\n");
    auto loaded = load_ok("secrets/db.toml", text);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->path, "secrets/db.toml");
    EXPECT_EQ(loaded->document.kind, ObjectKind::Secret);
    EXPECT_EQ(loaded->document.metadata.name, "db");
    EXPECT_EQ(loaded->canonical, text);
}

// A Test's timeout comes out of the loading as the length it holds, read
// with the text, and is written back as it was written.
TEST(DocumentLoaderTest, ALoadedTestCarriesItsTimeoutAsALength) {
    const std::pair<std::string, std::chrono::nanoseconds> cases[] = {
        {"1m", std::chrono::minutes(1)},
        {"1m30s", std::chrono::seconds(90)},
        {"250ms", std::chrono::milliseconds(250)},
        {"1.5s", std::chrono::milliseconds(1500)},
        {"600s", std::chrono::minutes(10)},
    };
    for (const auto& [written, length] : cases) {
        // A target is required: without the browser table the checks would refuse the document and
        // load_ok would return null.
        const std::string text =
            document("Test", "login",
                     "\n[spec]\ntimeout = \"" + written +
                         "\"\nscript = \"app.open()\"\n\n[spec.browser]\nstartUrl = \"https://shop.example/\"\n");
        auto loaded = load_ok("tests/login.toml", text);
        ASSERT_TRUE(loaded) << written;
        const auto* test = std::get_if<kinds::Test>(&std::get<kinds::TypedBody>(loaded->document.body));
        ASSERT_TRUE(test) << written;
        // Text and length are kept side by side, so 600s has the same length as 10m yet is written
        // back as 600s.
        EXPECT_EQ(test->timeout.text, written);
        EXPECT_EQ(test->timeout.length, length) << written;
        EXPECT_NE(loaded->canonical.find("timeout = \"" + written + "\""), std::string::npos) << loaded->canonical;
    }
}

TEST(DocumentLoaderTest, CanonicalLimitIsOneMebibyte) {
    // A tab in a literal string is written "\t" in canonical form: two bytes
    // for one, so the canonical text outgrows a text within its own limit.
    const auto secret = [](size_t letters) {
        // The two runs take 400000 bytes in the source and 800000 in canonical form. Each letter
        // in c costs one byte in both, so the letter count sets the canonical size exactly.
        const std::string tabs(200000, '\t');
        return "apiVersion = \"v1\"\nkind = \"Secret\"\n[metadata]\nname = \"big\"\nowner = \"team-a\"\n"
               "[spec.grant.matchLabels]\na = '" + tabs + "'\nb = '" + tabs + "'\nc = '" + std::string(letters, 'x') +
               "'\n";
    };
    auto base = load_ok("secrets/big.toml", secret(0));
    ASSERT_TRUE(base);
    // Guards the unsigned subtraction below, which would wrap to a huge count if the base were
    // already over the limit.
    ASSERT_LT(base->canonical.size(), kMaxCanonicalBytes);
    const size_t fits = kMaxCanonicalBytes - base->canonical.size();
    // The source is about 400000 bytes shorter than its canonical text, so the refusal of one
    // letter more comes from the canonical limit and not from the file limit.
    ASSERT_LT(secret(fits).size(), kMaxDocumentFileBytes);

    auto at_limit = load_ok("secrets/big.toml", secret(fits));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->canonical.size(), kMaxCanonicalBytes);
    EXPECT_EQ(load_issues("secrets/big.toml", secret(fits + 1)),
              (std::vector<std::string>{
                  "spec.syntax|file is 1048577 bytes in canonical form, the limit is 1048576|-|-"}));
}

TEST(DocumentLoaderTest, CanonicalTextLoadsAgainToTheSameDocument) {
    // Neither text is canonical: both lack the blank line before [metadata] and write some tables
    // inline, and the second puts owner before name. The first load therefore has to rewrite them.
    const std::pair<std::string, std::string> documents[] = {
        {"secrets/db_password.toml",
         "apiVersion = \"v1\"\nkind = \"Secret\"\n[metadata]\nname = \"db_password\"\nowner = \"team-a\"\n"
         "description = \"d\"\nlabels = { tier = \"db\" }\n[spec]\nminAssurance = \"high\"\nallowInUnreviewed = true\n"
         "grant = { matchLabels = { site = \"a\" } }\n[spec.source]\nconnection = \"vault\"\npath = \"kv/db\"\n"},
        {"policies/approval/p.toml",
         "apiVersion = \"v1\"\nkind = \"ApprovalPolicy\"\n[metadata]\nowner = \"team-a\"\nname = \"p\"\n"
         "[spec]\nrequireExternalRef = true\nexternalRefPattern = \"^CHG[0-9]+$\"\n"
         "anyHost = { matchExpressions = [{ key = \"env\", operator = \"In\", values = [\"prod\"] }] }\n"},
    };
    for (const auto& [path, text] : documents) {
        auto first = load_ok(path, text);
        ASSERT_TRUE(first) << text;
        // The canonical text is loaded under the same path, since the directory check depends on
        // it. Equal documents show that nothing was lost in writing, and equal texts show that a
        // second pass changes nothing further.
        auto again = load_ok(path, first->canonical);
        ASSERT_TRUE(again) << first->canonical;
        EXPECT_EQ(again->document, first->document);
        EXPECT_EQ(again->canonical, first->canonical);
    }
}

TEST(DocumentLoaderTest, HostileTextsComeBackAsFindings) {
    std::mt19937 rng(20261215);
    const std::string seed = "apiVersion = \"v1\"\nkind = \"Secret\"\n[metadata]\nname = \"s\"\nowner = \"o\"\n"
                             "[spec]\ngrant = { matchLabels = { a = \"b\" } }\n[spec.source]\nconnection = \"c\"\n";
    // Several entries sit in pairs at a size and one past it. Being within a size does not make a
    // text a document, so the smaller ones must be refused as well: 1048576 `#` characters are one
    // long comment with no keys. Only the presence of a finding is required, as the reason differs
    // between entries.
    const std::string hostile[] = {
        std::string(1048576, '#'),
        std::string(1048577, '#'),
        "a = \"" + std::string(262144, 'x') + "\"\n",
        "a = \"" + std::string(262145, 'x') + "\"\n",
        std::string(32, '[') + std::string(32, ']'),
        "a = " + std::string(40, '[') + std::string(40, ']') + "\n",
        "a = " + std::string(33, '[') + std::string(33, ']') + "\n",
        "a = 1979-05-27\n",
        "\xFF\xFE\x00\x01",
    };
    for (const auto& text : hostile) {
        auto result = load_document_file("secrets/s.toml", text);
        ASSERT_TRUE(std::holds_alternative<DocumentIssues>(result));
        EXPECT_FALSE(std::get<DocumentIssues>(result).empty());
    }
    std::string keys = "[spec.grant.matchLabels]\n";
    // The loop alone writes 10001 keys, one over the limit. They take the place of the seed's
    // spec, while its header is kept.
    for (int i = 0; i < 10001; ++i) keys += "k" + std::to_string(i) + " = \"v\"\n";
    EXPECT_EQ(load_issues("secrets/s.toml", seed.substr(0, seed.find("[spec]")) + keys),
              (std::vector<std::string>{"spec.syntax|more than 10000 keys|-|-"}));

    for (int i = 0; i < 3000; ++i) {
        std::string text = seed;
        for (int edits = 1 + static_cast<int>(rng() % 6); edits > 0; --edits) {
            // The remainder needs a non-empty text, which the reset to `x` after each edit
            // ensures.
            size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0: text[at] = static_cast<char>(rng() % 256); break;
            case 1: text.erase(at, 1 + rng() % 5); break;
            // The literal has 17 characters and its terminating null is the eighteenth element, so
            // a zero byte may be inserted too.
            default: text.insert(at, 1, "[]{}=\"'.,#\n\\ aZ0-"[rng() % 18]); break;
            }
            if (text.empty()) text = "x";
        }
        auto result = load_document_file("secrets/s.toml", text);
        // Either outcome is accepted, as an edit may leave a valid document. A success must carry
        // a document within the canonical limit, and a failure must carry at least one finding.
        if (auto* loaded = std::get_if<std::shared_ptr<const LoadedDocument>>(&result)) {
            ASSERT_TRUE(*loaded);
            EXPECT_LE((*loaded)->canonical.size(), kMaxCanonicalBytes);
        } else {
            EXPECT_FALSE(std::get<DocumentIssues>(result).empty());
        }
    }
}

namespace {

// The canonical text of a document read from `text`, made as the loader
// makes it.
std::string canonical_of(std::string_view text) {
    // Goes from text to tree to typed document and back to text, without the path rule, the checks
    // of the kind or the limit on the canonical size. A failure comes back as a prefixed message,
    // so it shows up in the comparison with the expected text.
    auto tree = parse_document_toml(text);
    if (auto* e = std::get_if<DocumentSyntaxError>(&tree)) return "syntax: " + e->message;
    auto read = kinds::read_document_value(std::get<json::Json>(tree));
    if (auto* m = std::get_if<std::string>(&read)) return "schema: " + *m;
    const auto& d = std::get<kinds::Document>(read);
    return write_canonical_document(kinds::write_document_value(d), d.kind, collect_document_comments(text));
}

}  // namespace

TEST(DocumentLoaderTest, RawDocumentsCanonicalText) {
    // Keys follow a fixed order: the Layer's precedence moves ahead of agentKind and selector. Its
    // empty selector is kept, but the Route's empty usableBy is dropped. Tables change form both
    // ways: `[spec.output.tls]` becomes the inline `tls`, while the Template's inline `options`
    // becomes a table of its own. The order of a list is left as written, as with the teams b and
    // a.
    const std::pair<std::string, std::string> cases[] = {
        {"apiVersion = \"v1\"\nkind = \"Layer\"\n[metadata]\nowner = \"team-a\"\nname = \"base\"\n[spec]\n"
         "selector = {}\nagentKind = \"telegraf\"\nprecedence = -5\n",
         "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"base\"\nowner = \"team-a\"\n\n[spec]\n"
         "precedence = -5\nagentKind = \"telegraf\"\nselector = {}\n"},
        {"apiVersion = \"v1\"\nkind = \"Route\"\n[metadata]\nname = \"out\"\nowner = \"team-a\"\n[spec]\n"
         "agentKind = \"vector\"\nusableBy = {}\n[spec.output]\nurl = \"u\"\n[spec.output.tls]\nverify = true\n",
         "apiVersion = \"v1\"\nkind = \"Route\"\n\n[metadata]\nname = \"out\"\nowner = \"team-a\"\n\n[spec]\n"
         "agentKind = \"vector\"\n\n[spec.output]\ntls = { verify = true }\nurl = \"u\"\n"},
        {"apiVersion = \"v1\"\nkind = \"Template\"\n[metadata]\nname = \"ping\"\nowner = \"team-a\"\n[spec]\n"
         "agentKind = \"telegraf\"\nuseTag = \"svc\"\nusableBy = { teams = [\"b\", \"a\"] }\n"
         "[spec.params.hosts]\ntype = \"list\"\nrequired = true\n"
         "[spec.instances.ping]\nforEach = { param = \"hosts\" }\noptions = { count = 3 }\n",
         "apiVersion = \"v1\"\nkind = \"Template\"\n\n[metadata]\nname = \"ping\"\nowner = \"team-a\"\n\n[spec]\n"
         "agentKind = \"telegraf\"\nusableBy = { teams = [\"b\", \"a\"] }\nuseTag = \"svc\"\n\n[spec.params]\n"
         "hosts = { type = \"list\", required = true }\n\n[spec.instances.ping]\nforEach = { param = \"hosts\" }\n\n"
         "[spec.instances.ping.options]\ncount = 3\n"},
    };
    for (const auto& [text, expected] : cases) {
        std::string canonical = canonical_of(text);
        EXPECT_EQ(canonical, expected) << canonical;
        // The canonical text reads back to the same text.
        EXPECT_EQ(canonical_of(canonical), canonical);
    }
}

TEST(DocumentLoaderTest, RawKindsReachTheirChecks) {
    // Read, then handed to the checks of their kind, whose findings come back whole.
    const std::tuple<std::string, std::string, std::vector<std::string>> cases[] = {
        {"layers/base.toml",
         document("Layer", "base", "[spec]\nprecedence = 1\nagentKind = \"telegraf\"\nselector = {}\n"),
         {}},
        {"routes/out.toml", document("Route", "out", "[spec]\nagentKind = \"telegraf\"\noutput = {}\n"),
         {"spec.invalid_route|a telegraf route's output is { plugin = \"outputs.<plugin>\", options = { \u2026 } }|spec.output|-"}},
        {"templates/t.toml", document("Template", "t", "[spec]\nagentKind = \"telegraf\"\n"),
         {"template.no_instances|a template needs at least one instance|spec.instances|-"}},
        {"secrets/s.toml", document("Secret", "s", "[spec]\ngrant = {}\n"), {}},
    };
    // An empty expected list is a document that loads. The Route's `output = {}` and the Template
    // without instances are accepted when read and refused only by the checks of their kind, hence
    // codes other than spec.schema.
    for (const auto& [path, text, expected] : cases) EXPECT_EQ(load_issues(path, text), expected) << text;
}

TEST(DocumentLoaderTest, KindChecksComeBackWholeAndSortedByMessage) {
    // Documents of several kinds, each breaking rules of its own kind and the
    // shared ones: every finding comes back, ordered by message whatever
    // order the checks found them in.
    const std::tuple<std::string, std::string, std::vector<std::string>> cases[] = {
        {"monitors/m.toml",
         document("Monitor", "Bad",
                  "[spec]\ntest = \"login\"\ninterval = \"5m\"\ntimeout = \"61s\"\nselector = {}\n"),
         {"spec.invalid_name|invalid Monitor name \"Bad\"|metadata.name|-",
          "monitor.timeout|timeout is at most 60s|spec.timeout|-"}},
        {"tests/t.toml",
         document("Test", "t",
                  "[spec]\ntimeout = \"11m\"\nscript = \"s\"\n[spec.browser]\nstartUrl = \"https://a.example\"\n"
                  "[spec.secrets]\nGOOD = { secretRef = \"db_pass\" }\n\"a-b\" = { secretRef = \"x\" }\n"),
         {"test.secret_name|secret name \"a-b\" must match [A-Za-z0-9_]+|spec.secrets.a-b|-",
          "test.timeout|timeout is at most 10m|spec.timeout|-"}},
        {"environments/prod.toml",
         document("Environment", "prod",
                  "[spec.values]\na = { secretRef = 1 }\n\"bad name\" = { secretRef = \"x-y\" }\n"),
         {"environment.value_name|\"bad name\" is not a parameter or secret name|spec.values.bad name|-",
          "environment.value|a: a table value is { secretRef = \"<Secret>\" }|spec.values.a|-",
          "environment.value|secretRef \"x-y\" is not a Secret name|spec.values.bad name|-"}},
    };
    // The timeouts lie just past their limits, 61s against 60s and 11m against 10m. In the
    // Environment, `bad name` draws two findings, one for the key and one for its value. A message
    // that begins with a quotation mark sorts first, since that byte is 0x22 and comes before the
    // letters.
    for (const auto& [path, text, expected] : cases) EXPECT_EQ(load_issues(path, text), expected) << text;
}
