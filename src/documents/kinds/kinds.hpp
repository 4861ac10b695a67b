/*
 * Holds document bodies and settings as plain value records: every struct pairs its fields with a
 * static desc() that returns a shared json::RecordDesc, and with memberwise equality. Larger
 * records hold smaller ones by value, so a part has to stay declared above the record that uses
 * it. Where absence matters the field is a std::optional, while bare vectors and maps cannot tell
 * an absent entry from an empty one. A new field joins the defaulted equality by itself, but
 * desc() is only declared here and its definition needs its own change. No ranges or names are
 * checked by the types themselves.
 */
#pragma once
// The body records of the Secret, Usage, ApprovalPolicy, Placement, Pipeline,
// Attachment, Targets, Suite and RolloutPolicy kinds, and the settings
// records of Settings documents.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "documents/kinds/enums.hpp"
#include "documents/kinds/frame.hpp"
#include "documents/kinds/suite_documents.hpp"

namespace mendrel::documents::kinds {

struct SecretSource {
    // connection and path are plain strings, so an unfilled one is empty text; key is the field
    // that separates absent from empty.
    std::string connection;
    std::string path;
    std::optional<std::string> key;
    static const json::RecordDesc<SecretSource>& desc();
    friend bool operator==(const SecretSource&, const SecretSource&) = default;
};

struct SecretConstraints {
    Charset charset = Charset::any;
    // Empty is distinct from a limit of 0: std::nullopt and 0 compare unequal, so test has_value()
    // before comparing a length with it.
    std::optional<uint32_t> max_length;
    static const json::RecordDesc<SecretConstraints>& desc();
    friend bool operator==(const SecretConstraints&, const SecretConstraints&) = default;
};

struct Secret {
    // Starts at low rather than in an unset state, so a Secret built without this field cannot be
    // told from one that states low.
    Assurance min_assurance = Assurance::low;
    LabelSelector grant;
    // An empty optional is not equal to a default SecretConstraints, so filling in defaults
    // changes how two secrets compare.
    std::optional<SecretConstraints> constraints;
    std::optional<SecretSource> source;
    // False unless set, so the permission has to be given explicitly.
    bool allow_in_unreviewed = false;
    static const json::RecordDesc<Secret>& desc();
    friend bool operator==(const Secret&, const Secret&) = default;
};

struct Product {
    std::string name;
    // Vector equality counts order and duplicates: two products with {"a", "b"} and {"b", "a"} are
    // unequal.
    std::vector<std::string> match;
    static const json::RecordDesc<Product>& desc();
    friend bool operator==(const Product&, const Product&) = default;
};

struct UsageApps {
    std::optional<std::string> unmapped;
    static const json::RecordDesc<UsageApps>& desc();
    friend bool operator==(const UsageApps&, const UsageApps&) = default;
};

struct UsageWeb {
    std::vector<std::string> domains;
    std::optional<std::string> idle_threshold;
    static const json::RecordDesc<UsageWeb>& desc();
    friend bool operator==(const UsageWeb&, const UsageWeb&) = default;
};

struct Usage {
    LabelSelector selector;
    // Kept as text, so equality compares spelling: "60s" and "1m" differ even where they mean the
    // same length.
    std::string interval;
    // The type bounds this to 0 to 65535. 0 is also the unfilled value, so a missing port and an
    // explicit 0 look alike.
    uint16_t port = 0;
    std::vector<Product> products;
    UsageApps apps;
    // Optional, while apps is held directly: a Usage has an apps record even when nothing was
    // given for it, but web must be tested before use.
    std::optional<UsageWeb> web;
    static const json::RecordDesc<Usage>& desc();
    friend bool operator==(const Usage&, const Usage&) = default;
};

struct Guardrails {
    // In these three fields empty means no figure was given, which is not the same as 0.0.
    // Equality on the doubles is exact, and a NaN would make a record unequal to itself.
    std::optional<double> min_in_sync_ratio;
    std::optional<double> max_health_regression;
    std::optional<double> max_not_reporting;
    static const json::RecordDesc<Guardrails>& desc();
    friend bool operator==(const Guardrails&, const Guardrails&) = default;
};

struct ApprovalPolicy {
    LabelSelector any_host;
    bool require_external_ref = false;
    // Independent of require_external_ref as far as the type goes: a pattern can be present while
    // the flag is false, and the flag can be true without a pattern.
    std::optional<std::string> external_ref_pattern;
    static const json::RecordDesc<ApprovalPolicy>& desc();
    friend bool operator==(const ApprovalPolicy&, const ApprovalPolicy&) = default;
};

struct Placement {
    LabelSelector among;
    // A negative number converted to uint32_t wraps, -1 becoming 4294967295, so a sign check
    // belongs before the assignment.
    uint32_t count = 0;
    std::optional<std::string> spread;
    // Sorted by key with one value per key, so the order in which labels were added affects
    // neither iteration nor equality.
    std::map<std::string, std::string> label;
    std::optional<std::string> grace;
    static const json::RecordDesc<Placement>& desc();
    friend bool operator==(const Placement&, const Placement&) = default;
};

struct PublishedInput {
    std::string source;
    // Value-initialised rather than given a named default, so a record built without a profile
    // holds the zero value and cannot show that the profile was left out.
    InputProfile profile = InputProfile{};
    std::string url;
    std::string username;
    SecretRef password;
    UsableBy usable_by;
    LabelSelector senders;
    static const json::RecordDesc<PublishedInput>& desc();
    friend bool operator==(const PublishedInput&, const PublishedInput&) = default;
};

struct Pipeline {
    std::string layer;
    // The key is not repeated inside PublishedInput, so code that hands an input on has to carry
    // the key along with it.
    std::map<std::string, PublishedInput> inputs;
    static const json::RecordDesc<Pipeline>& desc();
    friend bool operator==(const Pipeline&, const Pipeline&) = default;
};

struct Attachment {
    // Defaults to telegraf, so a missing kind can no longer be detected once the record is built.
    AgentKind agent_kind = AgentKind::telegraf;
    // pipeline and input are strings, not pointers: the attachment owns no Pipeline, can be built
    // before one exists, and may name one that is not there.
    std::string pipeline;
    std::string input;
    LabelSelector selector;
    std::vector<std::string> measurements;
    // Here and in tagdrop the keys are sorted but each list keeps its order, so reordering a list
    // makes two attachments unequal while reordering keys does not.
    std::map<std::string, std::vector<std::string>> tagpass;
    std::map<std::string, std::vector<std::string>> tagdrop;
    // Off unless set, the opposite of AgentTelemetry::enabled.
    bool enabled = false;
    static const json::RecordDesc<Attachment>& desc();
    friend bool operator==(const Attachment&, const Attachment&) = default;
};

struct TargetLimits {
    // uint32_t admits 250 as readily as 25, so the type alone does not guarantee a value within 0
    // to 100.
    std::optional<uint32_t> removed_percent;
    std::optional<uint32_t> removed_min;
    static const json::RecordDesc<TargetLimits>& desc();
    friend bool operator==(const TargetLimits&, const TargetLimits&) = default;
};

struct HostsSource {
    // Because the selector sits in its own record, TargetSource::hosts can be present with a
    // default selector and still differ from a source without hosts.
    LabelSelector selector;
    static const json::RecordDesc<HostsSource>& desc();
    friend bool operator==(const HostsSource&, const HostsSource&) = default;
};

// No tag field says which source is meant; a reader tells it from the parts that are filled. The
// type does not stop connection and hosts from both being set.
struct TargetSource {
    std::optional<std::string> connection;
    std::optional<WapiObject> object;
    std::optional<std::string> network_view;
    std::vector<std::string> networks;
    std::map<std::string, std::string> network_attrs;
    std::optional<std::string> name;
    std::optional<std::string> dns_view;
    std::optional<HostsSource> hosts;
    static const json::RecordDesc<TargetSource>& desc();
    friend bool operator==(const TargetSource&, const TargetSource&) = default;
};

struct Targets {
    UsableBy usable_by;
    TargetKey key = TargetKey::address;
    std::map<std::string, std::string> attrs;
    // 1000 stands when no maximum is given. As this is not an optional, an explicit 1000 looks the
    // same afterwards.
    uint32_t max = 1000;
    TargetLimits limits;
    TargetSource source;
    static const json::RecordDesc<Targets>& desc();
    friend bool operator==(const Targets&, const Targets&) = default;
};

struct SuiteCaseRow {
    std::string name;
    // Values keep their JSON type, so the text "1" and the number 1 are different parameters in a
    // comparison.
    std::map<std::string, json::Json> params;
    static const json::RecordDesc<SuiteCaseRow>& desc();
    friend bool operator==(const SuiteCaseRow&, const SuiteCaseRow&) = default;
};

struct SuiteNotify {
    SuiteNotifyKind kind = SuiteNotifyKind{};
    std::string url;
    std::vector<std::string> on;
    // Plain optional text, unlike PublishedInput::password, which has the type SecretRef; the two
    // are not interchangeable.
    std::optional<std::string> secret_ref;
    std::optional<std::string> repo;
    std::optional<std::string> context;
    static const json::RecordDesc<SuiteNotify>& desc();
    friend bool operator==(const SuiteNotify&, const SuiteNotify&) = default;
};

struct Suite {
    std::vector<std::string> tests;
    // An empty optional differs from a present default LabelSelector, so check for presence before
    // using it as a filter. The same holds for selector below.
    std::optional<LabelSelector> test_selector;
    std::optional<std::string> setup;
    std::optional<std::string> teardown;
    std::optional<LabelSelector> selector;
    std::optional<std::string> environment;
    std::map<std::string, json::Json> params;
    // Axes are stored unexpanded: {"os": ["a", "b"], "size": [1, 2, 3]} takes five values here
    // although it spans 2 x 3 = 6 combinations.
    std::map<std::string, std::vector<json::Json>> matrix;
    // Uses the key and value types of matrix, but nothing in the type ties a row's keys to keys
    // that matrix really has.
    std::vector<std::map<std::string, json::Json>> matrix_exclude;
    std::vector<SuiteCaseRow> cases;
    std::vector<std::string> quarantine;
    uint32_t retries = 0;
    // Unlike retries, which starts at 0, this can be absent, so an explicit 0 stays
    // distinguishable from no limit given.
    std::optional<uint32_t> max_parallel;
    bool fail_fast = false;
    std::optional<std::string> schedule;
    // Separate from schedule, so the type allows a time zone without a schedule and a schedule
    // without a time zone.
    std::optional<std::string> timezone;
    std::vector<SuiteNotify> notify;
    static const json::RecordDesc<Suite>& desc();
    friend bool operator==(const Suite&, const Suite&) = default;
};

struct AppliesTo {
    std::vector<AgentKind> agent_kinds;
    static const json::RecordDesc<AppliesTo>& desc();
    friend bool operator==(const AppliesTo&, const AppliesTo&) = default;
};

struct Window {
    std::vector<std::string> days;
    // from and to are text and no order between them is enforced, so a pair such as 22:00 and
    // 04:00 can be represented.
    std::string from;
    std::string to;
    std::string time_zone;
    static const json::RecordDesc<Window>& desc();
    friend bool operator==(const Window&, const Window&) = default;
};

struct Stage {
    std::string name;
    LabelSelector selector;
    std::optional<std::string> bake_time;
    std::vector<Window> windows;
    bool approval = false;
    static const json::RecordDesc<Stage>& desc();
    friend bool operator==(const Stage&, const Stage&) = default;
};

struct RolloutPolicy {
    AppliesTo applies_to;
    // Order is kept and compared: swapping two stages gives a policy that is unequal to the first.
    std::vector<Stage> stages;
    Guardrails guardrails;
    static const json::RecordDesc<RolloutPolicy>& desc();
    friend bool operator==(const RolloutPolicy&, const RolloutPolicy&) = default;
};

struct Heartbeat {
    std::optional<std::string> interval;
    std::optional<std::string> log_level;
    std::optional<uint32_t> log_limit;
    static const json::RecordDesc<Heartbeat>& desc();
    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

// A type of its own beside Heartbeat: it has ca_file and lacks the log fields, so one cannot be
// passed for the other.
struct LogstashHeartbeat {
    std::optional<std::string> interval;
    std::optional<std::string> ca_file;
    static const json::RecordDesc<LogstashHeartbeat>& desc();
    friend bool operator==(const LogstashHeartbeat&, const LogstashHeartbeat&) = default;
};

struct HeartbeatStatus {
    std::optional<std::string> fail;
    std::optional<std::string> warn;
    static const json::RecordDesc<HeartbeatStatus>& desc();
    friend bool operator==(const HeartbeatStatus&, const HeartbeatStatus&) = default;
};

struct AgentTelemetry {
    // On by default, so an optional holder has three states: no record, a record left on, and a
    // record switched off.
    bool enabled = true;
    std::optional<std::string> interval;
    std::optional<LabelSelector> selector;
    static const json::RecordDesc<AgentTelemetry>& desc();
    friend bool operator==(const AgentTelemetry&, const AgentTelemetry&) = default;
};

struct Tap {
    // Off by default, so the presence of a Tap in a settings record is not enough; check the flag
    // as well.
    bool enabled = false;
    std::optional<uint32_t> max_seconds;
    std::optional<uint32_t> max_events;
    std::vector<std::string> redact;
    static const json::RecordDesc<Tap>& desc();
    friend bool operator==(const Tap&, const Tap&) = default;
};

struct TelegrafSettings {
    std::optional<std::string> watch_interval;
    std::optional<Heartbeat> heartbeat;
    // Sits beside heartbeat, not inside it, so it can be present without one, and Heartbeat stays
    // usable by VectorSettings and AlloySettings, which have no status.
    std::optional<HeartbeatStatus> status;
    std::optional<AgentTelemetry> telemetry;
    std::vector<std::string> projected_labels;
    std::optional<HostTag> host_tag;
    std::optional<Tap> tap;
    static const json::RecordDesc<TelegrafSettings>& desc();
    friend bool operator==(const TelegrafSettings&, const TelegrafSettings&) = default;
};

struct ElasticSettings {
    std::optional<std::string> poll_timeout;
    std::vector<std::string> projected_labels;
    std::optional<std::string> upgrade_source_uri;
    static const json::RecordDesc<ElasticSettings>& desc();
    friend bool operator==(const ElasticSettings&, const ElasticSettings&) = default;
};

struct VectorSettings {
    std::optional<std::string> poll_interval;
    std::optional<Heartbeat> heartbeat;
    std::vector<std::string> projected_labels;
    std::optional<AgentTelemetry> telemetry;
    std::optional<Tap> tap;
    static const json::RecordDesc<VectorSettings>& desc();
    friend bool operator==(const VectorSettings&, const VectorSettings&) = default;
};

struct LogstashSettings {
    std::optional<std::string> poll_interval;
    std::optional<LogstashHeartbeat> heartbeat;
    std::vector<std::string> projected_labels;
    std::optional<Tap> tap;
    static const json::RecordDesc<LogstashSettings>& desc();
    friend bool operator==(const LogstashSettings&, const LogstashSettings&) = default;
};

struct AlloySettings {
    std::optional<std::string> poll_interval;
    std::optional<StabilityLevel> stability_level;
    // Not an optional, unlike stability_level, so an omitted value and an explicit false are the
    // same afterwards.
    bool community_components = false;
    std::optional<Heartbeat> heartbeat;
    std::vector<std::string> projected_labels;
    std::optional<Tap> tap;
    static const json::RecordDesc<AlloySettings>& desc();
    friend bool operator==(const AlloySettings&, const AlloySettings&) = default;
};

struct OtelcolSettings {
    std::vector<std::string> projected_labels;
    static const json::RecordDesc<OtelcolSettings>& desc();
    friend bool operator==(const OtelcolSettings&, const OtelcolSettings&) = default;
};

struct TestSettings {
    std::vector<std::string> metric_labels;
    // In the three counts empty and 0 are different values: nothing stated, against a stated zero.
    std::optional<uint32_t> failed_runs_kept;
    std::optional<uint32_t> passed_runs_kept;
    std::optional<uint32_t> suite_runs_kept;
    static const json::RecordDesc<TestSettings>& desc();
    friend bool operator==(const TestSettings&, const TestSettings&) = default;
};

struct UsageSettings {
    std::vector<std::string> metric_labels;
    static const json::RecordDesc<UsageSettings>& desc();
    friend bool operator==(const UsageSettings&, const UsageSettings&) = default;
};

struct RetentionSettings {
    // The periods are independent texts; an absent one does not fall back on another within this
    // record.
    std::optional<std::string> status_events;
    std::optional<std::string> agent_logs;
    std::optional<std::string> secret_deliveries;
    std::optional<std::string> artifacts_unreferenced;
    std::optional<std::string> silent_agents;
    std::optional<std::string> diagnostics;
    static const json::RecordDesc<RetentionSettings>& desc();
    friend bool operator==(const RetentionSettings&, const RetentionSettings&) = default;
};

struct AssistantSettings {
    std::optional<std::string> default_model;
    std::optional<std::string> prompt_addendum;
    bool mcp = false;
    static const json::RecordDesc<AssistantSettings>& desc();
    friend bool operator==(const AssistantSettings&, const AssistantSettings&) = default;
};

struct AlertingSettings {
    std::vector<std::string> labels;
    std::vector<std::string> required_tags;
    std::vector<std::string> required_any_tags;
    // Nothing in the type keeps a tag from standing both here and in required_tags, a combination
    // no set of tags could satisfy if both lists are enforced.
    std::vector<std::string> forbidden_tags;
    std::vector<std::string> forbidden_alert_labels;
    static const json::RecordDesc<AlertingSettings>& desc();
    friend bool operator==(const AlertingSettings&, const AlertingSettings&) = default;
};

}  // namespace mendrel::documents::kinds
