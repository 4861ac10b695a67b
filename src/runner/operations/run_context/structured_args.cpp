/*
 * Reads the raw JSON arguments of two operations into typed values and stops at the first problem
 * with a StepError that describes it. A list of rules goes through parse_dismiss_rule one by one,
 * and its error passes up unchanged. Upload values, single or listed, share one loop in which a
 * string is looked up among the test's files and an object is parsed as a file the script makes. A
 * caller gets the whole list or an error, never a part of it.
 */
#include "runner/operations/run_context/structured_args.hpp"

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/unicode_text.hpp"
#include "runner/engines/files/uploads.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner {

namespace {

// Text that collapses to nothing counts as empty. The collapsed form serves this test alone; the
// rule keeps the text as written.
bool has_visible_character(const std::string& text) { return !unicode::collapse_white_space(text).empty(); }


}  // namespace

std::string dismiss_click_error(std::string_view message) { return fmt::format("{} click: {}", kOpDismissWindows, message); }

StepResult<std::vector<desktop::DismissRule>> parse_dismiss_rules(const json::Json& rules) {
    if (!rules.is_array())
        return StepError::error(operation_text(kOpDismissWindows, " takes an array of rules such as [{ window: \"\u2026\", click: \u2026 }]"));
    std::vector<desktop::DismissRule> out;
    // An empty array is accepted and gives an empty list.
    for (const auto& rule : rules) {
        auto parsed = parse_dismiss_rule(rule);
        if (!parsed.ok()) return std::move(parsed).error();
        out.push_back(std::move(parsed).value());
    }
    return out;
}

StepResult<desktop::DismissRule> parse_dismiss_rule(const json::Json& rule) {
    if (!rule.is_object())
        return StepError::error(fmt::format("each {} rule must be an object with window and click or press", kOpDismissWindows));
    // Unknown keys are refused before any value is read, so { window: "A", clik: "OK" } is
    // reported as the unknown field clik, not as a rule without click or press.
    for (const auto& [key, _] : rule.items()) {
        if (key != "window" && key != "click" && key != "press")
            return StepError::error(fmt::format("unknown {} rule field {} (known: window, click, press)", kOpDismissWindows,
                                                quote_text(key)));
    }
    desktop::DismissRule out;
    const auto window = rule.find("window");
    if (window == rule.end() || !window->is_string() || !has_visible_character(window->get<std::string>()))
        return StepError::error(operation_text(kOpDismissWindows, " rule requires a non-empty string field window"));
    out.window = window->get<std::string>();
    // A null click or press counts as absent, so { window: "A", click: null, press: "Enter" } is a
    // valid rule with press alone.
    if (const auto click = rule.find("click"); click != rule.end() && !click->is_null()) {
        auto selector = parse_selector_object(*click);
        if (!selector.ok()) return StepError::error(dismiss_click_error(selector.error()));
        // A selector can read well and still have no desktop form; both refusals carry the same
        // prefix.
        auto query = to_desktop_query(selector.value());
        if (!query.ok()) return StepError::error(dismiss_click_error(query.error()));
        out.click = std::move(query).value();
    }
    if (const auto press = rule.find("press"); press != rule.end() && !press->is_null()) {
        if (!press->is_string() || !has_visible_character(press->get<std::string>()))
            return StepError::error(operation_text(kOpDismissWindows, " rule field press must be a non-empty string"));
        out.press = press->get<std::string>();
    }
    // Both may be given together, but a rule with neither has nothing to do to its window.
    if (!out.click && !out.press) return StepError::error(operation_text(kOpDismissWindows, " rule requires click or press"));
    return out;
}

StepResult<std::vector<UploadFile>> parse_upload_files(const TestFiles& files, const json::Json& value) {
    if (value.is_null()) return StepError::error(upload_usage_text());
    // The pointers refer into value, so a single file and a list take the same loop without
    // copying JSON. An empty array leaves this empty and yields no files.
    std::vector<const json::Json*> items;
    if (value.is_array())
        for (const auto& item : value) items.push_back(&item);
    else
        items.push_back(&value);

    std::vector<UploadFile> out;
    uint64_t made = 0;
    for (const json::Json* item : items) {
        UploadFile file;
        if (item->is_string()) {
            file.name = item->get<std::string>();
            auto found = files.find(file.name);
            if (found == files.end())
                return StepError::error(fmt::format("{} is not one of the test's files", quote_text(file.name)));
            auto bytes = file_value_bytes(found->second);
            if (!bytes.ok()) return StepError::error(fmt::format("{}: {}", file.name, bytes.error()));
            file.bytes.assign(bytes.value().begin(), bytes.value().end());
        } else if (item->is_object()) {
            auto parsed = parse_upload_file_object(*item);
            if (auto* refusal = std::get_if<std::string>(&parsed)) return StepError::error(std::move(*refusal));
            file = std::move(std::get<UploadFile>(parsed));
            // Counts only files built from objects; the test's own files, named by string, do not
            // use up this bound.
            made += file.bytes.size();
        } else {
            return StepError::error(upload_usage_text());
        }
        // Compares with the files already accepted, whatever their source: a made file may not
        // share a test file's name, nor may one test file be listed twice.
        for (const auto& earlier : out)
            if (earlier.name == file.name)
                return StepError::error(fmt::format("two files named {}", quote_text(file.name)));
        out.push_back(std::move(file));
    }
    // The sum is checked after the loop, so an error in any single file is reported first. Exactly
    // 1048576 bytes pass; 1048577 are refused.
    if (made > kUploadMadeBytes)
        return StepError::error(
            fmt::format("bounds: the files a script makes are at most 1 MiB per upload ({} bytes)", made));
    return out;
}

}  // namespace mendrel::runner
