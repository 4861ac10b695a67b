/*
 * Declares plain value records that nest by value into two trees, Destination and Fabric, plus
 * DataStream with its producers. Each record hands out its field table through a static desc(),
 * which the json layer uses to read it, and compares member by member through a defaulted
 * operator==. Links between records, such as a stage, ring or stream named elsewhere, are held as
 * text, so code that follows one must handle a name that matches nothing. An optional keeps an
 * absent value apart from an empty one; a plain Texts or TextMap cannot.
 */
#pragma once
// The records of Destination, DataStream and Fabric documents: destinations
// with their rings and retention tiers, streams with their producers and
// policies, fabrics with their gateways, stages, rules, routes, mirrors and
// contract tests.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "documents/kinds/enums.hpp"
#include "documents/kinds/frame.hpp"
#include "documents/kinds/stage_version.hpp"

namespace mendrel::documents::kinds {

using TextMap = std::map<std::string, std::string>;
using Texts = std::vector<std::string>;

// Both checks start out on, so a default-constructed record verifies the certificate and the
// hostname, and it takes an explicit false to turn either off.
struct DestinationTls {
    std::optional<std::string> ca_file;
    bool verify_certificate = true;
    bool verify_hostname = true;
    // The table is separate from the struct: a member added here takes part in operator== at once,
    // but has no entry in the table until desc() is given one.
    static const json::RecordDesc<DestinationTls>& desc();
    friend bool operator==(const DestinationTls&, const DestinationTls&) = default;
};

// Password and token hold the name of a Secret document, not the credential itself. With every
// member optional, a record with nothing set is still a value, and differs from a ring whose auth
// is unset.
struct DestinationAuth {
    std::optional<std::string> strategy;
    std::optional<std::string> username;
    std::optional<SecretRef> password;
    std::optional<SecretRef> token;
    std::optional<std::string> sasl_mechanism;
    static const json::RecordDesc<DestinationAuth>& desc();
    friend bool operator==(const DestinationAuth&, const DestinationAuth&) = default;
};

struct DestinationRing {
    TextMap endpoints;
    Texts criticality;  // also read under `tiers`
    Texts realms;
    Texts tenants;
    std::optional<std::string> tenant_template;
    // Unset is not equal to a DestinationTls holding only defaults, so code that fills in defaults
    // here changes how two rings compare.
    std::optional<DestinationTls> tls;
    std::optional<DestinationAuth> auth;
    bool sheddable = false;
    static const json::RecordDesc<DestinationRing>& desc();
    friend bool operator==(const DestinationRing&, const DestinationRing&) = default;
};

struct RetentionTier {
    // Kept as plain text, not as the DurationText of frame.hpp: no parsed length comes with it,
    // and a text that is no duration can be stored. Code that needs the length has to parse it and
    // handle failure.
    std::string duration;
    bool downsampling = true;
    std::optional<std::string> compactor_policy;
    Texts tenants;
    static const json::RecordDesc<RetentionTier>& desc();
    friend bool operator==(const RetentionTier&, const RetentionTier&) = default;
};

struct Destination {
    DestinationKind kind = DestinationKind::thanos;
    std::optional<std::string> environment;
    std::optional<std::string> connection;
    std::optional<std::string> tenant_format;
    // Keyed by name, so a name occurs once and iteration runs in sorted key order, not in the
    // order written.
    std::map<std::string, DestinationRing> rings;
    std::map<std::string, RetentionTier> retentions;
    TextMap tenant_overrides;
    static const json::RecordDesc<Destination>& desc();
    friend bool operator==(const Destination&, const Destination&) = default;
};

// A default-constructed value has both switches off and nothing to strip or set. DataStream holds
// it by value, so there is no separate state for hygiene left out.
struct StreamHygiene {
    bool drop_empty_labels = false;
    bool normalize_host_label = false;
    Texts strip_labels;
    std::optional<std::string> strip_when_prefix;
    TextMap set_labels;
    static const json::RecordDesc<StreamHygiene>& desc();
    friend bool operator==(const StreamHygiene&, const StreamHygiene&) = default;
};

struct StreamIdentity {
    std::string provider;
    std::optional<std::string> table;
    Texts areas;
    bool emit_diagnostics = true;
    static const json::RecordDesc<StreamIdentity>& desc();
    friend bool operator==(const StreamIdentity&, const StreamIdentity&) = default;
};

// Destination, ring and tenant are plain strings, so an omission can only show as an empty text;
// retention alone can be unset.
struct QuarantineTarget {
    std::string destination;
    std::string ring;
    std::string tenant;
    std::optional<std::string> retention;
    static const json::RecordDesc<QuarantineTarget>& desc();
    friend bool operator==(const QuarantineTarget&, const QuarantineTarget&) = default;
};

struct MetricPolicy {
    PolicyMode mode = PolicyMode::enforce;
    std::optional<std::string> grafana_connection;
    Texts keep;
    Texts junk;
    // The expression and the target below are separate optionals: the type allows one without the
    // other, so test each before use.
    std::optional<std::string> quarantine_expr;
    std::optional<QuarantineTarget> quarantine;
    static const json::RecordDesc<MetricPolicy>& desc();
    friend bool operator==(const MetricPolicy&, const MetricPolicy&) = default;
};

struct LogContract {
    std::string schema;
    std::optional<std::string> dataset;
    std::optional<std::string> id_attribute;
    // Free text and not an enum, so a word no consumer knows can be held here.
    std::optional<std::string> on_invalid;
    static const json::RecordDesc<LogContract>& desc();
    friend bool operator==(const LogContract&, const LogContract&) = default;
};

struct FabricIngressAuth {
    std::string username;
    SecretRef password;
    static const json::RecordDesc<FabricIngressAuth>& desc();
    friend bool operator==(const FabricIngressAuth&, const FabricIngressAuth&) = default;
};

// Every member is optional so that an override can leave a setting untouched, which a plain
// default could not express.
struct IngressOverride {
    std::optional<InputProfile> protocol;
    std::optional<uint16_t> port;
    // Three states: unset, true and false. Testing the optional itself only tells whether a value
    // is present, so an explicit false also passes that test; read the value through it.
    std::optional<bool> expose_route;
    std::optional<std::string> route_host;
    std::optional<std::string> via;
    std::optional<FabricIngressAuth> auth;
    static const json::RecordDesc<IngressOverride>& desc();
    friend bool operator==(const IngressOverride&, const IngressOverride&) = default;
};

struct SenderDelivery {
    std::optional<std::string> timeout;
    std::optional<std::string> content_encoding;
    std::optional<std::string> database;
    std::optional<std::string> http_proxy;
    std::optional<SecretRef> tls_ca_secret;
    // A plain bool among optionals: left out and written as false end up the same. The sense is
    // opposite to DestinationTls::verify_certificate, where true is the default.
    bool insecure_skip_verify = false;
    TextMap headers;
    Texts hosts;
    std::optional<std::string> topic;
    std::optional<uint64_t> max_message_bytes;
    std::optional<std::string> index;
    std::optional<SecretRef> api_key_secret;
    std::optional<std::string> route_name;
    std::optional<std::string> when;
    std::optional<std::string> codec;
    static const json::RecordDesc<SenderDelivery>& desc();
    friend bool operator==(const SenderDelivery&, const SenderDelivery&) = default;
};

struct FabricGateway {
    std::optional<std::string> label;
    std::string url;
    // A text that has to be looked up in Fabric::stages; the map may have no such key.
    std::string target_stage;
    std::optional<uint16_t> target_port;
    std::optional<std::string> backend_route_host;
    std::optional<std::string> from_stage;
    std::optional<SecretRef> tls_ca_secret;
    bool insecure_skip_verify = false;
    std::optional<std::string> metrics_query;
    static const json::RecordDesc<FabricGateway>& desc();
    friend bool operator==(const FabricGateway&, const FabricGateway&) = default;
};

struct StreamProducer {
    std::string name;
    std::optional<std::string> label;
    // This and agent_kind are independent optionals; neither has a fallback value here, unlike
    // FabricStage::agent_kind, which starts as vector.
    std::optional<ProducerKind> kind;
    std::optional<AgentKind> agent_kind;
    std::optional<LabelSelector> selector;
    std::optional<std::string> stage;
    bool direct = false;
    TextMap facets;
    Texts measurements;
    // Starts as true, unlike direct above, so leaving it out and writing false give different
    // records.
    bool wire_senders = true;
    std::optional<IngressOverride> ingress;
    std::optional<SenderDelivery> delivery;
    static const json::RecordDesc<StreamProducer>& desc();
    friend bool operator==(const StreamProducer&, const StreamProducer&) = default;
};

struct DataStream {
    std::optional<std::string> fabric;
    SignalKind signal = SignalKind::metrics;
    std::optional<std::string> tenant_prefix;
    TextMap facets;
    // A vector keeps the order written and does not stop two producers from sharing a name.
    std::vector<StreamProducer> producers;
    StreamHygiene hygiene;
    std::optional<StreamIdentity> identity;
    // Neither this nor log_contract is tied to signal by the type: a stream whose signal is
    // metrics can still carry a log contract.
    std::optional<MetricPolicy> metric_policy;
    std::optional<LogContract> log_contract;
    static const json::RecordDesc<DataStream>& desc();
    friend bool operator==(const DataStream&, const DataStream&) = default;
};

struct StageResources {
    // Unsigned, so a negative count cannot be held, but 0 can.
    uint32_t replicas = 2;
    std::optional<std::string> cpu_request;
    std::optional<std::string> memory_request;
    std::optional<std::string> memory_limit;
    static const json::RecordDesc<StageResources>& desc();
    friend bool operator==(const StageResources&, const StageResources&) = default;
};

struct FabricStage {
    std::optional<std::string> label;
    AgentKind agent_kind = AgentKind::vector;
    // The function runs whenever a stage is constructed without a version of its own, so changing
    // what it returns changes such stages.
    std::string version = default_stage_version();
    Texts connectors;
    std::optional<LabelSelector> connector_selector;
    std::optional<LabelSelector> host_selector;
    std::optional<std::string> base_domain;
    // The type does not enforce first <= last. Both ends belong to the range, so 9000 and 9010
    // span 9010 - 9000 + 1 = 11 ports; 0 and 65535 span 65536, a count that does not fit in
    // uint16_t.
    std::optional<std::array<uint16_t, 2>> port_range;  // first and last port
    TextMap entry_when;
    std::optional<std::string> forward_to;
    Texts isolate_by;
    Texts sheddable_groups;
    // Look groups up with find: operator[] on a missing group would insert it with a count of 0
    // and make the stage unequal to its former self.
    std::map<std::string, uint32_t> replicas_by_group;
    TextMap priority_classes;
    TextMap node_selector;
    StageResources resources;
    static const json::RecordDesc<FabricStage>& desc();
    friend bool operator==(const FabricStage&, const FabricStage&) = default;
};

// A default-constructed match has no condition set. For tag_equals and tag_in, an absent condition
// and an empty one look the same.
struct ClassifyMatch {
    std::optional<std::string> stream;
    std::optional<std::string> producer;
    std::optional<SignalKind> signal;
    TextMap tag_equals;
    std::optional<std::string> tag_any_key;
    Texts tag_in;
    std::optional<std::string> name_prefix;
    std::optional<std::string> host_suffix;
    static const json::RecordDesc<ClassifyMatch>& desc();
    friend bool operator==(const ClassifyMatch&, const ClassifyMatch&) = default;
};

struct ClassifyRule {
    std::string name;
    ClassifyMatch when;
    TextMap set_facets;
    static const json::RecordDesc<ClassifyRule>& desc();
    friend bool operator==(const ClassifyRule&, const ClassifyRule&) = default;
};

// All members are optional and independent, so a target may name a destination, a stage, an
// action, several of them or none; a consumer has to settle each case.
struct RouteTarget {
    std::optional<std::string> destination;
    std::optional<std::string> ring;
    std::optional<std::string> retention;
    std::optional<std::string> tenant;
    std::optional<std::string> stage;
    std::optional<std::string> action;
    static const json::RecordDesc<RouteTarget>& desc();
    friend bool operator==(const RouteTarget&, const RouteTarget&) = default;
};

struct FabricRoute {
    std::string name;
    std::optional<std::string> from_stage;
    // The trailing underscore is needed because continue is a C++ keyword.
    bool continue_ = false;
    std::optional<SignalKind> signal;
    std::optional<std::string> stream;
    TextMap match_facets;
    std::optional<DeliveryMode> delivery;
    // Unset and 0 are different values.
    std::optional<uint32_t> buffer_events;
    RouteTarget target;

    // The route's label at `position` (from 0) of its fabric's routes: its
    // name, or one made from its signal, its target and position + 1.
    std::string effective_name(size_t position) const;
    static const json::RecordDesc<FabricRoute>& desc();
    friend bool operator==(const FabricRoute&, const FabricRoute&) = default;
};

struct FabricMirror {
    std::string name;
    std::string stage;
    TextMap match_facets;
    Texts name_in;
    std::string target_url;
    // Plain text like RetentionTier::duration, with no parsed length beside it.
    std::string ttl;
    uint32_t max_samples = 20000;
    uint32_t rate_limit_per_sec = 200;
    static const json::RecordDesc<FabricMirror>& desc();
    friend bool operator==(const FabricMirror&, const FabricMirror&) = default;
};

struct SampleEvent {
    // Optional here, while DataStream::signal always has a value, so a sample can leave its signal
    // open.
    std::optional<SignalKind> signal;
    std::optional<std::string> name;
    TextMap tags;
    static const json::RecordDesc<SampleEvent>& desc();
    friend bool operator==(const SampleEvent&, const SampleEvent&) = default;
};

struct ExpectedOutcome {
    std::optional<std::string> destination;
    std::optional<std::string> ring;
    std::optional<std::string> tenant;
    Texts stages;
    std::optional<std::string> action;
    std::optional<std::string> disposition;
    // An explicit false differs from unset. Testing only the optional would treat an expected
    // false like an expected true.
    std::optional<bool> dropped;
    static const json::RecordDesc<ExpectedOutcome>& desc();
    friend bool operator==(const ExpectedOutcome&, const ExpectedOutcome&) = default;
};

struct FabricContractTest {
    std::string name;
    std::string stream;
    std::optional<std::string> producer;
    TextMap facets;
    SampleEvent sample;
    ExpectedOutcome expect;
    static const json::RecordDesc<FabricContractTest>& desc();
    friend bool operator==(const FabricContractTest&, const FabricContractTest&) = default;
};

struct Fabric {
    // Maps a name to a list of texts, unlike the facets of streams and producers, which hold a
    // single text for each name.
    std::map<std::string, Texts> facets;
    std::map<std::string, FabricGateway> gateways;
    std::map<std::string, FabricStage> stages;
    std::vector<ClassifyRule> classify;
    // Order matters: the position given to FabricRoute::effective_name is an index into this
    // vector, counted from 0. Unlike the stages map, it can hold two entries of the same name.
    std::vector<FabricRoute> routes;
    std::vector<FabricMirror> mirrors;
    std::vector<FabricContractTest> tests;
    static const json::RecordDesc<Fabric>& desc();
    friend bool operator==(const Fabric&, const Fabric&) = default;
};

}  // namespace mendrel::documents::kinds
