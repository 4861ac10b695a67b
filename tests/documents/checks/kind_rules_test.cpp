// The validator hands each kind's documents to that kind's rules, after the
// checks every kind shares: one document per kind, read from TOML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/check_doc.hpp"
#include "documents/checks/spec_text.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using documents::testing::Row;

namespace {

// Sends whole TOML documents through the validator and compares all the issues that come back,
// which shows that each kind reaches its own rules. The validate helper builds a document from
// kind, name and spec, validates it under the given path and returns the rows. Outside the
// Workload test, paths and names satisfy the shared checks, so the rows come from the kind's rules
// alone.
std::vector<Row> validate(const std::string& path, std::string_view kind, std::string_view name, std::string_view spec) {
    return documents::testing::rows(documents::testing::validate_toml(path, documents::testing::toml_document(kind, name, spec)), path);
}

}  // namespace

// The directory workload/ and the capital in Logs set off the shared checks, whose spec.* rows
// must precede the workload.* ones. The name is therefore reported twice, once by each set of
// rules. The 101 replicas are one over the limit.
TEST(KindRules, WorkloadAfterTheSharedChecks) {
    EXPECT_EQ(validate("workload/Logs.toml", "Workload", "Logs",
                       "connector = \"prod\"\nagentKind = \"vector\"\nversion = \"1\"\nreplicas = 101"),
              (std::vector<Row>{
                  {"spec.invalid_name", "invalid Workload name \"Logs\"", "metadata.name"},
                  {"spec.wrong_directory", "a Workload must live under workloads/", "-"},
                  {"workload.name", "a Workload's name is a DNS label of at most 52 characters", "metadata.name"},
                  {"workload.connector", "connector \"prod\" is not <cluster>/<namespace>", "spec.connector"},
                  {"workload.replicas", "replicas is at most 100", "spec.replicas"},
              }));
}

TEST(KindRules, FabricStreamAndDestination) {
    EXPECT_EQ(validate("fabrics/f.toml", "Fabric", "f", ""),
              (std::vector<Row>{{"fabric.routes", "fabric needs at least one route", "spec.routes"}}));
    // An empty metricPolicy table is enough: its presence on a logs stream is the finding,
    // whatever it contains.
    EXPECT_EQ(validate("streams/s.toml", "DataStream", "s", "signal = \"logs\"\n[spec.metricPolicy]"),
              (std::vector<Row>{{"stream.metric_policy", "metricPolicy is only valid for metrics streams", "spec.metricPolicy"}}));
    EXPECT_EQ(validate("destinations/d.toml", "Destination", "d", "kind = \"loki\""),
              (std::vector<Row>{{"destination.rings", "destination needs at least one ingest ring (or connection on grafana-cloud)", "spec.rings"}}));
}

TEST(KindRules, SuiteUsageAndPolicies) {
    EXPECT_EQ(validate("suites/s.toml", "Suite", "s", "tests = []"),
              (std::vector<Row>{{"suite.tests", "a suite names at least one test or sets testSelector", "spec.tests"}}));
    // Both values miss their bounds, 1m being under 1h and 80 not above 1023, and both are
    // reported, so the interval finding does not end the check.
    EXPECT_EQ(validate("usage/u.toml", "Usage", "u", "selector = {}\ninterval = \"1m\"\nport = 80"),
              (std::vector<Row>{{"usage.interval", "interval is at least 1h: the source reports whole hours", "spec.interval"},
                                {"usage.port", "port is above 1023", "spec.port"}}));
    EXPECT_EQ(validate("policies/rollout/r.toml", "RolloutPolicy", "r", "appliesTo = { agentKinds = [] }\nstages = []"),
              (std::vector<Row>{{"rollout.no_stages", "a RolloutPolicy needs at least one stage", "spec.stages"}}));
    // An empty label table sets no key at all, which fails the rule of exactly one.
    EXPECT_EQ(validate("placements/p.toml", "Placement", "p", "among = {}\ncount = 1\nlabel = {}"),
              (std::vector<Row>{{"placement.label", "label sets exactly one key", "spec.label"}}));
}

// Each spec carries the fields its kind needs to be read and then breaks one rule, so a single row
// is expected per document.
TEST(KindRules, LayerRouteSettingsPipelineAndAttachment) {
    // The key inputs names a valid section but no plugin, so the finding is about the shape of the
    // key rather than the section.
    EXPECT_EQ(validate("layers/l.toml", "Layer", "l", "precedence = 1\nselector = {}\nagentKind = \"telegraf\"\n[spec.instances.\"inputs\"]"),
              (std::vector<Row>{{"spec.instance_key", "instance key \"inputs\" must be <section>.<plugin>[.<name>]", "spec.instances.\"inputs\""}}));
    // The plugin has to carry the sinks. prefix for vector; a bare loki is refused.
    EXPECT_EQ(validate("routes/r.toml", "Route", "r", "agentKind = \"vector\"\n[spec.output]\nplugin = \"loki\""),
              (std::vector<Row>{{"spec.invalid_route", "a vector route's output is { plugin = \"sinks.<plugin>\", options = { \u2026 } }", "spec.output"}}));
    EXPECT_EQ(validate("settings/vector.toml", "Settings", "vector", "pollInterval = \"x\""),
              (std::vector<Row>{{"spec.invalid_duration", "invalid duration \"x\"", "spec.pollInterval"}}));
    EXPECT_EQ(validate("pipelines/p.toml", "Pipeline", "p", "layer = \"l\"\ninputs = {}"),
              (std::vector<Row>{{"pipeline.inputs", "a pipeline publishes at least one input", "spec.inputs"}}));
    // The spec names otelcol, an agent kind that other documents accept but that is absent from
    // the list for attachments.
    EXPECT_EQ(validate("attachments/a.toml", "Attachment", "a", "agentKind = \"otelcol\"\npipeline = \"p\"\ninput = \"i\"\nselector = {}"),
              (std::vector<Row>{{"attachment.agent_kind", "attachments are for telegraf, alloy, vector, elastic-agent or logstash agents", "spec.agentKind"}}));
}
