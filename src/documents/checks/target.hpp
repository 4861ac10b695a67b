#pragma once
// A Test's browser or desktop settings with a local run's parameter values
// filled in: the settings record the run executes with. Also which
// parameters those settings draw on, and whether the test runs in an
// environment.

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "core/result.hpp"
#include "documents/kinds/suite_documents.hpp"
#include "documents/objects/delivered_browser.hpp"
#include "documents/objects/files.hpp"

namespace mendrel::documents {

using ParamValues = std::map<std::string, json::Json>;
using TestTarget = std::variant<Browser, Desktop>;

// The Browser or Desktop record of a test with exactly one of the two
// tables; else "a test has either browser or desktop". A reference without
// a string value fails with "{field}: parameter {name} has no value"; an
// allowHosts entry without one is left out.
Result<TestTarget, std::string> resolve_test_target(const kinds::Test& test, const ParamValues& params);
// `test.browser` must be present.
Result<Browser, std::string> resolve_browser_target(const kinds::Test& test, const ParamValues& params);
Result<Desktop, std::string> resolve_desktop_target(const kinds::TestDesktop& desktop, const ParamValues& params);

// True when the test has no environment patterns or one matches `name`.
bool test_runs_in_environment(const kinds::Test& test, std::string_view name);

}  // namespace mendrel::documents
