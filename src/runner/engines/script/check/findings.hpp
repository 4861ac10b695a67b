#pragma once
// What the script checker reports, and the lists it checks names against.

#include <optional>
#include <string>
#include <vector>

namespace mendrel::runner {

// The names of a test's parameters and files; given or not as a whole.
struct ScriptCheckLists {
    std::vector<std::string> params;
    std::vector<std::string> files;
    bool desktop = false;
};

struct CheckFinding {
    std::string message;
    std::string code;

    bool operator==(const CheckFinding&) const = default;
};

inline constexpr const char* kScriptFindingCode = "test.script";

// Drops each finding equal to the one kept just before it.
void dedup_findings(std::vector<CheckFinding>& findings);
// Drops each message equal to the one just before it.
void dedup_findings(std::vector<std::string>& messages);
std::vector<std::string> findings_to_messages(const std::vector<CheckFinding>& findings);

}  // namespace mendrel::runner
