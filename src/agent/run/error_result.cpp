#include "agent/run/error_result.hpp"

#include <utility>

namespace mendrel::agent {

runner::RunResult run_finished_report(const PreparedRun& run, std::string message) {
    return runner::RunResult::start(run, std::move(message));
}

void append_line(std::optional<std::string>& output, const MaskedText& text) {
    std::string& out = output ? *output : output.emplace();
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out.append(text.view());
    out.push_back('\n');
}

}  // namespace mendrel::agent
