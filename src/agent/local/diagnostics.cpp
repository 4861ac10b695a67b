/*
 * Turns loader issues into display texts, one per issue and in the same order, with no file path,
 * so a caller can put its own in front.
 */
#include "agent/local/diagnostics.hpp"

#include <fmt/format.h>

namespace mendrel::agent {

std::vector<std::string> format_diagnostics(const documents::DocumentIssues& issues) {
    std::vector<std::string> out;
    out.reserve(issues.size());
    for (const auto& issue : issues) {
        std::string text;
        if (issue.line) text = fmt::format("line {}: ", *issue.line);
        text += issue.message;
        if (issue.field) text += fmt::format(" ({})", *issue.field);
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace mendrel::agent
