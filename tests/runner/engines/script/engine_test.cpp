// The engine interface on its own: evaluation, natives, values and limits.
#include <gtest/gtest.h>

#include "platform/cpus.hpp"
#include "runner/engines/script/check/api_tables.hpp"
#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/engine_task.hpp"

using namespace mendrel::runner;

namespace {

// Folds an outcome into one string so that a test can compare it in a single line. A refusal by
// the engine itself gets the prefix "engine: ", which keeps it apart from an exception the script
// threw, whose message comes from describe_uncaught.
std::string thrown_text(EngineContext& cx, EngineOutcome& outcome) {
    if (outcome.ok()) return "ok";
    auto& f = outcome.failure();
    if (f.kind == EngineFailure::Kind::EngineError) return "engine: " + f.text;
    return describe_uncaught(cx, f.thrown).message;
}

}  // namespace

// The engine's helper threads follow the processors the process may use,
// not the machine's: 2 at least, as the engine needs, 8 at most, as it
// would start itself.
TEST(Engine, HelperThreadsFollowTheUsableProcessors) {
    // The pairs sit on both sides of the bounds: 1 is raised to 2, 3 and 5 pass through unchanged,
    // and 15 and 64 are cut to 8.
    const std::pair<uint32_t, size_t> cases[] = {{1, 2}, {2, 2}, {3, 3}, {5, 5}, {8, 8}, {15, 8}, {64, 8}};
    for (auto [processors, threads] : cases) EXPECT_EQ(engine_helper_threads(processors), threads) << processors;
    engine_init();
    EXPECT_EQ(engine_helper_thread_count_for_testing(), engine_helper_threads(mendrel::platform::usable_processors()));
}

// The same kind of assignment to an undeclared name is run in both modes: sloppy code creates a
// global holding a number, strict code throws a ReferenceError.
TEST(Engine, EvaluatesSloppyOrStrictGlobalCode) {
    EngineContext cx(EngineOptions{});
    auto sloppy = cx.eval("undeclared = 1; typeof undeclared", EvalOptions{"test.js", false});
    ASSERT_TRUE(sloppy.ok());
    EXPECT_EQ(cx.string_of(sloppy.value()), "number");
    auto strict = cx.eval("another = 1;", EvalOptions{std::nullopt, true});
    EXPECT_EQ(thrown_text(cx, strict), "ReferenceError: assignment to undeclared variable another");
    // With default options the stack shows the name used when the caller gives none, and positions
    // that count from 1.
    auto stack = cx.eval("new Error('x').stack", EvalOptions{});
    EXPECT_EQ(cx.string_of(stack.value()), "@eval_script:1:1\n");
}

TEST(Engine, RefusesNulInNamesAndSources) {
    EngineContext cx(EngineOptions{});
    // The length 3 is needed: built from the literal alone, the string would end at the NUL and
    // hold just "a".
    auto named = cx.eval("1", EvalOptions{std::string("a\0b", 3), false});
    EXPECT_EQ(thrown_text(cx, named), "engine: file name contains a NUL byte");
    auto source = cx.eval(std::string("1;\0", 3), EvalOptions{});
    EXPECT_EQ(thrown_text(cx, source), "engine: source contains a NUL byte");
}

TEST(Engine, CompileOnlyRunsNothing) {
    EngineContext cx(EngineOptions{});
    auto compiled = cx.compile_only("globalThis.ran = true;", EvalOptions{"test.js", false});
    EXPECT_TRUE(compiled.ok());
    // typeof gives "undefined" for a name that does not exist instead of throwing, so the outcome
    // has a value to read.
    auto ran = cx.eval("typeof ran", EvalOptions{});
    EXPECT_EQ(cx.string_of(ran.value()), "undefined");
    auto bad = cx.compile_only("\n\nif (", EvalOptions{"test.js", false});
    ASSERT_FALSE(bad.ok());
    auto error = describe_uncaught(cx, bad.failure().thrown);
    EXPECT_EQ(error.line, 3u);
}

// A test module's code is checked as the strict function body the joined
// script makes of it, with the lines it has as written.
TEST(Engine, AFunctionBodyCompilesAloneInItsOwnLines) {
    EngineContext cx(EngineOptions{});
    // A return outside a function is a syntax error, so success here shows that the text is parsed
    // as a function body.
    EXPECT_TRUE(cx.compile_function_body_only("return 1;", EvalOptions{"test.js", true}).ok());
    auto ran = cx.eval("typeof ran", EvalOptions{});
    EXPECT_TRUE(cx.compile_function_body_only("globalThis.ran = 1;", EvalOptions{"test.js", true}).ok());
    EXPECT_EQ(cx.string_of(ran.value()), "undefined");
    // Each body is paired with the line its error must report, counted in the body alone. The with
    // statement is an error only in strict code, so that entry also checks the mode.
    const std::pair<const char*, uint32_t> failing[] = {
        {"if (;", 1}, {"\n\nif (;", 3}, {"a();\nwith (a) {}\n", 2}, {"x();\n  y(1, , 2);\n", 2}};
    for (const auto& [body, line] : failing) {
        auto bad = cx.compile_function_body_only(body, EvalOptions{"test.js", true});
        ASSERT_FALSE(bad.ok()) << body;
        EXPECT_EQ(describe_uncaught(cx, bad.failure().thrown).line, line) << body;
    }
}

// The names the checker refuses even where a script binds them are those
// of its forbidden globals that the engine has; the others are missing
// here, so that a binding of one is the script's own.
TEST(Engine, HasJustTheForbiddenGlobalsTheCheckerKeepsRefusing) {
    EngineContext cx(EngineOptions{});
    for (const auto name : FORBIDDEN_GLOBALS) {
        auto seen = cx.eval("typeof " + std::string(name), EvalOptions{});
        ASSERT_TRUE(seen.ok()) << name;
        // The comparison works both ways: a forbidden name the engine has but the list lacks
        // fails, and so does a listed name the engine does not have.
        EXPECT_EQ(cx.string_of(seen.value()) != "undefined", listed(ENGINE_OWN_GLOBALS, name)) << name;
    }
}

TEST(Engine, NativesHoldStateAndCheckTheirArguments) {
    EngineContext cx(EngineOptions{});
    int calls = 0;
    // The 2 is the least number of arguments accepted and also what the script reads as
    // join.length.
    cx.define_native("join", 2, [&](const NativeArgs& args) -> NativeResult {
        ++calls;
        auto a = args.text(0);
        auto b = args.text(1);
        // A number is not turned into text, so join('a', 1) ends here. The script sees this
        // message as it stands, without an error type in front.
        if (!a || !b) throw NativeError{"join: arguments must be strings"};
        return *a + "+" + *b;
    });
    cx.define_text("greeting", "héllo");
    // The sum appends join.length to the joined text: "a+héllo" and 2 give "a+héllo2".
    auto joined = cx.eval("join('a', greeting) + join.length", EvalOptions{});
    EXPECT_EQ(cx.string_of(joined.value()), "a+héllo2");
    auto few = cx.eval("join('a')", EvalOptions{});
    EXPECT_EQ(thrown_text(cx, few), "TypeError: join: At least 2 arguments required, but only 1 passed");
    auto wrong = cx.eval("join('a', 1)", EvalOptions{});
    EXPECT_EQ(thrown_text(cx, wrong), "join: arguments must be strings");
    // Three calls were made but two are counted, because the one with too few arguments is refused
    // before the lambda runs.
    EXPECT_EQ(calls, 2);
    auto deletable = cx.eval("delete globalThis.join; typeof join", EvalOptions{});
    EXPECT_EQ(cx.string_of(deletable.value()), "undefined");
}

TEST(Engine, CallsFunctionValuesWithThisUndefined) {
    EngineContext cx(EngineOptions{});
    // The function must be strict: a sloppy one would see the global object in place of an
    // undefined this, and hide what the call passed.
    auto fn = cx.eval("(function () { 'use strict'; return String(this); })", EvalOptions{});
    auto called = cx.call(fn.value());
    ASSERT_TRUE(called.ok());
    EXPECT_EQ(cx.string_of(called.value()), "undefined");
    auto not_fn = cx.eval("5", EvalOptions{});
    auto failed = cx.call(not_fn.value());
    EXPECT_FALSE(failed.ok());
}

TEST(Engine, ReadsPropertiesAsTextAndNumbers) {
    EngineContext cx(EngineOptions{});
    // The numbers probe the edges of uint32_t: 2 ** 32 is 4294967296, one more than it holds.
    // Neither that, -1 nor 1.5 may be wrapped or rounded to fit.
    auto obj = cx.eval("({ s: 'x', n: 7, neg: -1, big: 2 ** 32, frac: 1.5, sym: Symbol('q') })", EvalOptions{});
    auto& v = obj.value();
    EXPECT_EQ(cx.property_text(v, "s"), "x");
    EXPECT_EQ(cx.property_text(v, "n"), "7");
    // An absent property must stay distinct from one whose text is "undefined".
    EXPECT_EQ(cx.property_text(v, "missing"), std::nullopt);
    EXPECT_EQ(cx.property_text(v, "sym"), std::nullopt);
    EXPECT_EQ(cx.property_u32(v, "n"), 7u);
    EXPECT_EQ(cx.property_u32(v, "neg"), std::nullopt);
    EXPECT_EQ(cx.property_u32(v, "big"), std::nullopt);
    EXPECT_EQ(cx.property_u32(v, "frac"), std::nullopt);
    EXPECT_FALSE(cx.is_error(v));
    // The error is created and not thrown, so it arrives as the value of a successful outcome.
    auto err = cx.eval("new RangeError('r')", EvalOptions{});
    EXPECT_TRUE(cx.is_error(err.value()));
}

TEST(Engine, WebAssemblyIsOff) {
    EngineContext cx(EngineOptions{});
    auto wasm = cx.eval("typeof WebAssembly + ' ' + typeof SharedArrayBuffer", EvalOptions{});
    EXPECT_EQ(cx.string_of(wasm.value()), "undefined undefined");
}
