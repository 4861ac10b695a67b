/*
 * Looks for the asked step among the names the script declares and returns an empty StepChoice on
 * an exact match. Otherwise it joins the declared names into one list. That list goes into a
 * warning when the script also names steps as it runs, and into a refusal when it does not, never
 * into both.
 */
#include "agent/local/step_choice.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "runner/api/run.hpp"

namespace mendrel::agent {

StepChoice check_stop_step(const std::string& script, const runner::ScriptRanges& unreachable,
                           const runner::ScriptLines& lines, const std::string& step) {
    const std::vector<runner::DeclaredStep> steps = runner::declared_steps(script, unreachable);
    // A declared step marked prefix is passed over even when its text equals the asked name; it
    // appears only in the list below, with "…" after it.
    for (const auto& declared : steps)
        if (!declared.prefix && declared.name == step) return {};
    // Listed as the result lists them.
    const uint32_t own_from = lines.own_start();
    std::vector<std::string> known;
    for (const size_t i : runner::listing_order(steps, [&](size_t k) { return steps[k].line >= own_from; })) {
        const runner::DeclaredStep& declared = steps[i];
        std::string shown =
            quote_text(declared.cleanup ? std::string(runner::kCleanupStepPrefix) + declared.name : declared.name) +
            (declared.prefix ? "…" : "");
        // Compared as shown, so a cleanup step and a plain step of one name both stay, while a
        // repeated name is listed once, at its first place.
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
