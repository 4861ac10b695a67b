#include "runner/control/result_json.hpp"

#include "core/rfc3339.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include "core/json_write.hpp"

namespace mendrel::runner {

namespace {

template <class T, class Fn>
void write_array(std::string& out, const std::vector<T>& items, Fn fn) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        fn(out, items[i]);
    }
    out += ']';
}

void opt_text(json::ObjectWriter& w, std::string_view key, const std::optional<std::string>& v) {
    if (v)
        w.member(key, *v);
    else
        w.raw(key, "null");
}

}  // namespace

std::string_view outcome_word(RunOutcome o) { return json::word_of(o); }
std::string_view step_outcome_word(StepOutcome o) { return json::word_of(o); }
std::string_view evidence_kind_word(EvidenceKind k) { return json::word_of(k); }


void write_evidence_json(std::string& out, const Evidence& e) {
    json::ObjectWriter w(out);
    w.member("part", e.part);
    w.member("step", e.step);
    w.member("kind", evidence_kind_word(e.kind));
    w.member("media_type", e.media_type);
    w.end();
}

void write_step_json(std::string& out, const Step& s) { write_step_json(out, s, nullptr); }

namespace {

std::string result_json(const RunResult& r, const StepExtras& extras);

}  // namespace

void write_step_json(std::string& out, const Step& s, const std::function<void(json::ObjectWriter&)>& extra) {
    json::ObjectWriter w(out);
    w.member("name", s.name);
    w.member("offset_ms", s.offset_ms);
    w.member("duration_ms", s.duration_ms);
    w.member("result", step_outcome_word(s.result));
    opt_text(w, "error", s.error);
    if (s.line)
        w.member("line", static_cast<uint64_t>(*s.line));
    else
        w.raw("line", "null");
    if (s.file) w.member("file", *s.file);
    write_array(w.key("evidence"), s.evidence, [](std::string& o, uint64_t n) { o += std::to_string(n); });
    if (extra) extra(w);
    w.end();
}

void write_soft_failure_json(std::string& out, const SoftFailure& f) {
    json::ObjectWriter w(out);
    w.member("message", f.message);
    if (f.line) w.member("line", static_cast<uint64_t>(*f.line));
    if (f.step) w.member("step", *f.step);
    if (f.file) w.member("file", *f.file);
    w.end();
}

std::string run_result_json(const RunResult& r) { return result_json(r, nullptr); }

std::string run_result_json_indented(const RunResult& r, const StepExtras& extras) {
    return indent_json_text(result_json(r, extras));
}

namespace {

std::string result_json(const RunResult& r, const StepExtras& extras) {
    std::string out;
    json::ObjectWriter w(out);
    w.member("run_id", r.run_id.text());
    w.member("test", r.test);
    if (r.monitor) w.member("monitor", *r.monitor);
    w.member("revision", r.revision);
    w.member("script_hash", r.script_hash);
    w.member("started_at", format_rfc3339(r.started_at));
    w.member("duration_ms", r.duration_ms);
    w.member("result", outcome_word(r.result));
    opt_text(w, "message", r.message);
    {
        std::string& o = w.key("steps");
        o += '[';
        for (size_t i = 0; i < r.steps.size(); ++i) {
            if (i) o += ',';
            if (extras)
                write_step_json(o, r.steps[i], [&](json::ObjectWriter& sw) { extras(sw, i); });
            else
                write_step_json(o, r.steps[i]);
        }
        o += ']';
    }
    opt_text(w, "output", r.output);
    w.member("skipped_since_last", r.skipped_since_last);
    write_array(w.key("evidence"), r.evidence, write_evidence_json);
    if (r.request) w.member("request", r.request->text());
    if (r.case_id) w.member("case", r.case_id->text());
    if (r.attempt) w.member("attempt", static_cast<uint64_t>(*r.attempt));
    if (r.environment) w.member("environment", *r.environment);
    if (!r.soft_failures.empty()) write_array(w.key("soft_failures"), r.soft_failures, write_soft_failure_json);
    w.end();
    return out;
}

}  // namespace

std::string run_result_json_indented(const RunResult& r) { return indent_json_text(run_result_json(r)); }

json::Json run_result_value(const RunResult& r) { return json::parse(run_result_json(r)); }

std::string indent_json_text(std::string_view in) {
    std::string out;
    int depth = 0;
    bool in_string = false;
    auto newline = [&](int d) {
        out += '\n';
        out.append(static_cast<size_t>(d) * 2, ' ');
    };
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < in.size()) {
                out += in[++i];
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                out += c;
                break;
            case '{':
            case '[':
                out += c;
                if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
                    out += in[++i];
                } else {
                    newline(++depth);
                }
                break;
            case '}':
            case ']':
                newline(--depth);
                out += c;
                break;
            case ',':
                out += c;
                newline(depth);
                break;
            case ':':
                out += ": ";
                break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace mendrel::runner
