/*
 * Masks a run's result and makes the edits still allowed afterwards. ResultMasker wraps the
 * result, and MaskedResult then takes new outcome and output text only as MaskedText. Dropping
 * evidence shifts the positions that steps and trace documents refer to, so keep_evidence_items
 * corrects both from one map of old to new positions.
 */
#include "runner/vocabulary/result/masked_result.hpp"

#include <map>
#include <utility>

#include "core/json.hpp"
#include "runner/mask/text_masker.hpp"
#include "runner/vocabulary/result/result_texts.hpp"
#include "runner/vocabulary/result/run_helpers.hpp"

namespace mendrel::runner {

using json::Json;

void keep_evidence_items(RunResult& result, const std::vector<uint8_t>& keep) {
    auto& items = result.evidence;
    const size_t n = items.size();
    std::map<uint64_t, FrameFate> fates;
    std::vector<Evidence> kept;
    for (size_t i = 0; i < n; ++i) {
        const bool keeps = i < keep.size() && keep[i] != 0;
        // The number kept so far is the item's new place, so it is read before the push: with
        // marks 1, 0, 1, item 2 moves to position 1.
        fates[i] = FrameFate{keeps, kept.size()};
        if (keeps) kept.push_back(std::move(items[i]));
    }
    // A second pass, so that the fate of every item is known before a trace is renumbered.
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
            // References to dropped or unknown items vanish and the rest keep their order: with
            // marks 1, 0, 1, the list 0, 1, 2 becomes 0, 1.
            if (fate != fates.end() && fate->second.kept) list.push_back(fate->second.position);
        }
        step.evidence = std::move(list);
    }
    items = std::move(kept);
}

void MaskedResult::file_under_case(const Uuid& case_id, uint32_t attempt, int64_t revision) {
    result_.case_id = case_id;
    result_.attempt = attempt;
    result_.revision = revision;
    // This clears the request too, so a file_under_request made earlier is lost.
    result_.monitor.reset();
    result_.request.reset();
}

void MaskedResult::file_under_request(const Uuid& request) { result_.request = request; }

void MaskedResult::set_outcome(RunOutcome outcome, MaskedText message) {
    result_.result = outcome;
    result_.message = std::move(message).take();
}

void MaskedResult::append_output_line(const MaskedText& line) {
    std::string& out = result_.output ? *result_.output : result_.output.emplace();
    // Ends an unfinished last line first, so the new text starts on its own line.
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out.append(line.view());
    out.push_back('\n');
}

void MaskedResult::keep_evidence(const std::vector<uint8_t>& keep) { keep_evidence_items(result_, keep); }

void MaskedResult::strip_evidence() {
    result_.evidence.clear();
    result_.evidence.shrink_to_fit();
    for (auto& step : result_.steps) {
        step.evidence.clear();
        step.evidence.shrink_to_fit();
    }
}

MaskedResult ResultMasker::mask(RunResult result, const Secrets& secrets) {
    // Without secrets the texts stay as they are and the result is still wrapped.
    if (!secrets.empty())
        for_each_result_text(result, [&](std::string& text) { text = TextMasker::whole(secrets, text).take(); });
    return MaskedResult(std::move(result));
}

MaskedResult ResultMasker::report(const PreparedTest& test, MaskedText message) {
    return MaskedResult(RunResult::start(test, std::move(message).take()));
}

MaskedResult ResultMasker::read_back(RunResult result) noexcept { return MaskedResult(std::move(result)); }

}  // namespace mendrel::runner
