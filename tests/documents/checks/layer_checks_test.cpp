// The instance-key grammar of each agent kind, and the Layer and Route rules
// over their raw tables.
#include <gtest/gtest.h>

#include "documents/kinds/raw_documents.hpp"

#include <string>
#include <vector>

#include "documents/checks/layer_checks.hpp"
#include "documents/checks/spec_text.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using kinds::AgentKind;
using documents::testing::Row;

namespace {

// Tests instance keys directly and the Layer and Route rules through parsed documents. Keys go to
// check_instance_key by way of verdict, which turns its optional message into a string that a
// KeyCase can hold. For the rules, raw_spec reads a TOML spec and writes the typed body back to
// JSON, so check_layer and check_route see the writer's output rather than the text. layer_issues
// and route_issues wrap that path and return rows for comparison.
struct KeyCase {
    AgentKind kind;
    std::string key;
    std::string want;  // empty: accepted
};

// An accepted key has no message and becomes an empty string here, so accepted and refused keys
// fit the same table column.
std::string verdict(AgentKind kind, const std::string& key) { return check_instance_key(kind, key).value_or(""); }

// The type held in the body picks the writer. When it is neither a layer nor a route, ADD_FAILURE
// marks the test as failed and the function still returns a value; a fatal FAIL() could not be
// used here, as it only works in functions returning void.
json::Json raw_spec(std::string_view kind, const std::string& spec) {
    auto document = documents::testing::read_document(kind, "sample", spec);
    if (auto* layer = std::get_if<kinds::Layer>(&document.body)) return kinds::write_layer(*layer);
    if (auto* route = std::get_if<kinds::Route>(&document.body)) return kinds::write_route(*route);
    ADD_FAILURE() << "no layer or route body";
    return {};
}

// The two lines put in front are top-level keys, so a spec passed in must begin with its own
// top-level keys, such as agentKind, before it opens a table. A bare key after a header would
// belong to that table.
std::vector<Row> layer_issues(const std::string& spec) {
    DocumentIssues issues;
    check_layer("layers/l.toml", raw_spec("Layer", "precedence = 1\nselector = {}\n" + spec), issues);
    return documents::testing::rows(issues, "layers/l.toml");
}

// Nothing is put in front here, so each spec has to supply agentKind itself.
std::vector<Row> route_issues(const std::string& spec) {
    DocumentIssues issues;
    check_route("routes/r.toml", raw_spec("Route", spec), issues);
    return documents::testing::rows(issues, "routes/r.toml");
}

// Must list the sections in the same order as the message, since the tests compare the full text.
const std::string kTelegrafSections = "inputs, outputs, processors, aggregators, secretstores, settings";
// Follows the closing quote of the key in the message, hence the leading space.
const std::string kGeneral = " must be <section>.<plugin>[.<name>]";

}  // namespace

// The section is judged before the shape: Inputs.cpu gets the section message, while inputs alone
// gets the shape message. A hyphen is allowed in the name but not in the plugin, so
// inputs.cpu.total-1 passes and inputs.cpu-total fails. Ordinary keys stop at three parts, whereas
// settings.agent.x.y may go deeper.
TEST(InstanceKeys, GrammarPerAgentKind) {
    // The word after settings depends on the kind: agent for telegraf, global for vector, service
    // for otelcol, and logstash has no settings section. An elastic-agent input has a single id,
    // which may hold a hyphen. Otelcol pipelines take one of four signals and at most one name.
    // Alloy has no section list; it wants three or more parts, the last being a lower-case label,
    // so a.b.c.d passes and prometheus.scrape fails.
    const std::vector<KeyCase> cases = {
        {AgentKind::telegraf, "inputs.cpu", ""},
        {AgentKind::telegraf, "inputs.cpu.host_a", ""},
        {AgentKind::telegraf, "settings.agent", ""},
        {AgentKind::telegraf, "settings.agent.x.y", ""},
        {AgentKind::telegraf, "Inputs.cpu", "instance key \"Inputs.cpu\": section must be one of " + kTelegrafSections},
        {AgentKind::telegraf, "", "instance key \"\": section must be one of " + kTelegrafSections},
        {AgentKind::telegraf, "inputs.cpu-total", "instance key \"inputs.cpu-total\"" + kGeneral},
        {AgentKind::telegraf, "inputs.cpu.total-1", ""},
        {AgentKind::telegraf, "inputs", "instance key \"inputs\"" + kGeneral},
        {AgentKind::telegraf, "inputs.a.b.c", "instance key \"inputs.a.b.c\"" + kGeneral},
        {AgentKind::telegraf, "inputs.", "instance key \"inputs.\"" + kGeneral},
        {AgentKind::telegraf, "inputs.cpu.", "instance key \"inputs.cpu.\"" + kGeneral},
        {AgentKind::telegraf, "settings.global", "instance key \"settings.global\": settings keys are settings.agent[.<part>]"},
        {AgentKind::telegraf, "settings.agent.", "instance key \"settings.agent.\": settings keys are settings.agent[.<part>]"},
        {AgentKind::vector, "settings.global", ""},
        {AgentKind::vector, "settings", "instance key \"settings\": settings keys are settings.global[.<part>]"},
        {AgentKind::vector, "sinks.loki.main", ""},
        {AgentKind::logstash, "settings.agent", "instance key \"settings.agent\": section must be one of input, filter, output"},
        {AgentKind::elastic_agent, "inputs.my-input", ""},
        {AgentKind::elastic_agent, "inputs.a.b", "instance key \"inputs.a.b\": elastic-agent inputs are inputs.<id>"},
        {AgentKind::elastic_agent, "inputs.", "instance key \"inputs.\": elastic-agent inputs are inputs.<id>"},
        {AgentKind::otelcol, "pipelines.metrics", ""},
        {AgentKind::otelcol, "pipelines.metrics.internal", ""},
        {AgentKind::otelcol, "pipelines.events", "instance key \"pipelines.events\": otelcol pipelines are pipelines.<traces|metrics|logs|profiles>[.<name>]"},
        {AgentKind::otelcol, "pipelines.metrics.a.b", "instance key \"pipelines.metrics.a.b\": otelcol pipelines are pipelines.<traces|metrics|logs|profiles>[.<name>]"},
        {AgentKind::otelcol, "pipelines", "instance key \"pipelines\": otelcol pipelines are pipelines.<traces|metrics|logs|profiles>[.<name>]"},
        {AgentKind::otelcol, "receivers.otlp", ""},
        {AgentKind::otelcol, "settings.service", ""},
        {AgentKind::alloy, "prometheus.scrape.default", ""},
        {AgentKind::alloy, "a.b.c.d", ""},
        {AgentKind::alloy, "prometheus.scrape._x", ""},
        {AgentKind::alloy, "prometheus.scrape.Default", "instance key \"prometheus.scrape.Default\": alloy keys are component ids, <namespace>.<type>.<label> with a label of [a-z_][a-z0-9_]*"},
        {AgentKind::alloy, "prometheus.scrape.1st", "instance key \"prometheus.scrape.1st\": alloy keys are component ids, <namespace>.<type>.<label> with a label of [a-z_][a-z0-9_]*"},
        {AgentKind::alloy, "prometheus.scrape", "instance key \"prometheus.scrape\": alloy keys are component ids, <namespace>.<type>.<label> with a label of [a-z_][a-z0-9_]*"},
        {AgentKind::alloy, "prometheus..x", "instance key \"prometheus..x\": alloy keys are component ids, <namespace>.<type>.<label> with a label of [a-z_][a-z0-9_]*"},
        {AgentKind::mendrel_agent, "inputs.cpu", "instance key \"inputs.cpu\": section must be one of "},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.kind, c.key), c.want) << c.key;
}

// Covers three agent kinds in turn, because the rules on raw text and on option types depend on
// the kind.
TEST(LayerChecks, InstancesAndTags) {
    // Instance keys contain dots, so the field path puts the key in quotes to keep it apart from
    // the path's own dots.
    auto field = [](const std::string& key) { return "spec.instances.\"" + key + "\""; };
    // Raw text on inputs.exec is accepted for telegraf, so it must add no row. Instance findings
    // come before those on tags.
    EXPECT_EQ(layer_issues("agentKind = \"telegraf\"\n[spec.instances.\"inputs.cpu\"]\n[spec.instances.\"inputs.exec\"]\nraw = \"x\"\n"
                           "[spec.instances.\"Inputs.cpu\"]\n[spec.tags]\n\"\" = \"v\"\nteam = \"a\""),
              (std::vector<Row>{
                  {"spec.instance_key", "instance key \"Inputs.cpu\": section must be one of " + kTelegrafSections, field("Inputs.cpu")},
                  {"spec.invalid_tag", "empty tag key", "spec.tags"},
              }));
    // The spec writes settings.x first, but settings.service is reported first because instances
    // go by key. Each raw settings instance gets two rows, one for being settings and one for
    // being otelcol, and the bad key of settings.x does not suppress them. The typed
    // receivers.otlp passes.
    EXPECT_EQ(layer_issues("agentKind = \"otelcol\"\n[spec.instances.\"settings.x\"]\nraw = \"\"\n"
                           "[spec.instances.\"settings.service\"]\nraw = \"r\"\n[spec.instances.\"receivers.otlp\"]\noptions = { endpoint = \"e\" }"),
              (std::vector<Row>{
                  {"spec.raw_settings", "settings instances cannot be raw", field("settings.service")},
                  {"otelcol.raw_unsupported", "otelcol instances use typed options rather than raw YAML so values are safely escaped", field("settings.service")},
                  {"spec.instance_key", "instance key \"settings.x\": settings keys are settings.service[.<part>]", field("settings.x")},
                  {"spec.raw_settings", "settings instances cannot be raw", field("settings.x")},
                  {"otelcol.raw_unsupported", "otelcol instances use typed options rather than raw YAML so values are safely escaped", field("settings.x")},
              }));
    // Only a type that is present and not a string is refused. The instance with ensure = "absent"
    // has the same numeric type yet is passed over, and the one with no type at all is accepted.
    EXPECT_EQ(layer_issues("agentKind = \"elastic-agent\"\n[spec.instances.\"inputs.logs\"]\noptions = { type = 5 }\n"
                           "[spec.instances.\"inputs.gone\"]\nensure = \"absent\"\noptions = { type = 5 }\n"
                           "[spec.instances.\"inputs.none\"]\noptions = {}\n[spec.instances.\"inputs.ok\"]\noptions = { type = \"logfile\" }"),
              (std::vector<Row>{{"elastic.input_type", "options.type must be a string", field("inputs.logs")}}));
}

// Each refused output yields exactly one finding on spec.output, however it is malformed, with a
// message that shows the shape expected for its agent kind.
TEST(RouteChecks, OutputShapes) {
    const std::string telegraf = "a telegraf route's output is { plugin = \"outputs.<plugin>\", options = { \u2026 } }";
    const std::string alloy = "an alloy route's output is { plugin = \"<component type>\", options = { \u2026 } }";
    const std::string elastic = "an elastic-agent route's output needs a type";
    // Telegraf, vector and otelcol want a prefix of their own: outputs., sinks. and exporters. in
    // that order, which is why outputs.otlp fails for otelcol. A type next to a valid plugin is
    // refused too. Alloy takes a dotted lower-case component type, so prometheus alone is too
    // short. Elastic-agent needs a string type and lets other keys, such as hosts, stand beside
    // it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"agentKind = \"telegraf\"\n[spec.output]\nplugin = \"outputs.influxdb\"\noptions = { urls = [\"u\"] }", ""},
        {"agentKind = \"telegraf\"\n[spec.output]\nplugin = \"influxdb\"", telegraf},
        {"agentKind = \"telegraf\"\n[spec.output]\nplugin = \"outputs.influxdb\"\ntype = \"x\"", telegraf},
        {"agentKind = \"telegraf\"\n[spec.output]\noptions = {}", telegraf},
        {"agentKind = \"telegraf\"\n[spec.output]", telegraf},
        {"agentKind = \"telegraf\"\n[spec.output]\nplugin = \"outputs.\"", telegraf},
        {"agentKind = \"telegraf\"\n[spec.output]\nplugin = \"outputs.a-b\"", telegraf},
        {"agentKind = \"vector\"\n[spec.output]\nplugin = \"sinks.loki\"", ""},
        {"agentKind = \"otelcol\"\n[spec.output]\nplugin = \"outputs.otlp\"",
         "a otelcol route's output is { plugin = \"exporters.<plugin>\", options = { \u2026 } }"},
        {"agentKind = \"alloy\"\n[spec.output]\nplugin = \"prometheus.remote_write\"", ""},
        {"agentKind = \"alloy\"\n[spec.output]\nplugin = \"prometheus\"", alloy},
        {"agentKind = \"alloy\"\n[spec.output]\nplugin = \"Prometheus.remote_write\"", alloy},
        {"agentKind = \"elastic-agent\"\n[spec.output]\ntype = \"elasticsearch\"\nhosts = [\"h\"]", ""},
        {"agentKind = \"elastic-agent\"\n[spec.output]\ntype = 1", elastic},
        {"agentKind = \"elastic-agent\"\n[spec.output]\nhosts = [\"h\"]", elastic},
    };
    for (const auto& [spec, want] : cases) {
        std::vector<Row> expected;
        // Code and field are the same for every refused route, so the table stores the message
        // alone and an accepted route leaves the expected list empty.
        if (!want.empty()) expected.push_back({"spec.invalid_route", want, "spec.output"});
        EXPECT_EQ(route_issues(spec), expected) << spec;
    }
}
