#pragma once
// The applications installed on the machine: Start-menu shortcuts of the
// user and of all users, App Paths registrations and packaged apps, merged
// by command line, named by slugs and cached for a minute; the `apps`
// answer with the registered profiles; and the small services that
// resolving a name shares with it.

#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/start_target.hpp"
#include "desktop/profiles.hpp"
#include "desktop/worker_records.hpp"

namespace mendrel::desktop {

// One finding of a source, before merging.
struct AppCandidate {
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> arguments;
    std::optional<std::string> working_dir;
    std::optional<std::string> app_user_model_id;
    int source_rank = 0;  // 0: shortcut or Applications folder, 1: App Paths
};

// The cached list, scanned again once it is more than 59 whole seconds old.
std::vector<StartTarget> installed_apps();
std::vector<App> app_records(const std::vector<StartTarget>& targets);
// The `apps` answer: the installed apps, then each profile whose slug no
// listed app is named.
std::vector<App> list_apps(const ProfileMap& profiles);

std::vector<std::string> launch_args(const std::vector<std::string>& args, const std::string& program,
                                     const std::optional<AppProfile>& profile, const std::vector<std::string>& extra);
std::string expand_env_text(const std::string& text);
std::optional<std::string> file_description(const std::string& path);

// The steps of the scan, for their tests.
void add_candidate(int source_rank, const std::string& name, const std::string& path,
                   const std::optional<std::string>& arguments, const std::optional<std::string>& working_dir,
                   std::vector<AppCandidate>& candidates);
std::vector<StartTarget> merge_candidates(std::vector<AppCandidate> candidates);

}  // namespace mendrel::desktop
