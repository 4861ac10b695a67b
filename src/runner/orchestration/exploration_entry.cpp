#include "runner/orchestration/exploration_entry.hpp"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "runner/vocabulary/result/run_helpers.hpp"
#include "runner/operations/run_context/prepared_builder.hpp"
#include "runner/operations/run_context/test_secrets.hpp"

namespace mendrel::runner {

using json::Json;

void trim_trial_evidence(RunResult& result) {
    auto& items = result.evidence;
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
                frame_bytes += item.bytes.size();
                keep[i - 1] = frame_bytes <= kTrialFrameBytes;
                break;
            default: keep[i - 1] = 1; break;
        }
    }

    std::map<uint64_t, FrameFate> fates;
    std::vector<Evidence> kept;
    for (size_t i = 0; i < n; ++i) {
        fates[i] = FrameFate{keep[i] != 0, kept.size()};
        if (keep[i]) kept.push_back(std::move(items[i]));
    }
    for (auto& item : kept) {
        if (item.kind != EvidenceKind::Trace) continue;
        Json doc;
        try {
            doc = json::parse(item.bytes);
        } catch (const std::exception&) {
            continue;
        }
        renumber_trace_frames(doc, fates);
        try {
            item.bytes = json::write(doc);
        } catch (const std::exception&) {
        }
    }
    for (auto& step : result.steps) {
        std::vector<uint64_t> list;
        for (uint64_t old : step.evidence) {
            auto fate = fates.find(old);
            if (fate != fates.end() && fate->second.kept) list.push_back(fate->second.position);
        }
        step.evidence = std::move(list);
    }
    items = std::move(kept);
}

boost::asio::awaitable<RunResult> run_test_exploration(RunEngine engine, std::shared_ptr<const PreparedTest> test,
                                                       std::shared_ptr<LiveState> live, RunSetupServices services) {
    auto trial = build_prepared_test(*test, {.always_capture = true});
    auto options = std::make_shared<RunOptions>();
    options->live = std::move(live);
    RunResult result = co_await run_test_entry(std::move(engine), trial, options, std::move(services));
    trim_trial_evidence(result);
    co_return result;
}
}  // namespace mendrel::runner
