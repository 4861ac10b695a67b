#pragma once
// Rules shared by the settings of a Test that take a text or a parameter
// reference: the reference names a string parameter of the test, a format
// places the value at "{}", and the browser fields whose literal has a test
// of its own.

#include <functional>
#include <string>
#include <string_view>

#include "documents/kinds/suite_documents.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// The plain substring test: the bytes of `needle` occur together in `text`.
bool contains_text(std::string_view text, std::string_view needle);

// Whether a format holds the two characters "{}".
bool format_has_placeholder(std::string_view format);

// "test.param_ref" at `field` when `name` is no parameter of the test, or
// not one of type string.
void check_param_ref(const kinds::Test& test, const std::string& path, std::string_view name, const std::string& field,
                     DocumentIssues& issues);

// A browser field (`field_name` is its path below browser, "locale" or
// "cookies.0.value"): a literal must pass `accept`, else "test.browser"
// "{field}: {quoted literal} {rule_text}"; a reference gets the reference
// rule and the format rule.
void check_browser_param_field(const kinds::Test& test, const std::string& path, const std::string& field_name,
                               const kinds::ParamString& value, const std::function<bool(std::string_view)>& accept,
                               std::string_view rule_text, DocumentIssues& issues);

}  // namespace mendrel::documents
