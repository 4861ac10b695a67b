#include "agent/local/step_choice.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "runner/api/run.hpp"

namespace mendrel::agent {

StepChoice check_stop_step(const std::string& script, const runner::ScriptRanges& unreachable,
                           const std::string& step) {
    std::vector<std::string> known;
    for (const auto& declared : runner::declared_steps(script, unreachable)) {
        if (!declared.prefix && declared.name == step) return {};
        std::string shown = quote_text(declared.name) + (declared.prefix ? "…" : "");
        if (std::find(known.begin(), known.end(), shown) == known.end()) known.push_back(std::move(shown));
    }
    std::string listed;
    for (const auto& name : known) listed += (listed.empty() ? "" : ", ") + name;
    StepChoice choice;
    if (runner::names_steps_as_it_runs(script, unreachable)) {
        choice.warning = fmt::format("--step {}: no step is named so where the script writes its steps{}; it also "
                                     "names steps as it runs, so the run goes on",
                                     quote_text(step), listed.empty() ? "" : " (" + listed + ")");
        return choice;
    }
    choice.refusal = listed.empty() ? fmt::format("--step {}: the script has no steps", quote_text(step))
                                    : fmt::format("--step {}: the script has no step of that name (its steps: {})",
                                                  quote_text(step), listed);
    return choice;
}

}  // namespace mendrel::agent
