#pragma once
// The enumerations of spec documents: each a closed set of words, matched
// byte for byte and written back as the same word (core/record.hpp `Word`).

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/record.hpp"

namespace mendrel::documents::kinds {

enum class AgentKind { telegraf, elastic_agent, mendrel_agent, vector, logstash, alloy, otelcol };
enum class Assurance { low, high };
enum class Charset { any, printable };
enum class DeliveryMode { ack_blocking, buffered_drop_newest, disk_buffered };
enum class DestinationKind { thanos, prometheus, tempo, elasticsearch, kafka, logstash, otlp, loki, grafana_cloud };
enum class HostTag { lowercase, inventory, agent };
enum class InputProfile { prometheus_remote_write, otlp_http, otlp_grpc, influxdb, kafka, elastic_beats, syslog };
enum class ParamType { string, integer, number, boolean, duration, list, table, secret };
enum class PolicyMode { enforce, observe };
enum class ProducerKind { fleet, external };
enum class SignalKind { metrics, logs, traces };
enum class StabilityLevel { experimental, public_preview, generally_available };
enum class SuiteNotifyKind { webhook, github, gitlab };
enum class TargetKey { address, name };
enum class WapiObject { ipv4address, record_host };

// The collector agent kind named by `word`, matched byte for byte; otherwise
// the message "unknown AgentKind \"...\"".
std::variant<AgentKind, std::string> parse_agent_kind(std::string_view word);
// The word of a kind, also its printed form.
std::string_view agent_kind_word(AgentKind kind);
// The kind as a value: the string holding its word.
json::Json agent_kind_to_value(AgentKind kind);

}  // namespace mendrel::documents::kinds

namespace mendrel::json {

template <>
struct Words<documents::kinds::AgentKind> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::Assurance> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::Charset> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::DeliveryMode> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::DestinationKind> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::HostTag> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::InputProfile> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::ParamType> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::PolicyMode> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::ProducerKind> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::SignalKind> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::StabilityLevel> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::SuiteNotifyKind> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::TargetKey> {
    static const std::vector<std::string_view>& list();
};
template <>
struct Words<documents::kinds::WapiObject> {
    static const std::vector<std::string_view>& list();
};

}  // namespace mendrel::json
