// expectText on a real page: the whole page's text or an element's, white
// space normalised, secrets masked, long texts cut in the failure text.

#include <chrono>

#include <gtest/gtest.h>

#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/served_page.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Runs expectText through dispatch_script_op on a served page and compares the returned text or
// the failure message. SetUp gives the run a secret and the page's surface; the test loads its
// HTML, freezes the clock and sends one call after another. The page stays the same throughout, so
// the calls differ only in selector, wanted text and options.
class PageExpectText : public test::ServedPage {
protected:
    void SetUp() override {
        test::ServedPage::SetUp();
        runner::TestInputs in;
        in.secrets = runner::TestSecrets{.known = {{"pw", "hunter2"}}};
        // Far above the 250 letters of the long paragraph, so the cut at 200 in the failure text
        // does not come from this bound.
        in.bounds.max_output = 1 << 20;
        auto t = test::built_test(std::move(in));
        run = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), RunControl::make(1h), Uuid::v7(),
                                           Clock::now());
        run->surface = surface();
    }
    std::string send(std::vector<Json> args) {
        // The clock moves on in steps of 100ms while the operation runs, so a timeout passes
        // without that much real waiting.
        auto answer = test::run_stepping_clock(rt.executor(), dispatch_script_op(*run, "expectText", args), 100ms);
        if (answer.ok()) return json::write(answer.value());
        return answer.error().message;
    }
    std::unique_ptr<RunContext> run;
};

TEST_F(PageExpectText, TextsOfThePageAndOfElements) {
    const std::string long_text(250, 'a');
    load("<html><body><p id=\"total\">Total:\n   42 hunter2</p><p id=\"hidden\" style=\"display:none\">x</p>"
         "<p id=\"long\">" + long_text + "</p><input id=\"pw\" type=\"password\" value=\"s\"></body></html>");
    test::FrozenClock frozen;
    // The line break and spaces after "Total:" collapse to one space, so the wanted text is found;
    // the answer is the element's whole text, masked.
    EXPECT_EQ(send({Json("#total"), Json("Total: 42")}), R"("Total: 42 <secret:pw>")");
    // A null selector means the whole page, and the wanted text may itself be written in masked
    // form.
    EXPECT_EQ(send({Json(nullptr), Json("42 <secret:pw>")}).find("42 <secret:pw>") != std::string::npos, true);
    EXPECT_EQ(send({Json("#total"), Json("Total: 42 <secret:pw>"), Json{{"exact", true}}}), R"("Total: 42 <secret:pw>")");
    // The plain secret does not match, since the text is compared in its masked form, and the
    // message masks the wanted text too.
    EXPECT_EQ(send({Json("#total"), Json("hunter2"), Json{{"timeout", 0}}}),
              R"(expected "<secret:pw>" in { css: "#total" }, got "Total: 42 <secret:pw>")");
    // The element contains "Total", but exact asks for the whole text to be equal.
    EXPECT_EQ(send({Json("#total"), Json("Total"), Json{{"timeout", 0}, {"exact", true}}}),
              R"(expected exact "Total" in { css: "#total" }, got "Total: 42 <secret:pw>")");
    EXPECT_EQ(send({Json("#long"), Json("b"), Json{{"timeout", 0}}}),
              "expected \"b\" in { css: \"#long\" }, got \"" + std::string(200, 'a') + "…\"");
    // An element that exists but is not displayed gets its own wording, distinct from the one for
    // no match.
    EXPECT_EQ(send({Json("#hidden"), Json("x"), Json{{"timeout", 300}}}),
              R"(expected "x" in { css: "#hidden" }, but { css: "#hidden" } was not visible)");
    EXPECT_EQ(send({Json::array({"#none", "#gone"}), Json("x"), Json{{"timeout", 0}}}),
              R"(expected "x" in [{ css: "#none" }, { css: "#gone" }], but no element matched [{ css: "#none" }, { css: "#gone" }])");
    // The password field's value "s" is not given out: its text reads as empty, which an empty
    // wanted text matches.
    EXPECT_EQ(send({Json("#pw"), Json("")}), R"("")");
    // The first 31 characters end right after "got", so the page text that follows is not
    // compared.
    EXPECT_EQ(send({Json(nullptr), Json("nowhere"), Json{{"timeout", 0}}}).substr(0, 31), R"(expected "nowhere" in page, got)");
}

}  // namespace
}  // namespace mendrel::runner
