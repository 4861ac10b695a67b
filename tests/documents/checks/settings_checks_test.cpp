// The rules of Settings documents per record, with whole issue lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/settings_checks.hpp"
#include "documents/checks/spec_text.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using documents::testing::Row;

namespace {

// Runs the Settings rules on one document at a time, where the document's name, such as telegraf
// or retention, decides which settings record its spec is read into and so which rules apply. The
// issues become rows that are compared as a whole list, in order. Tables therefore hold a name, a
// spec and the expected rows.
std::vector<Row> settings_issues(std::string_view name, const std::string& spec) {
    auto document = documents::testing::read_document("Settings", name, spec);
    DocumentIssues issues;
    // The body is looked up without throwing. If it is of another type, the test is marked as
    // failed and the run goes on with an empty issue list.
    if (auto* body = std::get_if<kinds::SettingsBody>(&document.body))
        check_settings("settings/s.toml", *body, issues);
    else
        ADD_FAILURE() << "no settings body";
    return documents::testing::rows(issues, "settings/s.toml");
}

// One message covers every fault of this interval: too short, too long, fractional or unreadable.
const Row kTelemetry{"settings.telemetry_interval", "telemetry.interval must be whole seconds from 15s to 5m",
                     "spec.telemetry.interval"};

}  // namespace

TEST(SettingsChecks, AgentSettings) {
    const std::vector<std::tuple<std::string, std::string, std::vector<Row>>> cases = {
        {"telegraf",
         "watchInterval = \"30s\"\nheartbeat = { interval = \"1m\" }\ntelemetry = { interval = \"15s\" }\ntap = { maxSeconds = 300, maxEvents = 500 }",
         {}},
        {"telegraf", "telemetry = { interval = \"14s\" }", {kTelemetry}},
        {"telegraf", "telemetry = { interval = \"301s\" }", {kTelemetry}},
        {"telegraf", "telemetry = { interval = \"15.5s\" }", {kTelemetry}},
        {"vector", "telemetry = { interval = \"10m\" }", {kTelemetry}},
        {"vector", "telemetry = { interval = \"soon\" }", {kTelemetry}},
        {"vector", "telemetry = { interval = \"5m\" }", {}},
        {"telegraf",
         "watchInterval = \"often\"\nheartbeat = { interval = \"1 m\" }\ntelemetry = { interval = \"1s\" }\ntap = { maxSeconds = 0, maxEvents = 501, redact = [\"a\", \"\", \"\"] }",
         {kTelemetry,
          {"telegraf.tap_seconds", "tap.maxSeconds must be 1 to 300", "spec.tap.maxSeconds"},
          {"telegraf.tap_events", "tap.maxEvents must be 1 to 500", "spec.tap.maxEvents"},
          {"telegraf.tap_redact", "tap.redact holds non-empty keys", "spec.tap.redact"},
          {"spec.invalid_duration", "invalid duration \"often\"", "spec.watchInterval"},
          {"spec.invalid_duration", "invalid duration \"1 m\"", "spec.heartbeat.interval"}}},
        {"logstash", "pollInterval = \"x\"\ntap = { maxSeconds = 301, maxEvents = 0 }",
         {{"logstash.tap_seconds", "tap.maxSeconds must be 1 to 300", "spec.tap.maxSeconds"},
          {"logstash.tap_events", "tap.maxEvents must be 1 to 500", "spec.tap.maxEvents"},
          {"spec.invalid_duration", "invalid duration \"x\"", "spec.pollInterval"}}},
        {"alloy", "pollInterval = \"5s\"", {{"alloy.poll_interval", "pollInterval must be 10s or more (Alloy's minimum poll_frequency)", "spec.pollInterval"}}},
        {"alloy", "pollInterval = \"9500ms\"", {{"alloy.poll_interval", "pollInterval must be 10s or more (Alloy's minimum poll_frequency)", "spec.pollInterval"}}},
        {"alloy", "pollInterval = \"10500ms\"", {}},
        {"alloy", "pollInterval = \"fast\"\ntap = { redact = [\"\"] }",
         {{"alloy.tap_redact", "tap.redact holds non-empty keys", "spec.tap.redact"},
          {"spec.invalid_duration", "invalid duration \"fast\"", "spec.pollInterval"}}},
        {"elastic-agent", "upgradeSourceUri = \"http://x\"\npollTimeout = \"1\"",
         {{"spec.invalid_duration", "invalid duration \"1\"", "spec.pollTimeout"},
          {"settings.upgrade_source", "upgradeSourceUri \"http://x\" is not an https:// URL", "spec.upgradeSourceUri"}}},
        {"elastic-agent", "upgradeSourceUri = \"HTTPS://x\"",
         {{"settings.upgrade_source", "upgradeSourceUri \"HTTPS://x\" is not an https:// URL", "spec.upgradeSourceUri"}}},
        {"elastic-agent", "upgradeSourceUri = \"https://\"", {}},
    };
    // The name is printed with the spec because the same spec text can mean different rules under
    // another name.
    for (const auto& [name, spec, want] : cases) EXPECT_EQ(settings_issues(name, spec), want) << name << ": " << spec;
}

TEST(SettingsChecks, RetentionAndAlerting) {
    // The one-day minimum applies to silentAgents and is inclusive: 12h fails, 24h passes, while a
    // diagnostics value of 1s is accepted. Duration issues follow the checker's order, not the
    // document's: silentAgents is written second but reported last. In alerting, repeated labels
    // yield one issue for the list, whereas a bad name is reported at each occurrence, so 9lives
    // appears twice. A name may start with one underscore but not two: _x and _ pass, __name
    // fails.
    const std::vector<std::tuple<std::string, std::string, std::vector<Row>>> cases = {
        {"retention", "silentAgents = \"12h\"\ndiagnostics = \"1s\"",
         {{"settings.silent_agents", "silentAgents \"12h\" is shorter than 1d", "spec.silentAgents"}}},
        {"retention", "silentAgents = \"24h\"", {}},
        {"retention", "statusEvents = \"x\"\nsilentAgents = \"y\"\nartifactsUnreferenced = \"1 d\"",
         {{"spec.invalid_duration", "invalid duration \"x\"", "spec.statusEvents"},
          {"spec.invalid_duration", "invalid duration \"1 d\"", "spec.artifactsUnreferenced"},
          {"spec.invalid_duration", "invalid duration \"y\"", "spec.silentAgents"}}},
        {"alerting", "labels = [\"team\", \"team\", \"9lives\", \"9lives\"]\nrequiredTags = [\"a-b\", \"\", \"__name\", \"_x\", \"_\"]",
         {{"settings.alerting", "labels must be distinct", "spec.labels"},
          {"settings.alerting", "\"9lives\" is not a label name", "spec"},
          {"settings.alerting", "\"9lives\" is not a label name", "spec"},
          {"settings.alerting", "\"a-b\" is not a label name", "spec"},
          {"settings.alerting", "\"\" is not a label name", "spec"},
          {"settings.alerting", "\"__name\" is not a label name", "spec"}}},
        {"otelcol", "", {}},
        {"assistant", "", {}},
    };
    // With an empty spec, otelcol and assistant must still be read into a settings body, or
    // settings_issues records a failure.
    for (const auto& [name, spec, want] : cases) EXPECT_EQ(settings_issues(name, spec), want) << name << ": " << spec;
}
