/*
 * Holds the field tables for Destination, DataStream and Fabric documents and for the records
 * nested inside them. An entry binds a struct member to its document key, the rule for its value,
 * whether the key may be absent, and often when it is written. Reading and writing share the
 * table, so the two directions cannot drift apart in key names. Larger records reach smaller ones
 * through Nested, and unknown keys are refused at each level. The tables check one field at a
 * time; names that point to other records stay plain text here. The one computed value is the
 * fallback name of a route.
 */
#include "documents/kinds/fabric.hpp"

#include <fmt/format.h>

namespace mendrel::documents::kinds {

using namespace json;
using namespace json::presence;

namespace {
using TextList = ListOf<Str>;
using TextTable = MapOf<Str>;
using OptText = Opt<Str>;
}  // namespace

// Both checks are written only when false. For a round trip to hold, the value taken for an absent
// key must therefore be true: verify_hostname = false writes the key, verify_hostname = true
// writes nothing.
const RecordDesc<DestinationTls>& DestinationTls::desc() {
    static const RecordDesc<DestinationTls> d{
        "DestinationTls",
        {
            field<&DestinationTls::ca_file, OptText>("caFile", opt),
            field<&DestinationTls::verify_certificate, Bool>("verifyCertificate", def, Write::if_false),
            field<&DestinationTls::verify_hostname, Bool>("verifyHostname", def, Write::if_false),
        },
        Unknown::refuse};
    return d;
}

// All fields are optional and none depends on another in this table, so which credentials a
// strategy needs is not decided here. Password and token go through SecretRefRule and not through
// the plain text rule used for username.
const RecordDesc<DestinationAuth>& DestinationAuth::desc() {
    static const RecordDesc<DestinationAuth> d{
        "DestinationAuth",
        {
            field<&DestinationAuth::strategy, OptText>("strategy", opt),
            field<&DestinationAuth::username, OptText>("username", opt),
            field<&DestinationAuth::password, Opt<SecretRefRule>>("password", opt),
            field<&DestinationAuth::token, Opt<SecretRefRule>>("token", opt),
            field<&DestinationAuth::sasl_mechanism, OptText>("saslMechanism", opt),
        },
        Unknown::refuse};
    return d;
}

// The endpoints key may be absent on input but is always written, so a ring without endpoints
// comes back with an empty table. The criticality member is registered with a second key, "tiers".
// Unlike the TLS checks, sheddable is written only when true, so an absent key has to mean false.
const RecordDesc<DestinationRing>& DestinationRing::desc() {
    static const RecordDesc<DestinationRing> d{
        "DestinationRing",
        {
            field<&DestinationRing::endpoints, TextTable>("endpoints", def, Write::always),
            field_alt<&DestinationRing::criticality, TextList>("criticality", "tiers", def, Write::if_any),
            field<&DestinationRing::realms, TextList>("realms", def, Write::if_any),
            field<&DestinationRing::tenants, TextList>("tenants", def, Write::if_any),
            field<&DestinationRing::tenant_template, OptText>("tenantTemplate", opt),
            field<&DestinationRing::tls, Opt<Nested<DestinationTls>>>("tls", opt),
            field<&DestinationRing::auth, Opt<Nested<DestinationAuth>>>("auth", opt),
            field<&DestinationRing::sheddable, Bool>("sheddable", def, Write::if_true),
        },
        Unknown::refuse};
    return d;
}

// Duration is the only required key and is kept as text; this table does not turn it into a number
// of seconds. Downsampling is written only when false, so leaving it out has to mean true.
const RecordDesc<RetentionTier>& RetentionTier::desc() {
    static const RecordDesc<RetentionTier> d{
        "RetentionTier",
        {
            field<&RetentionTier::duration, Str>("duration", req),
            field<&RetentionTier::downsampling, Bool>("downsampling", def, Write::if_false),
            field<&RetentionTier::compactor_policy, OptText>("compactorPolicy", opt),
            field<&RetentionTier::tenants, TextList>("tenants", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

// Rings and retentions are maps whose keys are the names, which is why DestinationRing and
// RetentionTier have no name field of their own. Only the kind is required, and it must be one of
// the words listed for DestinationKind.
const RecordDesc<Destination>& Destination::desc() {
    static const RecordDesc<Destination> d{
        "Destination",
        {
            field<&Destination::kind, Word<DestinationKind>>("kind", req),
            field<&Destination::environment, OptText>("environment", opt),
            field<&Destination::connection, OptText>("connection", opt),
            field<&Destination::tenant_format, OptText>("tenantFormat", opt),
            field<&Destination::rings, MapOf<Nested<DestinationRing>>>("rings", def, Write::if_any),
            field<&Destination::retentions, MapOf<Nested<RetentionTier>>>("retentions", def, Write::if_any),
            field<&Destination::tenant_overrides, TextTable>("tenantOverrides", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

// Both switches are written only when true, so an absent key has to mean false. With everything at
// its default the result is an empty table, and DataStream still writes that table.
const RecordDesc<StreamHygiene>& StreamHygiene::desc() {
    static const RecordDesc<StreamHygiene> d{
        "StreamHygiene",
        {
            field<&StreamHygiene::drop_empty_labels, Bool>("dropEmptyLabels", def, Write::if_true),
            field<&StreamHygiene::normalize_host_label, Bool>("normalizeHostLabel", def, Write::if_true),
            field<&StreamHygiene::strip_labels, TextList>("stripLabels", def, Write::if_any),
            field<&StreamHygiene::strip_when_prefix, OptText>("stripWhenPrefix", opt),
            field<&StreamHygiene::set_labels, TextTable>("setLabels", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

// Provider is the only key needed once an identity table is given. Diagnostics are written only
// when false, so they count as on when the key is absent.
const RecordDesc<StreamIdentity>& StreamIdentity::desc() {
    static const RecordDesc<StreamIdentity> d{
        "StreamIdentity",
        {
            field<&StreamIdentity::provider, Str>("provider", req),
            field<&StreamIdentity::table, OptText>("table", opt),
            field<&StreamIdentity::areas, TextList>("areas", def, Write::if_any),
            field<&StreamIdentity::emit_diagnostics, Bool>("emitDiagnostics", def, Write::if_false),
        },
        Unknown::refuse};
    return d;
}

// Destination, ring and tenant must all be given, unlike in RouteTarget, where each of them may be
// left out. A quarantine table with only a destination is therefore refused.
const RecordDesc<QuarantineTarget>& QuarantineTarget::desc() {
    static const RecordDesc<QuarantineTarget> d{"QuarantineTarget",
                                                {
                                                    field<&QuarantineTarget::destination, Str>("destination", req),
                                                    field<&QuarantineTarget::ring, Str>("ring", req),
                                                    field<&QuarantineTarget::tenant, Str>("tenant", req),
                                                    field<&QuarantineTarget::retention, OptText>("retention", opt),
                                                },
                                                Unknown::refuse};
    return d;
}

// Mode may be omitted on input but is always written, so a document that relied on the default
// comes back with the mode spelled out. Quarantine as a whole is optional, yet once present it has
// to satisfy the required keys of QuarantineTarget.
const RecordDesc<MetricPolicy>& MetricPolicy::desc() {
    static const RecordDesc<MetricPolicy> d{
        "MetricPolicy",
        {
            field<&MetricPolicy::mode, Word<PolicyMode>>("mode", def, Write::always),
            field<&MetricPolicy::grafana_connection, OptText>("grafanaConnection", opt),
            field<&MetricPolicy::keep, TextList>("keep", def, Write::if_any),
            field<&MetricPolicy::junk, TextList>("junk", def, Write::if_any),
            field<&MetricPolicy::quarantine_expr, OptText>("quarantineExpr", opt),
            field<&MetricPolicy::quarantine, Opt<Nested<QuarantineTarget>>>("quarantine", opt),
        },
        Unknown::refuse};
    return d;
}

// Schema is required as soon as the contract is given. The onInvalid value is plain text and not a
// Word, so this table does not limit it to a closed set.
const RecordDesc<LogContract>& LogContract::desc() {
    static const RecordDesc<LogContract> d{"LogContract",
                                           {
                                               field<&LogContract::schema, Str>("schema", req),
                                               field<&LogContract::dataset, OptText>("dataset", opt),
                                               field<&LogContract::id_attribute, OptText>("idAttribute", opt),
                                               field<&LogContract::on_invalid, OptText>("onInvalid", opt),
                                           },
                                           Unknown::refuse};
    return d;
}

// Both keys are required, so an ingress auth table holding just a username is refused. This
// differs from DestinationAuth, where each credential is optional.
const RecordDesc<FabricIngressAuth>& FabricIngressAuth::desc() {
    static const RecordDesc<FabricIngressAuth> d{"FabricIngressAuth",
                                                 {
                                                     field<&FabricIngressAuth::username, Str>("username", req),
                                                     field<&FabricIngressAuth::password, SecretRefRule>("password",
                                                                                                        req),
                                                 },
                                                 Unknown::refuse};
    return d;
}

// An optional Bool keeps three states apart for exposeRoute: absent, false and true. It is written
// whenever set, because dropping an explicit false would turn it into "no override" on the next
// read. Port uses U16, whose largest value is 65535.
const RecordDesc<IngressOverride>& IngressOverride::desc() {
    static const RecordDesc<IngressOverride> d{
        "IngressOverride",
        {
            field<&IngressOverride::protocol, Opt<Word<InputProfile>>>("protocol", opt),
            field<&IngressOverride::port, Opt<U16>>("port", opt),
            field<&IngressOverride::expose_route, Opt<Bool>>("exposeRoute", opt, Write::if_set),
            field<&IngressOverride::route_host, OptText>("routeHost", opt),
            field<&IngressOverride::via, OptText>("via", opt),
            field<&IngressOverride::auth, Opt<Nested<FabricIngressAuth>>>("auth", opt),
        },
        Unknown::refuse};
    return d;
}

// One flat record for settings of different kinds of sender; nothing here says which fields belong
// together. insecureSkipVerify has the opposite sense to verifyCertificate in DestinationTls, and
// the opposite write rule: here true is written, there false. In both records it is the relaxed
// setting that shows up in the output.
const RecordDesc<SenderDelivery>& SenderDelivery::desc() {
    static const RecordDesc<SenderDelivery> d{
        "SenderDelivery",
        {
            field<&SenderDelivery::timeout, OptText>("timeout", opt),
            field<&SenderDelivery::content_encoding, OptText>("contentEncoding", opt),
            field<&SenderDelivery::database, OptText>("database", opt),
            field<&SenderDelivery::http_proxy, OptText>("httpProxy", opt),
            field<&SenderDelivery::tls_ca_secret, Opt<SecretRefRule>>("tlsCaSecret", opt),
            field<&SenderDelivery::insecure_skip_verify, Bool>("insecureSkipVerify", def, Write::if_true),
            field<&SenderDelivery::headers, TextTable>("headers", def, Write::if_any),
            field<&SenderDelivery::hosts, TextList>("hosts", def, Write::if_any),
            field<&SenderDelivery::topic, OptText>("topic", opt),
            field<&SenderDelivery::max_message_bytes, Opt<U64>>("maxMessageBytes", opt),
            field<&SenderDelivery::index, OptText>("index", opt),
            field<&SenderDelivery::api_key_secret, Opt<SecretRefRule>>("apiKeySecret", opt),
            field<&SenderDelivery::route_name, OptText>("routeName", opt),
            field<&SenderDelivery::when, OptText>("when", opt),
            field<&SenderDelivery::codec, OptText>("codec", opt),
        },
        Unknown::refuse};
    return d;
}

// Url and targetStage are required; the gateway's own name is its key in the gateways map of
// Fabric. An unset targetPort stays distinct from port 0, because the member is optional.
const RecordDesc<FabricGateway>& FabricGateway::desc() {
    static const RecordDesc<FabricGateway> d{
        "FabricGateway",
        {
            field<&FabricGateway::label, OptText>("label", opt),
            field<&FabricGateway::url, Str>("url", req),
            field<&FabricGateway::target_stage, Str>("targetStage", req),
            field<&FabricGateway::target_port, Opt<U16>>("targetPort", opt),
            field<&FabricGateway::backend_route_host, OptText>("backendRouteHost", opt),
            field<&FabricGateway::from_stage, OptText>("fromStage", opt),
            field<&FabricGateway::tls_ca_secret, Opt<SecretRefRule>>("tlsCaSecret", opt),
            field<&FabricGateway::insecure_skip_verify, Bool>("insecureSkipVerify", def, Write::if_true),
            field<&FabricGateway::metrics_query, OptText>("metricsQuery", opt),
        },
        Unknown::refuse};
    return d;
}

// Name is a required field because producers form a list and have no map key to name them. The two
// switches have opposite defaults: direct is written only when true, wireSenders only when false,
// so leaving both out has to mean not direct but with senders wired. Kind and agentKind are
// optional, which keeps "not stated" apart from any particular word.
const RecordDesc<StreamProducer>& StreamProducer::desc() {
    static const RecordDesc<StreamProducer> d{
        "StreamProducer",
        {
            field<&StreamProducer::name, Str>("name", req),
            field<&StreamProducer::label, OptText>("label", opt),
            field<&StreamProducer::kind, Opt<Word<ProducerKind>>>("kind", opt),
            field<&StreamProducer::agent_kind, Opt<Word<AgentKind>>>("agentKind", opt),
            field<&StreamProducer::selector, Opt<Selector>>("selector", opt, Write::if_set),
            field<&StreamProducer::stage, OptText>("stage", opt),
            field<&StreamProducer::direct, Bool>("direct", def, Write::if_true),
            field<&StreamProducer::facets, TextTable>("facets", def, Write::if_any),
            field<&StreamProducer::measurements, TextList>("measurements", def, Write::if_any),
            field<&StreamProducer::wire_senders, Bool>("wireSenders", def, Write::if_false),
            field<&StreamProducer::ingress, Opt<Nested<IngressOverride>>>("ingress", opt),
            field<&StreamProducer::delivery, Opt<Nested<SenderDelivery>>>("delivery", opt),
        },
        Unknown::refuse};
    return d;
}

// Hygiene is a plain nested record: it always exists in the struct and is always written, even as
// an empty table. Identity, metricPolicy and logContract are optional records, so a reader of the
// struct can tell an absent table from one with default contents. Signal is required, but the
// table does not link it to metricPolicy or logContract.
const RecordDesc<DataStream>& DataStream::desc() {
    static const RecordDesc<DataStream> d{
        "DataStream",
        {
            field<&DataStream::fabric, OptText>("fabric", opt),
            field<&DataStream::signal, Word<SignalKind>>("signal", req),
            field<&DataStream::tenant_prefix, OptText>("tenantPrefix", opt),
            field<&DataStream::facets, TextTable>("facets", def, Write::if_any),
            field<&DataStream::producers, ListOf<Nested<StreamProducer>>>("producers", def, Write::if_any),
            field<&DataStream::hygiene, Nested<StreamHygiene>>("hygiene", def, Write::always),
            field<&DataStream::identity, Opt<Nested<StreamIdentity>>>("identity", opt),
            field<&DataStream::metric_policy, Opt<Nested<MetricPolicy>>>("metricPolicy", opt),
            field<&DataStream::log_contract, Opt<Nested<LogContract>>>("logContract", opt),
        },
        Unknown::refuse};
    return d;
}

// Replicas may be omitted on input and is always written, so the count in use is visible in the
// output. CPU and memory amounts stay text, for example "500m", and are not parsed by this table.
const RecordDesc<StageResources>& StageResources::desc() {
    static const RecordDesc<StageResources> d{
        "StageResources",
        {
            field<&StageResources::replicas, U32>("replicas", def, Write::always),
            field<&StageResources::cpu_request, OptText>("cpuRequest", opt),
            field<&StageResources::memory_request, OptText>("memoryRequest", opt),
            field<&StageResources::memory_limit, OptText>("memoryLimit", opt),
        },
        Unknown::refuse};
    return d;
}

// A stage is named by its key in the stages map of Fabric, so the record has no name field.
// Because default values are not written, changing a default would also change the meaning of
// documents already written without that key. A stage on vector at version 0.61.0, for instance,
// gets a version key but no agentKind. Resources is always written, and with it the replica count,
// even when the document gave neither.
const RecordDesc<FabricStage>& FabricStage::desc() {
    // `agentKind` and `version` are left out at the values a stage takes when
    // its document names none: vector and "0.60.0".
    static const RecordDesc<FabricStage> d{
        "FabricStage",
        {
            field<&FabricStage::label, OptText>("label", opt),
            field<&FabricStage::agent_kind, Word<AgentKind>>("agentKind", def, Write::unless_default),
            field<&FabricStage::version, Str>("version", def, Write::unless_default),
            field<&FabricStage::connectors, TextList>("connectors", def, Write::if_any),
            field<&FabricStage::connector_selector, Opt<Selector>>("connectorSelector", opt, Write::if_set),
            field<&FabricStage::host_selector, Opt<Selector>>("hostSelector", opt, Write::if_set),
            field<&FabricStage::base_domain, OptText>("baseDomain", opt),
            field<&FabricStage::port_range, Opt<PortPair>>("portRange", opt),
            field<&FabricStage::entry_when, TextTable>("entryWhen", def, Write::if_any),
            field<&FabricStage::forward_to, OptText>("forwardTo", opt),
            field<&FabricStage::isolate_by, TextList>("isolateBy", def, Write::if_any),
            field<&FabricStage::sheddable_groups, TextList>("sheddableGroups", def, Write::if_any),
            field<&FabricStage::replicas_by_group, MapOf<U32>>("replicasByGroup", def, Write::if_any),
            field<&FabricStage::priority_classes, TextTable>("priorityClasses", def, Write::if_any),
            field<&FabricStage::node_selector, TextTable>("nodeSelector", def, Write::if_any),
            field<&FabricStage::resources, Nested<StageResources>>("resources", def, Write::always),
        },
        Unknown::refuse};
    return d;
}

// Each condition is optional, so an empty match is a valid value, and it is what ClassifyRule
// falls back on when its "when" key is absent. The fields tagAnyKey and tagIn are independent
// here: either can be given without the other.
const RecordDesc<ClassifyMatch>& ClassifyMatch::desc() {
    static const RecordDesc<ClassifyMatch> d{
        "ClassifyMatch",
        {
            field<&ClassifyMatch::stream, OptText>("stream", opt),
            field<&ClassifyMatch::producer, OptText>("producer", opt),
            field<&ClassifyMatch::signal, Opt<Word<SignalKind>>>("signal", opt),
            field<&ClassifyMatch::tag_equals, TextTable>("tagEquals", def, Write::if_any),
            field<&ClassifyMatch::tag_any_key, OptText>("tagAnyKey", opt),
            field<&ClassifyMatch::tag_in, TextList>("tagIn", def, Write::if_any),
            field<&ClassifyMatch::name_prefix, OptText>("namePrefix", opt),
            field<&ClassifyMatch::host_suffix, OptText>("hostSuffix", opt),
        },
        Unknown::refuse};
    return d;
}

// Only the name is required. A rule that gives just a name is read without error and written back
// with three keys, since "when" and "setFacets" are always put out, empty or not.
const RecordDesc<ClassifyRule>& ClassifyRule::desc() {
    static const RecordDesc<ClassifyRule> d{
        "ClassifyRule",
        {
            field<&ClassifyRule::name, Str>("name", req),
            field<&ClassifyRule::when, Nested<ClassifyMatch>>("when", def, Write::always),
            field<&ClassifyRule::set_facets, TextTable>("setFacets", def, Write::always),
        },
        Unknown::refuse};
    return d;
}

// All six fields are optional because a route may point at a destination, at another stage or at
// an action. The table does not pick between them; FabricRoute::effective_name looks at
// destination first and then at stage.
const RecordDesc<RouteTarget>& RouteTarget::desc() {
    static const RecordDesc<RouteTarget> d{"RouteTarget",
                                           {
                                               field<&RouteTarget::destination, OptText>("destination", opt),
                                               field<&RouteTarget::ring, OptText>("ring", opt),
                                               field<&RouteTarget::retention, OptText>("retention", opt),
                                               field<&RouteTarget::tenant, OptText>("tenant", opt),
                                               field<&RouteTarget::stage, OptText>("stage", opt),
                                               field<&RouteTarget::action, OptText>("action", opt),
                                           },
                                           Unknown::refuse};
    return d;
}

// The member is continue_ because "continue" is a C++ keyword; the document key has no underscore.
// An absent name is read as empty and an empty one is not written, so a name made up by
// effective_name never gets into the document. Target must be present, though RouteTarget itself
// has no required key.
const RecordDesc<FabricRoute>& FabricRoute::desc() {
    static const RecordDesc<FabricRoute> d{
        "FabricRoute",
        {
            field<&FabricRoute::name, Str>("name", def, Write::if_any),
            field<&FabricRoute::from_stage, OptText>("fromStage", opt),
            field<&FabricRoute::continue_, Bool>("continue", def, Write::if_true),
            field<&FabricRoute::signal, Opt<Word<SignalKind>>>("signal", opt),
            field<&FabricRoute::stream, OptText>("stream", opt),
            field<&FabricRoute::match_facets, TextTable>("matchFacets", def, Write::if_any),
            field<&FabricRoute::delivery, Opt<Word<DeliveryMode>>>("delivery", opt),
            field<&FabricRoute::buffer_events, Opt<U32>>("bufferEvents", opt),
            field<&FabricRoute::target, Nested<RouteTarget>>("target", req),
        },
        Unknown::refuse};
    return d;
}

// Returns the route's own name, or builds one from its target and its place. Since position is
// part of a built name, inserting or removing an earlier route renames the unnamed ones after it;
// a route that others refer to by name should carry an explicit one.
std::string FabricRoute::effective_name(size_t position) const {
    if (!name.empty()) return name;
    // Position counts from zero while names count from one, so the first route gets 1.
    const size_t n = position + 1;
    // Destination wins when a stage is set as well. With signal metrics, destination "archive" and
    // position 2 the name is "metrics-to-archive-3"; without a signal it is "all-to-archive-3".
    if (target.destination) {
        std::string_view sig = signal ? word_of(*signal) : std::string_view("all");
        return fmt::format("{}-to-{}-{}", sig, *target.destination, n);
    }
    // Reached only without a destination: stage "edge" at position 0 gives "hop-to-edge-1".
    if (target.stage) return fmt::format("hop-to-{}-{}", *target.stage, n);
    // A target with neither, such as one that has only an action, is named by number alone:
    // position 4 gives "route-5".
    return fmt::format("route-{}", n);
}

// A mirror must state where it copies from, where to and for how long: stage, targetUrl and ttl
// are required along with the name. The two limits may be omitted on input but are always written,
// so the limits in force can be read from the output. Ttl stays text here.
const RecordDesc<FabricMirror>& FabricMirror::desc() {
    static const RecordDesc<FabricMirror> d{
        "FabricMirror",
        {
            field<&FabricMirror::name, Str>("name", req),
            field<&FabricMirror::stage, Str>("stage", req),
            field<&FabricMirror::match_facets, TextTable>("matchFacets", def, Write::if_any),
            field<&FabricMirror::name_in, TextList>("nameIn", def, Write::if_any),
            field<&FabricMirror::target_url, Str>("targetUrl", req),
            field<&FabricMirror::ttl, Str>("ttl", req),
            field<&FabricMirror::max_samples, U32>("maxSamples", def, Write::always),
            field<&FabricMirror::rate_limit_per_sec, U32>("rateLimitPerSec", def, Write::always),
        },
        Unknown::refuse};
    return d;
}

// No field is required, so an empty sample table passes, even though FabricContractTest insists
// that the sample key itself is there.
const RecordDesc<SampleEvent>& SampleEvent::desc() {
    static const RecordDesc<SampleEvent> d{"SampleEvent",
                                           {
                                               field<&SampleEvent::signal, Opt<Word<SignalKind>>>("signal", opt),
                                               field<&SampleEvent::name, OptText>("name", opt),
                                               field<&SampleEvent::tags, TextTable>("tags", def, Write::if_any),
                                           },
                                           Unknown::refuse};
    return d;
}

// Each field left out is an outcome the test does not state. For dropped this needs three states:
// absent says nothing about dropping, while false and true are both explicit expectations. It is
// written whenever set, so that an expected false is not lost on a round trip.
const RecordDesc<ExpectedOutcome>& ExpectedOutcome::desc() {
    static const RecordDesc<ExpectedOutcome> d{
        "ExpectedOutcome",
        {
            field<&ExpectedOutcome::destination, OptText>("destination", opt),
            field<&ExpectedOutcome::ring, OptText>("ring", opt),
            field<&ExpectedOutcome::tenant, OptText>("tenant", opt),
            field<&ExpectedOutcome::stages, TextList>("stages", def, Write::if_any),
            field<&ExpectedOutcome::action, OptText>("action", opt),
            field<&ExpectedOutcome::disposition, OptText>("disposition", opt),
            field<&ExpectedOutcome::dropped, Opt<Bool>>("dropped", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Sample and expect are required as tables, but their own records accept empty ones. Stream is
// required while producer may be left open, and both are plain names that this table does not look
// up.
const RecordDesc<FabricContractTest>& FabricContractTest::desc() {
    static const RecordDesc<FabricContractTest> d{
        "FabricContractTest",
        {
            field<&FabricContractTest::name, Str>("name", req),
            field<&FabricContractTest::stream, Str>("stream", req),
            field<&FabricContractTest::producer, OptText>("producer", opt),
            field<&FabricContractTest::facets, TextTable>("facets", def, Write::if_any),
            field<&FabricContractTest::sample, Nested<SampleEvent>>("sample", req),
            field<&FabricContractTest::expect, Nested<ExpectedOutcome>>("expect", req),
        },
        Unknown::refuse};
    return d;
}

// Gateways and stages are maps, so their entries are named by key and a name occurs once.
// Classify, routes, mirrors and tests are lists, whose entries have their own name field and a
// position; for routes the position also goes into effective_name, so order has to be kept. Routes
// is always written, giving an empty list when there are none. Facets here maps a name to a list
// of texts, whereas the facets of a stream or producer map a name to a single text.
const RecordDesc<Fabric>& Fabric::desc() {
    static const RecordDesc<Fabric> d{
        "Fabric",
        {
            field<&Fabric::facets, MapOf<TextList>>("facets", def, Write::if_any),
            field<&Fabric::gateways, MapOf<Nested<FabricGateway>>>("gateways", def, Write::if_any),
            field<&Fabric::stages, MapOf<Nested<FabricStage>>>("stages", def, Write::if_any),
            field<&Fabric::classify, ListOf<Nested<ClassifyRule>>>("classify", def, Write::if_any),
            field<&Fabric::routes, ListOf<Nested<FabricRoute>>>("routes", def, Write::always),
            field<&Fabric::mirrors, ListOf<Nested<FabricMirror>>>("mirrors", def, Write::if_any),
            field<&Fabric::tests, ListOf<Nested<FabricContractTest>>>("tests", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

}  // namespace mendrel::documents::kinds
