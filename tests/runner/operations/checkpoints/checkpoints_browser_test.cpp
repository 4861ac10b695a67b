// The checkpoints on a real page served by the test: addresses, visible and
// hidden elements, values of fields, selects and checkboxes, tables and
// element screenshots against baselines made in code, each failure text
// exact, on the test clock.

#include <chrono>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "runner/operations/checkpoints/checkpoints.hpp"
#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/png_fixtures.hpp"
#include "runner/support/served_page.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// A PNG of w x h in one colour.
std::string solid_png(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    // Holds three bytes per pixel without padding, so a 20 x 10 picture takes 600 bytes. The
    // colour type set below has to agree with this layout.
    test::Bytes rgb;
    for (uint32_t i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
    test::LibpngOptions o;
    o.color_type = PNG_COLOR_TYPE_RGB;
    auto png = test::libpng_encode(w, h, rgb, o);
    return std::string(png.begin(), png.end());
}

// Runs each checkpoint through run_checkpoint against a real page, with one run context per test.
// The base fixture provides the server, the page and the runtime. A test loads its page first and
// freezes the clock afterwards; call and kind_of then move the clock on while the checkpoint runs.
class PageCheckpoints : public test::ServedPage {
protected:
    // The base goes first because run_on_page asks for the surface of the page that the base sets
    // up.
    void SetUp() override {
        test::ServedPage::SetUp();
        run = run_on_page();
    }
    // The secret pw is known to the run, so wherever its value turns up on a page the answers show
    // <secret:pw>. The two baselines have the size of the #box element in the image test, so that
    // they differ from it in colour alone.
    static TestInputs page_test() {
        TestInputs in;
        in.secrets = TestSecrets{.known = {{"pw", "hunter2"}}};
        in.bounds.max_output = 1 << 20;
        in.files["red.png"] = {documents::FileContent::Kind::Base64, encode_base64(solid_png(20, 10, 255, 0, 0))};
        in.files["blue.png"] = {documents::FileContent::Kind::Base64, encode_base64(solid_png(20, 10, 0, 0, 255))};
        return in;
    }
    // Builds a fresh test and context on the page that is already open. The run's own limit of one
    // hour lies far above the timeouts used here, so a checkpoint ends by its own timeout and not
    // by the run's.
    std::unique_ptr<RunContext> run_on_page() {
        auto t = test::built_test(page_test());
        auto ctx = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), RunControl::make(1h), Uuid::v7(),
                                                Clock::now());
        ctx->surface = surface();
        return ctx;
    }
    // The answer as JSON text, or the error's message.
    std::string call(const std::string& op, std::vector<Json> args) {
        // Timeouts such as 200 and 300 are multiples of the 100 ms step, so they run out on the
        // test clock.
        auto answer = test::run_stepping_clock(rt.executor(), run_checkpoint(*run, op, std::move(args)), 100ms);
        // An empty optional means the name is not a checkpoint. It gets a text of its own so that
        // it cannot be taken for an answer or an error.
        if (!answer) return "(declined)";
        if (answer->ok()) return json::write(answer->value());
        return answer->error().message;
    }
    // Aborted also stands for "declined" and for "succeeded", so this helper can prove Fail or
    // Error but could not prove a real abort.
    StepError::Kind kind_of(const std::string& op, std::vector<Json> args) {
        auto answer = test::run_stepping_clock(rt.executor(), run_checkpoint(*run, op, std::move(args)), 100ms);
        return answer && !answer->ok() ? answer->error().kind : StepError::Kind::Aborted;
    }

    // Replaced in the middle of the address test, because the secrets belong to the test a context
    // was built from. Tests also read its details and output after a call.
    std::unique_ptr<RunContext> run;
};

TEST_F(PageCheckpoints, Addresses) {
    load("<html><body>here</body></html>");
    test::FrozenClock frozen;
    const std::string url = server.url("/p1");
    // Containing is the default, and the answer is the full address found, not the expected part.
    // The empty string further down is contained in any address and therefore passes.
    EXPECT_EQ(call("expectUrl", {Json("/p1")}), json::write(Json(url)));
    EXPECT_EQ(call("expectUrl", {Json(url), Json{{"exact", true}}}), json::write(Json(url)));
    EXPECT_EQ(call("expectUrl", {Json("")}), json::write(Json(url)));
    // A timeout of 0 still looks once. The same text that passed as a part of the address fails
    // once exact is set, and the wording changes from "containing" to "equal to".
    EXPECT_EQ(call("expectUrl", {Json("/p1"), Json{{"exact", true}, {"timeout", 0}}}),
              "expected URL equal to /p1, got " + url);
    EXPECT_EQ(call("expectUrl", {Json("/p2"), Json{{"timeout", 300}}}), "expected URL containing /p2, got " + url);

    // The address is masked before it is compared: the secret's own value
    // never matches, and the message shows both sides masked.
    TestInputs in = page_test();
    in.secrets = TestSecrets{.known = {{"host", "127.0.0.1"}}};
    auto t = test::built_test(std::move(in));
    run = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), RunControl::make(1h), Uuid::v7(), Clock::now());
    run->surface = surface();
    std::string masked = url;
    // The 9 is the length of the host text being replaced. If the address did not contain that
    // text, find would return npos and replace would throw out_of_range.
    masked.replace(masked.find("127.0.0.1"), 9, "<secret:host>");
    EXPECT_EQ(call("expectUrl", {Json("<secret:host>")}), json::write(Json(masked)));
    EXPECT_EQ(call("expectUrl", {Json("127.0.0.1"), Json{{"timeout", 0}}}),
              "expected URL containing <secret:host>, got " + masked);
}

TEST_F(PageCheckpoints, VisibleAndHiddenElements) {
    load(R"(<html><body><p id="shown">pay   hunter2</p><p id="hidden" style="display:none">x</p></body></html>)");
    test::FrozenClock frozen;
    // The run of spaces in the paragraph comes back as one space and the secret as its
    // placeholder. The selector was given as a plain string but is reported in its object form.
    auto answer = json::parse(call("expectVisible", {Json("#shown")}));
    EXPECT_EQ(answer["tag"], "p");
    EXPECT_EQ(answer["text"], "pay <secret:pw>");
    EXPECT_EQ(answer["visible"], true);
    EXPECT_EQ(answer["selector"], (Json{{"css", "#shown"}}));
    EXPECT_FALSE(run->details.fallback);

    // The timeout is given in milliseconds and shown in seconds, so 300 reads 0.3s. The text
    // separates an element that exists but is hidden from one that was not found. With a list, one
    // hidden match is enough for "remained hidden", and the whole list is printed.
    EXPECT_EQ(call("expectVisible", {Json("#hidden"), Json{{"timeout", 300}}}),
              R"(expected { css: "#hidden" } to be visible within 0.3s, but it remained hidden)");
    EXPECT_EQ(call("expectVisible", {Json("#none"), Json{{"timeout", 0}}}),
              R"(expected { css: "#none" } to be visible within 0s, but no matching element was found)");
    EXPECT_EQ(call("expectVisible", {Json::array({"#none", "#hidden"}), Json{{"timeout", 200}}}),
              R"(expected [{ css: "#none" }, { css: "#hidden" }] to be visible within 0.2s, but it remained hidden)");
    // An element that does not show up is Kind::Fail, an expectation not met, unlike the
    // Kind::Error of a bad argument.
    EXPECT_EQ(kind_of("expectVisible", {Json("#none"), Json{{"timeout", 0}}}), StepError::Kind::Fail);

    EXPECT_EQ(json::parse(call("expectVisible", {Json::array({"#none", "#shown"})}))["selector"], (Json{{"css", "#shown"}}));
    ASSERT_TRUE(run->details.fallback);
    // The index counts from 0 while the line in the output counts from 1, so index 1 and "#2" mean
    // the same selector.
    EXPECT_EQ(run->details.fallback->index, 1u);
    EXPECT_NE(run->output.find(R"(selector fallback: matched #2 { css: "#shown" } after primary { css: "#none" } missed)"),
              std::string::npos);

    // Hidden and absent elements both satisfy expectHidden, and the answer is null because there
    // is no element to describe. With a list none of the alternatives may be visible; one visible
    // element keeps the checkpoint waiting.
    EXPECT_EQ(call("expectHidden", {Json("#hidden")}), "null");
    EXPECT_EQ(call("expectHidden", {Json("#none")}), "null");
    EXPECT_EQ(call("expectHidden", {Json::array({"#none", "#shown"}), Json{{"timeout", 200}}}),
              R"(expected { css: "#shown" } to be hidden within 0.2s, but it remained visible)");
}

TEST_F(PageCheckpoints, Values) {
    // The indeterminate state is set by script because HTML has no attribute for it. The select's
    // label has extra spaces and one input sits inside a hidden parent, both on purpose for the
    // cases below.
    load(R"(<html><body>
<input id="t" value="Hello world">
<select id="s"><option value="ca">Canada</option><option value="us" selected>United   States</option></select>
<input type="password" id="p" value="pass">
<input type="checkbox" id="c" checked>
<input type="checkbox" id="i">
<label id="l" for="c">Agree</label>
<div id="sw" role="switch" aria-checked="false">s</div>
<input id="sec" value="key hunter2">
<div id="gone" style="display:none"><input id="g" value="x"></div>
<script>document.getElementById('i').indeterminate = true;</script>
</body></html>)");
    test::FrozenClock frozen;
    struct Case {
        // Everything after the operation's name: the selector, the expected value and, where
        // needed, the options.
        std::vector<Json> args;
        std::string answer;
    };
    // The type of the expectation decides how an element is read: #c answers true to a boolean but
    // "true" to a string. A select matches by its option's value or by its label with spaces
    // collapsed, and answers with the form that matched. The password field holds text but reads
    // as "". A label stands for its checkbox. A secret's raw value never matches masked text, even
    // though the message then shows the same placeholder on both sides.
    const Case cases[] = {
        {{Json("#t"), Json("Hello world")}, R"("Hello world")"},
        {{Json("#t"), Json("world"), Json{{"contains", true}}}, R"("Hello world")"},
        {{Json("#t"), Json("world"), Json{{"timeout", 0}}}, R"(expected value of { css: "#t" } to be "world", got "Hello world")"},
        {{Json("#s"), Json("us")}, R"("us")"},
        {{Json("#s"), Json("United States")}, R"("United States")"},
        {{Json("#p"), Json("")}, R"("")"},
        {{Json("#c"), Json(true)}, "true"},
        {{Json("#l"), Json(true)}, "true"},
        {{Json("#c"), Json("true")}, R"("true")"},
        {{Json("#c"), Json("ru"), Json{{"contains", true}}}, R"("true")"},
        {{Json("#c"), Json(false), Json{{"timeout", 0}}}, R"(expected value of { css: "#c" } to be false, got true)"},
        {{Json("#i"), Json(true), Json{{"timeout", 0}}}, R"(expected value of { css: "#i" } to be true, got "mixed")"},
        {{Json("#sw"), Json(false)}, "false"},
        {{Json("#t"), Json(true), Json{{"timeout", 0}}},
         R"(expected value of { css: "#t" } to be true, got "Hello world" (not a checkbox, radio or switch))"},
        {{Json("#sec"), Json("key <secret:pw>")}, R"("key <secret:pw>")"},
        {{Json("#sec"), Json("key hunter2"), Json{{"timeout", 0}}},
         R"(expected value of { css: "#sec" } to be "key <secret:pw>", got "key <secret:pw>")"},
        {{Json("#g"), Json("x"), Json{{"timeout", 0}}},
         R"(expected value of { css: "#g" } to be "x", but { css: "#g" } was not visible)"},
        {{Json::array({"#none", "#t"}), Json("Hello world")}, R"("Hello world")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::write(Json(c.args)));
        EXPECT_EQ(call("expectValue", c.args), c.answer);
    }
    // Set by the last case, the only one that passes a list of selectors.
    ASSERT_TRUE(run->details.fallback);
    EXPECT_EQ(run->details.fallback->index, 1u);
}

TEST_F(PageCheckpoints, Tables) {
    load(R"(<html><body>
<table id="t"><thead><tr><th>Name</th><th>Qty</th></tr></thead>
  <tbody><tr><td>apple</td><td>3</td></tr><tr><td>hunter2</td><td>5</td></tr></tbody></table>
<table id="other"><tr><td>x</td></tr></table>
</body></html>)");
    test::FrozenClock frozen;
    // The second row is written with the placeholder because the table is masked before it is
    // compared; the page itself holds the secret's value.
    const Json want{{"headers", Json::array({"Name", "Qty"})},
                    {"rows", Json::array({Json::array({"apple", "3"}), Json::array({"<secret:pw>", "5"})})}};
    EXPECT_EQ(call("expectTable", {Json("#t"), want}),
              R"({"headers":["Name","Qty"],"rows":[["apple","3"],["<secret:pw>","5"]]})");
    // The run's details keep only the sizes of the table, not its cells. The header row is not
    // counted among the two rows.
    EXPECT_EQ(run->details.result, (Json{{"headers", 2}, {"rows", 2}}));
    // A wrong row count does not end the comparison: row 0 exists on both sides and is still
    // checked cell by cell.
    EXPECT_EQ(call("expectTable", {Json("#t"), Json{{"rows", Json::array({Json::array({"apple", "4"})})}},
                                   Json{{"timeout", 0}}}),
              R"(table { css: "#t" } did not match: row count mismatch: expected 1 rows, got 2; )"
              R"(row 0 col 1 ("Qty"): expected "4", got "3")");
    // The first alternative's table does not match: the second is never read.
    EXPECT_EQ(call("expectTable", {Json::array({"#other", "#t"}), want, Json{{"timeout", 200}}}),
              R"(table [{ css: "#other" }, { css: "#t" }] did not match: headers mismatch: expected ["Name", "Qty"], got []; )"
              R"(row count mismatch: expected 2 rows, got 1; row 0: expected 2 cols ["apple", "3"], got 1 cols ["x"])");
    // No table at the first alternative: the second one gives it.
    EXPECT_NE(call("expectTable", {Json::array({"#none", "#t"}), Json{{"minRows", 2}}}).find("apple"), std::string::npos);
    ASSERT_TRUE(run->details.fallback);
    EXPECT_EQ(run->details.fallback->index, 1u);
    EXPECT_EQ(call("expectTable", {Json("#none"), Json{{"minRows", 0}}, Json{{"timeout", 300}}}),
              R"(no visible table matches { css: "#none" })");
    // The selector finds cells inside a table. That counts as a wrong selector and gives
    // Kind::Error, whereas finding nothing, as just above, gives the "no visible table" text.
    EXPECT_EQ(call("expectTable", {Json("#t td"), Json{{"minRows", 0}}}),
              "readTable matched a td, not an HTML <table> or ARIA table/grid");
    EXPECT_EQ(kind_of("expectTable", {Json("#t td"), Json{{"minRows", 0}}}), StepError::Kind::Error);
}

TEST_F(PageCheckpoints, ImagesOfElementsAndOfThePage) {
    // The raw string needs the html delimiter because the style ends in a parenthesis followed by
    // a quote, which would close a plain raw string. The margin of 0 places the box at the page's
    // corner.
    load(R"html(<html><body style="margin:0;background:#fff">
<div id="box" style="width:20px;height:10px;background:rgb(255,0,0)"></div>
<div id="hidden" style="display:none;width:20px;height:10px"></div>
</body></html>)html");
    test::FrozenClock frozen;
    // The box is 20 x 10, so 200 pixels are compared. The same three numbers are stored as the
    // run's result.
    EXPECT_EQ(call("expectImage", {Json("#box"), Json("red.png")}),
              R"({"mismatchRatio":0.0,"mismatchedPixels":0,"totalPixels":200})");
    EXPECT_EQ(run->details.result, (Json{{"mismatchRatio", 0.0}, {"mismatchedPixels", 0}, {"totalPixels", 200}}));
    // Pure red against pure blue differs in each of the 200 pixels, a ratio of 1.0 against the
    // 0.01 that applies when no threshold is given. With a threshold of 1 the same picture passes,
    // so a ratio equal to the threshold is accepted.
    EXPECT_EQ(call("expectImage", {Json("#box"), Json("blue.png"), Json{{"timeout", 0}}}),
              "image mismatch against blue.png: 1.0000 (200/200 pixels) exceeds threshold 0.0100");
    EXPECT_EQ(call("expectImage", {Json("#box"), Json("blue.png"), Json{{"threshold", 1}}}),
              R"({"mismatchRatio":1.0,"mismatchedPixels":200,"totalPixels":200})");
    // A null selector takes the whole page, 800 x 600 here. Pictures of unequal size are not
    // compared by pixel and get a text without a ratio.
    EXPECT_EQ(call("expectImage", {Json(nullptr), Json("red.png"), Json{{"timeout", 300}}}),
              "image comparison against red.png failed: image dimensions differ: expected 20x10, got 800x600");
    // The element has the right size in its style but is not displayed, so there is nothing to
    // capture and the failure is about visibility, not about pixels.
    EXPECT_EQ(call("expectImage", {Json("#hidden"), Json("red.png"), Json{{"timeout", 0}}}),
              R"(no visible element matches { css: "#hidden" })");
}

}  // namespace
}  // namespace mendrel::runner
