/*
 * Chooses options in native selects, listboxes and comboboxes and then checks that the choice
 * stayed. select_in_list waits for the control, asks a script what kind it is and branches: a
 * native select is set by script in select_options, while the other two are worked with real
 * clicks in select_in_listbox. Both paths read the selection back after acting, because a page may
 * undo it, and fail with what is selected instead. Messages that list page texts go through
 * shown_list, so a secret option is masked there too.
 */
#include "runner/surfaces/page/input/select.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"
#include "runner/engines/js/element_script.hpp"
#include "runner/surfaces/page/commands.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

// The wait for the list to show the selection starts after the last click and does not depend on
// the action's deadline.
constexpr auto kSelectSettle = std::chrono::seconds(1);
constexpr auto kSelectSettlePoll = std::chrono::milliseconds(50);

bool is_true(const Json& v) { return v.is_boolean() && v.get<bool>(); }

bool matches_any(const Json& name, const std::vector<std::string>& wanted) {
    if (!name.is_string()) return false;
    for (const auto& w : wanted)
        if (same_words(name.get_ref<const std::string&>(), w)) return true;
    return false;
}

// A list of page texts for a message, with any that is a wanted secret masked.
std::string shown_list(const Json& names, const std::vector<std::string>& wanted, bool secret) {
    // Without a secret there is nothing to mask, so the common list format is used.
    if (!secret) return quoted_list(names);
    if (!names.is_array()) return "none";
    std::string out;
    int n = 0;
    for (const auto& item : names) {
        if (!item.is_string()) continue;
        // Counts only the strings already written: of 25 names the first 20 are listed, and
        // entries that are not strings take no place.
        if (n == 20) break;
        if (n++) out += ", ";
        // Masking is decided for each item, so other options stay readable in the message while
        // the wanted one is hidden.
        out += quoted_value(item.get<std::string>(), matches_any(item, wanted));
    }
    return n ? out : "none";
}

Json selected_names(const Json& options) {
    Json names = Json::array();
    for (const auto& o : options)
        if (o.is_object() && is_true(o.value("selected", Json()))) names.push_back(o.value("name", Json()));
    return names;
}

Json option_names(const Json& options) {
    Json names = Json::array();
    if (options.is_array())
        for (const auto& o : options)
            if (o.is_object()) names.push_back(o.value("name", Json()));
    return names;
}

// The options to click, in order: each wanted text not yet chosen (a
// combobox's always), then for a multiple list each chosen one not wanted.
std::vector<std::string> options_to_click(const Json& options, const std::vector<std::string>& wanted, bool multiple,
                                          bool combobox) {
    // With wanted {A, B} and a multiple list where B and C are selected, the result is A, then C:
    // B is left alone because another click could clear it. With nothing wanted, a multiple list
    // gets a click on each selected option.
    std::vector<std::string> out;
    for (const auto& w : wanted) {
        bool chosen = false;
        for (const auto& o : options)
            if (o.is_object() && is_true(o.value("selected", Json())) && o.value("name", Json()).is_string() &&
                same_words(o["name"].get_ref<const std::string&>(), w))
                chosen = true;
        if (chosen && !combobox) continue;
        out.push_back(w);
    }
    // In a single list the old choice is not clicked, as picking another option is expected to
    // replace it.
    if (multiple)
        for (const auto& o : options)
            if (o.is_object() && is_true(o.value("selected", Json())) && o.value("name", Json()).is_string() &&
                !matches_any(o["name"], wanted))
                out.push_back(o["name"].get<std::string>());
    return out;
}

// Whether the list shows the wanted selection; nothing to verify counts as yes.
bool selection_kept(const Json& options, const std::vector<std::string>& wanted, bool multiple) {
    // A list where no option is marked gives no evidence about its selection, so it is accepted
    // instead of failing a page that does not report it.
    bool marked = false;
    for (const auto& o : options)
        if (o.is_object() && is_true(o.value("marked", Json()))) marked = true;
    if (!marked) return true;
    for (const auto& o : options) {
        if (!o.is_object()) continue;
        bool selected = is_true(o.value("selected", Json()));
        if (!selected && matches_any(o.value("name", Json()), wanted)) return false;
        // Extra selected options count against a multiple list only. With wanted {A} and both A
        // and B selected, a multiple list is not kept, but a single one passes.
        if (multiple && selected && !matches_any(o.value("name", Json()), wanted)) return false;
    }
    return true;
}

asio::awaitable<StepResult<bool>> select_in_listbox(const ActionContext& ctx, const WaitTarget& target,
                                                    const act::Select& select, bool multiple, bool combobox) {
    const auto& wanted = select.options;
    auto read = co_await list_listbox_options(ctx.page, target.selector, target.description);
    if (!read.ok()) co_return std::move(read).error();
    // The clicks are planned once from the reading above and not recomputed after each click.
    for (const auto& n : options_to_click(read.value(), wanted, multiple, combobox)) {
        // An option clicked to clear it is not among the wanted texts, so its name is shown even
        // when the step is secret.
        bool secret = select.secret && matches_any(Json(n), wanted);
        // Keeps the list's selector and adds the option's text as a derivation, so the option is
        // looked up from the list and no handle to it is kept between clicks.
        WaitTarget option{target.selector,
                          fmt::format("option {} of {}", quoted_value(n, secret), target.description),
                          Derivation{element_script("listbox_option.js"), Json(n)}};
        auto ready = co_await ctx.waits->check_pointer_target(ctx.deadline, ctx.page, option, kOptionChecks);
        if (!ready.ok()) {
            const StepError& e = ready.error();
            // Only a Fail that starts with these words means the option is absent; other errors
            // are passed on unchanged. The test depends on the message text, so rewording it in
            // the wait would lose the list of options given below.
            if (e.kind != StepError::Kind::Fail || e.message.rfind("no element matches", 0) != 0)
                co_return std::move(ready).error();
            // Read again because earlier clicks may have changed the list. If this reading fails
            // too, the message says "none" and the missing option is still what gets reported.
            auto names = co_await list_listbox_options(ctx.page, target.selector, target.description);
            std::string listed = names.ok() ? shown_list(option_names(names.value()), wanted, select.secret) : "none";
            co_return StepError::fail(
                fmt::format("{} has no option {} (options: {})", target.description, quoted_value(n, secret), listed));
        }
        auto clicked = co_await click_and_pause(ctx.page, ready.value().point);
        if (!clicked.ok()) co_return clicked;
    }
    auto until = Clock::now() + kSelectSettle;
    for (;;) {
        auto now = co_await list_listbox_options(ctx.page, target.selector, target.description);
        if (!now.ok()) {
            // A combobox may remove its list once an option is picked, so a failed reading here
            // counts as success. For a listbox the same failure ends the step.
            if (combobox) co_return true;
            co_return std::move(now).error();
        }
        const Json& options = now.value();
        // An empty list leaves nothing to compare, so the clicks are taken as enough.
        if (!options.is_array() || options.empty()) co_return true;
        if (selection_kept(options, wanted, multiple)) co_return true;
        // The time is checked only after a reading that did not match, so the list is read at
        // least once.
        if (Clock::now() >= until)
            co_return StepError::fail(fmt::format("{} did not keep the selection: it has {}", target.description,
                                                  shown_list(selected_names(options), wanted, select.secret)));
        co_await Clock::sleep(kSelectSettlePoll);
    }
}

}  // namespace

asio::awaitable<StepResult<Json>> list_listbox_options(const std::shared_ptr<Page>& page, const Selector& selector,
                                                       const std::string& description) {
    auto found = co_await locate_element(*page, selector);
    if (!found.ok()) co_return std::move(found).error();
    // An absent list is a Fail, not an empty result, so callers can tell it from a list without
    // options.
    if (!found.value()) co_return StepError::fail(fmt::format("no element matches {}", description));
    co_return co_await run_form_script(page, *found.value(), "listbox_options.js");
}

asio::awaitable<StepResult<bool>> select_options(const std::shared_ptr<Page>& page, const ElementHandle& element,
                                                 const std::string& description,
                                                 const std::vector<std::string>& wanted, bool secret) {
    Json list = Json::array();
    for (const auto& w : wanted) list.push_back(w);
    // One argument that is itself an array: the script receives the wanted texts as a single list,
    // not as separate arguments.
    std::vector<Json> args(1, std::move(list));
    auto answer = co_await run_form_script(page, element, "select_native.js", std::move(args));
    if (!answer.ok()) co_return std::move(answer).error();
    const Json& a = answer.value();
    // An answer that is not an object leaves these null, which passes the checks below and ends in
    // the failure after the second reading.
    const Json missing = a.is_object() ? a.value("missing", Json()) : Json();
    const Json disabled = a.is_object() ? a.value("disabled", Json()) : Json();
    if (missing.is_string())
        co_return StepError::fail(fmt::format("{} has no option {} (options: {})", description,
                                              quoted_value(missing.get<std::string>(), secret),
                                              shown_list(a.value("options", Json()), wanted, secret)));
    if (disabled.is_string())
        co_return StepError::fail(fmt::format("option {} of {} is disabled",
                                              quoted_value(disabled.get<std::string>(), secret), description));
    // An error and not a Fail: the step asks for something this control cannot do, whatever state
    // the page is in.
    if (a.is_object() && is_true(a.value("single", Json())))
        co_return StepError::error(fmt::format("{} is not a multiple select: select one option", description));
    // Gives the page's own handlers a chance to run before the selection is read back; reading at
    // once could miss a change they make.
    auto paused = co_await page_pause(*page);
    if (!paused.ok()) co_return paused;
    auto now = co_await run_form_script(page, element, "select_read.js");
    if (!now.ok()) co_return std::move(now).error();
    // Compares whole JSON values, so the second reading must hold the same entries in the same
    // order as the script reported picking.
    if (a.is_object() && now.value() == a.value("picked", Json())) co_return true;
    co_return StepError::fail(fmt::format("{} did not keep the selection: it has {}", description,
                                          shown_list(now.value(), wanted, secret)));
}

asio::awaitable<StepResult<bool>> select_in_list(const ActionContext& ctx, const WaitTarget& target,
                                                 const act::Select& select) {
    auto ready = co_await ctx.waits->wait_actionable(ctx.deadline, ctx.page, target, kEnabledChecks);
    if (!ready.ok()) co_return std::move(ready).error();
    // Refers into ready, which therefore has to outlive the script calls below.
    const ElementHandle& element = ready.value().element;
    auto kind_answer = co_await run_form_script(ctx.page, element, "select_kind.js");
    if (!kind_answer.ok()) co_return std::move(kind_answer).error();
    const Json& k = kind_answer.value();
    const Json kind = k.is_object() ? k.value("kind", Json()) : Json();
    // No kind means the selector matched some other element. Its tag and role go into the message,
    // with "?" and "none" standing in for missing ones.
    if (!kind.is_string()) {
        const Json tag = k.is_object() ? k.value("tag", Json()) : Json();
        const Json role = k.is_object() ? k.value("role", Json()) : Json();
        std::string role_text = role.is_string() && !role.get<std::string>().empty() ? role.get<std::string>() : "none";
        co_return StepError::error(fmt::format(
            "{} matched a <{}> (role {}), not a select, listbox or combobox; click a custom control's parts instead",
            target.description, tag.is_string() ? tag.get<std::string>() : "?", role_text));
    }
    if (kind == "select")
        co_return co_await select_options(ctx.page, element, target.description, select.options, select.secret);
    bool multiple = is_true(k.value("multiple", Json()));
    bool expanded = is_true(k.value("expanded", Json()));
    bool combobox = kind == "combobox";
    if (combobox) {
        // Also rejects an empty list of options, which only a multiple listbox or a native select
        // may go on with.
        if (select.options.size() != 1)
            co_return StepError::error(fmt::format("{} is a combobox: select one option", target.description));
        // An open combobox is not clicked, since that could close it. A closed one must be opened
        // first, because the next step begins by reading the list's options.
        if (!expanded) {
            WaitTarget opener{target.selector, target.description, std::nullopt};
            auto at = co_await ctx.waits->check_pointer_target(ctx.deadline, ctx.page, opener, kOptionChecks);
            if (!at.ok()) co_return std::move(at).error();
            auto opened = co_await click_and_pause(ctx.page, at.value().point);
            if (!opened.ok()) co_return opened;
        }
    } else if (select.options.size() != 1 && !multiple) {
        // Checked before any click, so a refused request leaves the listbox as it was.
        co_return StepError::error(fmt::format("{} is not a multiple listbox: select one option", target.description));
    }
    co_return co_await select_in_listbox(ctx, target, select, multiple, combobox);
}

}  // namespace mendrel::runner
