#pragma once
// Alert rules of templates: an alert's PromQL condition, written against the
// template's own metrics with "$window" and "$param.<name>" placeholders,
// expanded into the rule that is evaluated. The rule joins the condition with
// the marker series mendrel_use_applied and mendrel_use_<field> of the
// template's uses, selected by template and template_version and grouped by
// host and the template's tag labels.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/kinds/raw_documents.hpp"

namespace mendrel::documents {

// The whole rule text, lines joined by "\n". Never fails.
std::string expand_alert_rule(std::string_view template_name, std::string_view template_version,
                              const kinds::Template& templ, const kinds::Alert& alert);

// The names after each "$param." in `text` (the longest run of ASCII
// letters, digits and "_", possibly empty), in order, repeats kept.
std::vector<std::string> alert_param_refs(std::string_view text);

// The text as a PromQL double-quoted string.
std::string promql_label_value(std::string_view text);

// Nothing when `text` is a PromQL expression, else the parser's message.
std::optional<std::string> check_promql(std::string_view text);

}  // namespace mendrel::documents
