/*
 * Reads the metadata and spec of a document into C++ records and writes bodies back as JSON. A
 * kind picks the record for a typed body and a metadata name picks it for a settings body; two
 * small templates then run the same steps: read through the record's field table, pass an error
 * on, or wrap the record in the variant. Writing needs neither kind nor name, because the variant
 * already knows which record it holds. Readers take the JSON by value and move it down, so a
 * caller that still needs its tree passes a copy.
 */
#include "documents/kinds/body.hpp"

#include <fmt/format.h>

namespace mendrel::documents::kinds {

using namespace json;

// The table is built on the first call and the same object is returned from then on, so the
// reference stays valid for later callers. Reading and writing both go through it: a key renamed
// here changes in both directions at once. Name and owner must be present; an unset description
// and an empty label map are left out when written.
const RecordDesc<Metadata>& Metadata::desc() {
    static const RecordDesc<Metadata> d{
        "Metadata",
        {
            field<&Metadata::name, Str>("name", Presence::required),
            field<&Metadata::owner, Str>("owner", Presence::required),
            field<&Metadata::description, Opt<Str>>("description", Presence::optional, Write::if_set),
            field<&Metadata::labels, MapOf<Str>>("labels", Presence::defaulted, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

// Keeps only the message of a read error, so the field path is gone by the time the caller sees
// it. read_document_value puts "metadata: " in front of the text.
std::variant<Metadata, std::string> read_metadata(Json value) {
    auto read = read_typed<Nested<Metadata>>(std::move(value));
    if (auto* e = std::get_if<DocumentReadError>(&read)) return e->message;
    return std::move(std::get<Metadata>(read));
}

namespace {

// T has to be exactly one of the alternatives of TypedBody, since the finished record is moved
// into that variant by its type.
template <class T>
ReadResult<TypedBody> body_of(Json&& spec) {
    auto read = read_typed<Nested<T>>(std::move(spec));
    if (auto* e = std::get_if<DocumentReadError>(&read)) return std::move(*e);
    return TypedBody(std::move(std::get<T>(read)));
}

// Same steps as body_of, but T must be an alternative of SettingsBody and the result type differs.
template <class T>
ReadResult<SettingsBody> settings_of(Json&& spec) {
    auto read = read_typed<Nested<T>>(std::move(spec));
    if (auto* e = std::get_if<DocumentReadError>(&read)) return std::move(*e);
    return SettingsBody(std::move(std::get<T>(read)));
}

}  // namespace

ReadResult<TypedBody> read_typed_body(ObjectKind kind, Json spec) {
    switch (kind) {
        case ObjectKind::Secret: return body_of<Secret>(std::move(spec));
        case ObjectKind::Test: return body_of<Test>(std::move(spec));
        case ObjectKind::TestModule: return body_of<TestModule>(std::move(spec));
        case ObjectKind::Monitor: return body_of<Monitor>(std::move(spec));
        case ObjectKind::Suite: return body_of<Suite>(std::move(spec));
        case ObjectKind::Usage: return body_of<Usage>(std::move(spec));
        case ObjectKind::Workload: return body_of<Workload>(std::move(spec));
        case ObjectKind::RolloutPolicy: return body_of<RolloutPolicy>(std::move(spec));
        case ObjectKind::ApprovalPolicy: return body_of<ApprovalPolicy>(std::move(spec));
        case ObjectKind::Placement: return body_of<Placement>(std::move(spec));
        case ObjectKind::Targets: return body_of<Targets>(std::move(spec));
        case ObjectKind::Pipeline: return body_of<Pipeline>(std::move(spec));
        case ObjectKind::Attachment: return body_of<Attachment>(std::move(spec));
        case ObjectKind::Environment: return body_of<Environment>(std::move(spec));
        case ObjectKind::Destination: return body_of<Destination>(std::move(spec));
        case ObjectKind::DataStream: return body_of<DataStream>(std::move(spec));
        case ObjectKind::Fabric: return body_of<Fabric>(std::move(spec));
        // These kinds are listed instead of caught by a default label, so a compiler that warns
        // about unhandled enumerators can point here when a kind is added.
        case ObjectKind::Layer:
        case ObjectKind::Route:
        case ObjectKind::Template:
        case ObjectKind::Settings: break;
    }
    // Thrown, not returned as a read error, because the fault lies in the call and not in the
    // document. read_document_body handles these four kinds itself before it gets here. The
    // message shows the kind as its number.
    throw Error(fmt::format("documents of kind {} have no typed body", static_cast<int>(kind)));
}

// Must list the same names as the chain in read_settings_body: this list only feeds the "expected
// one of" message, and the chain decides what is accepted.
const std::vector<std::string_view>& settings_names() {
    static const std::vector<std::string_view> names = {"telegraf", "elastic-agent", "vector",    "logstash",
                                                        "alloy",    "otelcol",       "tests",     "usage",
                                                        "retention", "assistant",    "alerting"};
    return names;
}

// The two layers of the result mean different things: an empty optional says the name is unknown
// and spec was not touched, while an error inside it says the name was known but the spec did not
// fit. Names are compared exactly, so "Vector" gives an empty optional.
std::optional<ReadResult<SettingsBody>> read_settings_body(std::string_view name, Json spec) {
    if (name == "telegraf") return settings_of<TelegrafSettings>(std::move(spec));
    if (name == "elastic-agent") return settings_of<ElasticSettings>(std::move(spec));
    if (name == "vector") return settings_of<VectorSettings>(std::move(spec));
    if (name == "logstash") return settings_of<LogstashSettings>(std::move(spec));
    if (name == "alloy") return settings_of<AlloySettings>(std::move(spec));
    if (name == "otelcol") return settings_of<OtelcolSettings>(std::move(spec));
    if (name == "tests") return settings_of<TestSettings>(std::move(spec));
    if (name == "usage") return settings_of<UsageSettings>(std::move(spec));
    if (name == "retention") return settings_of<RetentionSettings>(std::move(spec));
    if (name == "assistant") return settings_of<AssistantSettings>(std::move(spec));
    if (name == "alerting") return settings_of<AlertingSettings>(std::move(spec));
    return std::nullopt;
}

// The lambda is instantiated for each alternative, so a type added to TypedBody needs a desc() for
// this to compile.
Json typed_body_to_value(const TypedBody& body) {
    return std::visit([](const auto& record) { return to_value(record); }, body);
}

Json settings_body_to_value(const SettingsBody& body) {
    return std::visit([](const auto& record) { return to_value(record); }, body);
}

}  // namespace mendrel::documents::kinds
