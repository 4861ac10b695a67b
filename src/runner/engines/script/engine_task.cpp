#include "runner/engines/script/engine_task.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "runner/engines/script/bridge.hpp"

namespace mendrel::runner {

namespace {

// An uncaught error's text ends cut to 1024 bytes: reading a little more
// than that many units is enough to cut it right.
constexpr size_t kErrorTextUnits = 2048;

const char* type_word(ValueKind kind) {
    switch (kind) {
        case ValueKind::Undefined: return "undefined";
        case ValueKind::Null: return "null";
        case ValueKind::Bool: return "bool";
        case ValueKind::Int: return "int";
        case ValueKind::Float: return "float";
        case ValueKind::String: return "string";
        case ValueKind::Symbol: return "symbol";
        case ValueKind::BigInt: return "big_int";
        case ValueKind::Object: return "object";
        case ValueKind::Array: return "array";
        case ValueKind::Function: return "function";
        case ValueKind::Constructor: return "constructor";
        case ValueKind::Promise: return "promise";
        case ValueKind::Proxy: return "proxy";
        case ValueKind::Other: break;
    }
    return "Unknown type";
}

json::Json notice_of(const std::optional<ScriptError>& error) {
    if (!error) return nullptr;
    json::Json notice = json::Json::object();
    notice["message"] = error->message;
    notice["line"] = error->line ? json::Json(*error->line) : json::Json(nullptr);
    return notice;
}

}  // namespace

ScriptError describe_uncaught(EngineContext& context, const EngineValue& thrown, const EngineValue* throw_stack) {
    // Where it was thrown: any value has that place.
    std::optional<uint32_t> thrown_at;
    if (throw_stack) thrown_at = context.stack_line(*throw_stack, kScriptFileName);
    // Texts are read only as far as the cut result can show them.
    if (context.is_error(thrown)) {
        std::string message = context.property_text(thrown, "message", kErrorTextUnits).value_or("");
        auto name = context.property_text(thrown, "name", kErrorTextUnits);
        // The error's own stack (where it was made), read from its frames:
        // its stack text is the author's, with the files as written.
        std::optional<uint32_t> line = context.stack_line(thrown, kScriptFileName);
        if (!line) line = thrown_at;
        if (!line) line = context.property_u32(thrown, "lineNumber");
        if (line == 0u) line.reset();
        if (!name || name->empty() || *name == "Error") return ScriptError{cut_text(message), line};
        return ScriptError{cut_text(*name + ": " + message), line};
    }
    if (auto text = context.string_of(thrown, kErrorTextUnits)) return ScriptError{cut_text(*text), thrown_at};
    if (context.kind_of(thrown) == ValueKind::Object)
        if (auto message = context.string_property(thrown, "message", kErrorTextUnits))
            return ScriptError{cut_text(*message), thrown_at};
    // Any other value reads as JavaScript prints it ("uncaught 42"); one
    // that cannot be printed (its conversion throws) by its type.
    if (auto printed = context.printed_text(thrown, kErrorTextUnits))
        return ScriptError{cut_text("uncaught " + *printed), thrown_at};
    return ScriptError{std::string("uncaught ") + type_word(context.kind_of(thrown)), thrown_at};
}

std::optional<ScriptError> script_error_from_eval(EngineContext& context, EngineOutcome& outcome) {
    if (outcome.ok()) return std::nullopt;
    auto& failure = outcome.failure();
    if (failure.kind == EngineFailure::Kind::Thrown)
        return describe_uncaught(context, failure.thrown, failure.throw_stack.empty() ? nullptr : &failure.throw_stack);
    // The engine stopped the script (deadline, stop, memory): keep where.
    return ScriptError{failure.text, script_line_from_stack(failure.stack)};
}

bool deadline_interrupt(RunControl& control) {
    if (control.stop_requested()) return true;
    if (Clock::now() < control.deadline()) return false;
    control.timeout_error(std::nullopt);
    return true;
}

std::optional<ScriptError> compile_script_only(EngineContext& context, std::string_view script) {
    auto outcome = context.compile_only(script, EvalOptions{kScriptFileName, false});
    return script_error_from_eval(context, outcome);
}

std::optional<ScriptError> compile_module_code_only(EngineContext& context, std::string_view code) {
    auto outcome = context.compile_function_body_only(code, EvalOptions{kScriptFileName, true});
    return script_error_from_eval(context, outcome);
}

namespace {

// The bridge's set-up failed: told as the run's failure.
ScriptError bridge_failure(EngineContext& context, EngineOutcome& outcome) {
    // A stop or the memory limit can reach the run while the bridge is
    // being set up: that is the run's end, told as during the script.
    if (outcome.failure().kind == EngineFailure::Kind::EngineError && outcome.failure().stopped)
        return ScriptError{outcome.failure().text, std::nullopt};
    auto error = script_error_from_eval(context, outcome);
    return ScriptError{"script engine: " + (error ? error->message : std::string("the prelude failed")),
                       std::nullopt};
}

}  // namespace

std::variant<PreparedBridge, ScriptError> prepare_engine_context(EngineContext& context, RequestSender sender) {
    auto cleanup_count = std::make_shared<std::atomic<uint32_t>>(0);
    auto prepared = prepare_script_bridge(context, std::move(sender), cleanup_count);
    if (!prepared.ok()) return bridge_failure(context, prepared);
    return PreparedBridge{std::move(prepared.value()), std::move(cleanup_count)};
}

std::optional<ScriptError> run_prepared_context(EngineContext& context, PreparedBridge prepared,
                                                RequestSender sender, std::string_view params_text,
                                                std::string_view script, std::string_view lines_text) {
    auto cleanup_count = std::move(prepared.cleanup_count);
    auto started = start_script_bridge(context, prepared.start, params_text, lines_text);
    if (!started.ok()) return bridge_failure(context, started);
    EngineValue cleanup_runner = std::move(started.value());

    auto evaluated = context.eval(script, EvalOptions{kScriptFileName, false});
    auto script_error = script_error_from_eval(context, evaluated);
    // A job the script queued anyway (through a built-in) would never run:
    // the script has not done what it says.
    auto queued_job = [&]() -> std::optional<ScriptError> {
        auto jobs = context.queued_jobs(kScriptFileName);
        if (!jobs.queued) return std::nullopt;
        return ScriptError{kQueuedJobText, jobs.line};
    };
    if (!script_error) script_error = queued_job();
    if (cleanup_count->load() == 0) return script_error;

    // Hand over to the cleanup phase; the run answers once it has started.
    auto [reply, answer] = OneShot<ScriptReply>::make();
    std::vector<json::Json> args;
    args.push_back(notice_of(script_error));
    if (!sender.send(ScriptRequest{std::move(reply), std::string(kEndOfScriptOp), std::move(args), std::nullopt}))
        return script_error;
    auto got = answer.wait();
    if (!got || got->is_error) return script_error;
    sender.reset();
    auto cleaned = context.call(cleanup_runner);
    auto cleanup_error = script_error_from_eval(context, cleaned);
    if (!cleanup_error) cleanup_error = queued_job();
    return cleanup_error;
}

}  // namespace mendrel::runner
