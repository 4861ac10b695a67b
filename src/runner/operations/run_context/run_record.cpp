/*
 * Keeps the record of a running test inside RunContext: the step list with its open flag and start
 * time, the printed output, and the evidence items with their byte total and used part names.
 * Opening, reopening or skipping a step changes that state first and then hands the whole list to
 * the live view. Output and evidence are measured against the run's bounds before they are added.
 * For evidence, a caller first asks for a free part name and then passes it in with the item,
 * which is what marks the name as used.
 */
#include "runner/operations/run_context/run_record.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/heavy_pool.hpp"
#include "core/off_runtime.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/surfaces/live/live_state.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

namespace {

// The slug of a text with the run's secrets masked in the text and, for a
// form the text held that only the slug shows (another letter case, other
// punctuation), in the slug before it is cut.
std::string masked_slug(const Secrets& secrets, std::string_view text) {
    std::string out;
    // With nothing to mask, "Log In: Now!" becomes "log-in-now-" here and loses its last dash
    // below. Bytes of a non-ASCII character fit none of the ranges, so a run of them also ends as
    // one dash.
    for (char ch : TextMasker::whole(secrets, text).take()) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += ch;
        } else if (out.empty() || out.back() != '-') {
            out += '-';
        }
    }
    out = TextMasker::slug(secrets, out).take();
    auto trim_end = [&] {
        while (!out.empty() && out.back() == '-') out.pop_back();
    };
    trim_end();
    const size_t lead = out.find_first_not_of('-');
    out.erase(0, lead == std::string::npos ? out.size() : lead);
    // The cut can land right after a dash, so the end is trimmed once more and the slug may come
    // out shorter than 48.
    if (out.size() > 48) out.resize(48);
    trim_end();
    if (out.empty()) out = "step";
    return out;
}

}  // namespace

RunResult RunResult::start(const PreparedTest& test, std::string message) {
    RunResult r;
    r.run_id = Uuid::v7();
    r.test = test.name;
    r.monitor = test.monitor;
    r.revision = test.revision;
    r.script_hash = test.script_hash;
    r.started_at = Clock::system_now();
    r.duration_ms = 0;
    // A new result counts as an error until a caller sets another outcome, so one returned early
    // with just its message is never read as passed.
    r.result = RunOutcome::Error;
    r.message = std::move(message);
    r.environment = test.environment;
    return r;
}

// Rounds down, so 1999 microseconds give 1. The sign is tested first because a negative count cast
// to uint64_t would wrap to a huge number.
uint64_t whole_ms(Clock::duration d) {
    if (d.count() <= 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void publish_steps_to_live(const RunContext& run) {
    LiveState* live = run.live();
    if (!live) return;
    // The span points into run.steps, whose storage may move when a step is added, so it holds
    // good only until the list next changes.
    live->set_steps(std::span<const Step>(run.steps.data(), run.steps.size()),
                    run.step_open ? std::optional(run.step_started) : std::nullopt);
}

void begin_step(RunContext& run, std::string name) { begin_step(run, std::move(name), Clock::now()); }

void begin_step(RunContext& run, std::string name, Clock::time_point began) {
    // Work that began before the run did is counted from the run's start. This keeps both the
    // offset and the later duration, which is taken from step_started, inside the run.
    const auto now = std::max(began, run.run_started);
    Step step;
    // Masked here, where it is recorded: a script can name a step after
    // anything it was answered, and the name reaches the result, the
    // summary, the part names and the live view.
    step.name = run.secrets.masks_nothing() ? std::move(name) : TextMasker::whole(run.secrets, name).take();
    step.offset_ms = whole_ms(now - run.run_started);
    run.steps.push_back(std::move(step));
    run.step_started = now;
    run.step_open = true;
    publish_steps_to_live(run);
}

void skip_open_step(RunContext& run, std::string reason) {
    // A step that is already closed keeps its result. The skipped one stays in the list, so the
    // indexes of other steps do not shift.
    if (!run.step_open || run.steps.empty()) return;
    Step& step = run.steps.back();
    step.result = StepOutcome::NotRun;
    step.duration_ms = 0;
    step.error = std::move(reason);
    run.step_open = false;
    run.step_replaceable = false;
    publish_steps_to_live(run);
}

void ensure_open_step(RunContext& run) { ensure_open_step(run, Clock::now()); }

void ensure_open_step(RunContext& run, Clock::time_point began) {
    if (run.step_open) return;
    // Reopening leaves step_started alone and ignores `began`: when the step is finished again,
    // its duration counts from its first opening and its earlier result is overwritten.
    if (!run.steps.empty()) {
        run.step_open = true;
        publish_steps_to_live(run);
        return;
    }
    begin_step(run, "start", began);
}

void append_output(RunContext& run, std::string_view text) {
    // The live view is fed before the truncation check, so it goes on receiving text after the
    // recorded output has been cut.
    if (LiveState* live = run.live()) live->append_output(text);
    if (run.output_truncated) return;
    const uint64_t n = run.output.size();
    const uint64_t max = run.bounds().max_output;
    // The strict comparison leaves one byte for the line feed. With a limit of 100 and 90 bytes
    // held, a text of 9 fits exactly, while one of 10 is cut.
    if (n + text.size() < max) {
        run.output.append(text);
        run.output += '\n';
        return;
    }
    // The marker takes 20 bytes. With a limit of 100 and 70 held, 10 bytes of the text may stay;
    // with 85 held the room is 0. Comparing before subtracting keeps the unsigned result from
    // wrapping.
    uint64_t room = max > n + kOutputTruncated.size() ? max - n - kOutputTruncated.size() : 0;
    // Masked across the cut: the output is masked whole at the end, but by
    // then what the cut left of a secret no longer reads as one.
    run.output.append(redact_cut(run.secrets, text, static_cast<size_t>(room), ""));
    run.output.append(kOutputTruncated);
    run.output_truncated = true;
}

std::function<bool()> run_work_over(const RunContext& run) {
    // Captures the control rather than the run, so the returned function does not depend on the
    // reference to `run` staying valid.
    return [control = run.control] { return control->stop_requested() || Clock::now() >= control->deadline(); };
}

boost::asio::awaitable<std::optional<std::string>> masked_within_run(const RunContext& run, std::string_view text) {
    if (run.secrets.masks_nothing()) co_return std::string(text);
    const std::function<bool()> over = run_work_over(run);
    // The lambda borrows `run`, `text` and `over`. The suspended coroutine keeps `over` alive, but
    // the caller must keep the other two until the await ends.
    co_return co_await off_runtime(heavy_pool(), [&] { return redact_text_until(run.secrets, text, over); });
}

namespace {

// Whether the message begins with the operation's own "{op}: " (a text an
// operation built from a call of its own). Any other text, even one that
// names the operation further on ("expectUrl needs …", "…: upload takes …",
// "GET …: request timed out"), is told after it.
bool begins_with_operation(std::string_view message, std::string_view op) {
    // For the operation "click", "click: no match" qualifies and "clicked: no match" does not,
    // since the two characters after the name must be the colon and space.
    return !op.empty() && message.size() >= op.size() + 2 && message.starts_with(op) &&
           message.substr(op.size(), 2) == ": ";
}

}  // namespace

// Fail and Error give the script the same text and differ only in the outcome recorded. An aborted
// operation records no failure of its own here: it reports a timeout if the deadline has passed,
// and otherwise only answers that the run has ended.
std::string fail_operation(RunContext& run, const StepError& error, std::string_view op,
                           std::optional<uint32_t> line) {
    switch (error.kind) {
        case StepError::Kind::Fail:
        case StepError::Kind::Error: {
            std::string message =
                begins_with_operation(error.message, op) ? error.message : fmt::format("{}: {}", op, error.message);
            run.control->record_failure(RunFailure{
                message, line, false, error.kind == StepError::Kind::Fail ? RunOutcome::Failed : RunOutcome::Error});
            return message;
        }
        case StepError::Kind::Aborted:
            if (Clock::now() >= run.control->deadline()) run.control->timeout_error(line);
            return std::string(kRunEnded);
    }
    return std::string(kRunEnded);
}

EvidenceAdded add_evidence_item(RunContext& run, uint64_t step, std::string part, EvidenceKind kind,
                                std::string_view media_type, EvidenceBytes data, bool attach) {
    const uint64_t total = run.evidence_bytes + data.size();
    // A refusal returns before anything is changed, so the caller can try again with a smaller
    // item. A total equal to the limit still fits. Full evidence skips the limit, yet its bytes
    // are counted all the same.
    if (!run.options->full_evidence && total > run.bounds().max_evidence) return {};
    run.evidence_bytes = total;
    // Taken before the item is added, this is the position it will have. A step number past the
    // list keeps the item but attaches it to no step.
    const uint64_t index = run.evidence.size();
    if (attach && step < run.steps.size()) run.steps[step].evidence.push_back(index);
    // Must come before the next line, which moves `part` away.
    run.part_names.insert(part);
    Evidence item{std::move(part), step, kind, std::string(media_type), std::move(data).take()};
    if (const auto& sink = run.options->evidence_sink) {
        sink->put(item);
        // Swapping with a temporary gives the memory back, which clear() need not do. The run then
        // holds only the item's description.
        std::string().swap(item.bytes);
    }
    run.evidence.push_back(std::move(item));
    return {true, index};
}

bool add_evidence(RunContext& run, uint64_t step, std::string part, EvidenceKind kind, std::string_view media_type,
                  EvidenceBytes data) {
    return add_evidence_item(run, step, std::move(part), kind, media_type, std::move(data), true).kept;
}

std::string evidence_part_name(const RunContext& run, uint64_t step, const std::optional<std::string>& label,
                               std::string_view extension) {
    std::string base;
    std::string ext;
    if (run.options->full_evidence) {
        const std::string_view step_name = step < run.steps.size() ? std::string_view(run.steps[step].name) : "";
        // Steps count from 0 and names from 1: step 0 named "Log in", with label "after" and
        // extension "png", gives "01-log-in-after.png".
        base = fmt::format("{:02}-{}", step + 1, masked_slug(run.secrets, step_name));
        if (label) base += "-" + masked_slug(run.secrets, *label);
        ext = fmt::format(".{}", extension);
    } else {
        base = fmt::format("{}-{}", run.run_id.text(), run.evidence.size());
    }
    std::string name = base + ext;
    // The name is only looked up, not reserved. Until an item is kept under it, another call can
    // return the same one.
    for (uint64_t k = 2; run.part_names.contains(name); ++k) name = fmt::format("{}-{}{}", base, k, ext);
    return name;
}

std::string part_slug(std::string_view text) { return masked_slug(Secrets(), text); }

}  // namespace mendrel::runner
