/*
 * Filters log events, formats each as one line and writes it to a callback, a file or standard
 * error. Installing swaps in a State under a lock, then publishes its most verbose level, so that
 * enabled() can turn down events with one atomic read. An event past that check meets the full
 * filter in enabled_slow(), then emit() formats and writes it. Open spans are kept per thread as
 * pointers to records their SpanGuards own. Records logged straight through spdlog enter the same
 * path by BridgeSink.
 */
#include "core/text.hpp"
#include "core/log.hpp"
#include "core/log_file.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <tuple>

#include <unistd.h>

#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/no_destructor.hpp"
#include "core/quote.hpp"
#include "core/terminal_text.hpp"
#include "core/utf8.hpp"

namespace mendrel::log {

namespace detail {
std::atomic<uint8_t> g_max_level{0};
}

namespace {

// A single digit is the enum's own number, so "3" is info; names match in any ASCII case. "6"
// gives nullopt, and parse_directive() then takes it as a target.
std::optional<Level> parse_level(std::string_view s) {
    if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return static_cast<Level>(s[0] - '0');
    std::string lower;
    for (char c : s) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    if (lower == "off") return Level::off;
    if (lower == "error") return Level::error;
    if (lower == "warn") return Level::warn;
    if (lower == "info") return Level::info;
    if (lower == "debug") return Level::debug;
    if (lower == "trace") return Level::trace;
    return std::nullopt;
}

// Module paths: word characters, ':' and '-'. Bytes of non-ASCII letters
// count as word characters.
bool target_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c >= 0x80;
}

// A bare level is tried first, so "info" sets the level for every target and cannot name one.
// Otherwise target, [span{fields}] and =level are read left to right; "net" and "net=" both keep
// the Directive's default level, trace.
std::optional<Directive> parse_directive(std::string_view item) {
    if (auto level = parse_level(item)) {
        Directive d;
        d.level = *level;
        return d;
    }
    Directive d;
    size_t i = 0;
    while (i < item.size() && target_char(static_cast<unsigned char>(item[i]))) ++i;
    if (i > 0) d.target = std::string(item.substr(0, i));
    if (i < item.size() && item[i] == '[') {
        size_t close = item.find(']', i);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view inner = item.substr(i + 1, close - i - 1);
        d.has_span = true;
        size_t brace = inner.find('{');
        d.span_name = std::string(inner.substr(0, brace));
        if (d.span_name.find('}') != std::string::npos) return std::nullopt;
        if (brace != std::string_view::npos) {
            if (inner.back() != '}') return std::nullopt;
            // The last character is known to be '}', so the length cannot wrap: "req{id=7}" has
            // size 9 and brace 3, leaving 9 - 3 - 2 = 4 characters, "id=7".
            std::string_view fields = inner.substr(brace + 1, inner.size() - brace - 2);
            if (fields.find('{') != std::string_view::npos || fields.find('}') != std::string_view::npos)
                return std::nullopt;
            size_t pos = 0;
            while (true) {
                size_t comma = fields.find(',', pos);
                std::string_view f = trim_ascii_space(fields.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
                size_t eq = f.find('=');
                std::string_view name = trim_ascii_space(f.substr(0, eq));
                if (name.empty()) return std::nullopt;
                // Stays empty for a field without '=', which asks only that the span has the
                // field; "id=" holds an empty string that must match.
                std::optional<std::string> value;
                if (eq != std::string_view::npos) {
                    std::string_view v = trim_ascii_space(f.substr(eq + 1));
                    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
                    value = std::string(v);
                }
                d.fields.emplace_back(std::string(name), std::move(value));
                if (comma == std::string_view::npos) break;
                pos = comma + 1;
            }
        }
        i = close + 1;
    }
    if (!d.target && !d.has_span) return std::nullopt;
    if (i < item.size()) {
        if (item[i] != '=') return std::nullopt;
        std::string_view lv = item.substr(i + 1);
        if (!lv.empty()) {
            auto level = parse_level(lv);
            if (!level) return std::nullopt;
            d.level = *level;
        }
    }
    return d;
}

// The first span field of a given name decides; a later duplicate is not looked at. Values compare
// as stored, before append_fields() quotes or escapes them.
bool span_matches(const Directive& d, const SpanRecord& span) {
    if (!d.span_name.empty() && d.span_name != span.name) return false;
    for (const auto& [name, value] : d.fields) {
        bool found = false;
        for (const auto& f : span.fields) {
            if (f.name != name) continue;
            if (!value || *value == f.value) found = true;
            break;
        }
        if (!found) return false;
    }
    return true;
}

// --- process-wide state ---

struct State {
    Filter filter;
    Sink sink = nullptr;
    bool color = false;
    // A log file in place of standard error.
    std::shared_ptr<spdlog::sinks::sink> file;
};

std::shared_mutex g_state_lock;
std::atomic<bool> g_installed{false};

// The state installed and the standard error sink. Never destroyed: a
// thread that outlives the static objects (a pool's work still running as
// the process ends) may log, and would otherwise reach a freed filter or
// sink.
std::shared_ptr<const State>& installed_state() {
    static NoDestructor<std::shared_ptr<const State>> state;
    return *state;
}
std::shared_ptr<spdlog::sinks::sink>& stderr_sink() {
    static NoDestructor<std::shared_ptr<spdlog::sinks::sink>> sink;
    return *sink;
}

// Outermost span first. The pointers lead into live SpanGuards of this thread, so the vector owns
// nothing and needs no lock.
thread_local std::vector<const SpanRecord*> t_spans;
thread_local int t_formatting = 0;

// Holds the lock just long enough to copy the pointer: an event keeps its state alive even if
// install() swaps in another, and the lock is free while a sink runs.
std::shared_ptr<const State> current_state() {
    std::shared_lock lock(g_state_lock);
    return installed_state();
}

// `line` must end in the line feed format_line() adds, as the last character is cut off below. A
// callback gets the line whole and goes before the file, which goes before standard error.
void write_line(const State& st, std::string_view line) {
    if (st.sink != nullptr) {
        st.sink(line);
        return;
    }
    // The stderr sink writes and flushes under one process-wide lock, so
    // lines of concurrent events never interleave.
    std::string_view body = line.substr(0, line.size() - 1);  // the sink adds the line end
    spdlog::details::log_msg msg(spdlog::string_view_t{}, spdlog::level::info,
                                 spdlog::string_view_t(body.data(), body.size()));
    if (st.file) {
        st.file->log(msg);
        st.file->flush();
        return;
    }
    stderr_sink()->log(msg);
}

Level from_spdlog(spdlog::level::level_enum l) {
    switch (l) {
        case spdlog::level::trace: return Level::trace;
        case spdlog::level::debug: return Level::debug;
        case spdlog::level::info: return Level::info;
        case spdlog::level::warn: return Level::warn;
        default: return Level::error;
    }
}

spdlog::level::level_enum to_spdlog(Level l) {
    switch (l) {
        case Level::trace: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warn: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
        case Level::off: return spdlog::level::off;
    }
    return spdlog::level::off;
}

// Routes records of code that logs through spdlog directly into our filter
// and format; the logger's name is the target.
class BridgeSink : public spdlog::sinks::sink {
public:
    // The filter is asked again here, since the bridge's own level is only the most verbose one of
    // all directives. write_line() calls its sinks directly, not the default logger, so the record
    // does not come back.
    void log(const spdlog::details::log_msg& msg) override {
        std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        if (target.empty()) target = "spdlog";
        // A library's own record: it knows no run.
        event(from_spdlog(msg.level), target, OwnText(std::string_view(msg.payload.data(), msg.payload.size())));
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

// Order matters: the state goes in before the level that lets events reach it, and the level is
// stored before route_library_logs(), which reads it.
void install(Filter filter, Sink sink, bool color, std::shared_ptr<spdlog::sinks::sink> file = nullptr) {
    auto st = std::make_shared<State>();
    st->filter = std::move(filter);
    st->sink = sink;
    st->color = color;
    st->file = std::move(file);
    const Level max = st->filter.max_level();
    if (!stderr_sink()) {
        auto s = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        s->set_pattern("%v");
        stderr_sink() = s;
    }
    {
        std::unique_lock lock(g_state_lock);
        installed_state() = std::move(st);
    }
    detail::g_max_level.store(static_cast<uint8_t>(max));
    route_library_logs();
}

const char* level_color(Level l) {
    switch (l) {
        case Level::trace: return "\x1b[35m";
        case Level::debug: return "\x1b[34m";
        case Level::info: return "\x1b[32m";
        case Level::warn: return "\x1b[33m";
        default: return "\x1b[31m";
    }
}

// Five characters wide throughout, so what follows the level lines up.
const char* level_text(Level l) {
    switch (l) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return " INFO";
        case Level::warn: return " WARN";
        default: return "ERROR";
    }
}

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kItalic = "\x1b[3m";

// `leading_blank` is false after a span's brace and after an empty message, where format_line()
// has already written a blank. Values that are not text go unquoted but still pass through
// escape_controls().
void append_fields(std::string& out, const std::vector<Field>& fields, bool color, bool leading_blank) {
    bool first = !leading_blank;
    for (const auto& f : fields) {
        if (!first) out += ' ';
        first = false;
        if (color) {
            out += kItalic;
            out += f.name;
            out += kReset;
            out += kDim;
            out += '=';
            out += kReset;
        } else {
            out += f.name;
            out += '=';
        }
        out += f.text ? quote_text(f.value) : escape_controls(f.value);
    }
}

}  // namespace

// Blank items are skipped, so "info,,net=debug" and a trailing comma parse. An empty text succeeds
// with a filter that enables nothing.
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string_view item = trim_ascii_space(text.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
        if (!item.empty()) {
            auto d = parse_directive(item);
            if (!d) return std::nullopt;
            // enabled() in the header drops events above max_ before the directives are looked at,
            // so it must cover the most verbose one: "warn,net=debug" gives debug.
            if (d->level > f.max_) f.max_ = d->level;
            f.directives_.push_back(std::move(*d));
        }
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return f;
}

// One directive decides: the longest matching target, then one with a span, then the one with more
// span fields. With "info,net=warn", an info event from "net::tcp" matches both; net ranks (3, 0,
// 0) over (0, 0, 0), and info (3) exceeds warn (2), so the event is dropped. No match drops it
// too.
bool Filter::enabled(Level level, std::string_view target, const std::vector<const SpanRecord*>& spans) const {
    // off is 0 and would pass the final comparison against any directive.
    if (level == Level::off) return false;
    const Directive* best = nullptr;
    auto rank = [](const Directive& d) {
        return std::tuple(d.target ? d.target->size() : 0, d.has_span ? 1 : 0, d.fields.size());
    };
    for (const auto& d : directives_) {
        // A plain prefix test: "net" takes "network" as well as "net::tcp".
        if (d.target && target.substr(0, d.target->size()) != *d.target) continue;
        if (d.has_span) {
            bool inside = false;
            for (const SpanRecord* s : spans)
                if (span_matches(d, *s)) inside = true;
            if (!inside) continue;
        }
        // >= lets the later of two equally ranked directives win: "net=debug,net=off" silences
        // net.
        if (best == nullptr || rank(d) >= rank(*best)) best = &d;
    }
    return best != nullptr && static_cast<uint8_t>(level) <= static_cast<uint8_t>(best->level);
}

// One bad item rejects the variable whole; nothing of it is merged with the default. If the
// default does not parse either, the empty filter discards everything.
Filter build_log_filter(std::string_view default_directive) {
    if (const char* v = std::getenv(kLogVariable); v != nullptr) {
        std::string_view text(v);
        if (utf8::valid(text))
            if (auto f = Filter::parse(text)) return std::move(*f);
    }
    if (auto f = Filter::parse(default_directive)) return std::move(*f);
    return Filter{};
}

void init_logging(std::string_view default_directive) {
    if (g_installed.exchange(true)) {
        std::fputs("Unable to install global subscriber: a global default subscriber has already been set\n",
                   stderr);
        // _exit() does not flush stdio buffers as exit() does, so they are written out first.
        std::fflush(nullptr);
        ::_exit(101);
    }
    // Colour codes are for a person at a terminal: a file or a pipe that
    // collects the log gets plain lines.
    const char* no_color = std::getenv(kNoColorVariable);
    bool color = (no_color == nullptr || *no_color == '\0') && ::isatty(STDERR_FILENO) == 1;
    install(build_log_filter(default_directive), nullptr, color);
}

// The first check avoids opening the file when a log is already installed. The claim comes after
// opening, so a failed open leaves init_logging() free to install; of two racing calls, the
// exchange lets one through.
bool init_file_logging(std::string_view default_directive, const std::filesystem::path& file) {
    if (g_installed.load()) return false;
    std::shared_ptr<spdlog::sinks::sink> sink;
    try {
        sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
    } catch (const spdlog::spdlog_ex&) {
        return false;
    }
    sink->set_pattern("%v");
    if (g_installed.exchange(true)) return false;
    install(build_log_filter(default_directive), nullptr, false, std::move(sink));
    return true;
}

// The logger's name is empty, so its records get the target "spdlog". Its level is a snapshot of
// g_max_level, which is why install() calls this again after each change.
void route_library_logs() {
    auto bridge = std::make_shared<spdlog::logger>("", std::make_shared<BridgeSink>());
    bridge->set_level(to_spdlog(static_cast<Level>(detail::g_max_level.load())));
    spdlog::set_default_logger(std::move(bridge));
}

void install_log_sink(Filter filter, Sink sink, bool color) {
    g_installed.store(true);
    install(std::move(filter), sink, color);
}

// Whole seconds go through gmtime_r(), which fills the caller's own tm, so threads share no
// buffer. The rest is padded to six digits: 345 microseconds print as .000345.
std::string timestamp_now() {
    auto now = std::chrono::system_clock::now();
    auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
    std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return "<unknown time>";
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

OwnText process_line(std::string_view line) { return OwnText(cut_text(escape_controls(line, false))); }

// Each span is followed by a colon, and one blank follows the last. With time T, level info, span
// req with an unquoted id of 7, target net, message "done" and an unquoted field n of 3, the plain
// line is "T  INFO req{id=7}: net: done n=3".
std::string format_line(std::string_view time, Level level, const std::vector<const SpanRecord*>& spans,
                        std::string_view target, std::string_view message, const std::vector<Field>& fields,
                        bool color) {
    std::string out;
    out.reserve(128 + message.size());
    if (color) {
        out += kDim;
        out += time;
        out += kReset;
        out += ' ';
        out += level_color(level);
        out += level_text(level);
        out += kReset;
        out += ' ';
    } else {
        out += time;
        out += ' ';
        out += level_text(level);
        out += ' ';
    }
    for (const SpanRecord* s : spans) {
        if (color) {
            out += kBold;
            out += s->name;
            if (!s->fields.empty()) {
                out += '{';
                out += kReset;
                append_fields(out, s->fields, color, false);
                out += kBold;
                out += '}';
            }
            out += kReset;
            out += kDim;
            out += ':';
            out += kReset;
        } else {
            out += s->name;
            if (!s->fields.empty()) {
                out += '{';
                append_fields(out, s->fields, color, false);
                out += '}';
            }
            out += ':';
        }
    }
    if (!spans.empty()) out += ' ';
    if (color) {
        out += kDim;
        out += target;
        out += ':';
        out += kReset;
    } else {
        out += target;
        out += ':';
    }
    out += ' ';
    // Messages may carry a script's or a page's text: no control of theirs
    // reaches the console.
    out += escape_controls(message);
    append_fields(out, fields, color, !message.empty());
    out += '\n';
    return out;
}

namespace detail {

bool enabled_slow(Level level, std::string_view target) {
    auto st = current_state();
    return st && st->filter.enabled(level, target, t_spans);
}

// Does not ask the filter: callers check enabled() first. One state serves the whole event, so its
// colour setting and destination belong together.
void emit(Level level, std::string_view target, std::string_view message, const std::vector<Field>& fields) {
    auto st = current_state();
    if (!st) return;
    // The per-thread buffer is reused; an event logged while formatting
    // another one gets a fresh buffer.
    thread_local std::string buffer;
    std::string fresh;
    // A callback sink views this buffer while it runs; if it logs, the nested call must not
    // overwrite that view.
    std::string& out = t_formatting == 0 ? buffer : fresh;
    ++t_formatting;
    out = format_line(timestamp_now(), level, t_spans, target, message, fields, st->color);
    write_line(*st, out);
    out.clear();
    --t_formatting;
}

}  // namespace detail

// The list holds the address of record_, so the guard must stay in place and end on the thread
// that made it, in reverse order of creation, as local variables do.
SpanGuard::SpanGuard(std::string name, std::vector<Field> fields) : record_{std::move(name), std::move(fields)} {
    t_spans.push_back(&record_);
}

SpanGuard::~SpanGuard() {
    if (!t_spans.empty() && t_spans.back() == &record_) t_spans.pop_back();
}

}  // namespace mendrel::log
