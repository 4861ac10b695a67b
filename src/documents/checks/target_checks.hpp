#pragma once
// The checks of a Test's target settings: its browser table or its desktop
// table. Both append their findings and never stop early.

#include <string>
#include <string_view>

#include "documents/kinds/suite_documents.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// The cookie-octet set of RFC 6265 (no space, double quote, comma,
// semicolon, backslash, control, DEL or non-ASCII byte), at most 4096 bytes.
bool is_cookie_value(std::string_view text);

// The rules of `test.browser`, which must be present.
void check_browser_settings(const std::string& path, const kinds::Test& test, DocumentIssues& issues);

// The rules of a desktop table of `test`.
void check_test_desktop(const std::string& path, const kinds::Test& test, const kinds::TestDesktop& desktop,
                        DocumentIssues& issues);

}  // namespace mendrel::documents
