// The desktop read and picture requests against answers of the wrong shape,
// and the hint a failed fill gets.

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "runner/surfaces/desktop/desktop_run_steps.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/support/scripted_desktop.hpp"
#include "support/runtime.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

TEST(DesktopSteps, AnswersOfTheWrongShapeAreUnexpected) {
    test::Runtime rt;
    test::ScriptedDesktop desktop;
    const struct {
        Json answer;
        const char* what;
    } cases[] = {
        {Json(nullptr), "null"},
        {Json(42), "integer `42`"},
        {Json::object(), "map"},
    };
    for (const auto& c : cases) {
        desktop.answer(c.answer);
        EXPECT_EQ(rt.run(desktop_read_text(desktop, nullptr)).error(),
                  StepError::error(fmt::format("desktop: unexpected answer: invalid type: {}, expected a string", c.what)));
        desktop.answer(c.answer);
        const auto shot = rt.run(desktop_screenshot(desktop, std::nullopt));
        ASSERT_FALSE(shot.ok()) << c.what;
        EXPECT_EQ(shot.error().kind, StepError::Kind::Error);
        EXPECT_TRUE(shot.error().message.starts_with("desktop: unexpected answer: ")) << shot.error().message;
    }
    // A picture without its data.
    desktop.answer(Json{{"media_type", "image/png"}, {"width", 1}, {"height", 1}});
    EXPECT_EQ(rt.run(desktop_screenshot(desktop, std::nullopt)).error(),
              StepError::error("desktop: unexpected answer: missing field `data`"));
    // The right shapes still read.
    desktop.answer(Json("text"));
    EXPECT_EQ(rt.run(desktop_read_text(desktop, nullptr)).value(), "text");
    desktop.answer(Json{{"data", encode_base64("png")}, {"media_type", "image/png"}, {"width", 1}, {"height", 1}});
    EXPECT_EQ(rt.run(desktop_screenshot(desktop, std::nullopt)).value(), "png");
}

TEST(DesktopSteps, AFailedFillNamesWhatTheSelectorMatched) {
    desktop::Element pane;
    pane.role = "pane";
    pane.class_name = "Pane";
    const Selector selector = parse_selector_object(Json{{"name", "Form"}}).value();
    EXPECT_EQ(fill_target_hint(StepError::error("the element takes no text"), pane, selector),
              StepError::error("the element takes no text: { name: \"Form\" } matched a pane (Pane); select the field "
                               "itself, e.g. { role: \"edit\", name: … }"));
    // Failures of the test and the run's end pass unchanged.
    EXPECT_EQ(fill_target_hint(StepError::fail("the element is no longer there"), pane, selector),
              StepError::fail("the element is no longer there"));
    EXPECT_EQ(fill_target_hint(StepError::aborted(), pane, selector), StepError::aborted());
}

}  // namespace
}  // namespace mendrel::runner
