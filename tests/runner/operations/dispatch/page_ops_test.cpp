// Page and dialog operations on a real browser run: navigate under the host
// guard, closePage with the page it falls back to, the run's answer to
// JavaScript dialogs, and an operation whose page closes or whose browser
// dies while it runs.

#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "runner/support/real_browser.hpp"
#include "runner/operations/dispatch/dispatch_run.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

class PageOps : public test::DispatchRun {
protected:
    void SetUp() override {
        DispatchRun::SetUp();
        serve("/one", "<html><body><p id='t'>one</p></body></html>");
        serve("/two", "<html><body><p id='t'>two</p></body></html>");
        serve("/leave", "<html><body><p id='t'>leave</p><script>onbeforeunload = e => { e.preventDefault(); "
                        "return 'sure?'; };</script></body></html>");
        serve("/leave-by-link", "<html><body><a id='go' href='/one'>one</a><p id='t'>leave</p><script>"
                                "onbeforeunload = e => { e.preventDefault(); return 'sure?'; };</script></body></html>");
        server.route("/away", test::redirect(302, "http://example.com/"));
        open_run();
    }
    // Opens a popup from page `from` and waits until the run lists it.
    void popup(uint64_t from, const std::string& path) {
        const size_t n = page_count();
        eval("window.open('" + path + "', '_blank'); true", page_at(from));
        ASSERT_TRUE(wait_pages(n + 1));
    }
};

TEST_F(PageOps, ScriptsNavigateWithinTheAllowedHosts) {
    load("/one");
    auto r = script(R"(
print(app.readText('#t'));
app.navigate('/two');
print(app.readText('#t'));
app.navigate('#part');
print(app.readText('#t'));
app.navigate('http://example.com/');
print('not reached');
)");
    EXPECT_EQ(run->output, "one\ntwo\ntwo\n");
    ASSERT_TRUE(r.result);
    EXPECT_TRUE(r.result->message == "the run has ended" || r.result->message == "interrupted") << r.result->message;
    EXPECT_EQ(control->failure(),
              (RunFailure{"host guard: navigation to example.com is outside allowHosts", 7, false, RunOutcome::Error}));
}

TEST_F(PageOps, NavigateArguments) {
    load("/one");
    EXPECT_EQ(call("navigate"), "error: navigate needs a URL");
    EXPECT_EQ(call("navigate", {Json(5)}), "error: navigate needs a URL");
    EXPECT_EQ(call("navigate", {Json::object()}), "error: navigate needs a URL");
    EXPECT_TRUE(call("navigate", {Json("http://[::1")}).starts_with("error: invalid URL \"http://[::1\": "));
    EXPECT_EQ(call("navigate", {Json("/two")}), "null");
    EXPECT_EQ(eval("location.pathname"), "/two");
    EXPECT_FALSE(control->failure());
}

TEST_F(PageOps, LeavingAPageThatAsksCanBeRefused) {
    load("/leave");
    tap(*page());
    EXPECT_EQ(call("answerDialogs", {Json{{"accept", false}}}), "null");
    EXPECT_EQ(call("navigate", {Json("/one")}), "fail: navigation cancelled by beforeunload");
    EXPECT_EQ(call("answerDialogs", {Json{{"accept", true}}}), "null");
    EXPECT_EQ(call("navigate", {Json("/one")}), "null");
    EXPECT_EQ(eval("location.pathname"), "/one");
}

TEST_F(PageOps, AClickWhoseNavigationIsRefusedOnLeavingAnswersOnTheSamePage) {
    load("/leave-by-link");
    tap(*page());
    EXPECT_EQ(call("answerDialogs", {Json{{"accept", false}}}), "null");
    EXPECT_EQ(call("click", {Json("#go")}), "null");
    EXPECT_EQ(eval("location.pathname"), "/leave-by-link");
    EXPECT_EQ(call("answerDialogs", {Json{{"accept", true}}}), "null");
    EXPECT_EQ(call("click", {Json("#go")}), "null");
    EXPECT_EQ(eval("location.pathname"), "/one");
    EXPECT_FALSE(control->failure());
}

TEST_F(PageOps, TheStartPageStaysOpen) {
    load("/one");
    EXPECT_EQ(call("closePage"), "error: page 0, the start page, stays open; closePage closes a page the run opened");
    EXPECT_EQ(call("closePage", {Json("ignored")}),
              "error: page 0, the start page, stays open; closePage closes a page the run opened");
    EXPECT_FALSE(page()->state->closed());
}

TEST_F(PageOps, ClosingAPopupReturnsToItsOpenerOrTheStartPage) {
    load("/one");
    popup(0, "/two");    // page 1, opened by 0
    popup(1, "/one");    // page 2, opened by 1
    switch_to(2);
    popup(2, "/two");    // page 3, opened by 2
    // Page 3 closes: its opener, page 2, becomes current again.
    switch_to(3);
    EXPECT_EQ(call("closePage"), "null");
    EXPECT_TRUE(page_at(3)->state->closed());
    EXPECT_EQ(current(), 2u);
    EXPECT_EQ(page()->state->number, 2u);
    // Page 1 closes: page 0 (its opener). Then page 2, whose opener is gone:
    // page 0 again.
    switch_to(1);
    EXPECT_EQ(call("closePage"), "null");
    EXPECT_EQ(current(), 0u);
    switch_to(2);
    EXPECT_EQ(call("closePage"), "null");
    EXPECT_EQ(current(), 0u);
    EXPECT_EQ(page()->state->number, 0u);
    EXPECT_EQ(eval("location.pathname"), "/one");
    EXPECT_FALSE(control->failure());
}

TEST_F(PageOps, APageThatAsksBeforeClosingStaysWhenRefused) {
    load("/one");
    popup(0, "/leave");
    switch_to(1);
    ASSERT_TRUE(eval("new Promise(r => document.readyState == 'complete' ? r(1) : onload = () => r(1))") == Json(1));
    tap(*page());
    EXPECT_EQ(call("answerDialogs", {Json{{"accept", false}}}), "null");
    EXPECT_EQ(call("closePage"), "fail: closing page 1 cancelled by beforeunload");
    EXPECT_FALSE(page()->state->closed());
    EXPECT_EQ(current(), 1u);
    EXPECT_EQ(call("answerDialogs", {Json{{"accept", true}}}), "null");
    EXPECT_EQ(call("closePage"), "null");
    EXPECT_EQ(current(), 0u);
}

TEST_F(PageOps, AWaitOnAPageThatClosesItselfAnswersPageClosed) {
    load("/one");
    popup(0, "/two");
    switch_to(1);
    // The popup closes itself a moment later, while the wait (which has no
    // timeout) looks for what it never shows.
    eval("setTimeout(() => close(), 50); true");
    EXPECT_EQ(call("waitFor", {Json("#never")}), "fail: page 1 closed");
    EXPECT_TRUE(page_at(1)->state->closed());
    // The run goes on on the page the list moved to.
    EXPECT_EQ(current(), 0u);
    switch_to(0);
    EXPECT_EQ(call("readText", {Json("#t")}), "\"one\"");
    EXPECT_FALSE(control->failure());
}

TEST_F(PageOps, ABrowserKilledDuringAnOperationIsABrowserErrorAndTheRunGoesOn) {
    const pid_t pid = browser->process.pid();
    const int pidfd = browser->process.pidfd();
    // The page asks for /kill while the script waits; the test kills the
    // browser there and lets the request hang with it.
    server.route("/kill", [pid, pidfd](const test::HttpRequest&) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, 30000);
        return test::html("gone");
    });
    serve("/doomed", "<html><body><p id='t'>doomed</p><script>setTimeout(() => fetch('/kill'), 100);</script></body></html>");
    load("/doomed");
    auto r = script("print('before');\napp.waitFor('#never');\nprint('not reached');");
    // The browser's error is the run's failure and the script's error.
    ASSERT_TRUE(control->failure());
    const std::string failure = control->failure()->message;
    EXPECT_TRUE(failure.starts_with("waitFor: browser: ")) << failure;
    EXPECT_EQ(control->failure()->outcome, RunOutcome::Error);
    EXPECT_EQ(control->failure()->line, 2u);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(run->output, "before\n");
    // Later operations of the same phase end at their first look; those of
    // the cleanup phase answer the browser's error.
    EXPECT_EQ(call("readText", {Json("#t")}), "aborted");
    control->start_phase(std::chrono::seconds(60));
    for (const char* op : {"readText", "click", "snapshot"}) {
        SCOPED_TRACE(op);
        const std::string answer = call(op, {Json("#t")});
        EXPECT_TRUE(answer.starts_with("error: browser: ")) << answer;
    }
}

TEST_F(PageOps, DialogAnswersAndTheirRefusals) {
    load("/one");
    const std::string usage =
        "error: answerDialogs takes { accept: true } or { accept: false }, and for prompts { accept: true, text: "
        "\"\u2026\" }";
    struct Case {
        std::vector<Json> args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {{}, usage},
        {{Json(nullptr)}, usage},
        {{Json(true)}, usage},
        {{Json::object()}, usage},
        {{Json{{"accept", "yes"}}}, usage},
        {{Json{{"accept", true}, {"text", 5}}}, usage},
        {{Json{{"accept", true}, {"value", "x"}}}, "error: unknown field value: " + usage.substr(7)},
        {{Json{{"accept", true}, {"text", Json{{"secret", "pw"}}}}},
         "error: a prompt's text is a plain string, never a secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::write(Json(c.args)));
        EXPECT_EQ(call("answerDialogs", c.args), c.answer);
    }
    EXPECT_FALSE(run->details.arg);

    EXPECT_EQ(call("answerDialogs", {Json{{"accept", true}, {"text", "Ann"}}}), "null");
    EXPECT_EQ(run->details.arg, (Json{{"accept", true}}));
    EXPECT_EQ(eval("[prompt('name?'), confirm('sure?')]"), (Json{"Ann", true}));
    // Dismissed: the text given with it is never used.
    EXPECT_EQ(call("answerDialogs", {Json{{"accept", false}, {"text", "Bob"}}}), "null");
    EXPECT_EQ(run->details.arg, (Json{{"accept", false}}));
    EXPECT_EQ(eval("[prompt('name?'), confirm('sure?')]"), (Json{nullptr, false}));
}

TEST_F(PageOps, DismissWindowsIsForDesktopTests) {
    EXPECT_EQ(call("dismissWindows", {Json::array()}), "error: app.dismissWindows is for desktop tests");
    EXPECT_EQ(run->details.arg, (Json{{"count", 0}}));
    EXPECT_EQ(call("dismissWindows", {Json(5)}),
              "error: dismissWindows takes an array of rules such as [{ window: \"\u2026\", click: \u2026 }]");
}

}  // namespace
}  // namespace mendrel::runner
