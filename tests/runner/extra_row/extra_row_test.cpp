// A new operation is its row, its handler and its test: this test build adds
// a throwaway row to the operations table (shake_row.hpp) and binds its
// handler (shake_handler.hpp). A real script calls it through the prelude
// printed from the table and through the dispatcher, which refuses its
// wrong-kind calls and bad options from the row alone, with messages that
// name it by its row; its declaration is printed into api.d.ts. The program
// is its own script host: the built agent's prelude has no such row.

#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json_member.hpp"
#include "platform/paths.hpp"
#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/host/host_main.hpp"
#include "runner/engines/script/host/link.hpp"
#include "runner/engines/script/host/pool.hpp"
#include "runner/engines/script/script_harness.hpp"
#include "runner/vocabulary/api_text/script_api_text.hpp"
#include "runner/extra_row/shake_handler.hpp"
#include "runner/support/built_test.hpp"
#include "support/runtime.hpp"

namespace mendrel::runner {

namespace dispatch {

int shake_calls = 0;

// The row's reading gave it the selectors and the checked options.
OpAnswer handle(Op<kOpShake>, RunContext&, const Args& args) {
    ++shake_calls;
    if (!args.selectors(0)) co_return StepError::error("shake: no selector was read");
    co_return json::Json(json::uint64_member(*args.options(), "times").value_or(1));
}

}  // namespace dispatch

namespace {

using ::testing::HasSubstr;

using json::Json;
using namespace std::chrono_literals;

// A run of the given kind whose script's calls go to the real dispatcher.
struct ScriptedRun {
    explicit ScriptedRun(bool desktop) {
        runner::TestInputs in;
        in.name = "t";
        in.evidence = documents::EvidenceMode::off;
        if (desktop) in.target = documents::Desktop{"app", {}, {}};
        auto t = test::built_test(std::move(in));
        ctx = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), RunControl::make(1h), Uuid::v7(),
                                           Clock::now());
    }
    // The lines the script printed; the script itself ends without error.
    std::vector<std::string> prints(const std::string& script) {
        auto run = testing::run_script(script, [this](const ScriptRequest& r) -> std::optional<ScriptReply> {
            if (r.op == "print") return ScriptReply::ok(nullptr);
            auto answer = rt.run(dispatch_script_op(*ctx, r.op, r.args));
            return answer.ok() ? ScriptReply::ok(answer.value()) : ScriptReply::err(answer.error().message);
        });
        EXPECT_FALSE(run.result) << run.result->message;
        return run.prints();
    }
    test::Runtime rt;
    std::unique_ptr<RunContext> ctx;
};

// Each call's answer or refusal, one line each.
const std::string kCalls = R"(
for (const options of [undefined, { times: 3, direction: "up" }, { times: -1 }, { direction: "left" },
                       { direction: 1 }, { speed: 2 }, { times: 1.5, timeout: "soon" }, 5]) {
  try { print(String(app.shake("#a", options))); } catch (e) { print(e.message); }
}
)";

TEST(ExtraRow, AScriptReachesTheHandlerThroughThePreludeAndTheDispatcher) {
    ScriptedRun browser(false);
    dispatch::shake_calls = 0;
    EXPECT_EQ(browser.prints(kCalls), (std::vector<std::string>{
                                          "1",
                                          "3",
                                          "shake: times must be a positive integer",
                                          "unknown direction \"left\" (expected \"up\" or \"down\")",
                                          "direction must be \"up\" or \"down\", not 1",
                                          "unknown option \"speed\" (known: timeout, times, direction)",
                                          "shake: timeout must be a non-negative number of milliseconds",
                                          "options must be an object such as { timeout: … }, not 5",
                                      }));
    // Only the calls the row let through reached the handler.
    EXPECT_EQ(dispatch::shake_calls, 2);
}

// The selector is read by its kind in the row before the options, and
// checked against the kind of test; the handler gets it read.
TEST(ExtraRow, ItsSelectorIsReadFromTheRowBeforeItsOptions) {
    ScriptedRun browser(false);
    dispatch::shake_calls = 0;
    EXPECT_EQ(browser.prints(R"(
for (const [selector, options] of [[5, { times: -1 }], [[], undefined], [{ automationId: "ok" }, { speed: 1 }],
                                   [["#a", { text: "b" }], { times: 2 }]]) {
  try { print(String(app.shake(selector, options))); } catch (e) { print(e.message); }
}
)"),
              (std::vector<std::string>{
                  "invalid selector 5",
                  "selector array must not be empty",
                  "{ automationId: \"ok\" } is a desktop selector; browser tests select by { role, name }, { text } or CSS",
                  "2",
              }));
    EXPECT_EQ(dispatch::shake_calls, 1);
}

TEST(ExtraRow, ADesktopTestIsRefusedFromTheRow) {
    ScriptedRun desktop(true);
    dispatch::shake_calls = 0;
    EXPECT_EQ(desktop.prints(R"(try { app.shake("#a", { times: 2 }); } catch (e) { print(e.message); })"),
              std::vector<std::string>{"app.shake is for browser tests"});
    EXPECT_EQ(dispatch::shake_calls, 0);
}

TEST(ExtraRow, ItsDeclarationIsPrintedIntoTheTestApi) {
    std::ifstream in(std::string(MENDREL_SOURCE_DIR) + "/cmake/api.d.ts.in", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream read;
    read << in.rdbuf();
    const std::string api = read.str();
    // The template as it stands declares it, in its group after the
    // table's own, and its options' interface.
    const auto printed = print_declarations(api, kScriptOperations);
    ASSERT_EQ(printed.error, "");
    EXPECT_THAT(printed.text, HasSubstr("    scroll(selector: Selectors | null, by: { x?: number; y?: number }): void;\n"
                                        "    /** Shakes the element; answers how often it did. */\n"
                                        "    shake(selector: Selectors, options?: ShakeOptions): number;\n"
                                        "\n"
                                        "    // Text and forms\n"));
    EXPECT_THAT(printed.text, HasSubstr("  interface ShakeOptions extends ExpectOptions {\n"
                                        "    /** How often. A whole number from 0. */\n"
                                        "    times?: number;\n"
                                        "    /** Which way first. */\n"
                                        "    direction?: \"up\" | \"down\";\n"
                                        "  }\n"));
    // The table's own rows are printed as ever.
    EXPECT_NE(printed.text.find("    click(selector: Selectors, options?: ClickOptions): void;\n"), std::string::npos);
}

}  // namespace
}  // namespace mendrel::runner

int main(int argc, char** argv) {
    using namespace mendrel::runner;
    if (argc == 2 && std::string_view(argv[1]) == host::kScriptHostCommand) return host::script_host_main();
    ::testing::InitGoogleTest(&argc, argv);
    engine_init();
    host::configure_script_hosts(mendrel::platform::own_executable_path());
    const int status = RUN_ALL_TESTS();
    engine_shutdown();
    return status;
}
