/*
 * Runs scripts in a SpiderMonkey context tied to one thread and hands back values and failures
 * without showing engine types. An evaluation that fails goes through take_failure, which reads
 * either the pending exception or the reason that the interrupt callback left behind. The memory
 * limit works through the same callback: a finished collection requests an interrupt, and the
 * interrupt measures the realm and may stop the script. Native functions enter through one
 * trampoline that finds its entry in a reserved slot. Engine values are persistent roots, meant
 * for use with the context that made them.
 */
#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/engine_parts.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ContextOptions.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/JSON.h>
#include <js/Interrupt.h>
#include <js/MemoryMetrics.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/Proxy.h>
#include <js/Realm.h>
#include <js/RealmOptions.h>
#include <js/SavedFrameAPI.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/Symbol.h>
#include <js/Warnings.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include "core/error.hpp"
#include "platform/allocator.hpp"
#include "platform/threads.hpp"

namespace mendrel::runner {

using engine_parts::encode_utf8;
using engine_parts::HeldJobQueue;
using engine_parts::saved_frame_line;
using engine_parts::try_encode_utf8;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kDefaultFileName = "eval_script";
// The realm measurement walks the heap; it runs at most this often, and
// never takes more than a tenth of the script's time.
constexpr auto kMeasureMinPeriod = std::chrono::milliseconds(20);

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

// A thread holds at most one context (the engine keeps it in thread-local
// storage).
thread_local bool t_has_context = false;

size_t usable_size(const void* p) { return platform::allocation_size(p); }

}  // namespace

// The persistent root keeps the script value alive and follows it when the collector moves it; a
// bare JS::Value on the C++ heap would go stale.
struct EngineValue::Impl {
    Impl(JSContext* cx, const JS::Value& v) : value(cx, v) {}
    JS::PersistentRooted<JS::Value> value;
};

// These are defined here because destroying or moving the pointer to Impl needs the complete type.
// A moved-from value has no Impl, and kind_of reads that as undefined.
EngineValue::EngineValue() = default;
EngineValue::~EngineValue() = default;
EngineValue::EngineValue(EngineValue&&) noexcept = default;
EngineValue& EngineValue::operator=(EngineValue&&) noexcept = default;

EngineOutcome EngineOutcome::success(EngineValue v) {
    EngineOutcome o;
    o.v_ = std::move(v);
    return o;
}
EngineOutcome EngineOutcome::failed(EngineFailure f) {
    EngineOutcome o;
    o.v_ = std::move(f);
    return o;
}

// Runs fn in place when the current stack is large enough and the thread holds no context.
// Otherwise a new thread is used, where the thread-local flag starts out false, so fn can create a
// context even if the caller already has one.
void run_with_stack(size_t bytes, const std::function<void()>& fn) {
    const size_t have = platform::own_stack_size();
    if (have >= bytes && !t_has_context) {
        fn();
        return;
    }
    struct Job {
        const std::function<void()>* fn;
        std::exception_ptr error;
    } job{&fn, nullptr};
    // The job lives in this frame and its error is read right below, so the call has to return
    // only after the thread has finished.
    const bool started = platform::run_on_thread_with_stack(
        bytes,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                (*j->fn)();
            } catch (...) {
                // An exception that left a thread's entry function would end the process, so it is
                // carried over and rethrown on the calling thread.
                j->error = std::current_exception();
            }
            return nullptr;
        },
        &job);
    if (!started) throw Error("cannot start a thread for the script engine");
    if (job.error) std::rethrow_exception(job.error);
}


namespace {

// Script functions hold a raw pointer to their entry, so an entry must keep its address for as
// long as a script can call it.
struct NativeEntry {
    std::string name;
    unsigned length;
    NativeFn fn;
};

// A whole collection that also gives back the emptied chunks, done before
// it returns: what it frees is free when the caller asks for memory next.
void collect_all(JSContext* cx) {
    JS::PrepareForFullGC(cx);
    JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
}

// A view for the length of one native call: it refers to the trampoline's own arguments and must
// not be kept.
class CallArgsView final : public NativeArgs {
public:
    CallArgsView(JSContext* cx, const JS::CallArgs& args) : cx_(cx), args_(args) {}
    size_t count() const override { return args_.length(); }
    std::optional<std::string> text(size_t i) const override {
        // An argument that is missing or no string gives nothing. It is not converted, so no
        // toString of the script runs here.
        if (i >= args_.length() || !args_[i].isString()) return std::nullopt;
        auto out = try_encode_utf8(cx_, args_[i].toString());
        // The trampoline turns this into a script exception.
        if (!out) throw NativeError{kOutOfMemoryText};
        return out;
    }
    // The result is meant to be compared with the limit; it is an exact byte count only when the
    // cheap bounds cannot settle the question.
    size_t text_size(size_t i, size_t limit) const override {
        if (i >= args_.length() || !args_[i].isString()) return 0;
        JSString* str = args_[i].toString();
        size_t units = JS_GetStringLength(str);
        // A UTF-16 unit takes one to three bytes.
        if (units > limit) return units;
        // With a limit of 300, a string of 400 units is already too long and one of 100 units fits
        // at three bytes each; only 101 to 300 units need a count.
        if (units <= limit / 3) return units;
        JS::Rooted<JSString*> rooted(cx_, str);
        JSLinearString* linear = JS_EnsureLinearString(cx_, rooted);
        if (!linear) {
            JS_ClearPendingException(cx_);
            // A string that cannot be laid out flat counts as over the limit.
            return limit + 1;
        }
        return JS::GetDeflatedUTF8StringLength(linear);
    }
    std::optional<uint32_t> caller_line(const char* file) const override {
        // The saved frames themselves, not their text: a script's call
        // pays for a few frames, not for a whole stack written out.
        std::optional<uint32_t> out;
        JS::Rooted<JSObject*> frame(cx_);
        if (JS::CaptureCurrentStack(cx_, &frame, JS::StackCapture(JS::MaxFrames(kCallerFrames))))
            out = saved_frame_line(cx_, frame, file);
        // A failed capture leaves an exception pending, which must not leak into the native call
        // that only asked for a line.
        JS_ClearPendingException(cx_);
        return out;
    }
    void collect_garbage() const override { collect_all(cx_); }

private:
    JSContext* cx_;
    const JS::CallArgs& args_;
};

// C++ exceptions must not unwind through the engine's frames, so native errors are reported as
// script errors here. Returning false with an exception pending is how the engine learns that the
// call threw.
bool native_trampoline(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // define_native put the entry into slot 0 of the function object.
    auto* entry = static_cast<NativeEntry*>(js::GetFunctionNativeReserved(&args.callee(), 0).toPrivate());
    // With fewer arguments than declared, this reports a script error and the native function is
    // not called.
    if (!args.requireAtLeast(cx, entry->name.c_str(), entry->length)) return false;
    NativeResult result;
    try {
        CallArgsView view(cx, args);
        result = entry->fn(view);
    } catch (const NativeError& e) {
        JS_ReportErrorUTF8(cx, "%s", e.message.c_str());
        return false;
    } catch (const std::exception& e) {
        JS_ReportErrorUTF8(cx, "%s: %s", entry->name.c_str(), e.what());
        return false;
    }
    // A native result is either a text or nothing, and nothing becomes undefined.
    if (auto* text = std::get_if<std::string>(&result)) {
        JSString* str = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text->data(), text->size()));
        if (!str) return false;
        args.rval().setString(str);
    } else {
        args.rval().setUndefined();
    }
    return true;
}

}  // namespace

struct EngineContext::Impl {
    EngineOptions options;
    JSContext* cx = nullptr;
    // Held by pointer because the root can only be made once the context exists and must be
    // deleted before the context is destroyed.
    JS::PersistentRooted<JSObject*>* global = nullptr;
    // The realm to go back to when the context is torn down.
    JS::Realm* old_realm = nullptr;
    bool watched = false;
    // Owned through pointers, so growth of the vector leaves the addresses in the functions' slots
    // valid.
    std::vector<std::unique_ptr<NativeEntry>> natives;
    HeldJobQueue jobs;

    // Interrupt state, touched only on the context's thread.
    bool in_callback = false;
    // Written by stop and taken by take_failure; empty means that no limit ended the script.
    std::string stop_reason;
    std::string stop_stack;
    SteadyClock::time_point last_measure{};
    SteadyClock::time_point next_measure{};
    // Set when a collection ends; it lets the next measurement come before next_measure.
    bool measure_soon = false;

    static Impl* of(JSContext* cx) { return static_cast<Impl*>(JS_GetContextPrivate(cx)); }

    size_t measure() {
        // The measurement walks the tenured heap only: empty the nursery
        // first, or a young object's large buffer goes unseen.
        JS::AutoDisableGenerationalGC empty_nursery(cx);
        JS::Rooted<JSObject*> g(cx, *global);
        JS::TabSizes sizes;
        // If the measurement itself fails, it counts as zero bytes and does not stop the script.
        if (!JS::AddSizeOfTab(cx, g, usable_size, nullptr, &sizes)) {
            JS_ClearPendingException(cx);
            return 0;
        }
        return sizes.objects_ + sizes.strings_ + sizes.private_ + sizes.other_;
    }

    std::string current_stack() {
        JS::Rooted<JSObject*> stack(cx);
        JS::Rooted<JSString*> text(cx);
        std::string out;
        if (JS::CaptureCurrentStack(cx, &stack) && stack &&
            JS::BuildStackString(cx, nullptr, stack, &text) && text) {
            out = encode_utf8(cx, text);
        }
        // An exception left pending here would make take_failure report the stop as something the
        // script threw.
        JS_ClearPendingException(cx);
        return out;
    }

    // The false goes back to the engine through the interrupt callback and ends the script with no
    // exception pending, so the script's own catch blocks do not see it.
    bool stop(std::string reason) {
        stop_reason = std::move(reason);
        stop_stack = current_stack();
        return false;
    }

    bool on_interrupt() {
        // An interrupt that arrives while the limits are being checked lets the script go on, so
        // the checks do not nest.
        if (in_callback) return true;
        in_callback = true;
        bool go_on = check_limits();
        in_callback = false;
        return go_on;
    }

    bool check_limits() {
        auto now = SteadyClock::now();
        // A measurement is due when the planned pause is over, or after a collection once the
        // minimum period has passed.
        bool due = now >= next_measure || (measure_soon && now >= last_measure + kMeasureMinPeriod);
        if (options.out_of_memory && options.out_of_memory()) return stop(kOutOfMemoryText);
        if (options.measure_memory && options.memory_limit > 0 && due) {
            size_t used = measure();
            last_measure = SteadyClock::now();
            measure_soon = false;
            // The pause is ten times what the measurement took, but at least the minimum: 5 ms of
            // measuring gives 50 ms of pause, 1 ms gives 20 ms.
            next_measure = last_measure + std::max<SteadyClock::duration>(kMeasureMinPeriod, (last_measure - now) * 10);
            if (used > options.memory_limit) return stop(kOutOfMemoryText);
        }
        if (options.interrupt && options.interrupt()) return stop("interrupted");
        return true;
    }

    // Call this straight after an engine call has failed. A pending exception means the script
    // threw; none means that a limit or the engine itself ended it. Both the exception and the
    // stop notes are cleared, so the next evaluation does not inherit them.
    EngineFailure take_failure() {
        EngineFailure f;
        if (JS_IsExceptionPending(cx)) {
            // The stack where it was thrown comes along: a thrown value that
            // is no Error carries no place of its own.
            JS::ExceptionStack exception(cx);
            if (JS::StealPendingExceptionStack(cx, &exception)) {
                f.thrown.impl_ = std::make_unique<EngineValue::Impl>(cx, exception.exception());
                if (exception.stack())
                    f.throw_stack.impl_ = std::make_unique<EngineValue::Impl>(cx, JS::ObjectValue(*exception.stack()));
            } else {
                // Without the saved stack the thrown value alone is still reported.
                JS::Rooted<JS::Value> exc(cx);
                JS_GetPendingException(cx, &exc);
                f.thrown.impl_ = std::make_unique<EngineValue::Impl>(cx, exc);
            }
            JS_ClearPendingException(cx);
            f.kind = EngineFailure::Kind::Thrown;
        } else {
            f.kind = EngineFailure::Kind::EngineError;
            f.stopped = !stop_reason.empty();
            f.text = f.stopped ? stop_reason : std::string("the engine stopped the script");
            f.stack = std::move(stop_stack);
        }
        // Cleared on both paths: a moved-from string need not be empty, and an old reason would
        // mark a later failure as a stop.
        stop_reason.clear();
        stop_stack.clear();
        return f;
    }

    EngineValue wrap(const JS::Value& v) {
        EngineValue out;
        out.impl_ = std::make_unique<EngineValue::Impl>(cx, v);
        return out;
    }

    // For refusals made before the engine is asked; no exception is involved.
    static EngineFailure engine_error(std::string text) {
        EngineFailure f;
        f.kind = EngineFailure::Kind::EngineError;
        f.text = std::move(text);
        return f;
    }
};

namespace {

bool interrupt_callback(JSContext* cx) { return EngineContext::Impl::of(cx)->on_interrupt(); }

void gc_callback(JSContext* cx, JSGCStatus status, JS::GCReason, void*) {
    // A finished collection is a good moment to measure: the heap has grown
    // enough to need one.
    auto* state = EngineContext::Impl::of(cx);
    // The listener hears true when a collection begins and false when it ends.
    if (state && state->options.on_collection) state->options.on_collection(status == JSGC_BEGIN);
    if (status == JSGC_END) {
        if (auto* impl = state) {
            impl->measure_soon = true;
            // The heap is not measured inside the collector's callback; the flag and this request
            // leave that to the next interrupt.
            JS_RequestInterruptCallback(cx);
        }
    }
}

// A minor collection moves young objects into the heap proper, which may
// need memory too.
void nursery_callback(JSContext* cx, JS::GCNurseryProgress progress, JS::GCReason) {
    auto* state = EngineContext::Impl::of(cx);
    if (state && state->options.on_collection)
        state->options.on_collection(progress == JS::GCNurseryProgress::GC_NURSERY_COLLECTION_START);
}

}  // namespace

// Builds the context in a fixed order: the runtime first, then self-hosted code, the global, its
// realm and last the callbacks. Every failure throws, and the thread is marked as taken only at
// the end, so a failed attempt does not block the next one.
EngineContext::EngineContext(EngineOptions options) : impl_(std::make_unique<Impl>()) {
    if (!engine_parts::engine_running()) throw Error("the JavaScript engine is not initialised");
    if (t_has_context) throw Error("this thread already holds an engine context");
    auto& s = *impl_;
    s.options = std::move(options);
    // The engine's own limit is a backstop a quarter above ours: the guard
    // measuring the realm stops the script first, before the collector
    // thrashes against a full heap.
    size_t backstop = s.options.memory_limit + s.options.memory_limit / 4;
    uint32_t heap_max = s.options.memory_limit > 0 && backstop < UINT32_MAX ? uint32_t(backstop)
                                                                              : JS::DefaultHeapMaxBytes;
    s.cx = JS_NewContext(heap_max, engine_parts::parent_runtime());
    if (!s.cx) throw Error("cannot create the engine runtime");
    JSContext* cx = s.cx;
    // The callbacks find their Impl through this pointer, so it is set before any of them is
    // installed.
    JS_SetContextPrivate(cx, &s);
    // The destructor does not run for a constructor that throws, so this frees what exists so far,
    // the root before its context. It does not return.
    auto fail = [&](const char* what) {
        delete s.global;
        s.global = nullptr;
        JS_DestroyContext(cx);
        s.cx = nullptr;
        throw Error(what);
    };
    JS::ContextOptionsRef(cx).setWasm(false).setAsmJS(false);
    // Promise jobs go to this queue, which queued_jobs looks into later.
    JS::SetJobQueue(cx, &s.jobs);
    // The engine needs its self-hosted code before the first global is created.
    if (!JS::InitSelfHostedCode(cx, engine_parts::self_hosted_cache()))
        fail("cannot load the engine's self-hosted code");
    if (s.options.stack_limit > 0) JS_SetNativeStackQuota(cx, s.options.stack_limit);
    JS_SetGCParameter(cx, JSGC_MAX_BYTES, heap_max);
    JS::RealmOptions realm_options;
    // Scripts get neither shared memory nor Atomics.
    realm_options.creationOptions().setSharedMemoryAndAtomicsEnabled(false);
    JSObject* global = JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, realm_options);
    if (!global) fail("cannot create the engine context");
    // Rooted at once: until then nothing keeps the new global alive or tracks its moves across a
    // collection.
    s.global = new JS::PersistentRooted<JSObject*>(cx, global);
    // The standard objects are made when first used (the global's resolve
    // hook), which keeps a run's set-up short.
    s.old_realm = JS::EnterRealm(cx, global);
    JS_AddInterruptCallback(cx, interrupt_callback);
    JS_SetGCCallback(cx, gc_callback, nullptr);
    if (s.options.on_collection) JS::SetGCNurseryCollectionCallback(cx, nursery_callback);
    engine_parts::watch_context(cx);
    s.watched = true;
    t_has_context = true;
}

// The order matters. Destroying the context collects once more, so the collection callback is
// taken off first; the realm is left and the global's root deleted while the context still exists.
EngineContext::~EngineContext() {
    auto& s = *impl_;
    if (!s.cx) return;
    if (s.watched) engine_parts::unwatch_context(s.cx);
    JS_SetGCCallback(s.cx, nullptr, nullptr);
    JS::LeaveRealm(s.cx, s.old_realm);
    delete s.global;
    s.global = nullptr;
    // No script can run any more, so the raw pointers left in function objects are not followed
    // again.
    s.natives.clear();
    JS_DestroyContext(s.cx);
    t_has_context = false;
}

// Makes a global function whose reserved slot points at the entry. The entry joins the list only
// after the property is defined; on a failure it is freed, and no script could have reached the
// function.
void EngineContext::define_native(const std::string& name, unsigned length, NativeFn fn) {
    JSContext* cx = impl_->cx;
    auto entry = std::make_unique<NativeEntry>(NativeEntry{name, length, std::move(fn)});
    JS::Rooted<JSObject*> global(cx, *impl_->global);
    JSFunction* fun = js::NewFunctionWithReserved(cx, native_trampoline, length, 0, name.c_str());
    if (!fun) {
        JS_ClearPendingException(cx);
        throw Error("cannot bind " + name);
    }
    JS::Rooted<JSObject*> fobj(cx, JS_GetFunctionObject(fun));
    js::SetFunctionNativeReserved(fobj, 0, JS::PrivateValue(entry.get()));
    // Neither read-only nor permanent, so a script may replace the function. Entries are not
    // removed from the list, so a reference saved before stays callable.
    if (!JS_DefineProperty(cx, global, name.c_str(), fobj, JSPROP_ENUMERATE)) {
        JS_ClearPendingException(cx);
        throw Error("cannot bind " + name);
    }
    impl_->natives.push_back(std::move(entry));
}

void EngineContext::define_text(const std::string& name, std::string_view text) {
    JSContext* cx = impl_->cx;
    JS::Rooted<JSObject*> global(cx, *impl_->global);
    JS::Rooted<JSString*> str(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size())));
    // A failed string copy and a failed definition end alike: the engine's exception is dropped
    // and a C++ error is thrown.
    if (!str || !JS_DefineProperty(cx, global, name.c_str(), str, JSPROP_ENUMERATE)) {
        JS_ClearPendingException(cx);
        throw Error("cannot bind " + name);
    }
}

namespace {

std::optional<EngineFailure> prepare_options(JS::CompileOptions& opts, std::string_view source,
                                             const EvalOptions& options) {
    // The name is handed over as a C string and would be cut at the NUL.
    if (options.file_name && options.file_name->find('\0') != std::string::npos)
        return EngineContext::Impl::engine_error("file name contains a NUL byte");
    if (source.find('\0') != std::string_view::npos)
        return EngineContext::Impl::engine_error("source contains a NUL byte");
    // The options keep the pointer to the file name, not a copy, so the caller's EvalOptions must
    // live until compilation is done.
    opts.setFileAndLine(options.file_name ? options.file_name->c_str() : kDefaultFileName, 1);
    if (options.strict) opts.setForceStrictMode();
    return std::nullopt;
}

}  // namespace

// The value of success is the script's completion value, that of its last expression statement.
EngineOutcome EngineContext::eval(std::string_view source, const EvalOptions& options) {
    JSContext* cx = impl_->cx;
    JS::CompileOptions opts(cx);
    if (auto refused = prepare_options(opts, source, options)) return EngineOutcome::failed(std::move(*refused));
    JS::SourceText<mozilla::Utf8Unit> text;
    // The engine borrows the bytes, so the source must stay in place until the evaluation returns.
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed))
        return EngineOutcome::failed(impl_->take_failure());
    JS::Rooted<JS::Value> rval(cx);
    if (!JS::Evaluate(cx, opts, text, &rval)) return EngineOutcome::failed(impl_->take_failure());
    return EngineOutcome::success(impl_->wrap(rval));
}

// Checks that a script compiles without running any of it; success carries undefined.
EngineOutcome EngineContext::compile_only(std::string_view source, const EvalOptions& options) {
    JSContext* cx = impl_->cx;
    JS::CompileOptions opts(cx);
    if (auto refused = prepare_options(opts, source, options)) return EngineOutcome::failed(std::move(*refused));
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed))
        return EngineOutcome::failed(impl_->take_failure());
    JS::Rooted<JSScript*> script(cx, JS::Compile(cx, opts, text));
    if (!script) return EngineOutcome::failed(impl_->take_failure());
    return EngineOutcome::success(impl_->wrap(JS::UndefinedValue()));
}

// Compiles the text as the body of a function without parameters, where a top-level return is
// legal. The function is never called.
EngineOutcome EngineContext::compile_function_body_only(std::string_view body, const EvalOptions& options) {
    JSContext* cx = impl_->cx;
    JS::CompileOptions opts(cx);
    if (auto refused = prepare_options(opts, body, options)) return EngineOutcome::failed(std::move(*refused));
    // The engine puts the function's head on a line of its own before the
    // body: counted as line 0, the body's lines are its own.
    opts.setLine(0);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, body.data(), body.size(), JS::SourceOwnership::Borrowed))
        return EngineOutcome::failed(impl_->take_failure());
    // With an empty scope chain, free names resolve against the global alone.
    JS::RootedVector<JSObject*> scope(cx);
    JS::Rooted<JSFunction*> fn(cx, JS::CompileFunction(cx, scope, opts, "module", 0, nullptr, text));
    if (!fn) return EngineOutcome::failed(impl_->take_failure());
    return EngineOutcome::success(impl_->wrap(JS::UndefinedValue()));
}

EngineOutcome EngineContext::call(const EngineValue& fn) {
    JSContext* cx = impl_->cx;
    // An empty value is called as undefined, which the engine answers with a TypeError, so it
    // comes back as an ordinary failure.
    JS::Rooted<JS::Value> f(cx, fn.impl_ ? fn.impl_->value.get() : JS::UndefinedValue());
    JS::Rooted<JS::Value> rval(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, f, JS::HandleValueArray::empty(), &rval))
        return EngineOutcome::failed(impl_->take_failure());
    return EngineOutcome::success(impl_->wrap(rval));
}

ValueKind EngineContext::kind_of(const EngineValue& value) {
    if (!value.impl_) return ValueKind::Undefined;
    JSContext* cx = impl_->cx;
    const JS::Value& v = value.impl_->value.get();
    if (v.isUndefined()) return ValueKind::Undefined;
    if (v.isNull()) return ValueKind::Null;
    if (v.isBoolean()) return ValueKind::Bool;
    // Int or Float follows how the engine stores the number, not its value: 1.5 is a Float, but so
    // is negative zero.
    if (v.isInt32()) return ValueKind::Int;
    if (v.isDouble()) return ValueKind::Float;
    if (v.isString()) return ValueKind::String;
    if (v.isSymbol()) return ValueKind::Symbol;
    if (v.isBigInt()) return ValueKind::BigInt;
    if (!v.isObject()) return ValueKind::Other;
    JS::Rooted<JSObject*> obj(cx, &v.toObject());
    // Proxies are told apart first, because the array test below would look through them to their
    // target.
    if (js::IsProxy(obj)) return ValueKind::Proxy;
    bool is_array = false;
    if (JS::IsArrayObject(cx, obj, &is_array) && is_array) return ValueKind::Array;
    JS_ClearPendingException(cx);
    // An ordinary function declaration can be used with new and so counts as a Constructor; an
    // arrow function is a Function.
    if (JS::IsCallable(obj)) return JS::IsConstructor(obj) ? ValueKind::Constructor : ValueKind::Function;
    if (JS::IsPromiseObject(obj)) return ValueKind::Promise;
    return ValueKind::Object;
}

bool EngineContext::is_error(const EngineValue& value) {
    if (!value.impl_ || !value.impl_->value.get().isObject()) return false;
    JSContext* cx = impl_->cx;
    JS::Rooted<JSObject*> obj(cx, &value.impl_->value.get().toObject());
    js::ESClass cls;
    // Goes by the object's internal class, not its prototype: an instance of an Error subclass
    // counts, a plain object made to inherit from Error.prototype does not.
    if (!JS::GetBuiltinClass(cx, obj, &cls)) {
        JS_ClearPendingException(cx);
        return false;
    }
    return cls == js::ESClass::Error;
}

namespace {

// The property `name` of an object value into `out`; false for a value that
// is no object, or when reading the property threw (the exception dropped).
bool read_property(JSContext* cx, const JS::Value& value, const char* name, JS::MutableHandleValue out) {
    if (!value.isObject()) return false;
    JS::Rooted<JSObject*> obj(cx, &value.toObject());
    // The read may run a getter or a proxy trap, so script code can execute here and throw.
    if (JS_GetProperty(cx, obj, name, out)) return true;
    JS_ClearPendingException(cx);
    return false;
}

}  // namespace

std::optional<std::string> EngineContext::string_of(const EngineValue& value, size_t max_units) {
    // No conversion takes place. Nothing means the value is no string; one that cannot be encoded
    // gives the out-of-memory text instead.
    if (!value.impl_ || !value.impl_->value.get().isString()) return std::nullopt;
    return try_encode_utf8(impl_->cx, value.impl_->value.get().toString(), max_units)
        .value_or(std::string(kOutOfMemoryText));
}

namespace {

// JSON text gathered up to a bound: past it the walk is given up.
struct BoundedJson {
    std::u16string text;
    size_t limit = 0;
};

bool gather_json(const char16_t* buf, uint32_t len, void* data) {
    auto* out = static_cast<BoundedJson*>(data);
    // The subtraction cannot wrap, since reaching the limit returns false and ends the walk. With
    // a limit of 10 and 8 units held, a piece of 5 adds 2 and stops.
    out->text.append(buf, std::min<size_t>(len, out->limit - out->text.size()));
    return out->text.size() < out->limit;
}

}  // namespace

// Symbols, objects and everything else take separate paths. Nothing is returned only when the
// conversion to a string throws.
std::optional<std::string> EngineContext::printed_text(const EngineValue& value, size_t max_units) {
    if (!value.impl_) return std::string("undefined");
    JSContext* cx = impl_->cx;
    JS::Rooted<JS::Value> v(cx, value.impl_->value.get());
    // Symbols come first because converting one to a string throws a TypeError.
    if (v.isSymbol()) {
        JS::Rooted<JS::Symbol*> symbol(cx, v.toSymbol());
        JSString* description = JS::GetSymbolDescription(symbol);
        return "Symbol(" + (description ? encode_utf8(cx, description, max_units) : std::string()) + ")";
    }
    if (v.isObject() && !JS::IsCallable(&v.toObject())) {
        // As the script's own print shows an object: its JSON text.
        BoundedJson json{{}, std::max<size_t>(max_units, 1)};
        JS::Rooted<JS::Value> walked(cx, v);
        const bool whole = JS_Stringify(cx, &walked, nullptr, JS::UndefinedHandleValue, gather_json, &json);
        JS_ClearPendingException(cx);
        // A walk that stopped at the bound still gives its cut text. One that threw earlier, as
        // for an object that contains itself, falls through to the plain string conversion.
        if ((whole || json.text.size() >= json.limit) && !json.text.empty()) {
            JS::Rooted<JSString*> text(cx, JS_NewUCStringCopyN(cx, json.text.data(), json.text.size()));
            if (text) return try_encode_utf8(cx, text).value_or(std::string(kOutOfMemoryText));
            JS_ClearPendingException(cx);
            return std::string(kOutOfMemoryText);
        }
    }
    JS::Rooted<JSString*> str(cx, JS::ToString(cx, v));
    if (!str) {
        JS_ClearPendingException(cx);
        return std::nullopt;
    }
    auto text = try_encode_utf8(cx, str, max_units).value_or(std::string(kOutOfMemoryText));
    // The suffix marks a BigInt, so 10n prints as "10n" and not like the number 10.
    if (v.isBigInt()) text += 'n';
    return text;
}

std::optional<std::string> EngineContext::property_text(const EngineValue& value, const char* name,
                                                        size_t max_units) {
    if (!value.impl_) return std::nullopt;
    JSContext* cx = impl_->cx;
    JS::Rooted<JS::Value> v(cx);
    if (!read_property(cx, value.impl_->value.get(), name, &v)) return std::nullopt;
    // A missing property and one set to undefined look the same to the caller; null is converted
    // and gives "null".
    if (v.isUndefined()) return std::nullopt;
    JS::Rooted<JSString*> str(cx, JS::ToString(cx, v));
    if (!str) {
        JS_ClearPendingException(cx);
        return std::nullopt;
    }
    // A text too large to lay out is told as what it is.
    return try_encode_utf8(cx, str, max_units).value_or(std::string(kOutOfMemoryText));
}

std::optional<uint32_t> EngineContext::property_u32(const EngineValue& value, const char* name) {
    if (!value.impl_) return std::nullopt;
    JSContext* cx = impl_->cx;
    JS::Rooted<JS::Value> v(cx);
    if (!read_property(cx, value.impl_->value.get(), name, &v)) return std::nullopt;
    // The engine may hold the same whole number as an integer or as a double, so both forms are
    // accepted.
    if (v.isInt32()) {
        if (v.toInt32() < 0) return std::nullopt;
        return uint32_t(v.toInt32());
    }
    if (v.isDouble()) {
        double d = v.toDouble();
        // The range is tested before the cast, which would be undefined for NaN or a value out of
        // range. 4294967295 passes; 1.5 and -1 do not.
        if (d >= 0 && d <= 4294967295.0 && d == double(uint64_t(d))) return uint32_t(d);
    }
    return std::nullopt;
}

std::optional<std::string> EngineContext::string_property(const EngineValue& value, const char* name,
                                                          size_t max_units) {
    if (!value.impl_) return std::nullopt;
    JSContext* cx = impl_->cx;
    JS::Rooted<JS::Value> v(cx);
    if (!read_property(cx, value.impl_->value.get(), name, &v)) return std::nullopt;
    // Unlike property_text, this converts nothing: a property holding the number 5 gives no text.
    if (!v.isString()) return std::nullopt;
    return try_encode_utf8(cx, v.toString(), max_units).value_or(std::string(kOutOfMemoryText));
}

std::optional<uint32_t> EngineContext::stack_line(const EngineValue& value, const char* file) {
    if (!value.impl_ || !value.impl_->value.get().isObject()) return std::nullopt;
    JSContext* cx = impl_->cx;
    JS::Rooted<JSObject*> obj(cx, &value.impl_->value.get().toObject());
    JS::Rooted<JSObject*> stack(cx);
    // The value may be a saved stack itself, such as a failure's throw_stack, or an error object
    // that carries one.
    if (JS::IsMaybeWrappedSavedFrame(obj)) {
        stack = obj;
    } else {
        stack = JS::ExceptionStackOrNull(obj);
    }
    if (!stack) return std::nullopt;
    return saved_frame_line(cx, stack, file);
}

// Tells whether jobs are waiting and the line found for them in the given file. It leaves the
// queue as it is.
EngineContext::QueuedJobs EngineContext::queued_jobs(const char* file) const {
    const HeldJobQueue& jobs = impl_->jobs;
    if (!jobs.queued()) return {};
    return QueuedJobs{true, jobs.first_line(file)};
}

void EngineContext::collect_garbage() { collect_all(impl_->cx); }

}  // namespace mendrel::runner
