// Keyboard and mouse input reach a prepared page through its own session.

#include <gtest/gtest.h>

#include "runner/support/page_fixture.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/input/keys.hpp"
#include "runner/surfaces/page/input/mouse.hpp"
#include "runner/surfaces/page/input/page_input.hpp"
#include "runner/surfaces/page/context/first_page_setup.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Opens a page of the real browser and prepares its session, so input goes through PageInput as it
// does outside tests.
class PageInputTest : public test::PageBrowser {
protected:
    void SetUp() override {
        PageBrowser::SetUp();
        page = open_page();
        ASSERT_TRUE(page);
        auto [tx, rx] = OneShot<TargetCreation>::make();
        // The session must be prepared before input is sent. The receiving end is moved in, and
        // nothing is sent on tx here.
        ASSERT_EQ(rt.run(init_page_session(page, std::make_shared<BrowserSettings>(), true, std::move(rx))),
                  std::nullopt);
    }
    // A failed evaluation is recorded as a test failure and gives JSON null, so the caller's
    // comparison goes on without reading a missing value.
    Json evaluate(const std::string& expr) {
        auto r = rt.run(page_evaluate(*page, expr));
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.value() : Json();
    }
    std::shared_ptr<Page> page;
};

TEST_F(PageInputTest, KeysAndClicksArriveOnThePage) {
    // The field covers x from 0 to 200 and y from 0 to 40, so the click at 20, 20 lands inside.
    // The closing 1 makes the script's result a plain number.
    evaluate(
        "document.body.innerHTML = '<input id=f style=\"position:absolute;left:0;top:0;width:200px;height:40px\">';"
        "window.clicks = 0; document.getElementById('f').addEventListener('click', () => window.clicks++); 1");
    runner::PageInput input(page);
    // The click also puts the focus in the field, which the key presses below need.
    EXPECT_EQ(rt.run(mouse_click(input, MousePoint{20, 20}, MouseButton::left, 1)), std::nullopt);
    EXPECT_EQ(evaluate("window.clicks"), 1);
    EXPECT_EQ(rt.run(press_key_combo(input, "a")), std::nullopt);
    EXPECT_EQ(rt.run(press_key_combo(input, "Shift+B")), std::nullopt);
    EXPECT_EQ(evaluate("document.getElementById('f').value"), "aB");
    auto unknown = rt.run(press_key_combo(input, "NoSuchKey"));
    ASSERT_TRUE(unknown);
    // A wrong key name is reported as an error of the step.
    EXPECT_EQ(input_step_error(*unknown).kind, StepError::Kind::Error);
}

}  // namespace
}  // namespace mendrel::runner
