/*
 * Runs small scripts through run_script and prints the message and line each run ended with, while
 * the assertions require only that there is a result. A run without a line prints -1. The scripts
 * cover an uncaught throw, recursion without end and three ways of using up memory.
 */
#include <gtest/gtest.h>
#include "script_harness.hpp"
using namespace mendrel::runner;
using namespace mendrel::runner::testing;
TEST(Smoke, Basic) {
    auto run = run_script("app.step('a');\nprint(1, 'x', {a:1}, undefined);\nthrow new TypeError('boom');");
    for (auto& r : run.requests) printf("%s %s %d\n", r.op.c_str(), mendrel::json::write(r.args).c_str(), r.line ? int(*r.line) : -1);
    ASSERT_TRUE(run.result);
    printf("result: %s line %d\n", run.result->message.c_str(), run.result->line ? int(*run.result->line) : -1);
}
TEST(Smoke, Recursion) {
    auto run = run_script("function f(){ return f() + 1; }\nf();");
    ASSERT_TRUE(run.result);
    printf("result: %s line %d\n", run.result->message.c_str(), run.result->line ? int(*run.result->line) : -1);
}
TEST(Smoke, Memory) {
    auto t0 = std::chrono::steady_clock::now();
    auto run = run_script("var a = [];\nfor (;;) a.push('x'.repeat(1000) + a.length);");
    ASSERT_TRUE(run.result);
    printf("result: %s line %d in %lld ms\n", run.result->message.c_str(), run.result->line ? int(*run.result->line) : -1, (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()-t0).count());
    // Fills the heap with many small objects, where the first loop filled it with long strings.
    auto run2 = run_script("var a = [];\nfor (;;) a.push({x: a.length});");
    ASSERT_TRUE(run2.result);
    printf("result: %s line %d\n", run2.result->message.c_str(), run2.result->line ? int(*run2.result->line) : -1);
    // The string doubles each round, so it has 2^n characters after n rounds: 1024 after ten.
    auto run3 = run_script("var s = 'x';\nfor (;;) s = s + s;");
    ASSERT_TRUE(run3.result);
    printf("result: %s line %d\n", run3.result->message.c_str(), run3.result->line ? int(*run3.result->line) : -1);
}
