#pragma once
// One row of the script API's operations table (script_operations.hpp):
// where an operation applies, its arguments and options, how the trace shows
// it, and what carries it out; and the helpers the rows are written with.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace mendrel::documents::script_api {

// The tests an operation is for.
enum class OpTarget : uint8_t { Both, Browser, Desktop };

// What carries an operation out: a handler bound by the dispatcher, the step
// loop itself, or the script's own app object (no call reaches the host).
enum class OpHandler : uint8_t { Dispatcher, StepLoop, Script };

// What an argument is, as far as the checker and the trace care.
enum class ArgKind : uint8_t {
    Value,      // anything the handler reads itself
    Selectors,  // one selector or a list of them; literal ones are checked before the run
    Options,    // the options object: the row's option keys only
    File,       // the name of one of the test's files
    Files,      // names of the test's files, or files the script makes
    Key,        // a key or key combination; on the desktop the shell's keys are refused
    Condition,  // assert's condition: a literal one never fails and is refused
    Text,       // a JSON text
    Boolean,    // true or false (null for the default when optional)
    Number,     // a JSON number
    Expected,   // what an expectation compares with: a value of its type, never a secret's handle
    TextOrSecret,  // a text, or the handle of one of the test's secrets
};

// How the trace and the live view show an argument (action_summary).
enum class Shown : uint8_t {
    No,
    AsIs,         // the argument, null when missing
    IfPresent,    // the argument when present and not null
    DefaultTrue,  // the argument when present and not null, else true
};

// How the app object hands an argument to the host.
enum class Pass : uint8_t {
    Opt,      // as it is, undefined as null
    Val,      // a secret's handle as a handle, any other value as a text ("" for none)
    Text,     // String(v), undefined as null
    String,   // String(v)
    Number,   // Number(v)
    Boolean,  // Boolean(v)
};

struct OpParam {
    std::string_view name;  // as the declarations name it
    std::string_view type;  // its TypeScript type
    ArgKind kind = ArgKind::Value;
    Pass pass = Pass::Opt;
    bool optional = false;
    Shown shown = Shown::No;
    // How docs/tests.md writes the argument, where it says more than the
    // derived form (a selector as "sel", an options object as its keys, else
    // the name).
    std::string_view doc = {};
    // An options object's interface that this one extends: its keys are
    // declared there, not again here.
    std::string_view base = {};
    // What a call that leaves the argument out (or gives it in the wrong
    // form) is told it needs: "a baseline PNG file name from [spec.files]".
    std::string_view needs = {};
    // An expected value's name in messages: "expected URL".
    std::string_view what = {};
};

// Whether the argument may be null: an optional one, or one whose type
// takes null (a selector that may be left null for the whole surface).
constexpr bool takes_null(const OpParam& p) { return p.optional || p.type.ends_with("| null"); }

// The values an option takes, as the option checks hold them to before its
// operation acts (runner/vocabulary/api_text/option_checks.hpp); null is always
// taken as the option left out.
enum class OptionCheck : uint8_t {
    Handler,            // any value: the operation reads it as it sees fit
    Timeout,            // a finite number of milliseconds from 0
    TimeoutOrInfinite,  // the same, or infinity (no limit but the run's)
    Boolean,            // true or false
    Text,               // a string
    // HTTP header fields a script may send: an object of texts whose names
    // are tokens the runner does not own and whose values hold no control
    // bytes but tabs; each field checked in full before the next.
    HeaderFields,
    Words,              // one of its type's words ("a" | "b"), nothing else
    WordsIfText,        // one of its type's words when a text; any other value reads as the default
    Count,              // a whole number from 0
    Fraction,           // a number from 0 to 1
    Pixels,             // a finite number of pixels, of any sign
};

// The numbers an option checked as a number takes, as the option checks
// hold them: from `low` to `high`, each end taken or not; whole numbers
// only when `whole`.
struct OptionRange {
    double low = 0;
    double high = 0;
    bool low_taken = true;
    bool high_taken = true;
    bool whole = false;
    bool bounded_above = true;
};

// The range of a check that takes numbers; none for the others (a finite
// number of pixels of any sign has none).
constexpr std::optional<OptionRange> option_range(OptionCheck check) {
    switch (check) {
        case OptionCheck::Timeout:
        case OptionCheck::TimeoutOrInfinite: return OptionRange{0, 0, true, false, false, false};
        case OptionCheck::Count: return OptionRange{0, 0, true, false, true, false};
        case OptionCheck::Fraction: return OptionRange{0, 1, true, true, false, true};
        default: return std::nullopt;
    }
}

struct OpOption {
    std::string_view key;
    std::string_view type;  // its TypeScript type
    // A flag the trace shows when it is exactly true.
    bool shown = false;
    // A type of string words ("a" | "b") that the checker holds literal
    // values to before the run.
    bool words_checked = false;
    // What the option means, the first words of its comment in the
    // declarations and of its line in docs/tests.md; its range and default
    // are told after them, from the fields below.
    std::string_view doc = {};
    OptionCheck check = OptionCheck::Handler;
    // Checked where the operation reads it, not with the other options: it
    // applies to one form of the call only.
    bool checked_in_place = false;
    // Checked before the row's other options, whatever its place among them
    // (the expects' timeouts).
    bool checked_first = false;
    // The key of an option that may not be given together with this one;
    // told where this one is checked, before its value.
    std::string_view excludes = {};
    // What the operation does when the option is left out, as the
    // declarations and docs/tests.md write it: "10000", "\"visible\"", "the
    // run's deadline"; none for an option that has no default.
    std::string_view default_text = {};
    // The number the operation takes when a number option is left out: the
    // one its handler applies, which default_text writes.
    std::optional<double> default_number = std::nullopt;
};

// The groups the declarations file (api.d.ts) lists the app object's
// methods in, in its order, each under its heading; the first has none.
enum class OpGroup : uint8_t {
    Steps,
    FindingAndWaiting,
    Pointer,
    TextAndForms,
    Assertions,
    ReadingAndEvidence,
    PagesDialogsWindows,
    Http,
    SecretsAndCleanup,
};
inline constexpr std::array<std::string_view, 9> kOpGroupHeadings{
    "",
    "Finding and waiting",
    "Pointer",
    "Text and forms",
    "Assertions (a failed one ends the run; softAssert records and goes on)",
    "Reading and evidence",
    "Pages, dialogs, windows",
    "HTTP",
    "Secrets and cleanup",
};
static_assert(kOpGroupHeadings.size() == static_cast<size_t>(OpGroup::SecretsAndCleanup) + 1,
              "every group has its heading");

struct ScriptOperation {
    static constexpr size_t kMaxParams = 3;
    static constexpr size_t kMaxOptions = 5;

    std::string_view name;  // app.<name>, exact and case-sensitive
    OpTarget target = OpTarget::Both;
    // The first argument is a selector (drag's second one too): derived
    // from the parameters.
    bool selector = false;
    // Acts on what the user sees: the page's input mark is set before it and
    // the trace takes a frame after it.
    bool input_action = false;
    OpHandler handler = OpHandler::Dispatcher;
    // Answers an element's description, whose frame the trace shows as the
    // operation's frame and whose presence it notes as found.
    bool answers_element = false;
    // What the call answers, as a TypeScript type.
    std::string_view returns = "void";
    std::array<OpParam, kMaxParams> param_slots{};
    uint8_t param_count = 0;
    // The options object's keys, in the order messages list them.
    std::array<OpOption, kMaxOptions> option_slots{};
    uint8_t option_count = 0;
    // The app object's function is the prelude's own (`own.<name>` in
    // script_bootstrap.js.in), for an operation that does more than hand its
    // arguments over: the script's own ones, answers the script completes.
    bool prelude_function = false;
    // The argument read before the test kind is looked at and before the
    // others, when a call's first fault is told by it whichever kind of
    // test refuses the call (navigate's address, check's state).
    std::optional<uint8_t> read_first = std::nullopt;
    // Where the declarations list its method, and the method's comment there
    // (its lines joined by "\n"; none for a method left uncommented).
    OpGroup group = OpGroup::Steps;
    std::string_view doc = {};

    constexpr std::span<const OpParam> params() const { return {param_slots.data(), param_count}; }
    constexpr std::span<const OpOption> options() const { return {option_slots.data(), option_count}; }
    // The position of the options object among the arguments, if it takes one.
    constexpr std::optional<size_t> options_at() const {
        for (size_t i = 0; i < param_count; ++i)
            if (param_slots[i].kind == ArgKind::Options) return i;
        return std::nullopt;
    }
    // The option keys as the option checks take them.
    std::vector<std::string_view> option_keys() const {
        std::vector<std::string_view> keys;
        for (const auto& o : options()) keys.push_back(o.key);
        return keys;
    }
};

namespace script_op {

// The parameters the rows use, by what they are.
constexpr OpParam selectors(std::string_view name = "selector", std::string_view type = "Selectors") {
    return {name, type, ArgKind::Selectors};
}
constexpr OpParam arg(std::string_view name, std::string_view type, Pass pass = Pass::Opt, Shown shown = Shown::No,
                      ArgKind kind = ArgKind::Value) {
    return {name, type, kind, pass, false, shown};
}
constexpr OpParam optional(OpParam p) {
    p.optional = true;
    return p;
}
constexpr OpParam documented(OpParam p, std::string_view doc) {
    p.doc = doc;
    return p;
}
// The argument with what a call is told it needs.
constexpr OpParam needing(OpParam p, std::string_view needs) {
    p.needs = needs;
    return p;
}
// What an expectation compares with, of the given type, named `what` in
// messages ("expected text").
constexpr OpParam expected(std::string_view type, std::string_view what, Shown shown = Shown::AsIs) {
    OpParam p{"expected", type, ArgKind::Expected, Pass::Opt, false, shown};
    p.what = what;
    return p;
}
constexpr OpParam opts(std::string_view type, Shown shown = Shown::No, std::string_view base = {}) {
    return {"options", type, ArgKind::Options, Pass::Opt, true, shown, {}, base};
}
constexpr OpOption option(std::string_view key, std::string_view type, std::string_view doc = {}) {
    return {key, type, false, false, doc};
}
// An option the trace shows when it is exactly true.
constexpr OpOption flag(std::string_view key, std::string_view doc = {}) { return {key, "boolean", true, false, doc}; }
// The option held to the values `check` takes.
constexpr OpOption checked(OpOption o, OptionCheck check) {
    o.check = check;
    return o;
}
// The option checked where the operation reads it.
constexpr OpOption in_place(OpOption o) {
    o.checked_in_place = true;
    return o;
}
// The option checked before the row's others.
constexpr OpOption first(OpOption o) {
    o.checked_first = true;
    return o;
}
// The option with what the operation does when it is left out.
constexpr OpOption defaulting(OpOption o, std::string_view text) {
    o.default_text = text;
    return o;
}
// The number option with the number the operation takes when it is left
// out, written as `text`.
constexpr OpOption defaulting(OpOption o, double number, std::string_view text) {
    o.default_text = text;
    o.default_number = number;
    return o;
}
// The option that may not be given together with the option `other`.
constexpr OpOption excluding(OpOption o, std::string_view other) {
    o.excludes = other;
    return o;
}

struct Row {
    std::string_view name;
    OpTarget target = OpTarget::Both;
    bool input_action = false;
    OpHandler handler = OpHandler::Dispatcher;
    std::string_view returns = "void";
    std::initializer_list<OpParam> params = {};
    std::initializer_list<OpOption> options = {};
    bool answers_element = false;
    bool prelude_function = false;
    std::optional<uint8_t> read_first = std::nullopt;
    OpGroup group = OpGroup::Steps;
    std::string_view doc = {};
};

constexpr ScriptOperation op(const Row& r) {
    ScriptOperation o;
    o.name = r.name;
    o.target = r.target;
    o.input_action = r.input_action;
    o.handler = r.handler;
    o.returns = r.returns;
    o.answers_element = r.answers_element;
    o.prelude_function = r.prelude_function;
    o.read_first = r.read_first;
    o.group = r.group;
    o.doc = r.doc;
    for (const auto& p : r.params) o.param_slots[o.param_count++] = p;
    for (const auto& k : r.options) o.option_slots[o.option_count++] = k;
    o.selector = o.param_count > 0 && o.param_slots[0].kind == ArgKind::Selectors;
    return o;
}

// The expect operations' options, the ones all take first.
inline constexpr std::string_view kExpectOptions = "ExpectOptions";
// How long an expectation waits without a timeout, in milliseconds.
inline constexpr double kExpectTimeoutMs = 10000;
inline constexpr OpOption kTimeout = first(defaulting(
    checked(option("timeout", "number", "How long to wait, in milliseconds."), OptionCheck::Timeout),
    kExpectTimeoutMs, "10000"));
constexpr OpParam expect_opts(std::string_view type = kExpectOptions) {
    return opts(type, Shown::No, type == kExpectOptions ? std::string_view() : kExpectOptions);
}

}  // namespace script_op

}  // namespace mendrel::documents::script_api
