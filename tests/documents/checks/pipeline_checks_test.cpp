// The rules of Pipeline and Attachment documents, with whole issue lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/pipeline_checks.hpp"
#include "documents/checks/spec_text.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using documents::testing::Row;

namespace {

// Reads a spec fragment into a typed Pipeline or Attachment body, runs that kind's check on it
// alone and turns the issues into rows of code, message and field. The tests compare whole vectors
// of rows, so the order of issues matters as much as their content. Fragments are joined to a few
// fixed keys first, and pipeline inputs are built as separate TOML tables that can be strung
// together.
std::vector<Row> pipeline_issues(const std::string& spec) {
    // The layer key has to come first: most fragments open a [spec.inputs.<name>] table, and a
    // bare key after that header would land in the input.
    auto body = documents::testing::read_body<kinds::Pipeline>("Pipeline", "layer = \"collect\"\n" + spec);
    DocumentIssues issues;
    check_pipeline(body, "pipelines/p.toml", issues);
    return documents::testing::rows(issues, "pipelines/p.toml");
}

std::vector<Row> attachment_issues(const std::string& spec) {
    // The selector is an inline table, so the keys that follow it still belong to the spec. A
    // [spec.selector] header would swallow them.
    auto body = documents::testing::read_body<kinds::Attachment>("Attachment", "selector = { matchLabels = { a = \"b\" } }\n" + spec);
    DocumentIssues issues;
    check_attachment(body, "attachments/a.toml", issues);
    return documents::testing::rows(issues, "attachments/a.toml");
}

// One published input named `name`.
std::string input(const std::string& name, const std::string& profile, const std::string& source,
                  const std::string& url = "https://in.example", const std::string& user = "u") {
    // The block opens its own table and ends in a newline, so several inputs can be concatenated
    // in one spec as long as their names differ; TOML rejects a table defined twice.
    return "[spec.inputs." + name + "]\nprofile = \"" + profile + "\"\nsource = \"" + source + "\"\nurl = \"" + url +
           "\"\nusername = \"" + user + "\"\npassword = { secretRef = \"pw\" }\nsenders = { matchLabels = { a = \"b\" } }\n";
}

}  // namespace

TEST(PipelineChecks, Inputs) {
    const std::string otlp = "source \"sources.otlp\" is not a sources.opentelemetry[.<name>] instance key";
    const std::vector<std::pair<std::string, std::vector<Row>>> cases = {
        {"inputs = {}", {{"pipeline.inputs", "a pipeline publishes at least one input", "spec.inputs"}}},
        {input("Metrics", "otlp-grpc", "sources.otlp", "ftp://x", ""),
         {{"pipeline.input_name", "input name \"Metrics\" must match [a-z0-9_-]+", "spec.inputs.Metrics"},
          {"pipeline.source", otlp, "spec.inputs.Metrics.source"},
          {"pipeline.url", "url \"ftp://x\" is not an HTTP(S) URL", "spec.inputs.Metrics.url"},
          {"pipeline.username", "username is empty", "spec.inputs.Metrics.username"}}},
        {input("a", "otlp-grpc", "sources.opentelemetry") + input("b", "otlp-http", "sources.opentelemetry.grpc", "http://", " "), {}},
        {input("a", "otlp-grpc", "sources") + input("b", "otlp-grpc", "sources.opentelemetry.a.b", "HTTP://x") +
             input("c", "influxdb", "sources.opentelemetry") + input("d", "influxdb", "sources.http_server.in-1"),
         {{"pipeline.source", "source \"sources\" is not a sources.opentelemetry[.<name>] instance key", "spec.inputs.a.source"},
          {"pipeline.source", "source \"sources.opentelemetry.a.b\" is not a sources.opentelemetry[.<name>] instance key", "spec.inputs.b.source"},
          {"pipeline.url", "url \"HTTP://x\" is not an HTTP(S) URL", "spec.inputs.b.url"},
          {"pipeline.source", "source \"sources.opentelemetry\" is not a sources.http_server[.<name>] instance key", "spec.inputs.c.source"}}},
    };
    for (const auto& [spec, want] : cases) EXPECT_EQ(pipeline_issues(spec), want) << spec;
}

// The name part of a source key follows the instance-key grammar: an empty
// or malformed name does not pass.
TEST(PipelineChecks, SourceNamePartIsAnInstanceName) {
    // A trailing dot is not the same as leaving the name out: sources.syslog. has an empty name
    // and fails. Upper case fails too, while main_1 shows that underscores and digits are
    // accepted.
    EXPECT_EQ(pipeline_issues(input("a", "syslog", "sources.syslog.") + input("b", "syslog", "sources.syslog.Main") +
                              input("c", "syslog", "sources.syslog.main_1")),
              (std::vector<Row>{
                  {"pipeline.source", "source \"sources.syslog.\" is not a sources.syslog[.<name>] instance key", "spec.inputs.a.source"},
                  {"pipeline.source", "source \"sources.syslog.Main\" is not a sources.syslog[.<name>] instance key", "spec.inputs.b.source"},
              }));
}

TEST(AttachmentChecks, InputMeasurementsAndKind) {
    const Row input_issue{"attachment.input", "an attachment names a pipeline and its input", "spec.input"};
    const Row empty_measure{"attachment.measurements", "measurements are non-empty names or patterns", "spec.measurements"};
    const Row kind{"attachment.agent_kind", "attachments are for telegraf, alloy, vector, elastic-agent or logstash agents", "spec.agentKind"};
    const Row alloy{"attachment.measurements", "measurements are for telegraf; alloy layers choose what they forward to the attachment", "spec.measurements"};
    // An empty pipeline and an empty input share one issue, and two empty measurements also give
    // just one. For alloy, measurements are reported whatever they hold, so an empty entry there
    // produces both rows, the empty entry first. An agent kind outside the list gets the kind
    // issue and nothing about its measurements, and vector may set measurements.
    const std::vector<std::pair<std::string, std::vector<Row>>> cases = {
        {"pipeline = \"p\"\ninput = \"i\"\nmeasurements = [\"cpu\", \"mem*\"]", {}},
        {"pipeline = \"\"\ninput = \"\"", {input_issue}},
        {"pipeline = \"p\"\ninput = \"\"\nmeasurements = [\"cpu\", \"\", \"\"]", {input_issue, empty_measure}},
        {"agentKind = \"otelcol\"\npipeline = \"p\"\ninput = \"i\"\nmeasurements = [\"cpu\"]", {kind}},
        {"agentKind = \"alloy\"\npipeline = \"p\"\ninput = \"i\"\nmeasurements = [\"cpu\"]", {alloy}},
        {"agentKind = \"alloy\"\npipeline = \"p\"\ninput = \"i\"\nmeasurements = [\"\"]", {empty_measure, alloy}},
        {"agentKind = \"vector\"\npipeline = \"p\"\ninput = \"i\"\nmeasurements = [\"cpu\"]", {}},
    };
    for (const auto& [spec, want] : cases) EXPECT_EQ(attachment_issues(spec), want) << spec;
}
