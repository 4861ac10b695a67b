#pragma once
// An application the worker can start: one entry of the installed list, or
// what a name, a profile and extra arguments resolve to.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mendrel::desktop {

struct ProgramTarget {
    std::string path;
    std::vector<std::string> args;
    std::optional<std::string> working_dir;
    bool operator==(const ProgramTarget&) const = default;
};

// Started through packaged-app activation: the application user model id
// (package family name, "!", application id).
struct PackagedTarget {
    std::string app_user_model_id;
    bool operator==(const PackagedTarget&) const = default;
};

struct StartTarget {
    std::string name;  // slug, numbered when several share it
    std::string title;
    std::vector<std::string> aliases;
    std::string kind;          // "exe" or "packaged"
    std::string command_line;  // path and args joined by blanks, or the packaged id
    std::vector<std::string> child_processes;
    std::variant<ProgramTarget, PackagedTarget> target;
    bool sap_scripting = false;
    bool operator==(const StartTarget&) const = default;
};

}  // namespace mendrel::desktop
