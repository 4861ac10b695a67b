#pragma once
// How the worker starts an app (a named profile of agent.toml's
// desktop_app_profiles) and how it dismisses an unexpected window.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "desktop/query.hpp"

namespace mendrel::desktop {

// A named launch profile of a desktop app. Keys it does not know are
// refused, on the worker link and in agent.toml alike. Written from its
// table: `app` always; lists only when not empty, `working_dir` when set,
// `sap_scripting` when true.
struct AppProfile {
    std::string app;
    std::vector<std::string> args;
    std::optional<std::string> working_dir;
    std::vector<std::string> accessibility_args;
    std::vector<std::string> child_processes;
    bool sap_scripting = false;

    static const json::RecordDesc<AppProfile>& desc();
    bool operator==(const AppProfile&) const = default;
};

// Profile name to profile, in byte order of the names.
using ProfileMap = std::map<std::string, AppProfile>;

struct DismissRule {
    std::string window;  // text a window's title must contain
    std::optional<Query> click;
    std::optional<std::string> press;

    static const json::RecordDesc<DismissRule>& desc();
    bool operator==(const DismissRule&) const = default;
};

}  // namespace mendrel::desktop
