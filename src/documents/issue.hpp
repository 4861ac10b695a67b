#pragma once
// One finding of spec validation: a dotted code, a message that begins with
// the field path, the document's path, and where known the field path and
// the source line.

#include <optional>
#include <string>
#include <vector>

namespace mendrel::documents {

struct DocumentIssue {
    std::string code;
    std::string message;
    std::string path;                  // the document's path, as the validator received it
    std::optional<std::string> field;  // dotted, beginning with "spec."
    std::optional<uint32_t> line;      // TOML syntax errors only, counted from 1
    std::optional<std::string> hint;   // further detail some checks give

    friend bool operator==(const DocumentIssue&, const DocumentIssue&) = default;
};

using DocumentIssues = std::vector<DocumentIssue>;

inline void push_issue(DocumentIssues& issues, std::string code, std::string message, const std::string& path,
                       std::optional<std::string> field = std::nullopt) {
    issues.push_back(DocumentIssue{std::move(code), std::move(message), path, std::move(field), std::nullopt, std::nullopt});
}

// The telemetry interval of agent settings: whole seconds from 15s to 5m.
void check_telemetry_interval(const std::optional<std::string>& interval, DocumentIssues& issues,
                              const std::string& path);

}  // namespace mendrel::documents
