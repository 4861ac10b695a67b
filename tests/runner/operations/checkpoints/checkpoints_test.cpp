// The checkpoints without a browser: every argument refusal with its exact
// text (before anything is sent), the names that are not checkpoints, and
// the desktop paths of every checkpoint against the scripted desktop run,
// with their failure texts on the test clock.

#include "runner/operations/checkpoints/checkpoints.hpp"
#include "runner/operations/dispatch/dispatch.hpp"

#include <chrono>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/png_fixtures.hpp"
#include "runner/support/scripted_desktop.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// A PNG of w x h whose pixel (x, y) is (x + dx, y, 0).
std::string gradient_png(uint32_t w, uint32_t h, uint32_t dx = 0) {
    // Pixels are appended row by row, x running fastest, in the order a PNG stores them. With dx =
    // 1 the red value of each pixel goes up by one, so two such pictures differ everywhere but
    // only by a single level. The casts to uint8_t would wrap above 255, which the small sizes
    // used here do not reach.
    test::Bytes rgb;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) rgb.insert(rgb.end(), {uint8_t(x + dx), uint8_t(y), 0});
    test::LibpngOptions o;
    o.color_type = PNG_COLOR_TYPE_RGB;
    auto png = test::libpng_encode(w, h, rgb, o);
    return std::string(png.begin(), png.end());
}

// Builds the description a worker returns for an element it found. The name is "Field" whatever
// selector a test uses, because the scripted answers are not matched against the request.
Json element(uint32_t id, const std::string& role, bool visible, std::optional<std::string> value = std::nullopt) {
    Json e{{"id", id},
           {"role", role},
           {"name", "Field"},
           {"visible", visible},
           {"enabled", true},
           {"bounds", Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}},
           {"window", "App"}};
    // Without a value the key is left out altogether, which is what makes expectValue go on to ask
    // the worker for the text.
    if (value) e["value"] = *value;
    return e;
}

// Holds two runs of the same test: desk on a scripted desktop and page on a browser surface
// without a browser. A test queues the desktop's answers in the order the checkpoint will ask for
// them, calls the checkpoint, and may then look at what was sent. An answer too many or too few
// would shift the ones that follow.
class Checkpoints : public ::testing::Test {
protected:
    Checkpoints() {
        runner::TestInputs in;
        in.name = "t";
        in.secrets = runner::TestSecrets{.known = {{"pw", "hunter2"}}};
        // Four files for the image checks: base.png has the size of the scripted screenshots,
        // other.png does not, text.png is plain text, and b64.png has a symbol at index 4 that
        // base64 does not allow.
        in.files["base.png"] = {documents::FileContent::Kind::Base64, encode_base64(gradient_png(8, 6))};
        in.files["other.png"] = {documents::FileContent::Kind::Base64, encode_base64(gradient_png(4, 4))};
        in.files["text.png"] = {documents::FileContent::Kind::Text, "not a png"};
        in.files["b64.png"] = {documents::FileContent::Kind::Base64, "iVBO*AAA"};
        in.bounds.max_output = 1 << 20;
        auto t = test::built_test(std::move(in));
        test_ = t;
        // The desktop and the desk run share one control, so ending it in a test reaches both. The
        // page run gets a control of its own.
        desktop = std::make_shared<test::ScriptedDesktop>("App", control);
        desk = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), control, Uuid::v7(), Clock::now());
        desk->surface = Surface{Surface::Desktop{desktop}};
        page = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), RunControl::make(1h), Uuid::v7(),
                                            Clock::now());
        // Both pointers are null, so page serves only for calls that end before the browser is
        // needed. A checkpoint that went past its argument checks would have nothing to work with.
        page->surface = Surface{Surface::Browser{nullptr, nullptr}};
    }

    // The checkpoint's answer as JSON text, or its error's message.
    std::string call(RunContext& run, const std::string& op, std::vector<Json> args) {
        auto answer = test::run_stepping_clock(rt.executor(), run_checkpoint(run, op, args), 50ms);
        // An EXPECT followed by a return, since the ASSERT macros work only in functions that
        // return void.
        EXPECT_TRUE(answer.has_value()) << op;
        if (!answer) return "(declined)";
        if (answer->ok()) return json::write(answer->value());
        return answer->error().message;
    }
    StepError error_of(RunContext& run, const std::string& op, std::vector<Json> args) {
        auto answer = test::run_stepping_clock(rt.executor(), run_checkpoint(run, op, args), 50ms);
        // A success or a declined name turns into an error with a text no test expects, so the
        // comparison at the caller fails and shows it.
        if (!answer || answer->ok()) return StepError::error("(no error)");
        return answer->error();
    }

    // Declared first so that it is constructed first: the control, with its limit of one hour, is
    // then made on the frozen clock. It is also destroyed last, after the runs and the runtime.
    test::FrozenClock frozen;
    test::Runtime rt;
    std::shared_ptr<RunControl> control = RunControl::make(1h);
    std::shared_ptr<const PreparedTest> test_;
    // Shared with the surface of desk. The test keeps this pointer to queue answers and to read
    // the requests sent.
    std::shared_ptr<test::ScriptedDesktop> desktop;
    std::unique_ptr<RunContext> desk;
    std::unique_ptr<RunContext> page;
};

TEST_F(Checkpoints, OtherNamesAreDeclinedBeforeAnyArgumentIsRead) {
    // Names must match exactly: another case, a trailing space and the empty string are all
    // declined. The argument 5 would be refused by a real checkpoint, so getting no answer at all
    // shows that the name is looked at first.
    for (const std::string op : {"expectText", "expecturl", "expectUrl ", "click", ""}) {
        auto answer = rt.run(run_checkpoint(*page, op, {Json(5)}));
        EXPECT_FALSE(answer.has_value()) << op;
    }
}

// Every row of the table: the expect checkpoints are carried out (here each
// refuses its argument), and every other row, the dispatcher's expectText
// among them, is declined.
TEST_F(Checkpoints, OnlyTheCheckpointRowsAreCarriedOut) {
    // The expected set is written out by hand here, so a checkpoint added to the table of
    // operations fails this test until it is added here as well.
    const std::set<std::string_view> checkpoints{kOpExpectUrl,   kOpExpectVisible, kOpExpectHidden,
                                                 kOpExpectValue, kOpExpectTable,   kOpExpectImage};
    for (const auto& row : kScriptOperations) {
        auto answer = rt.run(run_checkpoint(*page, std::string(row.name), {Json(5)}));
        // Checks both directions: a listed name must answer, and a name not listed must not. The 5
        // is neither a valid expected URL nor a valid selector, so no row gets as far as the
        // absent browser.
        EXPECT_EQ(answer.has_value(), checkpoints.contains(row.name)) << row.name;
        if (answer) {
            EXPECT_FALSE(answer->ok()) << row.name;
        }
    }
}

TEST_F(Checkpoints, ArgumentRefusalsOnAPage) {
    struct Case {
        const char* op;
        std::vector<Json> args;
        const char* message;
    };
    // The cases also fix the order of the checks. An argument left out reads as null. Unknown
    // options are named in key order, so "Alpha" is reported although "zeta" was written first.
    // For expectImage the file is looked up before the options are read: missing.png with options
    // 5 complains about the file. A blank file name counts as none, but " base.png" is not trimmed
    // and is simply not found.
    const Case cases[] = {
        {"expectUrl", {Json{{"secret", "pw"}}}, "expectUrl expected URL must be a plain string, never a secret"},
        {"expectUrl", {Json(5)}, "expectUrl needs an expected string"},
        {"expectUrl", {}, "expectUrl needs an expected string"},
        {"expectUrl", {Json("x"), Json(5)}, "options must be an object such as { timeout: … }, not 5"},
        {"expectUrl", {Json("x"), Json{{"count", 1}}}, "unknown option \"count\" (known: timeout, exact)"},
        {"expectUrl", {Json("x"), Json{{"timeout", -1}}}, "expectUrl: timeout must be a non-negative number of milliseconds"},
        {"expectUrl", {Json("x"), Json{{"exact", "yes"}}}, "expectUrl: exact must be true or false"},
        {"expectVisible", {Json::object()}, "empty selector"},
        {"expectVisible", {}, "invalid selector null"},
        {"expectVisible", {Json::array()}, "selector array must not be empty"},
        {"expectVisible", {Json{{"text", Json::object()}}},
         "selector field text must be a string; regular expressions are not supported"},
        {"expectVisible", {Json{{"automationId", "a"}}},
         "{ automationId: \"a\" } is a desktop selector; browser tests select by { role, name }, { text } or CSS"},
        {"expectVisible", {Json("#a"), Json{{"exact", true}}}, "unknown option \"exact\" (known: timeout)"},
        {"expectVisible", {Json("#a"), Json{{"timeout", "5"}}},
         "expectVisible: timeout must be a non-negative number of milliseconds"},
        {"expectHidden", {Json("#a"), Json{{"zeta", 1}, {"Alpha", 1}}}, "unknown option \"Alpha\" (known: timeout)"},
        {"expectHidden", {Json("#a"), Json{{"timeout", true}}},
         "expectHidden: timeout must be a non-negative number of milliseconds"},
        {"expectValue", {Json("#a")}, "expectValue needs an expected string or boolean"},
        {"expectValue", {Json("#a"), Json(5)}, "expectValue needs an expected string or boolean"},
        {"expectValue", {Json("#a"), Json{{"secret", "pw"}}},
         "expectValue expected value must be a plain string or boolean, never a secret"},
        {"expectValue", {Json("#a"), Json("x"), Json{{"contains", 1}}}, "expectValue: contains must be true or false"},
        {"expectValue", {Json("#a"), Json(true), Json{{"contains", true}}},
         "expectValue: contains applies to string expectations only"},
        {"expectValue", {Json("#a"), Json("x"), Json{{"exact", true}}},
         "unknown option \"exact\" (known: timeout, contains)"},
        {"expectTable", {Json("#t"), Json::object()},
         "expectTable: specify at least one of headers, rows, minRows, or containsRow"},
        {"expectTable", {Json("#t"), Json{{"headers", Json::array({"a"})}}, Json{{"timeout", Json::array()}}},
         "expectTable: timeout must be a non-negative number of milliseconds"},
        {"expectTable", {Json("#t"), Json{{"color", 1}, {"headers", 5}}},
         "expectTable: unknown field \"color\" (known: headers, rows, minRows, containsRow)"},
        {"expectImage", {Json(nullptr), Json("  ")}, "expectImage needs a baseline PNG file name from [spec.files]"},
        {"expectImage", {Json(nullptr), Json(5)}, "expectImage needs a baseline PNG file name from [spec.files]"},
        {"expectImage", {Json(nullptr), Json(" base.png")}, " base.png is not one of the test's files"},
        {"expectImage", {Json(nullptr), Json("missing.png"), Json(5)}, "missing.png is not one of the test's files"},
        {"expectImage", {Json(nullptr), Json("b64.png")}, "b64.png: base64 does not decode: invalid symbol at 4"},
        {"expectImage", {Json(nullptr), Json("base.png"), Json("x")},
         "options must be an object such as { threshold: … }, not \"x\""},
        {"expectImage", {Json(nullptr), Json("base.png"), Json{{"threshold", 1.5}}},
         "expectImage: threshold must be a number in [0, 1]"},
        {"expectImage", {Json(nullptr), Json("base.png"), Json{{"threshold", -0.5}}},
         "expectImage: threshold must be a number in [0, 1]"},
        {"expectImage", {Json(nullptr), Json("base.png"), Json{{"threshold", "0.1"}}},
         "expectImage: threshold must be a number in [0, 1]"},
        {"expectImage", {Json(nullptr), Json("base.png"), Json{{"ignoreRegions", Json::object()}}},
         "expectImage: ignoreRegions must be an array of { x, y, width, height } objects"},
        {"expectImage", {Json(nullptr), Json("base.png"), Json{{"ignoreRegions", Json::array({Json{{"x", 1}}})}}},
         "expectImage: ignoreRegions[0].y must be a non-negative number"},
    };
    for (const auto& c : cases) {
        // Adds the operation and its arguments to a failure, since several cases share an
        // operation and the loop would otherwise hide which one failed.
        SCOPED_TRACE(std::string(c.op) + " " + json::write(Json(c.args)));
        // Compares the whole StepError, so the kind is checked along with the message.
        EXPECT_EQ(error_of(*page, c.op, c.args), StepError::error(c.message));
    }
    // A text file that is no PNG names the file before the decoder's reason.
    auto text = error_of(*page, "expectImage", {Json(nullptr), Json("text.png")});
    EXPECT_EQ(text.kind, StepError::Kind::Error);
    // Only the start is checked, because the rest is the decoder's own reason.
    EXPECT_TRUE(text.message.starts_with("text.png: ")) << text.message;
}

TEST_F(Checkpoints, ArgumentRefusalsOnTheDesktop) {
    // This argument would be accepted on a page; on the desktop the operation itself is refused.
    EXPECT_EQ(error_of(*desk, "expectUrl", {Json("x")}), StepError::error("app.expectUrl is for browser tests"));
    EXPECT_EQ(error_of(*desk, "expectVisible", {Json("#a")}),
              StepError::error("{ css: \"#a\" } is a browser selector; desktop tests select by { role, name }, { text }, "
                               "{ automationId } or { ocr }"));
    // The first alternative is a valid desktop selector and the second is not, so each entry of a
    // list is checked, not only the first. The empty expectation would be refused as well, but the
    // selector is checked before it.
    EXPECT_EQ(error_of(*desk, "expectTable", {Json::array({Json{{"text", "a"}}, Json{{"xpath", "//t"}}}), Json::object()}),
              StepError::error("{ xpath: \"//t\" } is a browser selector; desktop tests select by { role, name }, "
                               "{ text }, { automationId } or { ocr }"));
    // The refusals above must come before any request, since a worker would otherwise act on a
    // call that is wrong from the start.
    EXPECT_TRUE(desktop->sent().empty());
}

TEST_F(Checkpoints, VisibleAndHiddenOnTheDesktop) {
    const Json ok{{"role", "button"}, {"name", "OK"}};
    // Found at once: the desktop's description of the element.
    desktop->answer(element(7, "button", true));
    auto answer = json::parse(call(*desk, "expectVisible", {ok}));
    EXPECT_EQ(answer["role"], "button");
    EXPECT_EQ(answer["selector"], (Json{{"name", "OK"}, {"role", "button"}}));

    // Hidden in the first look, gone in the last: still "remained hidden".
    desktop->answer(element(7, "button", false));
    desktop->answer(Json(nullptr));
    desktop->answer(Json(nullptr));
    desktop->answer(Json(nullptr));
    EXPECT_EQ(call(*desk, "expectVisible", {ok, Json{{"timeout", 300}}}),
              R"(expected { role: "button", name: "OK" } to be visible within 0.3s, but it remained hidden)");
    // With a timeout of 0 a single look is made, so a single answer is queued. No look ever saw
    // the element, hence the other wording.
    desktop->answer(Json(nullptr));
    EXPECT_EQ(call(*desk, "expectVisible", {ok, Json{{"timeout", 0}}}),
              R"(expected { role: "button", name: "OK" } to be visible within 0s, but no matching element was found)");

    // The second alternative matched: the fallback is noted.
    desktop->answer(Json(nullptr));
    desktop->answer(element(8, "button", true));
    const Json both = Json::array({Json{{"name", "Gone"}}, ok});
    EXPECT_NE(call(*desk, "expectVisible", {both}).find("\"role\":\"button\""), std::string::npos);
    ASSERT_TRUE(desk->details.fallback);
    EXPECT_EQ(desk->details.fallback->index, 1u);
    EXPECT_NE(desk->output.find("selector fallback: matched #2"), std::string::npos);

    // Hidden: nothing matches, or only an element that is not visible.
    desktop->answer(Json(nullptr));
    EXPECT_EQ(call(*desk, "expectHidden", {ok}), "null");
    desktop->answer(element(7, "button", false));
    EXPECT_EQ(call(*desk, "expectHidden", {ok}), "null");
    // Of two alternatives the message names the one that stayed visible.
    desktop->answer(Json(nullptr));
    desktop->answer(element(8, "button", true));
    EXPECT_EQ(call(*desk, "expectHidden", {both, Json{{"timeout", 0}}}),
              R"(expected { role: "button", name: "OK" } to be hidden within 0s, but it remained visible)");
}

TEST_F(Checkpoints, ARunThatEndedStopsTheCheckpointBeforeItLooks) {
    // Ends the shared control before any call. The arguments used below are valid, so the aborted
    // error can only come from the ended run and not from a refusal.
    control->fail("cancelled");
    EXPECT_EQ(error_of(*desk, "expectVisible", {Json{{"name", "OK"}}}), StepError::aborted());
    EXPECT_EQ(error_of(*desk, "expectImage", {Json(nullptr), Json("base.png")}), StepError::aborted());
    EXPECT_TRUE(desktop->sent().empty());
}

TEST_F(Checkpoints, ValuesOnTheDesktop) {
    const Json field{{"name", "Field"}};
    // A toggle is read through the worker's check request, which does not click.
    desktop->answer(element(7, "CheckBox", true));
    desktop->answer_act(desktop::Acted{"none", std::nullopt, "true", {}});
    EXPECT_EQ(call(*desk, "expectValue", {field, Json(true)}), "true");
    ASSERT_EQ(desktop->sent_json().size(), 2u);
    // The request carries checked false although true is expected. With click false it only
    // reports the state, and the comparison happens on this side.
    EXPECT_EQ(desktop->sent_json()[1], (Json{{"op", "check"}, {"element", 7}, {"checked", false}, {"click", false}}));

    // A refused check falls back to the element's value, trimmed and lowered.
    desktop->answer(element(7, "RadioButton", true, " True "));
    desktop->answer_act(desktop::Acted{"none", desktop::Refusal{desktop::Refusal::Radio{}}, std::nullopt, {}});
    EXPECT_EQ(call(*desk, "expectValue", {field, Json(true)}), "true");

    // A text: the value, else the worker's text, else the name.
    desktop->answer(element(7, "Edit", true, "hunter2 and more"));
    EXPECT_EQ(call(*desk, "expectValue", {field, Json("and"), Json{{"contains", true}}}), R"("<secret:pw> and more")");
    // No value in the description, so a second request asks for the text and "typed" is its
    // answer.
    desktop->answer(element(7, "Edit", true));
    desktop->answer(Json("typed"));
    EXPECT_EQ(call(*desk, "expectValue", {field, Json("typed")}), R"("typed")");
    // The request for the text fails too, which is not passed on as an error. What is left is the
    // element's name, the "Field" set by the element helper.
    desktop->answer(element(7, "Edit", true));
    desktop->answer(test::worker_error("no text pattern"));
    EXPECT_EQ(call(*desk, "expectValue", {field, Json("Field")}), R"("Field")");

    // Failures show the last value read.
    desktop->answer(element(7, "Edit", true, "y"));
    EXPECT_EQ(call(*desk, "expectValue", {field, Json("x"), Json{{"timeout", 0}}}),
              R"(expected value of { name: "Field" } to be "x", got "y")");
    desktop->answer(element(7, "Edit", true, "y"));
    EXPECT_EQ(call(*desk, "expectValue", {field, Json("x"), Json{{"timeout", 0}, {"contains", true}}}),
              R"(expected value of { name: "Field" } to contain "x", got "y")");
    // A check that fails with an error is handled like a refused one: the value "y" is used
    // instead. As it is no boolean word, the message adds that the element is not a checkbox,
    // radio or switch.
    desktop->answer(element(7, "Edit", true, "y"));
    desktop->answer_act(StepResult<desktop::Acted>(StepError::error("desktop: the worker has stopped")));
    EXPECT_EQ(call(*desk, "expectValue", {field, Json(true), Json{{"timeout", 0}}}),
              R"(expected value of { name: "Field" } to be true, got "y" (not a checkbox, radio or switch))");
    // "mixed" is neither true nor false and is shown in quotes as a text, while the "false" of the
    // next case is read as a boolean and shown without them.
    desktop->answer(element(7, "CheckBox", true));
    desktop->answer_act(desktop::Acted{"none", std::nullopt, "mixed", {}});
    EXPECT_EQ(call(*desk, "expectValue", {field, Json(true), Json{{"timeout", 0}}}),
              R"(expected value of { name: "Field" } to be true, got "mixed")");
    desktop->answer(element(7, "CheckBox", true));
    desktop->answer_act(desktop::Acted{"none", std::nullopt, "false", {}});
    EXPECT_EQ(call(*desk, "expectValue", {field, Json(true), Json{{"timeout", 0}}}),
              R"(expected value of { name: "Field" } to be true, got false)");
    // The value "y" is not reported for an element that is not visible. The expected text here is
    // the secret's value, so the message has to mask the expectation too.
    desktop->answer(element(7, "Edit", false, "y"));
    EXPECT_EQ(call(*desk, "expectValue", {field, Json("hunter2"), Json{{"timeout", 0}}}),
              R"(expected value of { name: "Field" } to be "<secret:pw>", but { name: "Field" } was not visible)");
    desktop->answer(Json(nullptr));
    EXPECT_EQ(call(*desk, "expectValue", {field, Json("x"), Json{{"timeout", 0}}}),
              R"(expected value of { name: "Field" } to be "x", but no element matched { name: "Field" })");
}

TEST_F(Checkpoints, TablesOnTheDesktop) {
    const Json grid{{"automationId", "grid"}};
    // The first cell is the secret's value as a worker would send it, so the answers and messages
    // below must show the placeholder in its place.
    const Json table{{"headers", Json::array({"Name", "Qty"})}, {"rows", Json::array({Json::array({"hunter2", "3"})})}};
    desktop->answer(table);
    // The placeholder in containsRow finds the row because the masking comes before the
    // comparison.
    EXPECT_EQ(call(*desk, "expectTable", {grid, Json{{"containsRow", Json::array({"<secret:pw>", "3"})}}}),
              R"({"headers":["Name","Qty"],"rows":[["<secret:pw>","3"]]})");
    EXPECT_EQ(desk->details.result, (Json{{"headers", 2}, {"rows", 1}}));

    desktop->answer(table);
    // The cell's column is labelled with its header, and the secret stays masked in the failure
    // text as well.
    EXPECT_EQ(call(*desk, "expectTable", {grid, Json{{"rows", Json::array({Json::array({"apple", "3"})})}},
                                         Json{{"timeout", 0}}}),
              R"(table { automationId: "grid" } did not match: row 0 col 0 ("Name"): expected "apple", got "<secret:pw>")");
    // A worker failure of kind fail means no table this time.
    desktop->answer(test::worker_fail("no such control"));
    EXPECT_EQ(call(*desk, "expectTable", {grid, Json{{"minRows", 1}}, Json{{"timeout", 0}}}),
              R"(no visible table matches { automationId: "grid" })");
    // Of kind error it ends the checkpoint.
    desktop->answer(test::worker_error("the grid is virtual"));
    // No timeout is given and only one answer is queued: the worker's own message comes back
    // unchanged instead of the "no visible table" text.
    EXPECT_EQ(error_of(*desk, "expectTable", {grid, Json{{"minRows", 1}}}), StepError::error("the grid is virtual"));
}

TEST_F(Checkpoints, ImagesOnTheDesktop) {
    // The width and height are fixed at 8 and 6, so only pictures of that size belong here.
    auto screenshot = [](const std::string& png) {
        return Json{{"data", encode_base64(png)}, {"media_type", "image/png"}, {"width", 8}, {"height", 6}};
    };
    desktop->answer(screenshot(gradient_png(8, 6)));
    // 8 x 6 makes 48 pixels, all equal. The null selector means the whole window instead of an
    // element.
    EXPECT_EQ(call(*desk, "expectImage", {Json(nullptr), Json("base.png")}),
              R"({"mismatchRatio":0.0,"mismatchedPixels":0,"totalPixels":48})");
    EXPECT_EQ(desk->details.result, (Json{{"mismatchRatio", 0.0}, {"mismatchedPixels", 0}, {"totalPixels", 48}}));

    // Every column shifted by one: all pixels differ but those ignored.
    desktop->answer(screenshot(gradient_png(8, 6, 1)));
    // The ignored region covers 4 x 6 = 24 of the 48 pixels, and these leave the total as well.
    // The other 24 all differ, so the ratio is 24/24 = 1.0 and not 24/48. It passes because the
    // threshold is 1.
    EXPECT_EQ(call(*desk, "expectImage", {Json(nullptr), Json("base.png"),
                                          Json{{"threshold", 1}, {"ignoreRegions", Json::array({Json{{"x", 0}, {"y", 0},
                                               {"width", 4}, {"height", 6}}})}}}),
              R"({"mismatchRatio":1.0,"mismatchedPixels":24,"totalPixels":24})");
    // The same shifted picture without an ignored region. A change of one level in red is enough
    // to count a pixel as different, so all 48 do.
    desktop->answer(screenshot(gradient_png(8, 6, 1)));
    EXPECT_EQ(call(*desk, "expectImage", {Json(nullptr), Json("base.png"), Json{{"timeout", 0}}}),
              "image mismatch against base.png: 1.0000 (48/48 pixels) exceeds threshold 0.0100");
    // The picture is the good one this time and only the baseline is wrong. The sizes in the
    // message are the baseline's first, then the screenshot's.
    desktop->answer(screenshot(gradient_png(8, 6)));
    EXPECT_EQ(call(*desk, "expectImage", {Json(nullptr), Json("other.png"), Json{{"timeout", 0}}}),
              "image comparison against other.png failed: image dimensions differ: expected 4x4, got 8x6");
    // An element of the desktop that is never found.
    desktop->answer(Json(nullptr));
    EXPECT_EQ(call(*desk, "expectImage", {Json{{"name", "Logo"}}, Json("base.png"), Json{{"timeout", 0}}}),
              R"(no visible element matches { name: "Logo" })");
}

}  // namespace
}  // namespace mendrel::runner
