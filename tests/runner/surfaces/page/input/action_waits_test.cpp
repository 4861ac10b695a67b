// Element actions on the real readiness waits: the selector names the
// element in messages by its display form, and a covered button is refused
// by the pointer check rather than clicked through.

#include <gtest/gtest.h>

#include "runner/support/form_page.hpp"
#include "runner/surfaces/page/input/action_waits.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

class FormRealWaits : public test::FormPage {
protected:
    StepResult<bool> real(const std::string& css, ElementAction action, std::chrono::milliseconds wait) {
        return rt.run(fill_or_select(Clock::now() + wait, page, Selector{sel::Css{css}}, std::move(action)));
    }
};

TEST_F(FormRealWaits, ClickFillAndACoveredButton) {
    show(R"(<html><body>
<button id="go" onclick="window.clicked = (window.clicked || 0) + 1">Go</button>
<input id="name">
<div style="position:relative"><button id="under">Under</button>
<div id="veil" style="position:absolute;left:0;top:0;width:300px;height:60px;background:#fff"></div></div>
</body></html>)");
    ASSERT_TRUE(real("#go", act::Click{}, std::chrono::milliseconds(5000)).ok());
    EXPECT_EQ(js("window.clicked"), 1);
    ASSERT_TRUE(real("#name", act::Fill{"Ada"}, std::chrono::milliseconds(5000)).ok());
    EXPECT_EQ(js("document.getElementById('name').value"), "Ada");

    auto covered = real("#under", act::Click{}, std::chrono::milliseconds(1500));
    ASSERT_FALSE(covered.ok());
    EXPECT_EQ(covered.error().kind, StepError::Kind::Fail);
    EXPECT_EQ(covered.error().message.rfind("{ css: \"#under\" } is covered by ", 0), 0u) << covered.error().message;
    EXPECT_EQ(js("document.getElementById('under').dataset.x || null"), nullptr);

    auto missing = real("#nothing", act::Fill{"x"}, std::chrono::milliseconds(300));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "no element matches { css: \"#nothing\" }");
}

}  // namespace
}  // namespace mendrel::runner
