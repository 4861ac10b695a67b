/*
 * Supplies the word lists that tie the enumerations to their text in documents, plus reading and
 * writing helpers for AgentKind. Each list holds its words in the order of the enumerators in the
 * header, so a word's position equals the enumerator's value; add, remove or reorder in both
 * places together. The lists are static and view string literals, so the views stay valid for the
 * life of the program.
 */
#include "documents/kinds/enums.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"

namespace mendrel::json {

// Example of the pairing: AgentKind::vector has the value 3 and "vector" stands at index 3.
// Hyphens in the words become underscores in the enumerators.
const std::vector<std::string_view>& Words<documents::kinds::AgentKind>::list() {
    static const std::vector<std::string_view> words = {"telegraf", "elastic-agent", "mendrel-agent", "vector", "logstash", "alloy", "otelcol"};
    return words;
}

const std::vector<std::string_view>& Words<documents::kinds::Assurance>::list() {
    static const std::vector<std::string_view> words = {"low", "high"};
    return words;
}

const std::vector<std::string_view>& Words<documents::kinds::Charset>::list() {
    static const std::vector<std::string_view> words = {"any", "printable"};
    return words;
}

const std::vector<std::string_view>& Words<documents::kinds::DeliveryMode>::list() {
    static const std::vector<std::string_view> words = {"ack-blocking", "buffered-drop-newest", "disk-buffered"};
    return words;
}

// Positions count only within one list: "logstash" is at index 5 here but at index 4 for
// AgentKind, so values must not be cast from one enumeration to the other.
const std::vector<std::string_view>& Words<documents::kinds::DestinationKind>::list() {
    static const std::vector<std::string_view> words = {"thanos", "prometheus", "tempo", "elasticsearch", "kafka", "logstash", "otlp", "loki", "grafana-cloud"};
    return words;
}

const std::vector<std::string_view>& Words<documents::kinds::HostTag>::list() {
    static const std::vector<std::string_view> words = {"lowercase", "inventory", "agent"};
    return words;
}

const std::vector<std::string_view>& Words<documents::kinds::InputProfile>::list() {
    static const std::vector<std::string_view> words = {"prometheus-remote-write", "otlp-http", "otlp-grpc", "influxdb", "kafka", "elastic-beats", "syslog"};
    return words;
}

const std::vector<std::string_view>& Words<documents::kinds::ParamType>::list() {
    static const std::vector<std::string_view> words = {"string", "integer", "number", "boolean", "duration", "list", "table", "secret"};
    return words;
}

const std::vector<std::string_view>& Words<documents::kinds::PolicyMode>::list() {
    static const std::vector<std::string_view> words = {"enforce", "observe"};
    return words;
}

const std::vector<std::string_view>& Words<documents::kinds::ProducerKind>::list() {
    static const std::vector<std::string_view> words = {"fleet", "external"};
    return words;
}

const std::vector<std::string_view>& Words<documents::kinds::SignalKind>::list() {
    static const std::vector<std::string_view> words = {"metrics", "logs", "traces"};
    return words;
}

const std::vector<std::string_view>& Words<documents::kinds::StabilityLevel>::list() {
    static const std::vector<std::string_view> words = {"experimental", "public-preview", "generally-available"};
    return words;
}

const std::vector<std::string_view>& Words<documents::kinds::SuiteNotifyKind>::list() {
    static const std::vector<std::string_view> words = {"webhook", "github", "gitlab"};
    return words;
}

const std::vector<std::string_view>& Words<documents::kinds::TargetKey>::list() {
    static const std::vector<std::string_view> words = {"address", "name"};
    return words;
}

// The second word has a colon, which a C++ name cannot hold, so its enumerator is record_host.
// Documents must spell it "record:host"; the enumerator's spelling does not match.
const std::vector<std::string_view>& Words<documents::kinds::WapiObject>::list() {
    static const std::vector<std::string_view> words = {"ipv4address", "record:host"};
    return words;
}

}  // namespace mendrel::json

namespace mendrel::documents::kinds {

// The match is exact, so "Vector" or "elastic_agent" gives the error message with the word quoted,
// while "vector" and "elastic-agent" give a kind.
std::variant<AgentKind, std::string> parse_agent_kind(std::string_view word) {
    if (auto kind = json::match_word<AgentKind>(word)) return *kind;
    return fmt::format("unknown AgentKind {}", quote_text(word));
}

std::string_view agent_kind_word(AgentKind kind) { return json::word_of(kind); }

// Copies the word into a std::string first, so that the JSON value is a string that owns its text.
json::Json agent_kind_to_value(AgentKind kind) { return json::Json(std::string(agent_kind_word(kind))); }

}  // namespace mendrel::documents::kinds
