#pragma once
// The script API's operations, one row each: where an operation applies,
// whether it takes a selector, whether it acts on what the user sees, and
// what carries it out. The checker, the dispatcher, the action summary and
// the app object's tests are all read from this one table; a new operation
// is a new row (and, when the dispatcher carries it out, a bound handler).

#include <array>
#include <cstdint>
#include <string_view>

namespace mendrel::runner {

// The tests an operation is for.
enum class OpTarget : uint8_t { Both, Browser, Desktop };

// What carries an operation out: a handler bound by the dispatcher, the step
// loop itself, or the script's own app object (no call reaches the host).
enum class OpHandler : uint8_t { Dispatcher, StepLoop, Script };

struct ScriptOperation {
    std::string_view name;  // app.<name>, exact and case-sensitive
    OpTarget target = OpTarget::Both;
    // The first argument is a selector (drag's second one too).
    bool selector = false;
    // Acts on what the user sees: the page's input mark is set before it and
    // the trace takes a frame after it.
    bool input_action = false;
    OpHandler handler = OpHandler::Dispatcher;
};

namespace script_op {
inline constexpr OpTarget Both = OpTarget::Both;
inline constexpr OpTarget Browser = OpTarget::Browser;
inline constexpr OpTarget Desktop = OpTarget::Desktop;
inline constexpr bool Sel = true;
inline constexpr bool Input = true;
inline constexpr OpHandler Dispatcher = OpHandler::Dispatcher;
inline constexpr OpHandler StepLoop = OpHandler::StepLoop;
inline constexpr OpHandler Script = OpHandler::Script;
}  // namespace script_op

// In the app object's order.
inline constexpr std::array<ScriptOperation, 37> kScriptOperations = [] {
    using namespace script_op;
    return std::array<ScriptOperation, 37>{{
        // name             target   selector input  handler
        {"step",            Both,    false,   false, StepLoop},
        {"find",            Both,    Sel,     false, Dispatcher},
        {"waitFor",         Both,    Sel,     false, Dispatcher},
        {"click",           Both,    Sel,     Input, Dispatcher},
        {"fill",            Both,    Sel,     Input, Dispatcher},
        {"clear",           Both,    Sel,     Input, Dispatcher},
        {"press",           Both,    false,   Input, Dispatcher},
        {"typeText",        Both,    false,   Input, Dispatcher},
        {"readText",        Both,    Sel,     false, Dispatcher},
        {"readTable",       Both,    Sel,     false, Dispatcher},
        {"drag",            Both,    Sel,     Input, Dispatcher},
        {"clickAt",         Both,    false,   Input, Dispatcher},
        {"assert",          Both,    false,   false, StepLoop},
        {"softAssert",      Both,    false,   false, StepLoop},
        {"expectText",      Both,    Sel,     false, Dispatcher},
        {"expectVisible",   Both,    Sel,     false, Dispatcher},
        {"expectHidden",    Both,    Sel,     false, Dispatcher},
        {"expectValue",     Both,    Sel,     false, Dispatcher},
        {"expectUrl",       Browser, false,   false, Dispatcher},
        {"expectTable",     Both,    Sel,     false, Dispatcher},
        {"expectImage",     Both,    Sel,     false, Dispatcher},
        {"snapshot",        Both,    false,   false, Dispatcher},
        {"cookies",         Browser, false,   false, Dispatcher},
        {"closePage",       Browser, false,   false, Dispatcher},
        {"answerDialogs",   Browser, false,   false, Dispatcher},
        {"upload",          Browser, Sel,     Input, Dispatcher},
        {"dismissWindows",  Desktop, false,   false, Dispatcher},
        {"hover",           Both,    Sel,     Input, Dispatcher},
        {"select",          Both,    Sel,     Input, Dispatcher},
        {"check",           Both,    Sel,     Input, Dispatcher},
        {"scroll",          Both,    Sel,     Input, Dispatcher},
        {"screenshot",      Both,    false,   false, Dispatcher},
        {"wait",            Both,    false,   false, Dispatcher},
        {"navigate",        Browser, false,   Input, Dispatcher},
        {"request",         Both,    false,   false, Dispatcher},
        {"secret",          Both,    false,   false, StepLoop},
        {"cleanup",         Both,    false,   false, Script},
    }};
}();

// The row of app.<name>, or nothing for a name the API does not have.
constexpr const ScriptOperation* find_script_operation(std::string_view name) {
    for (const auto& op : kScriptOperations)
        if (op.name == name) return &op;
    return nullptr;
}

}  // namespace mendrel::runner
