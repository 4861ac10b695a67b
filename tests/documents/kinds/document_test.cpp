// Reading whole spec documents: the envelope's checks in their order, the
// metadata and the body of each kind, each failure with its exact message.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <variant>

#include "documents/kinds/document.hpp"

using namespace mendrel;
using namespace mendrel::documents::kinds;
using json::Json;

namespace {

// Bare members without outer braces, to be joined with commas by the caller and wrapped by doc.
constexpr std::string_view kMeta = R"("metadata": {"name": "login", "owner": "team-a"})";
constexpr std::string_view kTestSpec = R"("spec": {"timeout": "1m", "script": "s"})";

std::string doc(std::string_view members) { return "{" + std::string(members) + "}"; }

// Flattens both outcomes into one string, so a table of cases can compare them alike: the error
// message itself, or "ok " and the kind's name. The text must be valid JSON, since parsing happens
// before the reader under test is called.
std::string read_text(const std::string& text) {
    auto read = read_document_value(json::parse(text));
    if (auto* m = std::get_if<std::string>(&read)) return *m;
    return "ok " + std::string(object_kind_name(std::get<Document>(read).kind));
}

}  // namespace

// Many inputs break more than one rule, and the expected message shows which check runs first. The
// order is table shape, unknown keys, apiVersion, kind, metadata, spec. For example, the input
// with "zeta", "Extra" and apiVersion "v2" reports only "Extra", and a spec of 5 without metadata
// reports the missing metadata.
TEST(DocumentTest, EnvelopeChecksInOrder) {
    // Ends in a comma, so at least one more member must follow it.
    const std::string valid_head = R"("apiVersion": "v1", "kind": "Test", )";
    // A version or kind of the wrong type gives the same message as an absent one: apiVersion 1 is
    // "missing apiVersion" and kind 3 is "missing kind". Words are compared exactly, so "V1",
    // "test" and "Tests " with its trailing space are refused.
    const std::pair<std::string, std::string> cases[] = {
        {R"([1, 2])", "document must be a table"},
        {R"("text")", "document must be a table"},
        {R"({})", "missing apiVersion"},
        // Unknown keys come first, in byte order (upper case before lower case).
        {doc(R"("zeta": 1, "Extra": 2, "apiVersion": "v2")"), R"(unknown top-level key "Extra")"},
        {doc(valid_head + std::string(kMeta) + R"(, "Spec": {"timeout": "1m", "script": "s"})"),
         R"(unknown top-level key "Spec")"},
        {doc(R"("apiVersion": "v1", "bad\tkey": 1)"), R"(unknown top-level key "bad\tkey")"},
        {doc(R"("apiVersion": 1, "kind": "Test")"), "missing apiVersion"},
        {doc(R"("apiVersion": "v2", "kind": "Test")"), R"(unsupported apiVersion "v2", expected "v1")"},
        {doc(R"("apiVersion": "V1", "kind": "Test")"), R"(unsupported apiVersion "V1", expected "v1")"},
        {doc(R"("apiVersion": "v1")"), "missing kind"},
        {doc(R"("apiVersion": "v1", "kind": 3)"), "missing kind"},
        {doc(R"("apiVersion": "v1", "kind": "test")"), R"(unknown SpecKind "test")"},
        {doc(R"("apiVersion": "v1", "kind": "Tests ")"), R"(unknown SpecKind "Tests ")"},
        {doc(valid_head + R"("spec": 5)"), "missing [metadata]"},
        {doc(valid_head + R"("metadata": "x")"), R"(metadata: invalid type: string "x", expected struct Metadata)"},
        {doc(valid_head + R"("metadata": {"name": "login"})"), "metadata: missing field `owner`"},
        {doc(valid_head + R"("metadata": {"name": "login", "owner": "a", "title": "t"})"),
         "metadata: unknown field `title`, expected one of `name`, `owner`, `description`, `labels`"},
        {doc(valid_head + R"("metadata": {"name": "login", "owner": "a", "labels": {"tier": 1}})"),
         "metadata: invalid type: integer `1`, expected a string"},
        {doc(valid_head + std::string(kMeta)), "spec: missing field `timeout`"},
        {doc(valid_head + std::string(kMeta) + R"(, "spec": {"timeout": 30, "script": "s"})"),
         "spec: timeout: invalid type: integer `30`, expected a string"},
        {doc(valid_head + std::string(kMeta) + R"(, "spec": "x")"),
         R"(spec: invalid type: string "x", expected struct Test)"},
        {doc(valid_head + std::string(kMeta) + ", " + std::string(kTestSpec)), "ok Test"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(read_text(text), message) << text;
}

// Checks the values kept after a successful read, which read_text reduces to the kind's name.
TEST(DocumentTest, ReadsKindMetadataAndBody) {
    auto read = read_document_value(json::parse(doc(
        R"("apiVersion": "v1", "kind": "Test", "metadata": {"name": "login", "owner": "team-a",
            "description": "d", "labels": {"b": "2", "a": "1"}}, )" + std::string(kTestSpec))));
    // The streamed std::get runs only when the assertion fails, and then the variant does hold the
    // message. Evaluated on success it would throw.
    ASSERT_TRUE(std::holds_alternative<Document>(read)) << std::get<std::string>(read);
    const auto& d = std::get<Document>(read);
    EXPECT_EQ(d.kind, ObjectKind::Test);
    EXPECT_EQ(d.metadata.name, "login");
    EXPECT_EQ(d.metadata.owner, "team-a");
    EXPECT_EQ(d.metadata.description, "d");
    // The input gives "b" before "a"; the std::map compares equal whatever the order written.
    EXPECT_EQ(d.metadata.labels, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    // The body is a variant within a variant: first the TypedBody group, then the record of the
    // kind.
    const auto& body = std::get<TypedBody>(d.body);
    // The record's name is qualified because the enclosing class derives from testing::Test, whose
    // own name would be found first.
    EXPECT_EQ(std::get<mendrel::documents::kinds::Test>(body).script, "s");
}

// All Settings documents share one kind, and metadata.name picks the record that spec is read
// into. The name is thus part of the schema: the same pollTimeout key is accepted under
// "elastic-agent" and refused under "tests".
TEST(DocumentTest, SettingsAreChosenByName) {
    // The spec argument is either empty, which leaves the member out, or begins with its own
    // comma.
    const auto settings = [](std::string_view name, std::string_view spec) {
        return read_text(doc(R"("apiVersion": "v1", "kind": "Settings", "metadata": {"name": ")" +
                             std::string(name) + R"(", "owner": "ops"})" + std::string(spec)));
    };
    EXPECT_EQ(settings("tests", ""), "ok Settings");
    EXPECT_EQ(settings("elastic-agent", R"(, "spec": {"pollTimeout": "30s"})"), "ok Settings");
    // The name is refused before the body is looked at.
    EXPECT_EQ(settings("Telegraf", R"(, "spec": 5)"),
              R"(spec: unknown Settings object "Telegraf"; expected one of telegraf, elastic-agent, vector, )"
              "logstash, alloy, otelcol, tests, usage, retention, assistant, alerting");
    // The keys of one settings record are unknown fields of another.
    EXPECT_EQ(settings("tests", R"(, "spec": {"pollTimeout": "30s"})").rfind("spec: pollTimeout: unknown field", 0),
              0u);

    auto read = read_document_value(json::parse(doc(
        R"("apiVersion": "v1", "kind": "Settings", "metadata": {"name": "tests", "owner": "ops"},
            "spec": {"failedRunsKept": 3})")));
    ASSERT_TRUE(std::holds_alternative<Document>(read)) << std::get<std::string>(read);
    // Settings sit in SettingsBody instead of TypedBody, so code that visits a body has to handle
    // the two groups separately.
    const auto& body = std::get<SettingsBody>(std::get<Document>(read).body);
    EXPECT_EQ(std::get<TestSettings>(body).failed_runs_kept, 3u);
}

// An omitted spec does not fail in the envelope. It goes to the body's reader as an empty table,
// so the outcome depends on whether that kind has required fields.
TEST(DocumentTest, AbsentSpecIsAnEmptyTable) {
    // Whether the empty table is accepted is the body's matter.
    EXPECT_EQ(read_text(doc(R"("apiVersion": "v1", "kind": "Pipeline", "metadata": {"name": "p", "owner": "o"})")),
              "spec: missing field `layer`");
    // The wording differs from the Pipeline message because a Layer has a reader of its own, which
    // phrases its errors itself.
    EXPECT_EQ(read_text(doc(R"("apiVersion": "v1", "kind": "Layer", "metadata": {"name": "l", "owner": "o"})")),
              "spec: missing or non-integer precedence");
    // The "usage" settings have no required field, so the empty table is enough.
    EXPECT_EQ(read_text(doc(R"("apiVersion": "v1", "kind": "Settings", "metadata": {"name": "usage", "owner": "o"})")),
              "ok Settings");
}

// Ties each kind to its word and directory, and checks that the word parses back to the same kind.
// The directory can't be derived from the word: DataStream lives in streams/, Usage in usage/
// without a plural, and the two policy kinds sit one level deeper. A kind added to the enum is
// covered only once it has a row here.
TEST(DocumentKindTest, WordsAndDirectories) {
    const std::tuple<ObjectKind, std::string_view, std::string_view> table[] = {
        {ObjectKind::Layer, "Layer", "layers/"},
        {ObjectKind::Route, "Route", "routes/"},
        {ObjectKind::Secret, "Secret", "secrets/"},
        {ObjectKind::Test, "Test", "tests/"},
        {ObjectKind::TestModule, "TestModule", "test-modules/"},
        {ObjectKind::Monitor, "Monitor", "monitors/"},
        {ObjectKind::Suite, "Suite", "suites/"},
        {ObjectKind::Usage, "Usage", "usage/"},
        {ObjectKind::Workload, "Workload", "workloads/"},
        {ObjectKind::RolloutPolicy, "RolloutPolicy", "policies/rollout/"},
        {ObjectKind::ApprovalPolicy, "ApprovalPolicy", "policies/approval/"},
        {ObjectKind::Settings, "Settings", "settings/"},
        {ObjectKind::Placement, "Placement", "placements/"},
        {ObjectKind::Template, "Template", "templates/"},
        {ObjectKind::Targets, "Targets", "targets/"},
        {ObjectKind::Pipeline, "Pipeline", "pipelines/"},
        {ObjectKind::Attachment, "Attachment", "attachments/"},
        {ObjectKind::Environment, "Environment", "environments/"},
        {ObjectKind::Destination, "Destination", "destinations/"},
        {ObjectKind::DataStream, "DataStream", "streams/"},
        {ObjectKind::Fabric, "Fabric", "fabrics/"},
    };
    for (auto [kind, word, directory] : table) {
        EXPECT_EQ(object_kind_name(kind), word);
        EXPECT_EQ(object_kind_directory(kind), directory);
        auto parsed = parse_object_kind(word);
        ASSERT_TRUE(std::holds_alternative<ObjectKind>(parsed)) << word;
        EXPECT_EQ(std::get<ObjectKind>(parsed), kind);
    }
    // A directory-like plural is no kind. The next case shows that a quote inside the refused word
    // is escaped in the message.
    EXPECT_EQ(std::get<std::string>(parse_object_kind("Tests")), R"(unknown SpecKind "Tests")");
    EXPECT_EQ(std::get<std::string>(parse_object_kind("a\"b")), R"(unknown SpecKind "a\"b")");
}

// Layer, Route and Template are read by their own functions. The envelope still adds the "spec: "
// prefix to whatever message they return.
TEST(DocumentTest, RawKindsGoThroughTheirOwnReaders) {
    const auto raw = [](std::string_view kind, std::string_view spec) {
        return read_text(doc(R"("apiVersion": "v1", "kind": ")" + std::string(kind) +
                             R"(", "metadata": {"name": "n", "owner": "o"}, "spec": )" + std::string(spec)));
    };
    // Their messages carry no path of the record rules at the top level.
    EXPECT_EQ(raw("Layer", R"({"precedence": 1, "agentKind": "telegraf", "selector": {}, "tags": 1})"),
              "spec: tags must be a table");
    // The missing output table is reported although agentKind is present and valid.
    EXPECT_EQ(raw("Route", R"({"agentKind": "telegraf"})"), "spec: route needs an [spec.output] table");
    EXPECT_EQ(raw("Template", R"({"agentKind": "telegraf", "extra": 1})"), R"(spec: unknown field "extra")");
    EXPECT_EQ(raw("Template", R"({"agentKind": "telegraf"})"), "ok Template");

    auto read = read_document_value(json::parse(doc(
        R"("apiVersion": "v1", "kind": "Route", "metadata": {"name": "r", "owner": "o"},
            "spec": {"agentKind": "alloy", "output": {"url": "u"}})")));
    ASSERT_TRUE(std::holds_alternative<Document>(read));
    // The Route is held directly in the body variant, with no TypedBody around it, and its output
    // stays plain JSON with the keys as written.
    EXPECT_EQ(std::get<Route>(std::get<Document>(read).body).output, json::parse(R"({"url": "u"})"));
}

// Checks the writer in two ways: the written JSON must equal the input, and reading it again must
// give an equal Document. The first catches dropped or added members, the second a difference that
// only shows after reading.
TEST(DocumentTest, WrittenBackAsTheEnvelopeAndBody) {
    // One document per family of bodies: a typed record, a settings record and the three raw
    // kinds. An input added here must avoid members that the writer leaves out, such as an empty
    // labels table, or the comparison with the source text fails.
    const std::string documents[] = {
        doc(R"("apiVersion": "v1", "kind": "Test", "metadata": {"name": "login", "owner": "team-a",
               "description": "d", "labels": {"a": "1"}},
               "spec": {"timeout": "1m", "script": "s", "evidence": "failure"})"),
        doc(R"("apiVersion": "v1", "kind": "Settings", "metadata": {"name": "tests", "owner": "o"},
               "spec": {"failedRunsKept": 3})"),
        doc(R"("apiVersion": "v1", "kind": "Layer", "metadata": {"name": "l", "owner": "o"},
               "spec": {"precedence": -5, "agentKind": "telegraf", "selector": {}})"),
        doc(R"("apiVersion": "v1", "kind": "Route", "metadata": {"name": "r", "owner": "o"},
               "spec": {"agentKind": "telegraf", "output": {}})"),
        doc(R"("apiVersion": "v1", "kind": "Template", "metadata": {"name": "t", "owner": "o"},
               "spec": {"agentKind": "telegraf"})"),
    };
    for (const auto& text : documents) {
        auto read = read_document_value(json::parse(text));
        ASSERT_TRUE(std::holds_alternative<Document>(read)) << std::get<std::string>(read);
        Json written = write_document_value(std::get<Document>(read));
        // Every input here holds only what the writers keep.
        EXPECT_EQ(written, json::parse(text));
        // Reads the written value, not the original text, so the writer's output is itself proven
        // to be a valid document.
        auto again = read_document_value(written);
        ASSERT_TRUE(std::holds_alternative<Document>(again));
        EXPECT_EQ(std::get<Document>(again), std::get<Document>(read));
    }
    // An empty metadata description and labels are left out; name and owner stay.
    auto read = read_document_value(json::parse(doc(
        R"("apiVersion": "v1", "kind": "Test", "metadata": {"name": "n", "owner": "o", "labels": {}}, )" +
        std::string(kTestSpec))));
    EXPECT_EQ(write_document_value(std::get<Document>(read))["metadata"], json::parse(R"({"name": "n", "owner": "o"})"));
}
