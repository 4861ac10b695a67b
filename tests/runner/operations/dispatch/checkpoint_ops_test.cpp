// The dispatcher's checkpoint operations without a browser: expectText's
// refusals with their exact texts and its desktop reads, the expect
// operations handed to the checkpoints as they are, and the page-event form
// of waitFor with its key check.

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/scripted_desktop.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

Json element(uint32_t id, bool visible) {
    return Json{{"id", id},
                {"role", "text"},
                {"name", "Total"},
                {"visible", visible},
                {"enabled", true},
                {"bounds", Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}},
                {"window", "App"}};
}

class CheckpointOps : public ::testing::Test {
protected:
    CheckpointOps() {
        runner::TestInputs in;
        in.name = "t";
        in.secrets = runner::TestSecrets{.known = {{"pw", "hunter2"}}};
        in.bounds.max_output = 1 << 20;
        desktop = std::make_shared<test::ScriptedDesktop>("App", control);
        auto t = test::built_test(std::move(in));
        desk = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), control, Uuid::v7(), Clock::now());
        desk->surface = Surface{Surface::Desktop{desktop}};
        page = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), RunControl::make(1h), Uuid::v7(),
                                            Clock::now());
        page->surface = Surface{Surface::Browser{nullptr, nullptr}};
    }
    std::string send(RunContext& run, const std::string& op, std::vector<Json> args) {
        auto answer = test::run_stepping_clock(rt.executor(), dispatch_script_op(run, op, args), 50ms);
        if (answer.ok()) return json::write(answer.value());
        return answer.error().message;
    }

    test::FrozenClock frozen;
    test::Runtime rt;
    std::shared_ptr<RunControl> control = RunControl::make(1h);
    std::shared_ptr<test::ScriptedDesktop> desktop;
    std::unique_ptr<RunContext> desk;
    std::unique_ptr<RunContext> page;
};

TEST_F(CheckpointOps, ExpectTextRefusals) {
    struct Case {
        std::vector<Json> args;
        const char* message;
    };
    const Case cases[] = {
        {{Json::object(), Json("x")}, "empty selector"},
        {{Json{{"automationId", "a"}}, Json("x")},
         "{ automationId: \"a\" } is a desktop selector; browser tests select by { role, name }, { text } or CSS"},
        {{Json(nullptr)}, "expectText needs an expected string"},
        {{Json(nullptr), Json(5)}, "expectText needs an expected string"},
        {{Json(nullptr), Json{{"secret", "pw"}}}, "expectText expected text must be a plain string, never a secret"},
        {{Json(nullptr), Json("x"), Json(5)}, "options must be an object such as { timeout: … }, not 5"},
        {{Json(nullptr), Json("x"), Json{{"count", 1}}}, "unknown option \"count\" (known: timeout, exact)"},
        {{Json(nullptr), Json("x"), Json{{"timeout", -1}}},
         "expectText: timeout must be a non-negative number of milliseconds"},
        {{Json(nullptr), Json("x"), Json{{"timeout", "5"}}},
         "expectText: timeout must be a non-negative number of milliseconds"},
        {{Json(nullptr), Json("x"), Json{{"exact", 1}}}, "expectText: exact must be true or false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::write(Json(c.args)));
        EXPECT_EQ(send(*page, "expectText", c.args), c.message);
    }
}

TEST_F(CheckpointOps, ExpectTextOnTheDesktop) {
    // The active window's text, white space normalised when compared.
    desktop->answer(Json("Total:  42 hunter2"));
    EXPECT_EQ(send(*desk, "expectText", {Json(nullptr), Json("Total: 42")}), R"("Total:  42 <secret:pw>")");
    desktop->answer(Json("abc"));
    EXPECT_EQ(send(*desk, "expectText", {Json(nullptr), Json("hunter2"), Json{{"timeout", 0}}}),
              R"(expected "<secret:pw>" in active window, got "abc")");
    desktop->answer(Json("abc d"));
    EXPECT_EQ(send(*desk, "expectText", {Json(nullptr), Json("abc"), Json{{"timeout", 0}, {"exact", true}}}),
              R"(expected exact "abc" in active window, got "abc d")");
    desktop->answer(test::worker_fail("no window"));
    EXPECT_EQ(send(*desk, "expectText", {Json(nullptr), Json("abc"), Json{{"timeout", 0}}}),
              R"(expected "abc" in active window, got "")");

    // An element: hidden in one look, gone in the next.
    const Json total{{"name", "Total"}};
    desktop->answer(element(3, false));
    desktop->answer(Json(nullptr));
    desktop->answer(Json(nullptr));
    EXPECT_EQ(send(*desk, "expectText", {total, Json("42"), Json{{"timeout", 200}}}),
              R"(expected "42" in { name: "Total" }, but { name: "Total" } was not visible)");
    desktop->answer(Json(nullptr));
    EXPECT_EQ(send(*desk, "expectText", {total, Json("42"), Json{{"timeout", 0}}}),
              R"(expected "42" in { name: "Total" }, but no element matched { name: "Total" })");
    // The second alternative read: noted as a fallback.
    desktop->answer(Json(nullptr));
    desktop->answer(element(3, true));
    desktop->answer(Json("42"));
    EXPECT_EQ(send(*desk, "expectText", {Json::array({Json{{"name", "Gone"}}, total}), Json("42")}), R"("42")");
    ASSERT_TRUE(desk->details.fallback);
    EXPECT_EQ(desk->details.fallback->index, 1u);
}

TEST_F(CheckpointOps, ExpectOperationsGoToTheCheckpointsAsTheyAre) {
    EXPECT_EQ(send(*desk, "expectUrl", {Json("x")}), "app.expectUrl is for browser tests");
    EXPECT_EQ(send(*page, "expectVisible", {Json::object()}), "empty selector");
    EXPECT_EQ(send(*page, "expectHidden", {Json("#a"), Json{{"exact", true}}}), "unknown option \"exact\" (known: timeout)");
    EXPECT_EQ(send(*page, "expectValue", {Json("#a")}), "expectValue needs an expected string or boolean");
    EXPECT_EQ(send(*page, "expectTable", {Json("#a"), Json(5)}),
              "expectTable needs an expectation object such as { headers, rows, minRows, containsRow }");
    EXPECT_EQ(send(*page, "expectImage", {Json(nullptr), Json(nullptr)}),
              "expectImage needs a baseline PNG file name from [spec.files]");
    EXPECT_EQ(send(*page, "expectimage", {}), "app.expectimage is not part of the test API");
    EXPECT_TRUE(desktop->sent().empty());
}

TEST_F(CheckpointOps, PageEventWaitsCheckTheirKeys) {
    EXPECT_EQ(send(*page, "waitFor", {Json{{"page", 1}, {"dialog", "x"}}}), R"(waitFor({ page }) takes page, not "dialog")");
    EXPECT_EQ(send(*page, "waitFor", {Json{{"response", "/a"}, {"method", "POST"}, {"x", 1}}}),
              R"(waitFor({ response }) takes response and method, not "x")");
    EXPECT_EQ(send(*page, "waitFor", {Json{{"download", "a"}, {"timeout", 1}}}),
              R"(waitFor({ download }) takes download, not "timeout")");
    // The options are read before the target's kind is looked at.
    EXPECT_EQ(send(*desk, "waitFor", {Json{{"page", 1}}, Json{{"state", "visible"}}}),
              R"(unknown option "state" (known: timeout))");
    for (const char* kind : {"page", "dialog", "response"}) {
        EXPECT_EQ(send(*desk, "waitFor", {Json{{kind, "x"}}}), fmt::format("waitFor({{ {} }}) is for browser tests", kind));
        EXPECT_FALSE(desk->details.no_found);
    }
    EXPECT_EQ(send(*desk, "waitFor", {Json{{"download", "x"}}}), "waitFor({ download }) is for browser tests");
    EXPECT_TRUE(desktop->sent().empty());
}

}  // namespace
}  // namespace mendrel::runner
