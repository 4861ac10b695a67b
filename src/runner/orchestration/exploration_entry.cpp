/*
 * Runs a test as a trial through the ordinary run entry, then thins out its evidence. One function
 * decides by position what stays, and both the plain and the masked result are trimmed with its
 * marks, so the marks must come from the very result they are applied to.
 */
#include "runner/orchestration/exploration_entry.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "runner/vocabulary/result/masked_result.hpp"
#include "runner/operations/run_context/prepared_builder.hpp"
#include "runner/operations/run_context/run_secrets.hpp"

namespace mendrel::runner {

using json::Json;

std::vector<uint8_t> trial_evidence_kept(const RunResult& result) {
    const auto& items = result.evidence;
    const size_t n = items.size();
    std::optional<size_t> last_screenshot;
    for (size_t i = 0; i < n; ++i)
        if (items[i].kind == EvidenceKind::Screenshot) last_screenshot = i;

    // From the newest back: frames count against the limit whether kept or not.
    std::vector<uint8_t> keep(n, 0);
    uint64_t frame_bytes = 0;
    for (size_t i = n; i > 0; --i) {
        const auto& item = items[i - 1];
        switch (item.kind) {
            case EvidenceKind::Screenshot: keep[i - 1] = last_screenshot == i - 1; break;
            case EvidenceKind::Frame:
                // The sum only grows, so the kept frames are an unbroken run of the newest. With
                // frames of 1, 2 and 2 MiB, oldest first, the newest is kept at 2, the next fails
                // at 4, and the oldest fails at 5 though it would have fitted.
                frame_bytes += item.bytes.size();
                keep[i - 1] = frame_bytes <= kTrialFrameBytes;
                break;
            default: keep[i - 1] = 1; break;
        }
    }
    return keep;
}

void trim_trial_evidence(RunResult& result) { keep_evidence_items(result, trial_evidence_kept(result)); }

boost::asio::awaitable<MaskedResult> run_test_exploration(RunEngine engine, std::shared_ptr<const PreparedTest> test,
                                                       std::shared_ptr<LiveState> live, RunSetupServices services) {
    // With always_capture set, complete_result takes the end-of-run evidence even when the trial
    // passes.
    auto trial = build_prepared_test(*test, {.always_capture = true});
    auto options = std::make_shared<RunOptions>();
    options->live = std::move(live);
    MaskedResult result = co_await run_test_entry(std::move(engine), trial, options, std::move(services));
    result.keep_evidence(trial_evidence_kept(*result));
    co_return result;
}
}  // namespace mendrel::runner
