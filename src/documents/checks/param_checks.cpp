/*
 * Tests whether a test's setting refers to a usable parameter, and whether a browser field given
 * as a literal passes the caller's own rule. check_browser_param_field chooses between the two and
 * leaves the lookup of a reference to check_param_ref. Findings go to the caller's issue list.
 */
#include "documents/checks/param_checks.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"

namespace mendrel::documents {

bool contains_text(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

bool format_has_placeholder(std::string_view format) { return contains_text(format, "{}"); }

void check_param_ref(const kinds::Test& test, const std::string& path, std::string_view name, const std::string& field,
                     DocumentIssues& issues) {
    auto it = test.params.find(std::string(name));
    // A missing name is reported before the type is read, so one reference gives at most one
    // issue.
    if (it == test.params.end())
        push_issue(issues, "test.param_ref", fmt::format("{} is not a parameter of the test", name), path, field);
    else if (it->second.type != kinds::ParamType::string)
        push_issue(issues, "test.param_ref", fmt::format("{} is not a string parameter", name), path, field);
}

void check_browser_param_field(const kinds::Test& test, const std::string& path, const std::string& field_name,
                               const kinds::ParamString& value, const std::function<bool(std::string_view)>& accept,
                               std::string_view rule_text, DocumentIssues& issues) {
    const std::string field = "spec.browser." + field_name;
    // `accept` sees literals only, since a parameter's value is not at hand here.
    if (!value.is_param()) {
        if (!accept(value.literal))
            push_issue(issues, "test.browser",
                       fmt::format("{}: {} {}", field_name, quote_text(value.literal), rule_text), path, field);
        return;
    }
    check_param_ref(test, path, *value.param, field, issues);
    // An absent format passes. The reference and the format are tested independently, so one field
    // can give both issues.
    if (value.format && !format_has_placeholder(*value.format))
        push_issue(issues, "test.browser", field_name + "'s format places the value at {}", path, field);
}

}  // namespace mendrel::documents
