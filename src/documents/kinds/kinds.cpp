/*
 * Builds one descriptor per record type: a table that ties each C++ member to its document key, a
 * value rule, a presence mark and a write mode. Nested rules join the records into trees, such as
 * Usage to Product or RolloutPolicy to Stage to Window. Each descriptor is a function-local
 * static, so it is built on the first call, even with several threads, and later calls return a
 * reference to the same object. Throughout, `req` goes with Write::always and `opt` with an Opt
 * rule and Write::if_set; the write mode varies only among `def` fields. Every record refuses
 * unknown keys, so a new member needs its row here before documents can use it.
 */
#include "documents/kinds/kinds.hpp"

namespace mendrel::documents::kinds {

using namespace json;
using namespace json::presence;

// Both `connection` and `path` are required, but only once a `source` table exists, because Secret
// holds this record as optional.
const RecordDesc<SecretSource>& SecretSource::desc() {
    static const RecordDesc<SecretSource> d{
        "SecretSource",
        {
            field<&SecretSource::connection, Str>("connection", req, Write::always),
            field<&SecretSource::path, Str>("path", req, Write::always),
            field<&SecretSource::key, Opt<Str>>("key", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// `charset` is written even when the document did not give it, so the written form shows the value
// in force. `maxLength` has no such fallback and appears only when set.
const RecordDesc<SecretConstraints>& SecretConstraints::desc() {
    static const RecordDesc<SecretConstraints> d{
        "SecretConstraints",
        {
            field<&SecretConstraints::charset, Word<Charset>>("charset", def, Write::always),
            field<&SecretConstraints::max_length, Opt<U32>>("maxLength", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// `minAssurance` is written in every case, which pins the level in the stored document: a later
// change of the member's initial value does not alter documents already written.
// `allowInUnreviewed` is the opposite case and shows up only when it is true, so its absence has
// to keep meaning false.
const RecordDesc<Secret>& Secret::desc() {
    static const RecordDesc<Secret> d{
        "Secret",
        {
            field<&Secret::min_assurance, Word<Assurance>>("minAssurance", def, Write::always),
            field<&Secret::grant, Selector>("grant", req, Write::always),
            field<&Secret::constraints, Opt<Nested<SecretConstraints>>>("constraints", opt, Write::if_set),
            field<&Secret::source, Opt<Nested<SecretSource>>>("source", opt, Write::if_set),
            field<&Secret::allow_in_unreviewed, Bool>("allowInUnreviewed", def, Write::if_true),
        },
        Unknown::refuse};
    return d;
}

// `match` is a list even for a single pattern, so one string on its own does not fit the rule.
const RecordDesc<Product>& Product::desc() {
    static const RecordDesc<Product> d{
        "Product",
        {
            field<&Product::name, Str>("name", req, Write::always),
            field<&Product::match, ListOf<Str>>("match", req, Write::always),
        },
        Unknown::refuse};
    return d;
}

// With `unmapped` unset this record writes as an empty table. Usage writes `apps` in every case,
// so such an empty table is normal output.
const RecordDesc<UsageApps>& UsageApps::desc() {
    static const RecordDesc<UsageApps> d{
        "UsageApps",
        {
            field<&UsageApps::unmapped, Opt<Str>>("unmapped", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// The record is optional in Usage while `domains` is required inside it: leaving out `web` is
// fine, but a `web` table that holds just `idleThreshold` is refused.
const RecordDesc<UsageWeb>& UsageWeb::desc() {
    static const RecordDesc<UsageWeb> d{
        "UsageWeb",
        {
            field<&UsageWeb::domains, ListOf<Str>>("domains", req, Write::always),
            field<&UsageWeb::idle_threshold, Opt<Str>>("idleThreshold", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// `apps` and `web` differ on purpose in their rules: `apps` is a plain nested record that exists
// with defaults when the key is missing, while `web` is optional, so code must test it before use.
// `port` is limited by its 16-bit type to at most 65535, and `interval` is plain text to this
// table, which says nothing about its format.
const RecordDesc<Usage>& Usage::desc() {
    static const RecordDesc<Usage> d{
        "Usage",
        {
            field<&Usage::selector, Selector>("selector", req, Write::always),
            field<&Usage::interval, Str>("interval", req, Write::always),
            field<&Usage::port, U16>("port", req, Write::always),
            field<&Usage::products, ListOf<Nested<Product>>>("products", def, Write::if_any),
            field<&Usage::apps, Nested<UsageApps>>("apps", def, Write::always),
            field<&Usage::web, Opt<Nested<UsageWeb>>>("web", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Each limit is optional on its own, so an unset ratio stays distinct from one set to 0.0. Code
// that reads them has to test each before comparing, since a missing limit and a limit of zero are
// opposite instructions.
const RecordDesc<Guardrails>& Guardrails::desc() {
    static const RecordDesc<Guardrails> d{
        "Guardrails",
        {
            field<&Guardrails::min_in_sync_ratio, Opt<F64>>("minInSyncRatio", opt, Write::if_set),
            field<&Guardrails::max_health_regression, Opt<F64>>("maxHealthRegression", opt, Write::if_set),
            field<&Guardrails::max_not_reporting, Opt<F64>>("maxNotReporting", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// `anyHost` is a selector despite a name that reads like a flag, and it is required. The table
// does not link the other two keys, so `externalRefPattern` can be given while
// `requireExternalRef` is false.
const RecordDesc<ApprovalPolicy>& ApprovalPolicy::desc() {
    static const RecordDesc<ApprovalPolicy> d{
        "ApprovalPolicy",
        {
            field<&ApprovalPolicy::any_host, Selector>("anyHost", req, Write::always),
            field<&ApprovalPolicy::require_external_ref, Bool>("requireExternalRef", def, Write::if_true),
            field<&ApprovalPolicy::external_ref_pattern, Opt<Str>>("externalRefPattern", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// `label` is a map, not a single string, for instance {"role": "collector"}, and the key must be
// present. `spread` and `grace` are optional texts, so code needs a path for each of them being
// unset.
const RecordDesc<Placement>& Placement::desc() {
    static const RecordDesc<Placement> d{
        "Placement",
        {
            field<&Placement::among, Selector>("among", req, Write::always),
            field<&Placement::count, U32>("count", req, Write::always),
            field<&Placement::spread, Opt<Str>>("spread", opt, Write::if_set),
            field<&Placement::label, MapOf<Str>>("label", req, Write::always),
            field<&Placement::grace, Opt<Str>>("grace", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// `password` has a rule of its own, SecretRefRule, where `username` beside it is a plain Str;
// swapping it for Str would change what documents may hold in that key. `usableBy` is left out of
// the output while it equals its default, so a change to the UsableBy defaults also changes the
// meaning of documents written without the key.
const RecordDesc<PublishedInput>& PublishedInput::desc() {
    static const RecordDesc<PublishedInput> d{
        "PublishedInput",
        {
            field<&PublishedInput::source, Str>("source", req, Write::always),
            field<&PublishedInput::profile, Word<InputProfile>>("profile", req, Write::always),
            field<&PublishedInput::url, Str>("url", req, Write::always),
            field<&PublishedInput::username, Str>("username", req, Write::always),
            field<&PublishedInput::password, SecretRefRule>("password", req, Write::always),
            field<&PublishedInput::usable_by, Nested<UsableBy>>("usableBy", def, Write::unless_default),
            field<&PublishedInput::senders, Selector>("senders", req, Write::always),
        },
        Unknown::refuse};
    return d;
}

// The name of an input is its key in the `inputs` map; the PublishedInput descriptor has no key
// for it. Code that passes a single input along must therefore carry the name separately.
const RecordDesc<Pipeline>& Pipeline::desc() {
    static const RecordDesc<Pipeline> d{
        "Pipeline",
        {
            field<&Pipeline::layer, Str>("layer", req, Write::always),
            field<&Pipeline::inputs, MapOf<Nested<PublishedInput>>>("inputs", req, Write::always),
        },
        Unknown::refuse};
    return d;
}

// `tagpass` and `tagdrop` map a tag to a list of values, as in {"env": ["prod", "test"]}, so a
// lone string as the value does not fit. `enabled` is written whether true or false, which keeps a
// switched-off attachment visible in the output. `pipeline` and `input` are plain strings at this
// level, and the table does not check that they name anything.
const RecordDesc<Attachment>& Attachment::desc() {
    static const RecordDesc<Attachment> d{
        "Attachment",
        {
            field<&Attachment::agent_kind, Word<AgentKind>>("agentKind", def, Write::unless_default),
            field<&Attachment::pipeline, Str>("pipeline", req, Write::always),
            field<&Attachment::input, Str>("input", req, Write::always),
            field<&Attachment::selector, Selector>("selector", req, Write::always),
            field<&Attachment::measurements, ListOf<Str>>("measurements", def, Write::if_any),
            field<&Attachment::tagpass, MapOf<ListOf<Str>>>("tagpass", def, Write::if_any),
            field<&Attachment::tagdrop, MapOf<ListOf<Str>>>("tagdrop", def, Write::if_any),
            field<&Attachment::enabled, Bool>("enabled", def, Write::always),
        },
        Unknown::refuse};
    return d;
}

// A `removedMin` of 0 is a set value and is written, unlike an absent one. `removedPercent` is
// typed as a plain U32, so the type alone does not stop at 100.
const RecordDesc<TargetLimits>& TargetLimits::desc() {
    static const RecordDesc<TargetLimits> d{
        "TargetLimits",
        {
            field<&TargetLimits::removed_percent, Opt<U32>>("removedPercent", opt, Write::if_set),
            field<&TargetLimits::removed_min, Opt<U32>>("removedMin", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// A record with one field rather than a bare selector, so the document nests it as
// `hosts.selector`.
const RecordDesc<HostsSource>& HostsSource::desc() {
    static const RecordDesc<HostsSource> d{
        "HostsSource",
        {
            field<&HostsSource::selector, Selector>("selector", req, Write::always),
        },
        Unknown::refuse};
    return d;
}

// No key here is required, so an empty table matches this descriptor even though Targets requires
// `source` itself. The keys for `hosts` and those for `connection` and `object` sit side by side
// without any rule that one excludes the other.
const RecordDesc<TargetSource>& TargetSource::desc() {
    static const RecordDesc<TargetSource> d{
        "TargetSource",
        {
            field<&TargetSource::connection, Opt<Str>>("connection", opt, Write::if_set),
            field<&TargetSource::object, Opt<Word<WapiObject>>>("object", opt, Write::if_set),
            field<&TargetSource::network_view, Opt<Str>>("networkView", opt, Write::if_set),
            field<&TargetSource::networks, ListOf<Str>>("networks", def, Write::if_any),
            field<&TargetSource::network_attrs, MapOf<Str>>("networkAttrs", def, Write::if_any),
            field<&TargetSource::name, Opt<Str>>("name", opt, Write::if_set),
            field<&TargetSource::dns_view, Opt<Str>>("dnsView", opt, Write::if_set),
            field<&TargetSource::hosts, Opt<Nested<HostsSource>>>("hosts", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// `max` is written in every case, so the bound in force can be read from the document, while `key`
// and `limits` appear only when they differ from their defaults. Changing those defaults would
// therefore alter existing documents that leave the keys out, but not a `max` already written.
const RecordDesc<Targets>& Targets::desc() {
    static const RecordDesc<Targets> d{
        "Targets",
        {
            field<&Targets::usable_by, Nested<UsableBy>>("usableBy", def, Write::unless_default),
            field<&Targets::key, Word<TargetKey>>("key", def, Write::unless_default),
            field<&Targets::attrs, MapOf<Str>>("attrs", def, Write::if_any),
            field<&Targets::max, U32>("max", def, Write::always),
            field<&Targets::limits, Nested<TargetLimits>>("limits", def, Write::unless_default),
            field<&Targets::source, Nested<TargetSource>>("source", req, Write::always),
        },
        Unknown::refuse};
    return d;
}

// `params` takes values of any JSON type and keeps the types apart: 3 and "3" remain different
// values. Suite uses the same rule for its own `params`.
const RecordDesc<SuiteCaseRow>& SuiteCaseRow::desc() {
    static const RecordDesc<SuiteCaseRow> d{
        "SuiteCaseRow",
        {
            field<&SuiteCaseRow::name, Str>("name", req, Write::always),
            field<&SuiteCaseRow::params, MapOf<Any>>("params", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

// `kind` does not affect which other keys are accepted: `secretRef`, `repo` and `context` are
// optional for every kind. A rule that ties one of them to a kind cannot be expressed by these
// rows.
const RecordDesc<SuiteNotify>& SuiteNotify::desc() {
    static const RecordDesc<SuiteNotify> d{
        "SuiteNotify",
        {
            field<&SuiteNotify::kind, Word<SuiteNotifyKind>>("kind", req, Write::always),
            field<&SuiteNotify::url, Str>("url", req, Write::always),
            field<&SuiteNotify::on, ListOf<Str>>("on", def, Write::if_any),
            field<&SuiteNotify::secret_ref, Opt<Str>>("secretRef", opt, Write::if_set),
            field<&SuiteNotify::repo, Opt<Str>>("repo", opt, Write::if_set),
            field<&SuiteNotify::context, Opt<Str>>("context", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Three keys describe variations in different shapes. `matrix` gives a list per parameter, as in
// {"region": ["eu", "us"], "size": [1, 2]}; `matrixExclude` is a list of maps, as in [{"region":
// "us", "size": 2}]; `cases` is a list of named rows. `testSelector` and `selector` are separate
// optional selectors and easy to confuse when editing. Nothing is required, so an empty table fits
// this descriptor. `maxParallel` can be unset, whereas `retries` always has a value and is merely
// left out of the output at its default.
const RecordDesc<Suite>& Suite::desc() {
    static const RecordDesc<Suite> d{
        "Suite",
        {
            field<&Suite::tests, ListOf<Str>>("tests", def, Write::if_any),
            field<&Suite::test_selector, Opt<Selector>>("testSelector", opt, Write::if_set),
            field<&Suite::setup, Opt<Str>>("setup", opt, Write::if_set),
            field<&Suite::teardown, Opt<Str>>("teardown", opt, Write::if_set),
            field<&Suite::selector, Opt<Selector>>("selector", opt, Write::if_set),
            field<&Suite::environment, Opt<Str>>("environment", opt, Write::if_set),
            field<&Suite::params, MapOf<Any>>("params", def, Write::if_any),
            field<&Suite::matrix, MapOf<ListOf<Any>>>("matrix", def, Write::if_any),
            field<&Suite::matrix_exclude, ListOf<MapOf<Any>>>("matrixExclude", def, Write::if_any),
            field<&Suite::cases, ListOf<Nested<SuiteCaseRow>>>("cases", def, Write::if_any),
            field<&Suite::quarantine, ListOf<Str>>("quarantine", def, Write::if_any),
            field<&Suite::retries, U32>("retries", def, Write::unless_default),
            field<&Suite::max_parallel, Opt<U32>>("maxParallel", opt, Write::if_set),
            field<&Suite::fail_fast, Bool>("failFast", def, Write::if_true),
            field<&Suite::schedule, Opt<Str>>("schedule", opt, Write::if_set),
            field<&Suite::timezone, Opt<Str>>("timezone", opt, Write::if_set),
            field<&Suite::notify, ListOf<Nested<SuiteNotify>>>("notify", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

// The list is made of AgentKind words, so an unknown kind is refused on reading. The key is
// required, and with it `appliesTo` in RolloutPolicy, so a policy has to say which kinds it
// covers.
const RecordDesc<AppliesTo>& AppliesTo::desc() {
    static const RecordDesc<AppliesTo> d{
        "AppliesTo",
        {
            field<&AppliesTo::agent_kinds, ListOf<Word<AgentKind>>>("agentKinds", req, Write::always),
        },
        Unknown::refuse};
    return d;
}

// All four keys are required, including `timeZone`, so a window does not fall back to a local
// zone. No order between `from` and `to` is expressed, so from "22:00" to "06:00" fits the table.
const RecordDesc<Window>& Window::desc() {
    static const RecordDesc<Window> d{
        "Window",
        {
            field<&Window::days, ListOf<Str>>("days", req, Write::always),
            field<&Window::from, Str>("from", req, Write::always),
            field<&Window::to, Str>("to", req, Write::always),
            field<&Window::time_zone, Str>("timeZone", req, Write::always),
        },
        Unknown::refuse};
    return d;
}

// Stages are kept in a list by RolloutPolicy, so their names are ordinary fields and two stages
// with the same name are not ruled out by the structure, as they would be in a map. `approval` is
// written only when true.
const RecordDesc<Stage>& Stage::desc() {
    static const RecordDesc<Stage> d{
        "Stage",
        {
            field<&Stage::name, Str>("name", req, Write::always),
            field<&Stage::selector, Selector>("selector", req, Write::always),
            field<&Stage::bake_time, Opt<Str>>("bakeTime", opt, Write::if_set),
            field<&Stage::windows, ListOf<Nested<Window>>>("windows", def, Write::if_any),
            field<&Stage::approval, Bool>("approval", def, Write::if_true),
        },
        Unknown::refuse};
    return d;
}

// `guardrails` may be missing on reading but is written in every case. Since each of its limits is
// written only when set, a policy without limits gains an empty `guardrails` table on output.
const RecordDesc<RolloutPolicy>& RolloutPolicy::desc() {
    static const RecordDesc<RolloutPolicy> d{
        "RolloutPolicy",
        {
            field<&RolloutPolicy::applies_to, Nested<AppliesTo>>("appliesTo", req, Write::always),
            field<&RolloutPolicy::stages, ListOf<Nested<Stage>>>("stages", req, Write::always),
            field<&RolloutPolicy::guardrails, Nested<Guardrails>>("guardrails", def, Write::always),
        },
        Unknown::refuse};
    return d;
}

// Telegraf, Vector and Alloy settings share this record, so a key added here is accepted in all
// three.
const RecordDesc<Heartbeat>& Heartbeat::desc() {
    static const RecordDesc<Heartbeat> d{
        "Heartbeat",
        {
            field<&Heartbeat::interval, Opt<Str>>("interval", opt, Write::if_set),
            field<&Heartbeat::log_level, Opt<Str>>("logLevel", opt, Write::if_set),
            field<&Heartbeat::log_limit, Opt<U32>>("logLimit", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Logstash has its own record because its keys differ: it takes `caFile` and would refuse
// `logLevel` and `logLimit`. Merging it with Heartbeat would widen what both accept.
const RecordDesc<LogstashHeartbeat>& LogstashHeartbeat::desc() {
    static const RecordDesc<LogstashHeartbeat> d{
        "LogstashHeartbeat",
        {
            field<&LogstashHeartbeat::interval, Opt<Str>>("interval", opt, Write::if_set),
            field<&LogstashHeartbeat::ca_file, Opt<Str>>("caFile", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// `fail` and `warn` are independent, so either may be set without the other. TelegrafSettings is
// the only record here that nests this one.
const RecordDesc<HeartbeatStatus>& HeartbeatStatus::desc() {
    static const RecordDesc<HeartbeatStatus> d{
        "HeartbeatStatus",
        {
            field<&HeartbeatStatus::fail, Opt<Str>>("fail", opt, Write::if_set),
            field<&HeartbeatStatus::warn, Opt<Str>>("warn", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Used by the Telegraf and Vector settings, where the whole table is optional. There are thus
// three states to handle: no table, a table with `enabled` false, and a table with it true.
const RecordDesc<AgentTelemetry>& AgentTelemetry::desc() {
    static const RecordDesc<AgentTelemetry> d{
        "AgentTelemetry",
        {
            field<&AgentTelemetry::enabled, Bool>("enabled", def, Write::always),
            field<&AgentTelemetry::interval, Opt<Str>>("interval", opt, Write::if_set),
            field<&AgentTelemetry::selector, Opt<Selector>>("selector", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Shared by the Telegraf, Vector, Logstash and Alloy settings. `enabled` is written in every case,
// so a tap that is present but off does not turn into an empty table.
const RecordDesc<Tap>& Tap::desc() {
    static const RecordDesc<Tap> d{
        "Tap",
        {
            field<&Tap::enabled, Bool>("enabled", def, Write::always),
            field<&Tap::max_seconds, Opt<U32>>("maxSeconds", opt, Write::if_set),
            field<&Tap::max_events, Opt<U32>>("maxEvents", opt, Write::if_set),
            field<&Tap::redact, ListOf<Str>>("redact", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

// The interval key is `watchInterval` here, while Vector, Logstash and Alloy use `pollInterval`;
// as unknown keys are refused, copying one table into another fails on that key.
const RecordDesc<TelegrafSettings>& TelegrafSettings::desc() {
    static const RecordDesc<TelegrafSettings> d{
        "TelegrafSettings",
        {
            field<&TelegrafSettings::watch_interval, Opt<Str>>("watchInterval", opt, Write::if_set),
            field<&TelegrafSettings::heartbeat, Opt<Nested<Heartbeat>>>("heartbeat", opt, Write::if_set),
            field<&TelegrafSettings::status, Opt<Nested<HeartbeatStatus>>>("status", opt, Write::if_set),
            field<&TelegrafSettings::telemetry, Opt<Nested<AgentTelemetry>>>("telemetry", opt, Write::if_set),
            field<&TelegrafSettings::projected_labels, ListOf<Str>>("projectedLabels", def, Write::if_any),
            field<&TelegrafSettings::host_tag, Opt<Word<HostTag>>>("hostTag", opt, Write::if_set),
            field<&TelegrafSettings::tap, Opt<Nested<Tap>>>("tap", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Has neither `heartbeat` nor `tap`, so code that treats the agent kinds alike cannot count on
// those members.
const RecordDesc<ElasticSettings>& ElasticSettings::desc() {
    static const RecordDesc<ElasticSettings> d{
        "ElasticSettings",
        {
            field<&ElasticSettings::poll_timeout, Opt<Str>>("pollTimeout", opt, Write::if_set),
            field<&ElasticSettings::projected_labels, ListOf<Str>>("projectedLabels", def, Write::if_any),
            field<&ElasticSettings::upgrade_source_uri, Opt<Str>>("upgradeSourceUri", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Nests the same Heartbeat, AgentTelemetry and Tap records as TelegrafSettings, but takes no
// `status` and no `hostTag`.
const RecordDesc<VectorSettings>& VectorSettings::desc() {
    static const RecordDesc<VectorSettings> d{
        "VectorSettings",
        {
            field<&VectorSettings::poll_interval, Opt<Str>>("pollInterval", opt, Write::if_set),
            field<&VectorSettings::heartbeat, Opt<Nested<Heartbeat>>>("heartbeat", opt, Write::if_set),
            field<&VectorSettings::projected_labels, ListOf<Str>>("projectedLabels", def, Write::if_any),
            field<&VectorSettings::telemetry, Opt<Nested<AgentTelemetry>>>("telemetry", opt, Write::if_set),
            field<&VectorSettings::tap, Opt<Nested<Tap>>>("tap", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// `heartbeat` has the same key as in the other settings but a different record type, so code
// written for Heartbeat does not accept this member.
const RecordDesc<LogstashSettings>& LogstashSettings::desc() {
    static const RecordDesc<LogstashSettings> d{
        "LogstashSettings",
        {
            field<&LogstashSettings::poll_interval, Opt<Str>>("pollInterval", opt, Write::if_set),
            field<&LogstashSettings::heartbeat, Opt<Nested<LogstashHeartbeat>>>("heartbeat", opt, Write::if_set),
            field<&LogstashSettings::projected_labels, ListOf<Str>>("projectedLabels", def, Write::if_any),
            field<&LogstashSettings::tap, Opt<Nested<Tap>>>("tap", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// `stabilityLevel` is an optional word: unset means that the document made no choice, which
// differs from naming any level. `communityComponents` cannot make that distinction, because false
// is not written and reads back as the default.
const RecordDesc<AlloySettings>& AlloySettings::desc() {
    static const RecordDesc<AlloySettings> d{
        "AlloySettings",
        {
            field<&AlloySettings::poll_interval, Opt<Str>>("pollInterval", opt, Write::if_set),
            field<&AlloySettings::stability_level, Opt<Word<StabilityLevel>>>("stabilityLevel", opt, Write::if_set),
            field<&AlloySettings::community_components, Bool>("communityComponents", def, Write::if_true),
            field<&AlloySettings::heartbeat, Opt<Nested<Heartbeat>>>("heartbeat", opt, Write::if_set),
            field<&AlloySettings::projected_labels, ListOf<Str>>("projectedLabels", def, Write::if_any),
            field<&AlloySettings::tap, Opt<Nested<Tap>>>("tap", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// `projectedLabels` is the one key shared by all six agent settings records, and the only one
// accepted here.
const RecordDesc<OtelcolSettings>& OtelcolSettings::desc() {
    static const RecordDesc<OtelcolSettings> d{
        "OtelcolSettings",
        {
            field<&OtelcolSettings::projected_labels, ListOf<Str>>("projectedLabels", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

// The three `RunsKept` counts are separate optionals, so setting one leaves the others unset. A
// count of 0 is a set value and must not be treated as missing.
const RecordDesc<TestSettings>& TestSettings::desc() {
    static const RecordDesc<TestSettings> d{
        "TestSettings",
        {
            field<&TestSettings::metric_labels, ListOf<Str>>("metricLabels", def, Write::if_any),
            field<&TestSettings::failed_runs_kept, Opt<U32>>("failedRunsKept", opt, Write::if_set),
            field<&TestSettings::passed_runs_kept, Opt<U32>>("passedRunsKept", opt, Write::if_set),
            field<&TestSettings::suite_runs_kept, Opt<U32>>("suiteRunsKept", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// Separate from TestSettings although both have `metricLabels`, so labels given for one do not
// reach the other through these records.
const RecordDesc<UsageSettings>& UsageSettings::desc() {
    static const RecordDesc<UsageSettings> d{
        "UsageSettings",
        {
            field<&UsageSettings::metric_labels, ListOf<Str>>("metricLabels", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

// Each period is an optional string, which this table neither parses nor compares. Code that
// deletes by these periods needs to treat an unset one as its own case, not as a length of zero.
const RecordDesc<RetentionSettings>& RetentionSettings::desc() {
    static const RecordDesc<RetentionSettings> d{
        "RetentionSettings",
        {
            field<&RetentionSettings::status_events, Opt<Str>>("statusEvents", opt, Write::if_set),
            field<&RetentionSettings::agent_logs, Opt<Str>>("agentLogs", opt, Write::if_set),
            field<&RetentionSettings::secret_deliveries, Opt<Str>>("secretDeliveries", opt, Write::if_set),
            field<&RetentionSettings::artifacts_unreferenced, Opt<Str>>("artifactsUnreferenced", opt, Write::if_set),
            field<&RetentionSettings::silent_agents, Opt<Str>>("silentAgents", opt, Write::if_set),
            field<&RetentionSettings::diagnostics, Opt<Str>>("diagnostics", opt, Write::if_set),
        },
        Unknown::refuse};
    return d;
}

// `mcp` is written only when true, so a document that sets it to false loses the key on output and
// relies on the default being false.
const RecordDesc<AssistantSettings>& AssistantSettings::desc() {
    static const RecordDesc<AssistantSettings> d{
        "AssistantSettings",
        {
            field<&AssistantSettings::default_model, Opt<Str>>("defaultModel", opt, Write::if_set),
            field<&AssistantSettings::prompt_addendum, Opt<Str>>("promptAddendum", opt, Write::if_set),
            field<&AssistantSettings::mcp, Bool>("mcp", def, Write::if_true),
        },
        Unknown::refuse};
    return d;
}

// An empty list and a missing key give the same output, because Write::if_any drops empty lists.
// The table does not compare the lists, so a tag may stand in both `requiredTags` and
// `forbiddenTags` as far as this descriptor is concerned.
const RecordDesc<AlertingSettings>& AlertingSettings::desc() {
    static const RecordDesc<AlertingSettings> d{
        "AlertingSettings",
        {
            field<&AlertingSettings::labels, ListOf<Str>>("labels", def, Write::if_any),
            field<&AlertingSettings::required_tags, ListOf<Str>>("requiredTags", def, Write::if_any),
            field<&AlertingSettings::required_any_tags, ListOf<Str>>("requiredAnyTags", def, Write::if_any),
            field<&AlertingSettings::forbidden_tags, ListOf<Str>>("forbiddenTags", def, Write::if_any),
            field<&AlertingSettings::forbidden_alert_labels, ListOf<Str>>("forbiddenAlertLabels", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

}  // namespace mendrel::documents::kinds
