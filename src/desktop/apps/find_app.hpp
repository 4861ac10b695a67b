#pragma once
// The one name match of applications: a test's app, an `open` or
// `start_app` request and the runner's allow-list all find an `App` of a
// list by the same rules.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/worker_records.hpp"

namespace mendrel::desktop {

// The exact name (ASCII case ignored) first; else the one app whose title
// or an alias equals the trimmed query (ASCII case ignored), or for
// "<stem>.exe" whose alias is the stem's slug. A miss or several matches
// give the error text.
std::variant<App, std::string> find_app(const std::vector<App>& apps, std::string_view query);

}  // namespace mendrel::desktop
