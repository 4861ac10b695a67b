/*
 * Small helpers for the form actions: they prepare values for message texts, run an embedded
 * script on one element, and make a single left click followed by a pause.
 */
#include "runner/surfaces/page/input/form_common.hpp"

#include "core/quote.hpp"
#include "core/unicode_text.hpp"
#include "runner/engines/js/element_script.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/input/page_input.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

std::string quoted_list(const Json& value) {
    if (!value.is_array()) return "none";
    std::string out;
    int n = 0;
    for (const auto& item : value) {
        // Items that are not strings are skipped before the count, so they use up none of the 20
        // places. A list holding only numbers therefore gives "none", just as an empty one does.
        if (!item.is_string()) continue;
        if (n == 20) break;
        if (n++) out += ", ";
        out += quote_text(item.get<std::string>());
    }
    return n ? out : "none";
}

bool same_words(std::string_view a, std::string_view b) { return unicode::collapse_white_space(a) == unicode::collapse_white_space(b); }

std::string quoted_value(std::string_view text, bool secret) { return secret ? "<secret>" : quote_text(text); }

asio::awaitable<StepResult<Json>> run_form_script(const std::shared_ptr<Page>& page, const ElementHandle& element,
                                                  std::string_view script, std::vector<Json> arguments) {
    ElementRef ref{page, element.session_id, element.object_id};
    co_return co_await call_on_element(ref, element_script(script), std::move(arguments));
}

// A failed mouse event returns at once as a step error, without the pause; otherwise the pause's
// own result is the outcome.
asio::awaitable<StepResult<bool>> click_and_pause(const std::shared_ptr<Page>& page, MousePoint point) {
    PageInput input(page);
    if (auto failed = co_await mouse_click(input, point, MouseButton::left, 1)) co_return input_step_error(*failed);
    co_return co_await page_pause(*page);
}

}  // namespace mendrel::runner
