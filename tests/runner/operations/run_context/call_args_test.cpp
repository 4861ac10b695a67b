// A call's arguments read by their kinds in the operations table: what each
// kind takes, the messages built from the row, and the row's order.

#include "runner/operations/run_context/call_args.hpp"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "runner/operations/run_context/run_record.hpp"
#include "runner/support/built_test.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

struct Reading : ::testing::Test {
    std::unique_ptr<RunContext> run_of(bool desktop) {
        runner::TestInputs in;
        in.name = "t";
        in.files["base.png"] = documents::FileContent{documents::FileContent::Kind::Text, "png"};
        in.secrets = runner::TestSecrets{.known = {{"pw", "hunter2"}}};
        if (desktop) in.target = documents::Desktop{"app", {}, {}};
        auto t = test::built_test(std::move(in));
        return std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), RunControl::make(1h), Uuid::v7(),
                                            Clock::now());
    }
    // The refusal of the call, or "" when every argument the row gives a kind
    // was read.
    std::string refusal(std::string_view op, const char* args_json, bool desktop = false) {
        auto run = run_of(desktop);
        const auto parsed = json::parse(args_json);
        const std::vector<Json> args(parsed.begin(), parsed.end());
        auto read = read_call_args(*run, script_operation(op), args);
        return read.ok() ? "" : read.error().message;
    }
};

TEST_F(Reading, EachKindTakesItsValuesAndIsRefusedByTheRowsWords) {
    struct Case {
        std::string_view op;
        const char* args;
        const char* refusal;
    };
    const Case cases[] = {
        // Texts, true or false, numbers.
        {kOpNavigate, R"(["/x"])", ""},
        {kOpNavigate, R"([null])", "navigate needs a URL"},
        {kOpCheck, R"(["#a"])", ""},
        {kOpCheck, R"(["#a", false])", ""},
        {kOpCheck, R"(["#a", 1])", "check takes true or false, not 1"},
        {kOpClickAt, R"([1.5, -2])", ""},
        {kOpClickAt, R"([1, "2"])", "clickAt needs numeric x and y"},
        {kOpClickAt, R"([null, 2])", "clickAt needs numeric x and y"},
        // Texts or secrets' values.
        {kOpFill, R"(["#a", {"secret": "pw"}])", ""},
        {kOpFill, R"(["#a", {"secret": "other"}])", "\"other\" is not one of the test's secrets"},
        {kOpTypeText, R"([{"secret": 5}, 7])", "a text or app.secret(name) is expected"},
        // Expected values: of their type, never a secret's handle.
        {kOpExpectText, R"([null, "hi"])", ""},
        {kOpExpectText, R"([null, 5])", "expectText needs an expected string"},
        {kOpExpectText, R"([null, {"secret": "pw"}])", "expectText expected text must be a plain string, never a secret"},
        {kOpExpectUrl, R"([true])", "expectUrl needs an expected string"},
        {kOpExpectUrl, R"([{"secret": "pw"}])", "expectUrl expected URL must be a plain string, never a secret"},
        {kOpExpectValue, R"(["#a", true])", ""},
        {kOpExpectValue, R"(["#a", null])", "expectValue needs an expected string or boolean"},
        {kOpExpectValue, R"(["#a", {"secret": "pw"}])",
         "expectValue expected value must be a plain string or boolean, never a secret"},
        // One of the test's files.
        {kOpExpectImage, R"([null, "base.png"])", ""},
        {kOpExpectImage, R"([null, " "])", "expectImage needs a baseline PNG file name from [spec.files]"},
        {kOpExpectImage, R"([null, "other.png"])", "other.png is not one of the test's files"},
        // Options the row requires.
        {kOpScroll, R"([null, {"y": 4}])", ""},
        {kOpScroll, R"([null])", "scroll needs how far, such as { y: 400 }"},
        {kOpScroll, R"([null, {"y": "4"}])", "scroll: y must be a number of pixels"},
        // Selectors, null only where the row lets them be.
        {kOpReadText, R"([null])", ""},
        {kOpHover, R"([null])", "invalid selector null"},
        {kOpExpectImage, R"([5, "base.png"])", "invalid selector 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.op, c.args), c.refusal) << c.op << " " << c.args;
}

// A value each kind of argument takes, so that the one argument (or option)
// a case makes wrong is the one refused.
Json fitting(const OpParam& p) {
    switch (p.kind) {
        case ArgKind::Selectors: return Json("#a");
        case ArgKind::File:
        case ArgKind::Files: return Json("base.png");
        case ArgKind::Options: return Json::object();
        case ArgKind::Boolean: return Json(true);
        case ArgKind::Number: return Json(1);
        case ArgKind::Key: return Json("a");
        default: return Json("x");
    }
}

// Every refusal of every row's arguments and options, as the script gets it
// and the run records it, reads "{op}: " and the refusal's text; a text
// that begins with "{op}: " already is told as it is.
TEST_F(Reading, EveryRefusalOfEveryRowIsToldAfterTheOperationsName) {
    const std::vector<Json> wrong{Json(nullptr), Json(5), Json(true), Json("x"), Json::array(),
                                  json::parse(R"({"secret": "pw"})"), json::parse(R"({"zz": 1})")};
    size_t refusals = 0;
    for (const auto& row : kScriptOperations) {
        if (row.handler != OpHandler::Dispatcher) continue;
        const auto params = row.params();
        std::vector<std::vector<Json>> calls;
        std::vector<Json> base;
        for (const auto& p : params) base.push_back(fitting(p));
        for (size_t i = 0; i < params.size(); ++i) {
            for (const auto& w : wrong) {
                auto args = base;
                args[i] = w;
                calls.push_back(std::move(args));
            }
            if (params[i].kind != ArgKind::Options) continue;
            for (const auto& option : row.options())
                for (const auto& w : wrong) {
                    auto args = base;
                    args[i] = Json::object({{std::string(option.key), w}});
                    calls.push_back(std::move(args));
                }
        }
        calls.push_back({});
        for (const auto& args : calls) {
            auto run = run_of(row.target == OpTarget::Desktop);
            auto read = read_call_args(*run, row, args);
            if (read.ok()) continue;
            ++refusals;
            const std::string text = read.error().message;
            const std::string told = fail_operation(*run, read.error(), row.name, 1);
            const std::string head = std::string(row.name) + ": ";
            EXPECT_EQ(told, text.starts_with(head) ? text : head + text) << " (" << json::write(Json(args)) << ")";
            EXPECT_EQ(run->control->failure()->message, told);
        }
    }
    EXPECT_GT(refusals, 0u);
}

TEST_F(Reading, TheFirstFaultInTheRowsOrderIsTold) {
    // The selector before the options, and the selectors' fit for the kind
    // of test once all are read, before any other argument.
    EXPECT_EQ(refusal(kOpClick, R"([5, 7])"), "invalid selector 5");
    EXPECT_EQ(refusal(kOpDrag, R"([{"automationId": "a"}, 5])"), "invalid selector 5");
    EXPECT_EQ(refusal(kOpExpectImage, R"([{"automationId": "a"}, "other.png", 5])"),
              "{ automationId: \"a\" } is a desktop selector; browser tests select by { role, name }, { text } or CSS");
    EXPECT_EQ(refusal(kOpExpectImage, R"([null, "base.png", 5])"),
              "options must be an object such as { threshold: … }, not 5");
    // A plain value ends the reading: its handler tells the rest.
    EXPECT_EQ(refusal(kOpExpectTable, R"([null, 5, 7])"), "invalid selector null");
    EXPECT_EQ(refusal(kOpExpectTable, R"(["#t", 5, 7])"), "");
    EXPECT_EQ(refusal(kOpExpectText, R"([null, "x", 7])"), "options must be an object such as { timeout: … }, not 7");
}

TEST_F(Reading, OnTheDesktopTheShellsKeysAreRefused) {
    EXPECT_EQ(refusal(kOpPress, R"(["Control+A"])", true), "");
    EXPECT_EQ(refusal(kOpPress, R"(["Win+R"])", true), "\"Win+R\" goes to the Windows shell, not the app");
    EXPECT_EQ(refusal(kOpPress, R"(["Win+R"])", false), "");
}

TEST_F(Reading, TheHandlerTakesWhatWasRead) {
    auto run = run_of(false);
    const std::vector<Json> args{Json("#a"), Json("base.png"), json::parse(R"({"threshold": 0.5})")};
    auto read = read_call_args(*run, script_operation(kOpExpectImage), args);
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_NE(read.value().selectors(0), nullptr);
    EXPECT_EQ(read.value().selectors(0)->size(), 1u);
    EXPECT_EQ(read.value().file(1).name, "base.png");
    EXPECT_EQ(read.value().file(1).content->content, "png");
    EXPECT_EQ(read.value().options()->at("threshold"), 0.5);
    EXPECT_EQ(read.value().read_count(), 3u);

    const std::vector<Json> fill{Json("#a"), json::parse(R"({"secret": "pw"})")};
    auto filled = read_call_args(*run, script_operation(kOpFill), fill);
    ASSERT_TRUE(filled.ok()) << filled.error().message;
    EXPECT_EQ(filled.value().text_or_secret(1).text, "hunter2");
    EXPECT_TRUE(filled.value().text_or_secret(1).secret);
}

}  // namespace
}  // namespace mendrel::runner
