#pragma once
// The allow-list check of a desktop run's app text: agent.toml's
// `desktop_apps` with its `desktop_app_profiles`, against the apps the
// desktop worker knows. Monitor, manual, case and exploration runs all go
// through it before they start.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/profiles.hpp"
#include "desktop/worker_records.hpp"

namespace mendrel::agent {

// The app of the worker's list that `text` names: an app whose name equals
// the trimmed text ignoring ASCII case; else, with a trailing ".exe" set
// aside, the one app whose slug or an alias matches. Otherwise the refusal
// text.
std::variant<desktop::App, std::string> resolve_listed_app(const std::vector<desktop::App>& apps,
                                                           std::string_view text);

struct AppAllowed {
    std::string name;  // the profile or app name to run
};
struct AppRefusal {
    std::string text;
};

// The name to run, or the text the run reports after "desktop: ".
std::variant<AppAllowed, AppRefusal> check_desktop_app(const std::vector<desktop::App>& apps,
                                                       const std::vector<std::string>& desktop_apps,
                                                       const desktop::ProfileMap& profiles, std::string_view app);

}  // namespace mendrel::agent
