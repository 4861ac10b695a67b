#include "runner/engines/script/bridge.hpp"

#include <functional>
#include <new>

#include "core/error.hpp"
#include "core/text.hpp"
#include "runner/engines/js/embedded.hpp"

namespace mendrel::runner {

namespace {

constexpr std::string_view kScriptName = "test.js:";

std::vector<json::Json> parse_args(std::string_view text) {
    try {
        // JSON.stringify writes an unpaired surrogate as an escape: it reads
        // as U+FFFD rather than losing the whole call's arguments.
        json::Json v = json::parse(text, json::ReaderOptions{.lossy_surrogates = true});
        if (v.is_array()) return v.get<std::vector<json::Json>>();
    } catch (const Error&) {
    } catch (const std::exception&) {
    }
    return {};
}

std::string answer_text(const char* key, json::Json value) {
    json::Json answer = json::Json::object();
    answer[key] = std::move(value);
    return json::write(answer);
}

// {"ok": value}, the value written in place rather than copied.
std::string ok_text(const json::Json& value) {
    std::string out = "{\"ok\":";
    out += json::write(value);
    out += '}';
    return out;
}

}  // namespace

std::string_view script_bootstrap() { return embedded::js_file("script_bootstrap.js"); }

std::optional<uint32_t> script_line_from_stack(std::string_view stack) {
    auto at = stack.find(kScriptName);
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + kScriptName.size();
    uint64_t n = 0;
    size_t digits = 0;
    while (i < stack.size() && stack[i] >= '0' && stack[i] <= '9') {
        n = n * 10 + uint64_t(stack[i] - '0');
        if (n > 4294967295ull) return std::nullopt;
        ++i;
        ++digits;
    }
    // Lines count from 1: a 0 is the engine's "no line".
    if (digits == 0 || n == 0) return std::nullopt;
    return uint32_t(n);
}

std::string answer_too_large(std::string_view op) {
    return std::string(op) + ": the answer is larger than the script's memory allows (" +
           byte_size_text(kScriptMemoryLimit) + ")";
}

std::string bridge_call(const RequestSender& sender, const std::string& op, std::string_view args_json,
                        std::optional<uint32_t> line, const std::function<void()>& make_room) {
    auto [reply, answer] = OneShot<ScriptReply>::make();
    ScriptRequest request{std::move(reply), op, parse_args(args_json), line, nullptr};
    if (!sender.send(std::move(request))) return answer_text("err", "the run has ended");
    auto got = answer.wait();
    if (!got) return answer_text("err", "the run has ended");
    if (got->is_error) return answer_text("err", std::move(got->error));
    // The answer is asked for once: a text that finds no room is written
    // again once the script's garbage is gone.
    try {
        return ok_text(got->value);
    } catch (const std::bad_alloc&) {
        if (!make_room) throw;
    }
    make_room();
    return ok_text(got->value);
}

namespace {

EngineOutcome refused(std::string text) {
    EngineFailure f;
    f.kind = EngineFailure::Kind::EngineError;
    f.text = std::move(text);
    return EngineOutcome::failed(std::move(f));
}

// Refuses an outcome that is no function.
EngineOutcome function_or_refused(EngineContext& context, EngineOutcome outcome, const char* refusal) {
    if (outcome.ok()) {
        auto kind = context.kind_of(outcome.value());
        if (kind != ValueKind::Function && kind != ValueKind::Constructor) return refused(refusal);
    }
    return outcome;
}

}  // namespace

EngineOutcome prepare_script_bridge(EngineContext& context, RequestSender sender, CleanupCount cleanup_count) {
    try {
        context.define_native("__mdr", 2, [sender = std::move(sender)](const NativeArgs& args) -> NativeResult {
            // Measured before anything is copied out of the engine.
            size_t size = 0;
            for (size_t i = 0; i < 2 && size <= kBridgeArgsLimit; ++i)
                size += args.text_size(i, kBridgeArgsLimit);
            if (size > kBridgeArgsLimit) {
                std::string op = args.text_size(0, 64) <= 64 ? args.text(0).value_or("") : std::string("call");
                throw NativeError{op + ": the call's arguments are larger than " + byte_size_text(kBridgeArgsLimit)};
            }
            auto op = args.text(0);
            auto args_json = args.text(1);
            if (!op || !args_json) throw NativeError{"__mdr: its arguments must be strings"};
            try {
                return bridge_call(sender, *op, *args_json, args.caller_line(kScriptFileName),
                                   [&args] { args.collect_garbage(); });
            } catch (const std::bad_alloc&) {
                throw NativeError{answer_too_large(*op)};
            }
        });
        context.define_native("__mdr_reg", 0, [cleanup_count](const NativeArgs&) -> NativeResult {
            cleanup_count->fetch_add(1);
            return Undefined{};
        });
    } catch (const Error& e) {
        return refused(e.display());
    }
    std::string_view prelude = script_bootstrap();
    if (prelude.empty()) return refused("the script prelude is missing");
    return function_or_refused(context, context.eval(prelude, EvalOptions{std::string(kPreludeFileName), true}),
                               "the script prelude did not give a function");
}

EngineOutcome start_script_bridge(EngineContext& context, const EngineValue& start, std::string_view params_text,
                                  std::string_view lines_text) {
    try {
        context.define_text("__mdr_params", params_text);
        context.define_text("__mdr_lines", lines_text.empty() ? std::string_view("[]") : lines_text);
    } catch (const Error& e) {
        return refused(e.display());
    }
    return function_or_refused(context, context.call(start), "the script prelude did not give a cleanup runner");
}

EngineOutcome install_script_bridge(EngineContext& context, RequestSender sender, std::string_view params_text,
                                    CleanupCount cleanup_count, std::string_view lines_text) {
    auto prepared = prepare_script_bridge(context, std::move(sender), std::move(cleanup_count));
    if (!prepared.ok()) return prepared;
    return start_script_bridge(context, prepared.value(), params_text, lines_text);
}

}  // namespace mendrel::runner
