#include "runner/orchestration/result_completion.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "runner/surfaces/page/page_capture.hpp"
#include "runner/vocabulary/result/masked_result.hpp"
#include "runner/vocabulary/result/run_helpers.hpp"
#include "runner/operations/run_context/evidence_misses.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/engines/script/check/script_lexer.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

using json::Json;

namespace {

std::vector<StepTiming> step_timings(const std::vector<Step>& steps) {
    std::vector<StepTiming> out;
    out.reserve(steps.size());
    for (const auto& s : steps) out.push_back(StepTiming{s.offset_ms, s.result == StepOutcome::NotRun});
    return out;
}

// "console.json" style names for full evidence and trial runs; the step's
// part name otherwise.
std::string document_name(const RunContext& run, uint64_t row, EvidenceKind kind) {
    if (run.options->full_evidence || run.test->always_capture)
        return fmt::format("{}.json", evidence_kind_word(kind));
    return evidence_part_name(run, row, std::nullopt, "json");
}

void add_page_logs(RunContext& run, uint64_t row) {
    if (!run.surface) return;
    const auto* browser = run.surface->browser();
    if (!browser || !browser->page) return;
    auto timings = step_timings(run.steps);
    auto docs = capture_evidence(*browser->page, timings);
    if (!docs) return;
    const std::pair<EvidenceKind, Json*> items[] = {{EvidenceKind::Console, &docs->console},
                                                          {EvidenceKind::Network, &docs->network}};
    for (const auto& [kind, doc] : items) {
        add_evidence_item(run, row, document_name(run, row, kind), kind, "application/json",
                          DocumentMasker::document(run.secrets, std::move(*doc)), false);
    }
}

void add_trace(RunContext& run, uint64_t row) {
    if (!run.trace) return;
    std::unique_ptr<RunTrace> trace = std::move(run.trace);
    const bool full = run.options->full_evidence;
    if (!full) {
        const uint64_t estimate = DocumentMasker::document(run.secrets, capture_to_json(*trace, {})).size() + 64;
        const uint64_t used = run.evidence_bytes + estimate;
        const uint64_t max = run.bounds().max_evidence;
        capture_trim(*trace, max > used ? max - used : 0);
    }
    for (auto& entry : trace->entries) run.test->lines.to_written(entry.line, entry.file, entry.file_line);
    FrameParts parts;
    for (auto& frame : trace->frames) {
        std::string name = full ? fmt::format("frames/{:04}.jpg", frame.number)
                                : evidence_part_name(run, frame.step, std::nullopt, "jpg");
        auto added = add_evidence_item(run, frame.step, std::move(name), EvidenceKind::Frame, "image/jpeg",
                                       EvidenceBytes::image(std::string(frame.jpeg.begin(), frame.jpeg.end())), false);
        if (added.kept) parts[frame.number] = added.index;
    }
    // A frame the capture took and then gave up to stay within its budget,
    // or that the evidence limit left out: named on its step.
    for (const auto& entry : trace->entries)
        if (entry.frame && !parts.contains(*entry.frame))
            note_missing_evidence(run, entry.step, EvidenceKind::Frame, std::nullopt,
                                  over_evidence_limit(run.bounds().max_evidence));
    EvidenceBytes text = DocumentMasker::document(run.secrets, capture_to_json(*trace, parts));
    std::string name = full || run.test->always_capture ? std::string("trace.json")
                                                        : evidence_part_name(run, row, std::nullopt, "json");
    add_evidence_item(run, row, std::move(name), EvidenceKind::Trace, "application/json", std::move(text), false);
}

// A run whose script ends past its phase deadline has not passed, whatever
// it did in time: the timeout decides. The evidence of its last step, taken
// after the script's end within the run's end bound, is not the script's:
// a script that finished in time keeps its outcome.
void refuse_late_pass(const RunControl& control, RunResult& result, Clock::time_point at) {
    if (result.result != RunOutcome::Passed || at < control.deadline()) return;
    std::string timeout = control.timeout_text();
    if (control.in_cleanup()) {
        result.result = RunOutcome::Error;
        result.message = fmt::format("cleanup failed: {}", timeout);
    } else {
        result.result = RunOutcome::Failed;
        result.message = std::move(timeout);
    }
}

// The script's tokens, the code in `unreachable` left out (blanked, its line
// feeds kept); the whole script's when that leaves text that does not
// tokenize.
std::variant<std::vector<ScriptToken>, ScriptLexError> reachable_tokens(std::string_view script,
                                                                        const ScriptRanges& unreachable) {
    if (!unreachable.empty()) {
        std::string blanked(script);
        for (const auto& [from, to] : unreachable)
            for (uint64_t i = from; i < to && i < blanked.size(); ++i)
                if (blanked[i] != '\n') blanked[i] = ' ';
        auto lexed = lex_script(blanked);
        if (std::holds_alternative<std::vector<ScriptToken>>(lexed)) return lexed;
    }
    return lex_script(script);
}


// Which tokens lie inside the arguments of an `app.cleanup(…)` call.
std::vector<bool> inside_cleanup(const std::vector<ScriptToken>& t) {
    std::vector<bool> inside(t.size(), false);
    for (size_t i = 0; i + 3 < t.size(); ++i) {
        if (!(t[i].is(TokenKind::Ident, "app") && t[i + 1].is_punct(".") && t[i + 2].is(TokenKind::Ident, kOpCleanup) &&
              t[i + 3].is_punct("(")))
            continue;
        size_t depth = 0;
        for (size_t j = i + 3; j < t.size(); ++j) {
            if (t[j].is_punct("(")) ++depth;
            else if (t[j].is_punct(")") && --depth == 0) break;
            inside[j] = true;
        }
    }
    return inside;
}

// Puts the declared steps no recorded step answered among the steps, each
// at its place (a row of `run.steps` it goes before), in the order of the
// script where the steps that ran show it. The rows after a place move on;
// everything that names a step by its row follows: the evidence, the
// trace, and what the evidence sink heard was missing.
void list_not_run_steps(RunContext& run, const std::vector<DeclaredStep>& declared, const StepAnswers& answers,
                        const std::vector<size_t>& places, const std::function<bool(size_t)>& own) {
    if (answers.unanswered.empty()) return;
    // In the order of their places; at one place, as they are listed.
    std::vector<size_t> rank(declared.size(), 0);
    {
        const std::vector<size_t> listed = listing_order(declared, own);
        for (size_t i = 0; i < listed.size(); ++i) rank[listed[i]] = i;
    }
    std::vector<size_t> order(places.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto in_cleanup = [&](size_t i) { return declared[answers.unanswered[i]].cleanup; };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::pair(places[a], rank[answers.unanswered[a]]) < std::pair(places[b], rank[answers.unanswered[b]]);
    });
    std::vector<Step> steps;
    steps.reserve(run.steps.size() + places.size());
    std::vector<uint64_t> row_of(run.steps.size(), 0);
    // Where the first of the cleanup's steps that did not run went.
    std::optional<size_t> first_cleanup_not_run;
    size_t next = 0;
    auto put_not_run = [&](size_t before) {
        for (; next < order.size() && places[order[next]] == before; ++next) {
            Step step;
            step.name = listed_step_name(declared[answers.unanswered[order[next]]]);
            step.result = StepOutcome::NotRun;
            if (in_cleanup(order[next]) && !first_cleanup_not_run) first_cleanup_not_run = steps.size();
            steps.push_back(std::move(step));
        }
    };
    for (size_t r = 0; r < run.steps.size(); ++r) {
        put_not_run(r);
        row_of[r] = steps.size();
        steps.push_back(std::move(run.steps[r]));
    }
    put_not_run(run.steps.size());
    run.steps = std::move(steps);
    // The cleanup's steps begin where they began, moved on, or at the first
    // of its steps that did not run; a cleanup that made none begins after
    // every step.
    if (run.cleanup_steps_from) {
        size_t from = *run.cleanup_steps_from < row_of.size() ? row_of[*run.cleanup_steps_from] : run.steps.size();
        if (first_cleanup_not_run) from = std::min(from, *first_cleanup_not_run);
        run.cleanup_steps_from = from;
    }

    auto moved = [&](uint64_t row) { return row < row_of.size() ? row_of[row] : row; };
    for (auto& item : run.evidence) item.step = moved(item.step);
    if (run.trace) {
        for (auto& entry : run.trace->entries) entry.step = moved(entry.step);
        for (auto& frame : run.trace->frames) frame.step = moved(frame.step);
    }
    if (auto* sink = dynamic_cast<MissingEvidenceSink*>(run.options->evidence_sink.get())) sink->steps_moved(row_of);
}

}  // namespace

std::string listed_step_name(const DeclaredStep& d) {
    std::string name = d.cleanup ? std::string(kCleanupStepPrefix) + d.name : d.name;
    return d.prefix ? name + "…" : name;
}

std::vector<size_t> listing_order(const std::vector<DeclaredStep>& declared, const std::function<bool(size_t)>& own) {
    std::vector<size_t> order(declared.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::pair(declared[a].cleanup, !own(a)) < std::pair(declared[b].cleanup, !own(b));
    });
    return order;
}

std::vector<DeclaredStep> declared_steps(std::string_view script, const ScriptRanges& unreachable) {
    auto lexed = reachable_tokens(script, unreachable);
    auto* tokens = std::get_if<std::vector<ScriptToken>>(&lexed);
    if (!tokens) return {};
    const auto& t = *tokens;
    const std::vector<bool> cleanup = inside_cleanup(t);
    std::vector<DeclaredStep> out;
    for (size_t i = 0; i + 4 < t.size(); ++i) {
        if (!(t[i].is(TokenKind::Ident, "app") && t[i + 1].is_punct(".") && t[i + 2].is(TokenKind::Ident, kOpStep) &&
              t[i + 3].is_punct("(")))
            continue;
        const ScriptToken& arg = t[i + 4];
        const bool literal = arg.kind == TokenKind::Str || arg.piece == TemplatePiece::Whole;
        const bool ends = i + 5 < t.size() && (t[i + 5].is_punct(")") || t[i + 5].is_punct(","));
        if (literal && ends) {
            // A step with no name never runs: the call is refused.
            if (!arg.text.empty()) out.push_back({arg.text, false, t[i].line, cleanup[i]});
        } else if (!arg.text.empty() &&
                   (arg.piece == TemplatePiece::Head || (literal && i + 5 < t.size() && t[i + 5].is_punct("+")))) {
            out.push_back({arg.text, true, t[i].line, cleanup[i]});
        }
    }
    return out;
}

bool names_steps_as_it_runs(std::string_view script, const ScriptRanges& unreachable) {
    auto lexed = reachable_tokens(script, unreachable);
    auto* tokens = std::get_if<std::vector<ScriptToken>>(&lexed);
    if (!tokens) return true;
    const auto& t = *tokens;
    for (size_t i = 0; i + 3 < t.size(); ++i) {
        if (!(t[i].is(TokenKind::Ident, "app") && t[i + 1].is_punct(".") && t[i + 2].is(TokenKind::Ident, kOpStep) &&
              t[i + 3].is_punct("(")))
            continue;
        if (i + 5 >= t.size()) return true;
        const ScriptToken& arg = t[i + 4];
        const bool literal = arg.kind == TokenKind::Str || arg.piece == TemplatePiece::Whole;
        if (!literal || !(t[i + 5].is_punct(")") || t[i + 5].is_punct(","))) return true;
    }
    return false;
}

StepAnswers answer_steps(const std::vector<DeclaredStep>& declared, const std::vector<std::string>& recorded,
                         size_t cleanup_from) {
    StepAnswers out;
    out.row_answers.assign(recorded.size(), std::nullopt);
    std::vector<bool> answered(declared.size(), false);
    const auto same_phase = [&](size_t i, size_t r) { return declared[i].cleanup == (r >= cleanup_from); };
    // A step of the phase it is written in first; then, for what is left,
    // one of the other phase (a helper written outside the cleanup and
    // called in it).
    for (const bool own_phase : {true, false}) {
        for (size_t i = 0; i < declared.size(); ++i) {
            if (declared[i].prefix || answered[i]) continue;
            for (size_t r = 0; r < recorded.size(); ++r) {
                if (out.row_answers[r] || recorded[r] != declared[i].name) continue;
                if (own_phase && !same_phase(i, r)) continue;
                out.row_answers[r] = i;
                answered[i] = true;
                break;
            }
        }
    }
    // A built name may run many times (a loop) or share its prefix with
    // another: every recorded step under the prefix answers it.
    for (const bool own_phase : {true, false}) {
        for (size_t i = 0; i < declared.size(); ++i) {
            const auto& d = declared[i];
            if (!d.prefix || (!own_phase && answered[i])) continue;
            for (size_t r = 0; r < recorded.size(); ++r) {
                if (out.row_answers[r] && !declared[*out.row_answers[r]].prefix) continue;
                if (!recorded[r].starts_with(d.name)) continue;
                if (own_phase && !same_phase(i, r)) continue;
                answered[i] = true;
                if (!out.row_answers[r]) out.row_answers[r] = i;
            }
        }
    }
    for (size_t i = 0; i < declared.size(); ++i)
        if (!answered[i]) out.unanswered.push_back(i);
    return out;
}

std::vector<std::string> unreached_steps(const std::vector<DeclaredStep>& declared, std::vector<std::string> recorded) {
    std::vector<std::string> out;
    for (const size_t i : answer_steps(declared, recorded).unanswered)
        out.push_back(listed_step_name(declared[i]));
    return out;
}

std::vector<size_t> not_run_places(const std::vector<DeclaredStep>& declared, const StepAnswers& answers,
                                   size_t main_rows, size_t rows, const std::function<bool(size_t)>& in_order) {
    std::vector<size_t> out;
    out.reserve(answers.unanswered.size());
    main_rows = std::min(main_rows, rows);
    for (const size_t k : answers.unanswered) {
        const bool cleanup = declared[k].cleanup;
        const size_t from = cleanup ? main_rows : 0;
        const size_t to = cleanup ? rows : main_rows;
        size_t at = to;
        for (size_t r = from; in_order(k) && r < to && r < answers.row_answers.size(); ++r) {
            const auto& a = answers.row_answers[r];
            if (a && *a > k && in_order(*a) && declared[*a].cleanup == cleanup) {
                at = r;
                break;
            }
        }
        out.push_back(at);
    }
    return out;
}

bool takes_end_of_run_evidence(const RunContext& run, RunOutcome outcome) {
    if (run.options->full_evidence || run.test->always_capture) return true;
    switch (run.test->evidence) {
        case documents::EvidenceMode::always: return true;
        case documents::EvidenceMode::failure:
        case documents::EvidenceMode::trace: return outcome != RunOutcome::Passed;
        case documents::EvidenceMode::off: return false;
    }
    return false;
}

uint64_t evidence_row(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].result == StepOutcome::Failed || steps[i].result == StepOutcome::Error) return i;
    for (size_t i = steps.size(); i > 0; --i)
        if (steps[i - 1].result != StepOutcome::NotRun) return i - 1;
    return 0;
}

namespace {

// The steps the script declares that the run never reached, listed as not
// run. A step the cleanup opened answers the name the script gave it.
void list_unreached_steps(RunContext& run) {
    std::vector<std::string> reached;
    for (size_t i = 0; i < run.steps.size(); ++i) {
        const std::string& name = run.steps[i].name;
        const bool in_cleanup = run.cleanup_steps_from && i >= *run.cleanup_steps_from;
        reached.push_back(in_cleanup && name.starts_with(kCleanupStepPrefix)
                              ? name.substr(kCleanupStepPrefix.size())
                              : name);
    }
    // Compared and recorded as the steps run were: masked.
    auto declared = declared_steps(run.test->script, run.test->unreachable);
    for (auto& d : declared) d.name = TextMasker::whole(run.secrets, d.name).take();
    const size_t main_rows = std::min(run.cleanup_steps_from.value_or(run.steps.size()), run.steps.size());
    const StepAnswers answers = answer_steps(declared, reached, main_rows);
    // The test's own script comes last, after the modules joined in.
    const uint32_t own_from = run.test->lines.own_start();
    const auto own = [&](size_t k) { return declared[k].line >= own_from; };
    list_not_run_steps(run, declared, answers, not_run_places(declared, answers, main_rows, run.steps.size(), own),
                       own);
}

// The hosts the guard refused, as one line of the run's output.
void note_blocked_hosts(RunContext& run) {
    auto blocked = run.control->blocked_hosts().list();
    if (blocked.empty()) return;
    std::string hosts;
    for (const auto& h : blocked) {
        if (!hosts.empty()) hosts += ", ";
        hosts += h;
    }
    append_output(run, fmt::format("host guard blocked requests to: {}", hosts));
}

// The run's output, steps and evidence move into the result, their lines
// as the author wrote them (local runs; the others have no sources and keep
// theirs).
void move_records_into(RunContext& run, RunResult& result) {
    if (!run.output.empty()) result.output = run.output;
    else result.output.reset();
    result.steps = std::move(run.steps);
    run.steps.clear();
    result.evidence = std::move(run.evidence);
    run.evidence.clear();
    for (auto& step : result.steps) run.test->lines.to_written(step.line, step.file, step.file_line);
    for (auto& failure : result.soft_failures) run.test->lines.to_written(failure.line, failure.file, failure.file_line);
}

}  // namespace

void complete_result(RunContext& run, RunResult& result) {
    // Soft failures of both phases.
    result.soft_failures = run.soft_failures;
    list_unreached_steps(run);

    // The duration, before the evidence work.
    const Clock::time_point ended = Clock::now();
    result.duration_ms = whole_ms(ended - run.run_started);
    if (run.control) refuse_late_pass(*run.control, result, run.script_ended.value_or(ended));

    if (takes_end_of_run_evidence(run, result.result)) {
        const uint64_t row = evidence_row(run.steps);
        add_page_logs(run, row);
        add_trace(run, row);
    }
    run.trace.reset();

    note_blocked_hosts(run);
    move_records_into(run, result);

    // Last: no secret leaves the run. The run's entry masks the result
    // again once the session's end has had its say, and hands it on masked.
    result = ResultMasker::mask(std::move(result), run.secrets).take();
}

}  // namespace mendrel::runner
