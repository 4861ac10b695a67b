/*
 * Checks the alerts of a template one by one, from the name and durations to the finished PromQL
 * rule. A template with alerts that is not for telegraf, or has no useTag, gets that single
 * finding and its alerts are not looked at. Within an alert the checks go on after a finding,
 * except when the choice between expr and absent is wrong, because the expansion at the end builds
 * on it.
 */
#include <fmt/format.h>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/quote.hpp"
#include "documents/checks/alert_rules.hpp"
#include "documents/checks/template_checks.hpp"
#include "documents/checks/text_rules.hpp"

namespace mendrel::documents {

namespace {

// An alert name: 1 to 128 bytes of [A-Za-z0-9_], a capital first.
bool is_alert_name(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() < 'A' || name.front() > 'Z') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}


}  // namespace

void check_template_alerts(const std::string& path, const kinds::Template& templ, DocumentIssues& issues) {
    if (templ.alerts.empty()) return;
    if (templ.agent_kind != kinds::AgentKind::telegraf) {
        push_issue(issues, "template.alerts_telegraf", "alerts are for telegraf templates", path, "spec.alerts");
        return;
    }
    if (!templ.use_tag) {
        push_issue(issues, "template.use_tag", "a template with alerts sets useTag: its alerts tell the uses apart by it",
                   path, "spec.useTag");
        return;
    }
    for (const auto& [name, alert] : templ.alerts) {
        std::string field = "spec.alerts." + name;
        if (!is_alert_name(name))
            push_issue(issues, "template.alert_name",
                       fmt::format("alert name {} must match [A-Z][A-Za-z0-9_]*", quote_text(name)), path, field);
        // The two are equal when both or neither are set, so this refuses both cases. Skipping the
        // rest keeps such an alert away from expand_alert_rule.
        if (alert.expr.has_value() == alert.absent.has_value()) {
            push_issue(issues, "template.alert", fmt::format("alert {} has either expr or absent", name), path, field);
            continue;
        }
        for (const auto& [word, text] : {std::pair<std::string_view, const std::string*>{"window", &alert.window},
                                         std::pair<std::string_view, const std::string*>{"for", &alert.for_}})
            if (!parses_as_duration(*text))
                push_issue(issues, "spec.invalid_duration",
                           fmt::format("alert {}: invalid {} {}", name, word, quote_text(*text)), path,
                           field + "." + std::string(word));
        for (const auto& [key, _] : alert.labels)
            if (!is_tag_key(key))
                push_issue(issues, "template.alert_label",
                           fmt::format("alert {}: invalid label {}", name, quote_text(key)), path, field);
        // Only expr is searched for parameter references. A parameter that exists but is not
        // marked as an alert parameter gets the same finding as an unknown one.
        if (alert.expr)
            for (const auto& ref : alert_param_refs(*alert.expr)) {
                auto param = templ.params.find(ref);
                if (param == templ.params.end() || !param->second.alert)
                    push_issue(issues, "template.alert_param",
                               fmt::format("alert {}: $param.{} is no alert parameter", name, ref), path, field);
            }
        // Checks the expanded rule instead of the written expr, which also covers alerts with
        // absent. The fixed arguments "t" and "v" serve this check alone, and the expanded text is
        // dropped afterwards.
        if (auto fault = check_promql(expand_alert_rule("t", "v", templ, alert)))
            push_issue(issues, "template.promql", fmt::format("alert {}: {}", name, *fault), path, field);
    }
}

}  // namespace mendrel::documents
