#pragma once
// Alert rules of templates: an alert's PromQL condition, written against the
// template's own metrics with "$window" and "$param.<name>" placeholders.

#include <string>
#include <string_view>
#include <vector>

namespace mendrel::spec {

// The names after each "$param." in `text` (the longest run of ASCII
// letters, digits and "_", possibly empty), in order, repeats kept.
std::vector<std::string> alert_param_refs(std::string_view text);

}  // namespace mendrel::spec
