/*
 * Builds a PromQL alert rule by text substitution. expand_alert_rule fills in the window, turns
 * each parameter marker into a lookup of its series and joins the condition to the applied series;
 * an absence alert takes a shorter path that ignores the condition. alert_param_refs finds names
 * by the same marker and the same name_end rule as the expansion. Escaping of label values and the
 * syntax check are separate entry points.
 */
#include "documents/checks/alert_rules.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "documents/promql.hpp"
#include "documents/checks/template_checks.hpp"

namespace mendrel::documents {

namespace {

constexpr std::string_view kParamMarker = "$param.";
constexpr std::string_view kWindowMarker = "$window";
constexpr std::string_view kSeriesPrefix = "mendrel_use";

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Returns start itself when no name byte follows, which is how a marker without a name yields an
// empty name.
size_t name_end(std::string_view text, size_t start) {
    size_t end = start;
    while (end < text.size() && is_name_byte(text[end])) ++end;
    return end;
}

// host, the useTag, then the tag of the first instance (by name) whose
// forEach has one; repeats are kept.
std::string label_list(const kinds::Template& templ) {
    std::string out = "host";
    if (templ.use_tag) out += ", " + *templ.use_tag;
    for (const auto& [_, instance] : templ.instances)
        if (instance.for_each && instance.for_each->tag) {
            out += ", " + *instance.for_each->tag;
            break;
        }
    return out;
}

// The search resumes behind each match in the source, so inserted text is not searched again and
// replacing a backslash by two comes to an end. from must not be empty, as an empty match would
// never move start forward.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace

std::string promql_label_value(std::string_view text) {
    // Backslashes are doubled first; the other way round, the backslash put before a quote would
    // be doubled too and the quote would end the string.
    return "\"" + replace_all(replace_all(text, "\\", "\\\\"), "\"", "\\\"") + "\"";
}

std::vector<std::string> alert_param_refs(std::string_view text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (true) {
        size_t at = text.find(kParamMarker, start);
        if (at == std::string_view::npos) return names;
        size_t name = at + kParamMarker.size();
        names.emplace_back(text.substr(name, name_end(text, name) - name));
        start = name;
    }
}

std::string expand_alert_rule(std::string_view template_name, std::string_view template_version,
                              const kinds::Template& templ, const kinds::Alert& alert) {
    std::string labels = label_list(templ);
    std::string selector = fmt::format("{{template={},template_version={}}}", promql_label_value(template_name),
                                       promql_label_value(template_version));
    // For the field applied, the window 5m and no tags this gives max by (host)
    // (max_over_time(mendrel_use_applied{...}[5m])). Grouping by the same labels as the joins
    // leaves one series per label set, which the "one" side of a group_left match requires.
    auto series = [&](std::string_view field) {
        return fmt::format("max by ({}) (max_over_time({}_{}{}[{}]))", labels, kSeriesPrefix, field, selector,
                           alert.window);
    };
    std::string applied = series("applied");
    // unless keeps the applied series that have no partner in the absent selector over the window,
    // so the alert has a result for each use whose data is missing.
    if (alert.absent)
        return fmt::format("{}\nunless on ({}) max_over_time({}[{}])", applied, labels, *alert.absent, alert.window);

    std::string expr = replace_all(alert.expr.value_or(""), kWindowMarker, alert.window);
    // Each "$param.<name>" in turn, left to right, becomes the lookup of its
    // marker series; the inserted text is not searched again.
    std::string condition;
    size_t start = 0;
    while (true) {
        size_t at = expr.find(kParamMarker, start);
        if (at == std::string::npos) break;
        size_t name = at + kParamMarker.size();
        size_t end = name_end(expr, name);
        condition.append(expr, start, at - start);
        condition += fmt::format("on ({}) group_left () {}", labels,
                                 series(to_snake_case(std::string_view(expr).substr(name, end - name))));
        start = end;
    }
    condition.append(expr, start);
    // The parentheses are needed because * binds tighter than a comparison: in load > 3 the join
    // would otherwise attach to the 3. The join also drops condition samples whose labels match no
    // applied series.
    return fmt::format("({})\n* on ({}) group_left ()\n{}", trim_unicode_space(condition), labels, applied);
}

std::optional<std::string> check_promql(std::string_view text) { return promql_parse_error(text); }

}  // namespace mendrel::documents
