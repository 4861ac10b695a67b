#pragma once
// Typed bodies of spec documents: the `spec` value of each of the seventeen
// typed kinds and of a Settings document (chosen by its metadata name) read
// into its record, the document's `Metadata`, and every record written back
// to a value table from the same field table.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/types.hpp"
#include "documents/kinds/fabric.hpp"
#include "documents/kinds/kinds.hpp"
#include "documents/kinds/suite_documents.hpp"
#include "documents/kinds/workload.hpp"

namespace mendrel::documents::kinds {

struct Metadata {
    std::string name;
    std::string owner;
    std::optional<std::string> description;
    std::map<std::string, std::string> labels;
    static const json::RecordDesc<Metadata>& desc();
    friend bool operator==(const Metadata&, const Metadata&) = default;
};

// The value of a document's `metadata` entry; a failure is its message alone
// (no path is kept for the metadata).
std::variant<Metadata, std::string> read_metadata(json::Json value);

using TypedBody = std::variant<Secret, Test, TestModule, Monitor, Suite, Usage, Workload, RolloutPolicy,
                              ApprovalPolicy, Placement, Targets, Pipeline, Attachment, Environment, Destination,
                              DataStream, Fabric>;

// The body of a document of a typed kind; throws mendrel::Error for a kind
// without one.
ReadResult<TypedBody> read_typed_body(ObjectKind kind, json::Json spec);

using SettingsBody = std::variant<TelegrafSettings, ElasticSettings, VectorSettings, LogstashSettings, AlloySettings,
                                  OtelcolSettings, TestSettings, UsageSettings, RetentionSettings, AssistantSettings,
                                  AlertingSettings>;

// The metadata names of Settings documents, in the order they are tried.
const std::vector<std::string_view>& settings_names();
// The body of the Settings document named `name`; none for a name that
// names no settings record.
std::optional<ReadResult<SettingsBody>> read_settings_body(std::string_view name, json::Json spec);

// A record written back as its table.
template <class T>
json::Json to_value(const T& record) {
    return json::record_to_value(record, T::desc());
}
json::Json typed_body_to_value(const TypedBody& body);
json::Json settings_body_to_value(const SettingsBody& body);

}  // namespace mendrel::documents::kinds
