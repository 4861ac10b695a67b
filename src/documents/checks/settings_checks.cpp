/*
 * Checks a settings document by finding which agent or feature the body holds and running the
 * rules for it. check_settings is the dispatcher; it combines shared helpers for durations, tap
 * limits and telemetry with a few rules that belong to one alternative. Optional values that are
 * not set pass. Bounds on a duration are tested apart from its syntax, so that a text that cannot
 * be read gives only the syntax issue.
 */
#include "documents/checks/settings_checks.hpp"

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/quote.hpp"
#include "documents/checks/rules.hpp"

namespace mendrel::documents {

namespace {

// Nothing stands both for an absent text and for one that cannot be read. A caller that must tell
// them apart tests the text itself as well.
std::optional<Duration> duration_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return read_duration(*text);
}

using DurationField = std::pair<std::string_view, const std::optional<std::string>*>;

// Each field is a name below "spec." and a pointer to its optional text. The pointers may not be
// null, and what they point to must live until the call returns.
void check_durations(const std::string& path, std::initializer_list<DurationField> fields, DocumentIssues& issues) {
    for (const auto& [name, text] : fields)
        if (*text && !duration_of(*text))
            push_issue(issues, "spec.invalid_duration", fmt::format("invalid duration {}", quote_text(**text)), path,
                       fmt::format("spec.{}", name));
}

template <class H>
const std::optional<std::string>& heartbeat_interval(const std::optional<H>& heartbeat) {
    // Callers take the address of the result, so an absent heartbeat needs an empty optional that
    // outlives the call. Returning a temporary in its place would leave them with a dangling
    // pointer.
    static const std::optional<std::string> none;
    return heartbeat ? heartbeat->interval : none;
}

bool is_label_name(std::string_view text) {
    // A single leading underscore is allowed, a double one is not: "_zone" passes and "__name"
    // fails. A digit may follow the first character but not be it.
    if (text.empty() || text.starts_with("__")) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(text.front())) return false;
    for (char c : text)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

void check_alerting(const std::string& path, const kinds::AlertingSettings& s, DocumentIssues& issues) {
    // The set holds views into s.labels, which stays unchanged while the set is in use.
    std::set<std::string_view> seen;
    for (const auto& label : s.labels)
        if (!seen.insert(label).second) {
            push_issue(issues, "settings.alerting", "labels must be distinct", path, "spec.labels");
            // Repeated labels are reported once for the list, however many there are.
            break;
        }
    // Unlike the repeat test, this gives one issue for each bad entry across the five lists. All
    // of them use the field "spec", so the quoted entry is what tells them apart.
    for (const auto* list : {&s.labels, &s.required_tags, &s.required_any_tags, &s.forbidden_tags,
                             &s.forbidden_alert_labels})
        for (const auto& entry : *list)
            if (!is_label_name(entry))
                push_issue(issues, "settings.alerting", fmt::format("{} is not a label name", quote_text(entry)), path,
                           "spec");
}

}  // namespace

void check_tap(DocumentIssues& issues, std::string_view agent, const std::optional<kinds::Tap>& tap,
               const std::string& path) {
    if (!tap) return;
    // Zero is refused explicitly, and 300 itself is allowed. `agent` is the first part of the
    // issue code, as in "vector.tap_seconds", so each kind of agent gets codes of its own.
    if (tap->max_seconds && (*tap->max_seconds == 0 || *tap->max_seconds > 300))
        push_issue(issues, fmt::format("{}.tap_seconds", agent), "tap.maxSeconds must be 1 to 300", path,
                   "spec.tap.maxSeconds");
    if (tap->max_events && (*tap->max_events == 0 || *tap->max_events > 500))
        push_issue(issues, fmt::format("{}.tap_events", agent), "tap.maxEvents must be 1 to 500", path,
                   "spec.tap.maxEvents");
    for (const auto& key : tap->redact)
        if (key.empty()) {
            push_issue(issues, fmt::format("{}.tap_redact", agent), "tap.redact holds non-empty keys", path,
                       "spec.tap.redact");
            // One issue is enough for the whole list, even with several empty keys.
            break;
        }
}

void check_settings(const std::string& path, const kinds::SettingsBody& settings, DocumentIssues& issues) {
    // Absent telemetry is handed on as an absent interval, so the shared check is called in both
    // cases.
    auto telemetry = [&](const std::optional<kinds::AgentTelemetry>& t) {
        check_telemetry_interval(t ? t->interval : std::nullopt, issues, path);
    };
    // The body holds one alternative at a time, so at most one branch runs. An alternative without
    // a branch adds no issue here.
    if (const auto* s = std::get_if<kinds::TelegrafSettings>(&settings)) {
        telemetry(s->telemetry);
        check_tap(issues, "telegraf", s->tap, path);
        check_durations(path, {{"watchInterval", &s->watch_interval}, {"heartbeat.interval", &heartbeat_interval(s->heartbeat)}},
                        issues);
    } else if (const auto* s = std::get_if<kinds::ElasticSettings>(&settings)) {
        check_durations(path, {{"pollTimeout", &s->poll_timeout}}, issues);
        // Plain HTTP is refused here, and the prefix must be in lower case.
        if (s->upgrade_source_uri && !s->upgrade_source_uri->starts_with("https://"))
            push_issue(issues, "settings.upgrade_source",
                       fmt::format("upgradeSourceUri {} is not an https:// URL", quote_text(*s->upgrade_source_uri)),
                       path, "spec.upgradeSourceUri");
    } else if (const auto* s = std::get_if<kinds::VectorSettings>(&settings)) {
        telemetry(s->telemetry);
        check_tap(issues, "vector", s->tap, path);
        check_durations(path, {{"pollInterval", &s->poll_interval}, {"heartbeat.interval", &heartbeat_interval(s->heartbeat)}},
                        issues);
    } else if (const auto* s = std::get_if<kinds::LogstashSettings>(&settings)) {
        check_tap(issues, "logstash", s->tap, path);
        check_durations(path, {{"pollInterval", &s->poll_interval}, {"heartbeat.interval", &heartbeat_interval(s->heartbeat)}},
                        issues);
    } else if (const auto* s = std::get_if<kinds::AlloySettings>(&settings)) {
        check_tap(issues, "alloy", s->tap, path);
        // An unreadable text gives no duration and skips this test; check_durations below then
        // reports it. "9s" is refused here and "10s" passes.
        if (auto poll = duration_of(s->poll_interval); poll && poll->secs <= 9)
            push_issue(issues, "alloy.poll_interval", "pollInterval must be 10s or more (Alloy's minimum poll_frequency)",
                       path, "spec.pollInterval");
        check_durations(path, {{"pollInterval", &s->poll_interval}, {"heartbeat.interval", &heartbeat_interval(s->heartbeat)}},
                        issues);
    } else if (const auto* s = std::get_if<kinds::RetentionSettings>(&settings)) {
        check_durations(path,
                        {{"statusEvents", &s->status_events},
                         {"agentLogs", &s->agent_logs},
                         {"secretDeliveries", &s->secret_deliveries},
                         {"artifactsUnreferenced", &s->artifacts_unreferenced},
                         {"silentAgents", &s->silent_agents},
                         {"diagnostics", &s->diagnostics}},
                        issues);
        // 86400 seconds is one day, so "23h" with 82800 seconds is refused and "24h" passes. A
        // duration was read only if the text is set, which is why the message may dereference it.
        if (auto silent = duration_of(s->silent_agents); silent && silent->secs < 86400)
            push_issue(issues, "settings.silent_agents",
                       fmt::format("silentAgents {} is shorter than 1d", quote_text(*s->silent_agents)), path,
                       "spec.silentAgents");
    } else if (const auto* s = std::get_if<kinds::AlertingSettings>(&settings)) {
        check_alerting(path, *s, issues);
    }
}

void check_settings_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    // Settings have their own alternative in the document body, so it is read directly and not
    // through typed_body.
    if (const auto* settings = std::get_if<kinds::SettingsBody>(&document.body)) check_settings(path, *settings, issues);
}

}  // namespace mendrel::documents
