#pragma once
// The embedded JavaScript engine behind a small interface: a context with
// its own memory limit, stack limit and interrupt handler, the standard
// built-ins, native functions with captured state, evaluation of global
// script code under a file name, calls of function values, the thrown value
// of a failed evaluation, and a compile-only check.
//
// A context belongs to the thread that created it: create, use and destroy
// it there. `engine_init` must have run once, on the main thread, first.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mendrel::runner {

// Once per process, on the main thread, before any other thread starts an
// engine context. Also fills the self-hosted code cache that makes later
// contexts cheap. Safe to call again (later calls do nothing).
void engine_init();
// Once at exit, after every context is gone.
void engine_shutdown();

// The helper threads the engine runs its off-thread work on for a process
// that may use `processors`: as many, from 2 to 8. `engine_init` starts
// that many for platform::usable_processors().
size_t engine_helper_threads(uint32_t processors);
// The helper threads started so far.
size_t engine_helper_thread_count_for_testing();

// Runs `fn` on the calling thread when its stack holds at least `bytes` and
// it holds no engine context, otherwise on a helper thread with a stack that
// large, and waits for it.
void run_with_stack(size_t bytes, const std::function<void()>& fn);

class EngineContext;

// The text of the engine's memory failures, and of a string the engine has
// no memory to read out.
inline constexpr const char* kOutOfMemoryText = "out of memory";

// A value kept alive by the engine while the handle lives. Handles must be
// dropped before their context.
class EngineValue {
public:
    EngineValue();
    ~EngineValue();
    EngineValue(EngineValue&&) noexcept;
    EngineValue& operator=(EngineValue&&) noexcept;
    bool empty() const { return !impl_; }

private:
    friend class EngineContext;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The failure of an evaluation or call: a thrown value, or an engine error
// that is no JavaScript exception (interruption, a refused source, ...).
struct EngineFailure {
    enum class Kind { Thrown, EngineError };
    Kind kind = Kind::EngineError;
    EngineValue thrown;   // Kind::Thrown
    std::string text;     // Kind::EngineError
    std::string stack;    // the script's stack where the engine stopped it, when known
    // Kind::Thrown: the stack where the value was thrown, when the engine
    // kept one (for any value, an Error or not).
    EngineValue throw_stack;
    // The engine's own checks stopped the code (interrupt, memory), as
    // opposed to an engine fault.
    bool stopped = false;
};

// Either a value or a failure.
class EngineOutcome {
public:
    static EngineOutcome success(EngineValue v);
    static EngineOutcome failed(EngineFailure f);
    bool ok() const { return std::holds_alternative<EngineValue>(v_); }
    EngineValue& value() { return std::get<EngineValue>(v_); }
    EngineFailure& failure() { return std::get<EngineFailure>(v_); }

private:
    std::variant<EngineValue, EngineFailure> v_;
};

// The arguments of a native call.
class NativeArgs {
public:
    virtual ~NativeArgs() = default;
    virtual size_t count() const = 0;
    // The argument as text; nothing when it is not a string (or missing).
    // Unpaired surrogates become U+FFFD.
    virtual std::optional<std::string> text(size_t i) const = 0;
    // The byte length of text(i) without copying it out (0 when the argument
    // is no string); a length above `limit` may be given as any value above
    // it, so that a huge text is not measured whole.
    virtual size_t text_size(size_t i, size_t limit) const = 0;
    // The line of the newest frame of the calling script whose source is
    // `file` (its own code, not code it evaluated), looked for among the
    // newest kCallerFrames frames; nothing when none is there.
    virtual std::optional<uint32_t> caller_line(const char* file) const = 0;
    // Frees what the script no longer holds (a whole collection), so that
    // memory a call needs is not refused for garbage.
    virtual void collect_garbage() const = 0;
};

inline constexpr uint32_t kCallerFrames = 32;

// Thrown by a native to fail its call with an engine error of this text.
struct NativeError {
    std::string message;
};

struct Undefined {};
// What a native returns: undefined or a string.
using NativeResult = std::variant<Undefined, std::string>;
using NativeFn = std::function<NativeResult(const NativeArgs&)>;

// Called periodically while script code runs; true interrupts the script
// uncatchably.
using InterruptHandler = std::function<bool()>;

struct EngineOptions {
    size_t memory_limit = 64u << 20;
    size_t stack_limit = 1u << 20;   // 0: no limit of our own
    InterruptHandler interrupt;       // may be empty
    // Whether the context measures its realm against `memory_limit`; off
    // where the process itself is bounded (a script host).
    bool measure_memory = true;
    // Called on the context's thread as a collection (major or minor)
    // begins (true) and ends (false).
    std::function<void(bool)> on_collection;
    // Looked at with the interrupt handler: true stops the script with "out
    // of memory".
    std::function<bool()> out_of_memory;
};

struct EvalOptions {
    // Without a name the engine's default name ("eval_script") is used.
    std::optional<std::string> file_name;
    bool strict = false;
};

// The engine's words for the kinds of values.
enum class ValueKind {
    Undefined, Null, Bool, Int, Float, String, Symbol, BigInt,
    Object, Array, Function, Constructor, Promise, Proxy, Other
};

class EngineContext {
public:
    // Throws mendrel::Error with the engine's text when the runtime or the
    // context cannot be made, or when this thread already holds a context.
    explicit EngineContext(EngineOptions options);
    ~EngineContext();
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    // Binds into the global object (configurable, so scripts may delete them).
    // Throw mendrel::Error when the engine refuses the binding.
    void define_native(const std::string& name, unsigned length, NativeFn fn);
    void define_text(const std::string& name, std::string_view text);

    // Evaluates global script code.
    EngineOutcome eval(std::string_view source, const EvalOptions& options);
    // Compiles global script code without running it.
    EngineOutcome compile_only(std::string_view source, const EvalOptions& options);
    // Compiles the body of a function without parameters without running
    // it; a failure's line is the body's own (its first line is 1).
    EngineOutcome compile_function_body_only(std::string_view body, const EvalOptions& options);
    // Calls a function value with `this` undefined and no arguments.
    EngineOutcome call(const EngineValue& fn);

    // Reading values.
    ValueKind kind_of(const EngineValue& v);
    bool is_error(const EngineValue& v);
    // The value as text when it is a string (its first `max_units` UTF-16
    // units).
    std::optional<std::string> string_of(const EngineValue& v, size_t max_units = size_t(-1));
    // A value that is no string as JavaScript prints it: a primitive as
    // String() gives it (a BigInt with its "n", a symbol as "Symbol(…)"), an
    // object or array as its JSON text, a function as its source; nothing
    // when it has no such text (its conversion throws). Only about
    // `max_units` UTF-16 units are read.
    std::optional<std::string> printed_text(const EngineValue& v, size_t max_units);
    // A property converted to text; nothing when missing (undefined) or not
    // convertible. Only its first `max_units` UTF-16 units are read.
    std::optional<std::string> property_text(const EngineValue& v, const char* name,
                                             size_t max_units = size_t(-1));
    // A property that is a whole number in 0..2^32-1.
    std::optional<uint32_t> property_u32(const EngineValue& v, const char* name);
    // A property that is a string, read without running the value's code
    // beyond its getter; nothing otherwise.
    std::optional<std::string> string_property(const EngineValue& v, const char* name, size_t max_units);
    // The line of the newest frame of `file` on a saved stack (an error's
    // own stack when `v` is an Error, or a failure's throw_stack); nothing
    // when none is there.
    std::optional<uint32_t> stack_line(const EngineValue& v, const char* file);

    // Promise jobs never run in a test script: the context keeps them
    // queued. The line (in `file`) where the first one was queued, when one
    // was; `queued` tells whether any was.
    struct QueuedJobs {
        bool queued = false;
        std::optional<uint32_t> line;
    };
    QueuedJobs queued_jobs(const char* file) const;

    // A whole collection now: what the script no longer holds is freed.
    // Safe inside a native call (its arguments are held).
    void collect_garbage();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace mendrel::runner
