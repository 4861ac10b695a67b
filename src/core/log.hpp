#pragma once
// Structured console logging with a directive filter.
//
// Every event has a level, a target (the emitting component, such as
// "mendrel_agent" or "mdr_runner::browser"), a message and optional fields.
// Which events pass is decided by a filter built from the MENDREL_LOG text
// (comma-separated directives: "level", "target", "target=level",
// "target[span{field=value}]=level"), falling back to the command's default
// directive when the variable is absent or does not parse.
//
// Until init_logging() runs, every event is discarded.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/masked_text.hpp"
#include "core/uuid.hpp"

namespace mendrel::log {

// Most severe first; `off` lets nothing through.
enum class Level : uint8_t { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// A field of an event or span. Text values are shown quoted with escapes;
// other values (numbers, display values) as written. A text field takes a
// run's text only masked (MaskedText) or a text the agent says is its own
// (OwnText); a display value is never a string, so no text reaches a line
// past both.
struct Field {
    std::string name;
    std::string value;
    bool text = true;
};
inline Field text(std::string name, const MaskedText& value) { return {std::move(name), value.str(), true}; }
inline Field text(std::string name, MaskedText&& value) { return {std::move(name), std::move(value).take(), true}; }
inline Field own(std::string name, OwnText value) { return {std::move(name), std::move(value).take(), true}; }
// The same said at the call: a setting, a path, a status word.
inline Field own(std::string name, std::string_view value) { return {std::move(name), std::string(value), true}; }

// A line another process of the agent's wrote on its error stream (the
// browser's, the desktop worker's), logged as the agent's own: a process
// that serves one run after another, and several at once, has no one run's
// table to mask it with. Its control characters escaped, a line feed too,
// and cut to the bound of a shown text (cut_text), so that a page's or an
// app's words that reach it can neither start a log line of their own nor
// run one long.
OwnText process_line(std::string_view line);

// A word of the agent's own, shown as written: a status or outcome word,
// a debug form of its own records, an address it listens on.
inline Field word(std::string name, std::string_view value) { return {std::move(name), std::string(value), false}; }

// An id the agent or the server made.
inline Field id(std::string name, const Uuid& value) { return {std::move(name), value.text(), false}; }

template <class T>
concept NotText = !std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, MaskedText> &&
                  !std::is_same_v<T, OwnText>;

template <class T>
    requires NotText<T>
Field display(std::string name, const T& value) {
    return {std::move(name), fmt::format("{}", value), false};
}

// An event's message: a literal of the code that logs, or a text made at
// the call that says what it is (a run's text masked, or the agent's own).
// A string built at the call cannot be handed over bare.
class Message {
public:
    template <size_t N>
    Message(const char (&text)[N]) noexcept : literal_(text, N - 1) {}
    Message(const MaskedText& text) : owned_(text.str()), literal_(owned_) {}
    Message(MaskedText&& text) : owned_(std::move(text).take()), literal_(owned_) {}
    Message(OwnText text) : owned_(std::move(text).take()), literal_(owned_) {}
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    std::string_view view() const noexcept { return literal_; }

private:
    std::string owned_;
    std::string_view literal_;
};

// What a formatted message may quote: a run's text masked, a text of the
// agent's own, or a value that is no text (a number, an error code).
template <class T>
concept Quotable = NotText<std::remove_cvref_t<T>> || std::is_same_v<std::remove_cvref_t<T>, MaskedText> ||
                   std::is_same_v<std::remove_cvref_t<T>, OwnText>;

struct SpanRecord {
    std::string name;
    std::vector<Field> fields;
};

struct Directive {
    std::optional<std::string> target;
    bool has_span = false;
    std::string span_name;  // empty: any span
    std::vector<std::pair<std::string, std::optional<std::string>>> fields;
    Level level = Level::trace;
};

class Filter {
public:
    // Strict parse: an empty text gives no directives; any bad item fails the
    // whole text.
    static std::optional<Filter> parse(std::string_view text);

    bool enabled(Level level, std::string_view target, const std::vector<const SpanRecord*>& spans = {}) const;
    // The most verbose level any directive enables (off for none).
    Level max_level() const { return max_; }
    const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_;
    Level max_ = Level::off;
};

// The variables the log reads itself: the filter's text, and the one that,
// set and not empty, keeps colours off a terminal (listed with the others
// in platform/env_names.hpp).
inline constexpr const char* kLogVariable = "MENDREL_LOG";
inline constexpr const char* kNoColorVariable = "NO_COLOR";

// MENDREL_LOG when present and valid, else `default_directive`.
Filter build_log_filter(std::string_view default_directive);

// Installs the process-wide console log on standard error. A second call ends
// the process with status 101 ("Unable to install global subscriber").
void init_logging(std::string_view default_directive);

// Routes records of code that logs through spdlog directly into this log, so
// that before init_logging (and in commands that never call it) they are
// discarded instead of reaching standard output.
void route_library_logs();

// Formats one event line (without colour when `color` is false), ending in a
// line feed. `time` is the stamp text to show.
std::string format_line(std::string_view time, Level level, const std::vector<const SpanRecord*>& spans,
                        std::string_view target, std::string_view message, const std::vector<Field>& fields,
                        bool color);

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" for now (UTC).
std::string timestamp_now();

// Installs `filter` with every line handed to `sink` instead of written on
// standard error (nullptr restores standard error); may be called
// repeatedly (an init_logging after it is a second installation).
using Sink = void (*)(std::string_view line);
void install_log_sink(Filter filter, Sink sink, bool color = false);

namespace detail {
extern std::atomic<uint8_t> g_max_level;
bool enabled_slow(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message, const std::vector<Field>& fields);
}  // namespace detail

// One comparison for events below the most verbose enabled level.
inline bool enabled(Level level, std::string_view target) {
    if (static_cast<uint8_t>(level) > detail::g_max_level.load(std::memory_order_relaxed)) return false;
    return detail::enabled_slow(level, target);
}

inline void event(Level level, std::string_view target, const Message& message, std::vector<Field> fields = {}) {
    if (enabled(level, target)) detail::emit(level, target, message.view(), fields);
}

// Entered spans of the current thread; events emitted while a guard lives
// are inside its span.
class SpanGuard {
public:
    explicit SpanGuard(std::string name, std::vector<Field> fields = {});
    ~SpanGuard();
    SpanGuard(const SpanGuard&) = delete;
    SpanGuard& operator=(const SpanGuard&) = delete;

private:
    SpanRecord record_;
};

template <class... Args>
    requires(Quotable<Args> && ...)
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::error, target)) detail::emit(Level::error, target, fmt::format(f, std::forward<Args>(args)...), {});
}
template <class... Args>
    requires(Quotable<Args> && ...)
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::warn, target)) detail::emit(Level::warn, target, fmt::format(f, std::forward<Args>(args)...), {});
}
template <class... Args>
    requires(Quotable<Args> && ...)
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::info, target)) detail::emit(Level::info, target, fmt::format(f, std::forward<Args>(args)...), {});
}
template <class... Args>
    requires(Quotable<Args> && ...)
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::debug, target)) detail::emit(Level::debug, target, fmt::format(f, std::forward<Args>(args)...), {});
}
template <class... Args>
    requires(Quotable<Args> && ...)
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::trace, target)) detail::emit(Level::trace, target, fmt::format(f, std::forward<Args>(args)...), {});
}

}  // namespace mendrel::log

// A formatted message quotes the text a MaskedText or an OwnText holds.
template <>
struct fmt::formatter<mendrel::MaskedText> : fmt::formatter<std::string_view> {
    auto format(const mendrel::MaskedText& t, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(t.view(), ctx);
    }
};
template <>
struct fmt::formatter<mendrel::OwnText> : fmt::formatter<std::string_view> {
    auto format(const mendrel::OwnText& t, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(std::string_view(t.str()), ctx);
    }
};
