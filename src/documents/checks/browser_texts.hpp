#pragma once
// The run-time check of a test's browser settings once its parameters are
// filled in: the texts a document check could not see while they were
// parameter references.

#include <string>
#include <vector>

#include "documents/objects/delivered_browser.hpp"

namespace mendrel::documents {

// Every problem as one message, in the order locale, timezone, cookies
// (value, then domain), HTTP authentication (user, then hosts); empty when
// all texts pass. The local run reports them through push_browser_issues.
std::vector<std::string> check_browser_texts(const Browser& browser);

}  // namespace mendrel::documents
