#pragma once
// The script API's operations, one row each: where an operation applies,
// its arguments and options, whether it acts on what the user sees, how the
// trace shows it, where its method is declared and with what comment, and
// what carries it out. The checker, the dispatcher, the step loop, the
// action summary, the option checks and the app object's declarations are
// all read from this one table; a new operation is a new row, its handler
// (for a dispatcher row, declared by the row's tag: the dispatcher finds it
// from the row), its test and its line in docs/tests.md.
// It sits below the runner and the desktop worker alike: the recorder writes
// its calls by the table's names too.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/script/operation_row.hpp"

// A test build may add rows of its own after the table's: the macro names a
// header that defines them as kExtraOperations (and their kOp… names). Every
// name that reads the table then lives in a namespace of that build's own,
// so that code built with the extra rows and code built without them never
// share one definition.
#ifdef MENDREL_EXTRA_OPERATIONS
#include MENDREL_EXTRA_OPERATIONS
#endif

namespace mendrel::documents::script_api {

// The operations' names, in the table's order. The rows take their names
// from here, and so does all code that names an operation (the handlers'
// tags, the step loop's and the trace's own cases, the texts that show
// a call): renaming an operation is one edit.
inline constexpr std::string_view kOpStep = "step";
inline constexpr std::string_view kOpFind = "find";
inline constexpr std::string_view kOpWaitFor = "waitFor";
inline constexpr std::string_view kOpClick = "click";
inline constexpr std::string_view kOpFill = "fill";
inline constexpr std::string_view kOpClear = "clear";
inline constexpr std::string_view kOpPress = "press";
inline constexpr std::string_view kOpTypeText = "typeText";
inline constexpr std::string_view kOpReadText = "readText";
inline constexpr std::string_view kOpReadTable = "readTable";
inline constexpr std::string_view kOpDrag = "drag";
inline constexpr std::string_view kOpClickAt = "clickAt";
inline constexpr std::string_view kOpAssert = "assert";
inline constexpr std::string_view kOpSoftAssert = "softAssert";
inline constexpr std::string_view kOpExpectText = "expectText";
inline constexpr std::string_view kOpExpectVisible = "expectVisible";
inline constexpr std::string_view kOpExpectHidden = "expectHidden";
inline constexpr std::string_view kOpExpectValue = "expectValue";
inline constexpr std::string_view kOpExpectUrl = "expectUrl";
inline constexpr std::string_view kOpExpectTable = "expectTable";
inline constexpr std::string_view kOpExpectImage = "expectImage";
inline constexpr std::string_view kOpSnapshot = "snapshot";
inline constexpr std::string_view kOpCookies = "cookies";
inline constexpr std::string_view kOpClosePage = "closePage";
inline constexpr std::string_view kOpAnswerDialogs = "answerDialogs";
inline constexpr std::string_view kOpUpload = "upload";
inline constexpr std::string_view kOpDismissWindows = "dismissWindows";
inline constexpr std::string_view kOpHover = "hover";
inline constexpr std::string_view kOpSelect = "select";
inline constexpr std::string_view kOpCheck = "check";
inline constexpr std::string_view kOpScroll = "scroll";
inline constexpr std::string_view kOpScreenshot = "screenshot";
inline constexpr std::string_view kOpWait = "wait";
inline constexpr std::string_view kOpNavigate = "navigate";
inline constexpr std::string_view kOpRequest = "request";
inline constexpr std::string_view kOpSecret = "secret";
inline constexpr std::string_view kOpCleanup = "cleanup";

// What waitFor is written as with one target key in messages:
// "waitFor({ url })".
inline std::string wait_for_form(std::string_view key) {
    std::string out(kOpWaitFor);
    out.append("({ ").append(key).append(" })");
    return out;
}

// The options of waitFor's page-event forms (PageEventOptions): the forms'
// own, not the waitFor row's, checked and declared as a row's are.
inline constexpr std::array<OpOption, 1> kPageEventOptions{script_op::defaulting(
    script_op::option("timeout", "number", "How long to wait, in milliseconds."), "the run's deadline")};

// waitFor's forms that take a target object instead of a selector: the
// key that names the form, every key the form takes with its TypeScript
// type, its options' type and what it answers. The page-event forms
// (browser tests) are looked up in this order.
struct WaitForKey {
    std::string_view name;
    std::string_view type;
    bool optional = false;
};

struct WaitForForm {
    std::string_view name;
    std::array<WaitForKey, 2> key_slots{};
    uint8_t key_count = 1;
    std::string_view options;
    std::string_view returns;
    // Waits for a page, a dialog, a response or a download.
    bool page_event = false;
    // The options of a form whose options type is its own: none for a form
    // that takes the waitFor row's options.
    std::span<const OpOption> own_options = {};

    constexpr std::span<const WaitForKey> keys() const { return {key_slots.data(), key_count}; }
};

inline constexpr std::array<WaitForForm, 6> kWaitForForms{{
    {"url", {{{"url", "string"}}}, 1, "WaitOptions", "string"},
    {"window", {{{"window", "string"}}}, 1, "WaitOptions", "string"},
    {"page", {{{"page", "number | string"}}}, 1, "PageEventOptions", "PageAnswer", true, kPageEventOptions},
    {"dialog", {{{"dialog", "string"}}}, 1, "PageEventOptions", "DialogEvent", true, kPageEventOptions},
    {"response", {{{"response", "string"}, {"method", "string", true}}}, 2, "PageEventOptions", "ResponseEvent", true, kPageEventOptions},
    {"download", {{{"download", "string"}}}, 1, "PageEventOptions", "DownloadAnswer", true, kPageEventOptions},
}};

// The page-event form a waitFor target key names, or nothing.
constexpr const WaitForForm* find_page_event_form(std::string_view key) {
    for (const auto& form : kWaitForForms)
        if (form.page_event && form.name == key) return &form;
    return nullptr;
}

// The defaults the rows give their options and the handlers apply.
// A click's count without one.
inline constexpr double kClickCount = 1;
// The share of an expected picture's pixels that may differ.
inline constexpr double kImageMismatchShare = 0.01;

#ifdef MENDREL_EXTRA_OPERATIONS
inline namespace with_extra_rows {
#else
inline constexpr std::array<ScriptOperation, 0> kExtraOperations{};
#endif

// The table's own rows, in the app object's order; their count is the
// rows'.
inline constexpr auto kOwnOperations = [] {
    using namespace script_op;
    using enum OpGroup;
    constexpr Shown AsIs = Shown::AsIs;
    constexpr Shown IfPresent = Shown::IfPresent;
    return std::to_array<ScriptOperation>({
        // The name as given: one that is no text (none at all included) is
        // refused, never named "undefined" or "[object Object]".
        op({.name = kOpStep, .handler = OpHandler::StepLoop, .params = {arg("name", "string")},
            .group = Steps,
            .doc = "Begins a step with this name; the steps are the rows of the run's result.\n"
                   "A name that is empty or no text fails the step that was open: \"step: a step needs a name\"."}),
        op({.name = kOpFind, .returns = "ElementInfo | null", .params = {selectors()}, .answers_element = true,
            .group = FindingAndWaiting,
            .doc = "One look, no waiting: the element's description, or null when nothing matches."}),
        op({.name = kOpWaitFor,
            .returns = "ElementInfo | null",
            .params = {selectors(), opts("WaitOptions")},
            .options = {defaulting(option("timeout", "number",
                                          "How long to wait, in milliseconds; a non-number counts as none."),
                                   "the run's deadline"),
                        // Its selector form's only.
                        defaulting(in_place(checked(option("state", "\"visible\" | \"attached\" | \"hidden\"",
                                                           "What to wait for: \"visible\", \"attached\" (present, visible or not) or \"hidden\"."),
                                                    OptionCheck::WordsIfText)),
                                   "\"visible\"")},
            .answers_element = true,
            .group = FindingAndWaiting,
            .doc = "Waits for an element (null when state \"hidden\" was reached); or for the\n"
                   "page's URL to contain a text ({ url }, browser tests; answers the URL);\n"
                   "or for a window whose title contains a text ({ window }, desktop tests;\n"
                   "answers the title); or for a page, dialog, response or download (browser\n"
                   "tests). Without a timeout it waits until the run's deadline."}),
        op({.name = kOpClick,
            .input_action = true,
            .params = {selectors(), opts("ClickOptions", IfPresent)},
            .options = {defaulting(checked(option("count", "number",
                                                  "1 for a click, 2 for a double click, 3 for a triple click; 0 counts as 1, above 3 as 3."),
                                           OptionCheck::Count),
                                   kClickCount, "1"),
                        defaulting({"button", "\"left\" | \"right\" | \"middle\"", false, /*words_checked=*/true,
                                    "The mouse button.", OptionCheck::Words},
                                   "\"left\"")},
            .group = Pointer,
            .doc = "Clicks the element; { count: 2 } double-clicks, 3 triple-clicks; button \"left\" (default), \"right\" or \"middle\"."}),
        op({.name = kOpFill, .input_action = true, .params = {selectors(), arg("value", "TextOrSecret", Pass::Val, Shown::No, ArgKind::TextOrSecret)},
            .group = TextAndForms,
            .doc = "Replaces the field's content; app.secret(name) puts a secret in without the script seeing it."}),
        op({.name = kOpClear, .input_action = true, .params = {selectors()}, .group = TextAndForms,
            .doc = "Empties the field."}),
        op({.name = kOpPress,
            .input_action = true,
            .params = {arg("key", "string", Pass::String, AsIs, ArgKind::Key)},
            .group = TextAndForms,
            .doc = "Presses a key or a combination where the focus is: \"Enter\", \"Control+A\", \"Shift+Tab\"."}),
        op({.name = kOpTypeText,
            .input_action = true,
            .params = {arg("text", "TextOrSecret", Pass::Val, Shown::No, ArgKind::TextOrSecret), opts("TypeTextOptions")},
            .options = {defaulting(flag("keys", "true: press one key per character instead of inserting the text at once."),
                                   "false")},
            .group = TextAndForms,
            .doc = "Types a text where the focus is."}),
        op({.name = kOpReadText, .returns = "string", .params = {optional(selectors("selector", "Selectors | null"))},
            .group = ReadingAndEvidence,
            .doc = "The element's text, or with no selector the whole page's; secrets are masked."}),
        op({.name = kOpReadTable, .returns = "Table", .params = {selectors()}, .group = ReadingAndEvidence,
            .doc = "The table's header texts and rows of cell texts; secrets are masked."}),
        op({.name = kOpDrag, .input_action = true, .params = {selectors("from"), selectors("to")}, .group = Pointer,
            .doc = "Drags one element (from) onto another (to)."}),
        op({.name = kOpClickAt,
            .input_action = true,
            .params = {needing(arg("x", "number", Pass::Number, AsIs, ArgKind::Number), "numeric x and y"),
                       needing(arg("y", "number", Pass::Number, AsIs, ArgKind::Number), "numeric x and y")},
            .group = Pointer,
            .doc = "Presses the left button at a point: CSS pixels of the viewport, or screen pixels on the desktop."}),
        op({.name = kOpAssert,
            .handler = OpHandler::StepLoop,
            .params = {documented(arg("condition", "unknown", Pass::Opt, Shown::No, ArgKind::Condition), "cond"),
                       optional(arg("message", "string", Pass::Text))},
            .group = Assertions,
            .doc = "Fails the step, and with it the run, when condition is falsy: with the message, else \"assertion failed\"."}),
        op({.name = kOpSoftAssert,
            .handler = OpHandler::StepLoop,
            .params = {documented(arg("condition", "unknown", Pass::Boolean), "cond"),
                       optional(arg("message", "string", Pass::Text, IfPresent))},
            .group = Assertions,
            .doc = "When condition is falsy, records a soft failure (the message, else \"soft assertion failed\")\n"
                   "and goes on; the run fails at its end."}),
        op({.name = kOpExpectText,
            .returns = "string",
            .params = {selectors("selector", "Selectors | null"), documented(expected("string", "expected text"), "text"),
                       expect_opts("ExpectTextOptions")},
            .options = {checked(kTimeout, OptionCheck::TimeoutOrInfinite),
                        defaulting(checked(flag("exact", "true: the whole text must equal the expected text; false: contain it."),
                                           OptionCheck::Boolean),
                                   "false")},
            .group = Assertions,
            .doc = "Waits for the element's (or, with null, the page's) text to contain the text; answers the text."}),
        op({.name = kOpExpectVisible,
            .returns = "ElementInfo",
            .params = {selectors(), expect_opts()},
            .options = {kTimeout},
            .answers_element = true,
            .group = Assertions,
            .doc = "Waits for a match to be visible; answers its description."}),
        op({.name = kOpExpectHidden, .params = {selectors(), expect_opts()}, .options = {kTimeout}, .group = Assertions,
            .doc = "Waits until no match is visible (none is there, or none is shown)."}),
        op({.name = kOpExpectValue,
            .returns = "string | boolean",
            .params = {selectors(), expected("string | boolean", "expected value"), expect_opts("ExpectValueOptions")},
            .options = {kTimeout,
                        defaulting(checked(flag("contains", "true: the value must contain the expected text (texts only); false: equal it."),
                                           OptionCheck::Boolean),
                                   "false")},
            .group = Assertions,
            .doc = "Waits for a field's value (a text) or a checkbox's state (a boolean) to be the expected\n"
                   "one; answers what matched: the value (secrets masked), or the state."}),
        op({.name = kOpExpectUrl,
            .target = OpTarget::Browser,
            .returns = "string",
            .params = {documented(expected("string", "expected URL"), "text"), expect_opts("ExpectUrlOptions")},
            .options = {kTimeout,
                        defaulting(checked(flag("exact", "true: the URL must equal the expected text; false: contain it."),
                                           OptionCheck::Boolean),
                                   "false")},
            .group = Assertions,
            .doc = "Waits for the page's URL to contain the text; answers the URL. Browser tests."}),
        op({.name = kOpExpectTable,
            .returns = "Table",
            .params = {selectors(), documented(arg("expected", "TableExpectation"), "{ headers, rows, minRows, containsRow }"), expect_opts()},
            .options = {kTimeout},
            .group = Assertions,
            .doc = "Waits for a visible table that meets the expectation; answers the table read, secrets masked."}),
        op({.name = kOpExpectImage,
            .returns = "ImageMatch",
            // Without a selector, the whole page or window.
            .params = {selectors("selector", "Selectors | null"),
                       needing(documented(arg("file", "string", Pass::Opt, AsIs, ArgKind::File), "\"base.png\""),
                               "a baseline PNG file name from [spec.files]"),
                       expect_opts("ExpectImageOptions")},
            // The threshold is how much may differ, not how alike the pictures
            // are (an image selector's threshold is that).
            .options = {defaulting(checked(option("threshold", "number",
                                                  "The largest share of the compared pixels that may differ for the\n"
                                                  "pictures to match (0.05: at most 5 % differ); not how alike they are."),
                                           OptionCheck::Fraction),
                                   kImageMismatchShare, "0.01"),
                        option("ignoreRegions", "ImageRegion[]", "Parts of the picture that are not compared."), kTimeout},
            .group = Assertions,
            .doc = "Compares the element's picture (with null, the whole page's or window's) with a PNG among the\n"
                   "test's files; answers how much of it differed."}),
        op({.name = kOpSnapshot, .returns = "SnapshotNode",
            .group = ReadingAndEvidence,
            .doc = "The accessibility tree of what is shown."}),
        op({.name = kOpCookies, .target = OpTarget::Browser, .returns = "Cookie[]",
            .group = ReadingAndEvidence,
            .doc = "The cookies of the run's browser. Browser tests."}),
        op({.name = kOpClosePage, .target = OpTarget::Browser,
            .group = PagesDialogsWindows,
            .doc = "Closes the current page, one the run opened (not page 0). Browser tests."}),
        op({.name = kOpAnswerDialogs, .target = OpTarget::Browser, .params = {documented(arg("answer", "DialogAnswer"), "{ accept, text }")},
            .group = PagesDialogsWindows,
            .doc = "How to answer JavaScript dialogs from now on. Browser tests."}),
        op({.name = kOpUpload,
            .target = OpTarget::Browser,
            .input_action = true,
            .params = {selectors(), arg("files", "UploadFile | UploadFile[]", Pass::Opt, Shown::No, ArgKind::Files)},
            // Its selector before the test kind.
            .read_first = 0,
            .group = TextAndForms,
            .doc = "Gives a file input, or the chooser an element opens, these files ([] clears it). Browser tests."}),
        op({.name = kOpDismissWindows,
            .target = OpTarget::Desktop,
            .params = {documented(arg("rules", "DismissRule[]"), "[{ window, click } or { window, press }]")},
            // The trace shows how many rules a call gave, whichever kind of
            // test refuses it.
            .read_first = 0,
            .group = PagesDialogsWindows,
            .doc = "Rules for windows that pop up unasked. Desktop tests."}),
        op({.name = kOpHover, .input_action = true, .params = {selectors()}, .group = Pointer,
            .doc = "Moves the pointer onto the element."}),
        op({.name = kOpSelect,
            .input_action = true,
            .params = {selectors(), arg("option", "string | number | Array<string | number>", Pass::Opt, AsIs)},
            // The options are told before the selector.
            .read_first = 1,
            .group = TextAndForms,
            .doc = "Selects an option, or several, by their text. A number stands for its\n"
                   "text: select(sel, 2) selects the option whose text is \"2\", not the\n"
                   "third option."}),
        op({.name = kOpCheck,
            .input_action = true,
            .params = {selectors(), optional(arg("checked", "boolean", Pass::Opt, Shown::DefaultTrue, ArgKind::Boolean))},
            // The state before the selector.
            .read_first = 1,
            .group = TextAndForms,
            .doc = "Checks (true, the default) or unchecks (false) a checkbox, radio or switch."}),
        op({.name = kOpScroll,
            .input_action = true,
            .params = {selectors("selector", "Selectors | null"),
                       needing({"by", "{ x?: number; y?: number }", ArgKind::Options, Pass::Opt, false, AsIs},
                               "how far, such as { y: 400 }")},
            .options = {defaulting(checked(option("x", "number", "Pixels to the right; negative: to the left."),
                                           OptionCheck::Pixels),
                                   0, "0"),
                        defaulting(checked(option("y", "number", "Pixels down; negative: up."), OptionCheck::Pixels), 0,
                                   "0")},
            // The amounts before the selector.
            .read_first = 1,
            .group = Pointer,
            .doc = "Scrolls an element, or the page with a null selector, by { x, y } pixels."}),
        op({.name = kOpScreenshot, .params = {optional(arg("label", "string", Pass::Text))},
            .group = ReadingAndEvidence,
            .doc = "Files a screenshot of the step as evidence (\"-shotN\" in its name, or the\n"
                   "label's); never fails the step. There are no options: the label is taken\n"
                   "as String(label), so an object such as { fullPage: true } becomes the\n"
                   "label \"[object Object]\" (a file \"...-object-object.png\")."}),
        op({.name = kOpWait, .params = {arg("ms", "number", Pass::Number, AsIs)},
            .group = FindingAndWaiting,
            .doc = "Pauses this many milliseconds; the pauses of a run add up to at most 60 s\n"
                   "in a local run. The run reads ms as Number(ms): \"500\" pauses 500 ms, and\n"
                   "what is no number, or a negative one, pauses 0 ms."}),
        op({.name = kOpNavigate,
            .target = OpTarget::Browser,
            .input_action = true,
            .params = {needing(arg("url", "string", Pass::String, AsIs, ArgKind::Text), "a URL")},
            // The address before the test kind.
            .read_first = 0,
            .group = PagesDialogsWindows,
            .doc = "Opens an address among the test's allowed hosts. Browser tests."}),
        op({.name = kOpRequest,
            .returns = "Response",
            .params = {arg("method", "string", Pass::Text), arg("url", "string", Pass::Text), opts("RequestOptions")},
            // Checked in this order, the timeout last.
            .options = {checked(option("headers", "{ [name: string]: string }", "Header names and their values."),
                                OptionCheck::HeaderFields),
                        excluding(checked(option("body", "string", "A text body; not together with json."), OptionCheck::Text),
                                  "json"),
                        excluding(option("json", "unknown", "A value sent as JSON; not together with body."), "body"),
                        defaulting(checked(option("cookies", "boolean", "true: send the current page's cookies for the address."),
                                           OptionCheck::Boolean),
                                   "false"),
                        defaulting(checked(option("timeout", "number", "How long to wait for the answer, in milliseconds."),
                                           OptionCheck::Timeout),
                                   "the time left in the run")},
            // The answer gets a json() that parses its text.
            .prelude_function = true,
            .group = Http,
            .doc = "An HTTP request through the run's host guard: GET, POST, PUT, PATCH, DELETE or HEAD."}),
        op({.name = kOpSecret,
            .handler = OpHandler::StepLoop,
            .returns = "SecretHandle",
            .params = {arg("name", "string", Pass::String)},
            // The host only checks the name: the handle is the script's.
            .prelude_function = true,
            .group = SecretsAndCleanup,
            .doc = "The handle of one of the test's secrets, for fill and typeText."}),
        op({.name = kOpCleanup,
            .handler = OpHandler::Script,
            .params = {arg("fn", "() => void")},
            .prelude_function = true,
            .group = SecretsAndCleanup,
            .doc = "A function to run after the script, even when it failed; the last registered runs first."}),
    });
}();

// In the app object's order: the table's own rows, then a test build's.
inline constexpr auto kScriptOperations = [] {
    std::array<ScriptOperation, kOwnOperations.size() + kExtraOperations.size()> rows{};
    for (size_t i = 0; i < kOwnOperations.size(); ++i) rows[i] = kOwnOperations[i];
    for (size_t i = 0; i < kExtraOperations.size(); ++i) rows[kOwnOperations.size() + i] = kExtraOperations[i];
    return rows;
}();

// The row of app.<name>, or nothing for a name the API does not have.
constexpr const ScriptOperation* find_script_operation(std::string_view name) {
    for (const auto& op : kScriptOperations)
        if (op.name == name) return &op;
    return nullptr;
}

// A message about a call of app.<name>, which begins with the name:
// operation_text(kOpRequest, ": body must be a string").
inline std::string operation_text(std::string_view name, std::string_view rest) {
    std::string out(name);
    out.append(rest);
    return out;
}

// Whether app.<name> takes the option <key>.
constexpr bool takes_option(std::string_view name, std::string_view key) {
    const ScriptOperation* op = find_script_operation(name);
    if (!op) return false;
    for (const auto& o : op->options())
        if (o.key == key) return true;
    return false;
}

// A call as a script writes it, its arguments already written out:
// script_call(kOpClick, {"\"#ok\"", "{ count: 2 }"}) is
// "app.click(\"#ok\", { count: 2 })".
inline std::string script_call(std::string_view name, std::initializer_list<std::string_view> args = {}) {
    std::string out("app.");
    out.append(name).push_back('(');
    bool first = true;
    for (auto a : args) {
        if (!first) out.append(", ");
        out.append(a);
        first = false;
    }
    out.push_back(')');
    return out;
}

// An options object as a script writes it, its values already written out:
// "{ count: 2, button: \"right\" }".
inline std::string script_options(std::span<const std::pair<std::string_view, std::string_view>> entries) {
    std::string out("{ ");
    bool first = true;
    for (const auto& [key, value] : entries) {
        if (!first) out.append(", ");
        out.append(key).append(": ").append(value);
        first = false;
    }
    out.append(" }");
    return out;
}

// The row of an operation known to be in the table (a handler's own name).
inline const ScriptOperation& script_operation(std::string_view name) { return *find_script_operation(name); }

// The refusal of an operation the table holds to one kind of test, on a test
// of the other kind: "app.cookies is for browser tests".
inline std::string other_target_text(const ScriptOperation& row) {
    std::string out("app.");
    out.append(row.name).append(row.target == OpTarget::Browser ? " is for browser tests" : " is for desktop tests");
    return out;
}
inline std::string other_target_text(std::string_view name) { return other_target_text(script_operation(name)); }

#ifdef MENDREL_EXTRA_OPERATIONS
}  // inline namespace with_extra_rows
#endif

}  // namespace mendrel::documents::script_api
