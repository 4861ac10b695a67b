/*
 * Drops neighbouring repeats from lists of findings or messages in place, and reduces findings to
 * their message texts in the same order.
 */
#include "runner/engines/script/check/findings.hpp"

#include <algorithm>

namespace mendrel::runner {

void dedup_findings(std::vector<CheckFinding>& findings) {
    // A, A, B, A becomes A, B, A.
    findings.erase(std::unique(findings.begin(), findings.end()), findings.end());
}

void dedup_findings(std::vector<std::string>& messages) {
    messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
}

std::vector<std::string> findings_to_messages(const std::vector<CheckFinding>& findings) {
    std::vector<std::string> out;
    out.reserve(findings.size());
    for (const auto& f : findings) out.push_back(f.message);
    return out;
}

}  // namespace mendrel::runner
