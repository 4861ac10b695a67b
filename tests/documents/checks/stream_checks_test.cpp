// The rules of DataStream and Destination documents, with whole issue lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/stream_checks.hpp"
#include "documents/checks/spec_text.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using documents::testing::Row;

namespace {

// Reads DataStream and Destination fragments into typed bodies, runs the check for that kind and
// compares the issues as ordered rows of code, message and field. Small cases sit in tables; the
// producer rules share one long document, because duplicates can be seen only across producers.
// Issues without a field path show as "-" and name the producer or ring in their message instead.
std::vector<Row> stream_issues(const std::string& spec) {
    auto body = documents::testing::read_body<kinds::DataStream>("DataStream", spec);
    DocumentIssues issues;
    check_data_stream("streams/s.toml", body, issues);
    return documents::testing::rows(issues, "streams/s.toml");
}

// The fragment must hold the whole spec, since nothing is added to it here. As with streams, the
// check takes the path before the body.
std::vector<Row> destination_issues(const std::string& spec) {
    auto body = documents::testing::read_body<kinds::Destination>("Destination", spec);
    DocumentIssues issues;
    check_destination("destinations/d.toml", body, issues);
    return documents::testing::rows(issues, "destinations/d.toml");
}

// Both fragments open their own table, so they must come after plain keys such as signal. Each
// ends in a newline and can be followed by the other.
const std::string kPolicy = "[spec.metricPolicy]\nmode = \"observe\"\n";
const std::string kContract = "[spec.logContract]\nschema = \"ecs\"\n";

}  // namespace

TEST(StreamChecks, PoliciesMustFitTheSignal) {
    // Each policy is judged against the signal by itself: a traces stream with both gets two
    // issues, the metric policy first, and a metrics stream with both gets only the log contract
    // issue.
    const std::vector<std::pair<std::string, std::vector<Row>>> cases = {
        {"signal = \"metrics\"\n" + kPolicy, {}},
        {"signal = \"logs\"\n" + kPolicy, {{"stream.metric_policy", "metricPolicy is only valid for metrics streams", "spec.metricPolicy"}}},
        {"signal = \"traces\"\n" + kPolicy + kContract,
         {{"stream.metric_policy", "metricPolicy is only valid for metrics streams", "spec.metricPolicy"},
          {"stream.log_contract", "logContract is only valid for logs streams", "spec.logContract"}}},
        {"signal = \"metrics\"\n" + kPolicy + kContract,
         {{"stream.log_contract", "logContract is only valid for logs streams", "spec.logContract"}}},
    };
    for (const auto& [spec, want] : cases) EXPECT_EQ(stream_issues(spec), want) << spec;
}

TEST(StreamChecks, Producers) {
    // The header starts a new producer; keys after it belong to that producer until the next
    // header.
    const std::string p = "[[spec.producers]]\n";
    // The names include two blank ones, three times "a" and one "a " with a trailing space. Ports
    // take in 0 and both valid ends, 1 and 65535.
    const std::string spec =
        "signal = \"metrics\"\n" + p + "name = \"   \"\nkind = \"fleet\"\n" + p + "name = \"\"\n" + p + "name = \"a\"\n" +
        p + "name = \"a\"\n" + p + "name = \"a \"\nkind = \"external\"\n" + p + "name = \"a\"\nkind = \"fleet\"\nselector = { matchLabels = { x = \"y\" } }\n" +
        p + "name = \"i\"\ningress = { port = 0, auth = { username = \"u\", password = { secretRef = \"pass-word\" } } }\n" +
        p + "name = \"j\"\ningress = { port = 65535, auth = { username = \"u\", password = { secretRef = \"\" } } }\n" +
        p + "name = \"k\"\ningress = { port = 1 }\ndelivery = { timeout = \"5 s\", tlsCaSecret = { secretRef = \"ca.pem\" }, apiKeySecret = { secretRef = \"key.x\" } }\n" +
        p + "name = \"l\"\ndelivery = { timeout = \"0\", tlsCaSecret = { secretRef = \"CA_1\" } }\n" +
        p + "name = \"m\"\ndelivery = { timeout = \"\" }\n";
    // Issues follow the order of the producers. A blank name is reported as empty, and the two
    // blank producers are not called duplicates. Each "a" after the first is a duplicate, but "a "
    // is not, so names are compared untrimmed. A fleet producer needs a selector even when its
    // name is bad. Secret names with a hyphen or dot and empty ones fail, while CA_1 passes. A
    // timeout of "0" is accepted; "5 s" and "" are not.
    EXPECT_EQ(stream_issues(spec), (std::vector<Row>{
        {"stream.producer", "producer name must not be empty", "spec.producers"},
        {"stream.producer_selector", "fleet producer \"   \" requires a selector", "spec.producers"},
        {"stream.producer", "producer name must not be empty", "spec.producers"},
        {"stream.producer_duplicate", "duplicate producer name \"a\"", "spec.producers"},
        {"stream.producer_duplicate", "duplicate producer name \"a\"", "spec.producers"},
        {"stream.port", "producer \"i\": custom port must be 1..=65535", "-"},
        {"stream.secret", "producer \"i\": invalid password secretRef \"pass-word\"", "-"},
        {"stream.secret", "producer \"j\": invalid password secretRef \"\"", "-"},
        {"stream.delivery", "producer \"k\": invalid delivery.timeout \"5 s\"", "-"},
        {"stream.secret", "producer \"k\": invalid tlsCaSecret \"ca.pem\"", "-"},
        {"stream.secret", "producer \"k\": invalid apiKeySecret \"key.x\"", "-"},
        {"stream.delivery", "producer \"m\": invalid delivery.timeout \"\"", "-"},
    }));
}

TEST(DestinationChecks, RingsAndRetentions) {
    // A connection replaces the rings for grafana-cloud only; the same key on loki doesn't help.
    // Rings that are present are still checked, even beside a valid connection. They are reported
    // by name, not in written order: zulu is written first, yet alpha's issue leads. A retention
    // duration only has to be non-blank: " " fails, while "abc" passes without being parsed as a
    // duration.
    const std::vector<std::pair<std::string, std::vector<Row>>> cases = {
        {"kind = \"grafana-cloud\"\nconnection = \"gc\"", {}},
        {"kind = \"grafana-cloud\"", {{"destination.rings", "destination needs at least one ingest ring (or connection on grafana-cloud)", "spec.rings"}}},
        {"kind = \"loki\"\nconnection = \"gc\"", {{"destination.rings", "destination needs at least one ingest ring (or connection on grafana-cloud)", "spec.rings"}}},
        {"kind = \"thanos\"\n[spec.rings.zulu]\nendpoints = {}\nauth = { token = { secretRef = \"to-ken\" } }\n"
         "[spec.rings.alpha]\nendpoints = { a = \"https://x\" }\nauth = { password = { secretRef = \"p.w\" }, token = { secretRef = \"t\" } }\n"
         "[spec.retentions.long]\nduration = \" \"\n[spec.retentions.short]\nduration = \"abc\"",
         {{"destination.secret", "ring \"alpha\": invalid password secretRef \"p.w\"", "-"},
          {"destination.endpoints", "ring \"zulu\" needs at least one endpoint", "spec.rings.zulu.endpoints"},
          {"destination.secret", "ring \"zulu\": invalid token secretRef \"to-ken\"", "-"},
          {"destination.retention", "retention tier \"long\" needs a duration", "spec.retentions.long"}}},
        {"kind = \"grafana-cloud\"\nconnection = \"gc\"\n[spec.rings.r]\nendpoints = {}",
         {{"destination.endpoints", "ring \"r\" needs at least one endpoint", "spec.rings.r.endpoints"}}},
    };
    // A failing case prints its spec, which is the only thing that tells the cases of the table
    // apart.
    for (const auto& [spec, want] : cases) EXPECT_EQ(destination_issues(spec), want) << spec;
}
