// A call's options held to its row: the object and its keys, then each
// option's values as the row declares them, with every refusal word for
// word, and the timeout read from checked options.

#include "runner/vocabulary/api_text/option_checks.hpp"

#include <charconv>
#include <chrono>

#include "runner/vocabulary/api_text/script_api_text.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace mendrel::runner {
namespace {

using json::Json;

Json parse(const char* text) { return Json::parse(text); }

// The refusal of the options, or "passed".
std::string checked(std::string_view op, const Json& options) {
    // Looks up the operation's row by name and checks the options against it, the same way for
    // every case table below.
    auto r = checked_options(script_operation(op), options);
    if (r.ok()) return "passed";
    // The kind is checked here once, so each refusal in the tables is also held to be an Error
    // without a column for it. EXPECT lets the message still be returned and compared.
    EXPECT_EQ(r.error().kind, StepError::Kind::Error) << r.error().message;
    return r.error().message;
}

// Null and {} both pass as no options. Keys must match in case, so "Timeout" is unknown. Of two
// unknown keys the one that sorts first is told, not the one written first: {"zeta":1,"Alpha":2}
// names "Alpha".
TEST(OptionChecks, TheObjectAndItsKeysAreTheRows) {
    // The key shown in the "such as" text comes with the row: count for click, threshold for
    // expectImage. Both are also the first in that row's list of known options.
    const struct {
        std::string_view op;
        const char* options;
        const char* message;  // "passed" when taken
    } cases[] = {
        {kOpExpectVisible, "null", "passed"},
        {kOpExpectVisible, "{}", "passed"},
        {kOpExpectUrl, R"({"exact":true,"timeout":5})", "passed"},
        {kOpClick, R"({"button":"left","count":2})", "passed"},
        {kOpExpectVisible, "5", "options must be an object such as { timeout: … }, not 5"},
        {kOpExpectImage, R"("fast")", R"(options must be an object such as { threshold: … }, not "fast")"},
        {kOpExpectValue, R"([1,{"a":"b"}])", R"(options must be an object such as { timeout: … }, not [1,{"a":"b"}])"},
        {kOpExpectText, "5", "options must be an object such as { timeout: … }, not 5"},
        {kOpClick, R"("fast")", "options must be an object such as { count: … }, not \"fast\""},
        {kOpClick, "[1,2]", "options must be an object such as { count: … }, not [1,2]"},
        {kOpExpectHidden, R"({"zeta":1,"Alpha":2})", R"(unknown option "Alpha" (known: timeout))"},
        {kOpExpectTable, R"({"Timeout":1})", R"(unknown option "Timeout" (known: timeout))"},
        {kOpExpectImage, R"({"timeout":1,"treshold":0.5})",
         R"(unknown option "treshold" (known: threshold, ignoreRegions, timeout))"},
        {kOpExpectUrl, "{\"a\\nb\":1}", R"(unknown option "a\nb" (known: timeout, exact))"},
        {kOpClick, R"({"zeta":1,"alpha":2})", "unknown option \"alpha\" (known: count, button)"},
        {kOpClick, R"({"Button":1})", "unknown option \"Button\" (known: count, button)"},
        {kOpRequest, R"({"Body":"x"})", "unknown option \"Body\" (known: headers, body, json, cookies, timeout)"},
    };
    // The operation and its options are printed on a failure, since the line number is the same
    // for every case.
    for (const auto& c : cases) EXPECT_EQ(checked(c.op, parse(c.options)), c.message) << c.op << " " << c.options;
}

// Null counts as not given for the options tried with it here: timeout, exact and scroll's x all
// pass. A text holding a number, such as "5" or "10", is not converted but refused.
TEST(OptionChecks, EachOptionTakesTheValuesItsRowSays) {
    // Most refusals begin with the operation's name, but those about an option's words do not: a
    // bad button is told as "unknown button" when it is a text and as "button must be" when it is
    // not.
    const struct {
        std::string_view op;
        const char* options;
        const char* message;
    } cases[] = {
        // Timeouts: a finite number from 0; null is none.
        {kOpExpectVisible, R"({"timeout":null})", "passed"},
        {kOpExpectVisible, R"({"timeout":0})", "passed"},
        {kOpExpectVisible, R"({"timeout":-0.0})", "passed"},
        {kOpExpectVisible, R"({"timeout":1500.7})", "passed"},
        {kOpExpectValue, R"({"timeout":-1})", "expectValue: timeout must be a non-negative number of milliseconds"},
        {kOpExpectValue, R"({"timeout":"5"})", "expectValue: timeout must be a non-negative number of milliseconds"},
        {kOpExpectValue, R"({"timeout":true})", "expectValue: timeout must be a non-negative number of milliseconds"},
        {kOpExpectValue, R"({"timeout":[5]})", "expectValue: timeout must be a non-negative number of milliseconds"},
        {kOpExpectValue, R"({"timeout":{}})", "expectValue: timeout must be a non-negative number of milliseconds"},
        {kOpExpectValue, R"({"timeout":-0.5})", "expectValue: timeout must be a non-negative number of milliseconds"},
        {kOpExpectText, R"({"timeout":-2})", "expectText: timeout must be a non-negative number of milliseconds"},
        // waitFor reads any timeout (a non-number waits to the run's end).
        {kOpWaitFor, R"({"timeout":"soon"})", "passed"},
        // True or false.
        {kOpExpectText, R"({"exact":null})", "passed"},
        {kOpExpectText, R"({"exact":1})", "expectText: exact must be true or false"},
        {kOpExpectUrl, R"({"exact":"yes"})", "expectUrl: exact must be true or false"},
        {kOpExpectValue, R"({"contains":0})", "expectValue: contains must be true or false"},
        // The timeout is told first, then the others in the row's order.
        {kOpExpectText, R"({"exact":1,"timeout":-1})", "expectText: timeout must be a non-negative number of milliseconds"},
        {kOpExpectImage, R"({"threshold":2,"timeout":"x"})",
         "expectImage: timeout must be a non-negative number of milliseconds"},
        {kOpClick, R"({"button":"up","count":-1})", "click: count must be a positive integer"},
        // Counts and fractions.
        {kOpClick, R"({"count":0})", "passed"},
        {kOpClick, R"({"count":7})", "passed"},
        {kOpClick, R"({"count":1.5})", "click: count must be a positive integer"},
        {kOpClick, R"({"count":"2"})", "click: count must be a positive integer"},
        {kOpExpectImage, R"({"threshold":0})", "passed"},
        {kOpExpectImage, R"({"threshold":1})", "passed"},
        {kOpExpectImage, R"({"threshold":1.01})", "expectImage: threshold must be a number in [0, 1]"},
        {kOpExpectImage, R"({"threshold":"0.1"})", "expectImage: threshold must be a number in [0, 1]"},
        // Distances of any sign.
        {kOpScroll, R"({"x":12,"y":-3.5})", "passed"},
        {kOpScroll, R"({"x":null,"y":18446744073709551615})", "passed"},
        {kOpScroll, R"({"x":"10"})", "scroll: x must be a number of pixels"},
        {kOpScroll, R"({"x":1,"y":true})", "scroll: y must be a number of pixels"},
        // Words, from the option's type.
        {kOpClick, R"({"button":"middle"})", "passed"},
        {kOpClick, R"({"button":"LEFT"})", "unknown button \"LEFT\" (expected \"left\", \"right\", or \"middle\")"},
        {kOpClick, R"({"button":1})", "button must be \"left\", \"right\", or \"middle\", not 1"},
        // Options checked where the operation reads them are not checked here.
        {kOpWaitFor, R"({"state":"gone"})", "passed"},
    };
    for (const auto& c : cases) EXPECT_EQ(checked(c.op, parse(c.options)), c.message) << c.op << " " << c.options;

    // Only expectText waits without a limit but the run's.
    const Json infinite = {{"timeout", std::numeric_limits<double>::infinity()}};
    // JSON has no way to write Infinity or NaN, so these options are built from doubles instead of
    // parsed. The same infinite timeout passes for expectText and is refused for expectVisible.
    EXPECT_EQ(checked(kOpExpectText, infinite), "passed");
    EXPECT_EQ(checked(kOpExpectVisible, infinite), "expectVisible: timeout must be a non-negative number of milliseconds");
    EXPECT_EQ(checked(kOpScroll, Json{{"y", std::numeric_limits<double>::infinity()}}),
              "scroll: y must be a number of pixels");
    const Json nan = {{"timeout", std::nan("")}};
    // Taking Infinity does not let NaN in: NaN is not a number from 0, and expectText refuses it
    // like a negative one.
    EXPECT_EQ(checked(kOpExpectText, nan), "expectText: timeout must be a non-negative number of milliseconds");
}

// The reader is called directly here, with keys that are not scroll's own, since it takes
// whichever key it is given and puts that key into the refusal.
TEST(OptionChecks, ScrollReadsEachDistanceAsPixels) {
    const Json by = parse(R"({"x":12,"y":-3.5,"n":null,"big":18446744073709551615,"s":"10","b":true})");
    EXPECT_EQ(parse_scroll_pixels(by, "x").value(), 12.0);
    EXPECT_EQ(parse_scroll_pixels(by, "y").value(), -3.5);
    // Null, a missing key and null options all mean no movement, 0 pixels, and are not errors.
    EXPECT_EQ(parse_scroll_pixels(by, "n").value(), 0.0);
    EXPECT_EQ(parse_scroll_pixels(by, "missing").value(), 0.0);
    EXPECT_EQ(parse_scroll_pixels(Json(nullptr), "x").value(), 0.0);
    // The largest unsigned 64-bit integer has no exact double: the value read and the literal both
    // round to 18446744073709551616, so they compare equal. Read as a signed integer it would have
    // come out wrong.
    EXPECT_EQ(parse_scroll_pixels(by, "big").value(), 18446744073709551615.0);
    EXPECT_EQ(parse_scroll_pixels(by, "s").error(), StepError::error("scroll: s must be a number of pixels"));
    EXPECT_EQ(parse_scroll_pixels(by, "b").error(), StepError::error("scroll: b must be a number of pixels"));
    // An infinite distance is refused by the reader itself, so the rule holds even where the row's
    // checks have not run.
    const Json infinite = {{"y", std::numeric_limits<double>::infinity()}};
    EXPECT_EQ(parse_scroll_pixels(infinite, "y").error(), StepError::error("scroll: y must be a number of pixels"));
}

// Header fields are taken in sorted order, and the first bad one ends the check: "A-N" comes
// before "Bad Name", and "Bad Name" before "X-N". Within one field the value's type is told before
// the reserved name, as the case with "Host" and the number 1 shows.
TEST(OptionChecks, TextsHeaderFieldsAndOptionsThatExcludeEachOther) {
    // An option that is null does not count as passed: body 5 with json null is refused for the
    // body's type, while body 5 with json 1 is refused for the pair. An empty body does count, so
    // it excludes json too.
    const struct {
        const char* options;
        const char* message;
    } cases[] = {
        {R"({"headers":{"X-A":"1","a":"","Content-Type":"text/x"},"body":"","cookies":true,"timeout":1500.9})",
         "passed"},
        {R"({"headers":null,"body":null,"json":null,"cookies":null,"timeout":null})", "passed"},
        {R"({"json":{"a":[1]}})", "passed"},
        // A text.
        {R"({"body":5})", "request: body must be a string"},
        {R"({"body":["x"]})", "request: body must be a string"},
        // Header fields: an object of texts, each field told in full before the next.
        {R"({"headers":"x"})", "request: headers must be an object of string values"},
        {R"({"headers":["X-A"]})", "request: headers must be an object of string values"},
        {R"({"headers":{"X-N":1}})", "request: header \"X-N\" value must be a string"},
        {R"({"headers":{"X-N":null}})", "request: header \"X-N\" value must be a string"},
        {R"({"headers":{"Bad Name":"v"}})", "request: invalid header name \"Bad Name\""},
        {R"({"headers":{"":"v"}})", "request: invalid header name \"\""},
        {R"({"headers":{"X-V":"a\nb"}})", "request: invalid value for header \"X-V\""},
        {R"({"headers":{"X-V":"a\u007f"}})", "request: invalid value for header \"X-V\""},
        {R"({"headers":{"X-V":"a\tb"}})", "passed"},
        {R"({"headers":{"Host":"x"}})", "request: header \"Host\" is set by the runner, not the script"},
        {R"({"headers":{"Proxy-Authorization":"x"}})",
         "request: header \"Proxy-Authorization\" is set by the runner, not the script"},
        {R"({"headers":{"Host":1}})", "request: header \"Host\" value must be a string"},
        {R"({"headers":{"Bad Name":"v","X-N":1}})", "request: invalid header name \"Bad Name\""},
        {R"({"headers":{"A-N":1,"Bad Name":"v"}})", "request: header \"A-N\" value must be a string"},
        // Two options that exclude each other, told before either's value.
        {R"({"body":"","json":1})", "request: pass body or json, not both"},
        {R"({"body":5,"json":null})", "request: body must be a string"},
        {R"({"body":5,"json":1})", "request: pass body or json, not both"},
        // In the row's order, the timeout last.
        {R"({"headers":{"Bad Name":"v"},"body":5})", "request: invalid header name \"Bad Name\""},
        {R"({"headers":{"X-N":1},"json":1,"body":""})", "request: header \"X-N\" value must be a string"},
        {R"({"cookies":"yes","body":5})", "request: body must be a string"},
        {R"({"cookies":"yes","timeout":-1})", "request: cookies must be true or false"},
        {R"({"timeout":-1})", "request: timeout must be a non-negative number of milliseconds"},
        {R"({"timeout":"10"})", "request: timeout must be a non-negative number of milliseconds"},
        {R"({"timeout":18446744073709551615})", "passed"},
    };
    // For request the timeout is told last, so bad cookies win over a bad timeout. For expectText
    // and expectImage in the test above it is told first.
    for (const auto& c : cases) EXPECT_EQ(checked(kOpRequest, parse(c.options)), c.message) << c.options;
    // There is no upper bound on a finite timeout, and even 18446744073709551615 passes, but
    // Infinity is refused.
    EXPECT_EQ(checked(kOpRequest, Json{{"timeout", std::numeric_limits<double>::infinity()}}),
              "request: timeout must be a non-negative number of milliseconds");
}

// waitFor's page-event forms take their own options: a timeout, read as it
// is (a non-number is none).
TEST(OptionChecks, AWaitForFormsOwnOptions) {
    // A form is looked up by its event's name and may not be found, so the pointer is asserted
    // before the lambda below reads through it.
    const auto* form = find_page_event_form("dialog");
    ASSERT_TRUE(form);
    // Uses the checked_options that takes a name and a list of options instead of a whole row,
    // because a form's options are its own and not those of waitFor's row.
    const auto checked_form = [&](const char* options) {
        auto r = checked_options(wait_for_form(form->name), form->own_options, parse(options));
        return r.ok() ? std::string("passed") : r.error().message;
    };
    // The value of the timeout is not judged here: "soon" and -5 both pass. The shape of the
    // options and their keys are still checked.
    EXPECT_EQ(checked_form("null"), "passed");
    EXPECT_EQ(checked_form(R"({"timeout":"soon"})"), "passed");
    EXPECT_EQ(checked_form(R"({"timeout":-5})"), "passed");
    EXPECT_EQ(checked_form("5"), "options must be an object such as { timeout: … }, not 5");
    EXPECT_EQ(checked_form("[]"), "options must be an object such as { timeout: … }, not []");
    EXPECT_EQ(checked_form(R"({"zeta":1,"beta":2})"), "unknown option \"beta\" (known: timeout)");
    // The selector form's state is waitFor's, not the page-event forms'.
    EXPECT_EQ(checked_form(R"({"state":"hidden"})"), "unknown option \"state\" (known: timeout)");
    // Holds in both directions: a page-event form without options of its own fails, and so does
    // another form that has some.
    for (const auto& f : kWaitForForms) EXPECT_EQ(f.page_event, !f.own_options.empty()) << f.name;
}

// The check in place looks at one named option and gives back a refusal or nothing, so
// EXPECT_FALSE means the option was taken.
TEST(OptionChecks, InPlaceOptionsAndTheTimeoutRead) {
    const auto& wait_for = script_operation(kOpWaitFor);
    EXPECT_FALSE(check_option_in_place(wait_for, "state", parse(R"({"state":"hidden"})")));
    // A state that is no text reads as the default.
    EXPECT_FALSE(check_option_in_place(wait_for, "state", parse(R"({"state":5})")));
    // The row's check lets this same state pass, as the waitFor case further up shows; the refusal
    // comes only from the check in place.
    auto refused = check_option_in_place(wait_for, "state", parse(R"({"state":"gone"})"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "unknown state \"gone\"");
    // The check in place also works for an option that the row's check covers, and with the same
    // words.
    auto cookies = check_option_in_place(script_operation(kOpRequest), "cookies", parse(R"({"cookies":"yes"})"));
    ASSERT_TRUE(cookies);
    EXPECT_EQ(cookies->message, "request: cookies must be true or false");

    // No timeout and a timeout of 0 must stay apart: null, {} and a null member give nothing,
    // while 0 gives 0.0. Options that are no object, such as [1], give nothing as well.
    const std::pair<const char*, std::optional<double>> timeouts[] = {
        {"null", std::nullopt}, {"{}", std::nullopt}, {R"({"timeout":null})", std::nullopt},
        {R"({"timeout":0})", 0.0}, {R"({"timeout":1500.7})", 1500.7}, {R"({"timeout":20000})", 20000.0},
        {"[1]", std::nullopt},
    };
    for (const auto& [options, want] : timeouts) EXPECT_EQ(option_timeout(parse(options)), want) << options;

    // The words come out without their quotes and in the order of the type's text. A type that is
    // not made of quoted words gives an empty list, so it has no words to hold a value to.
    EXPECT_EQ(type_words("\"left\" | \"right\" | \"middle\""), (std::vector<std::string_view>{"left", "right", "middle"}));
    EXPECT_TRUE(type_words("number").empty());
}

}  // namespace
}  // namespace mendrel::runner

namespace mendrel::runner {
namespace {

// Every option whose row gives it a range, and every form's: the range the
// declarations and the reference tell (printed from the row) is the one
// the checks apply, at both ends and just past them; a default lies in it.
TEST(OptionTerms, TheToldRangeIsTheOneTheChecksApply) {
    // Counts the options that really had a range, so that the test cannot pass by probing nothing.
    size_t probed = 0;
    // Takes the options as a list and not as a row, so that the same probe serves the operations'
    // rows and the page-event options.
    const auto probe = [&](std::string_view call, std::span<const OpOption> known, const OpOption& o) {
        const auto range = option_range(o.check);
        if (o.default_number && range) {
            EXPECT_GE(*o.default_number, range->low) << call << " " << o.key;
            if (range->bounded_above) {
                EXPECT_LE(*o.default_number, range->high) << call << " " << o.key;
            }
        }
        // An option without a range, such as one that takes words, has no ends to probe.
        if (!range) return;
        ++probed;
        // Whether the checks take the value for this one option. Nothing else is set, so a refusal
        // can come only from the value itself.
        const auto taken = [&](double v) {
            Json options = Json::object();
            // A whole, non-negative value goes in as an integer when the range is of whole
            // numbers, as a script's count would. Others stay doubles: for count, 0 is sent as an
            // integer, 0.5 and -0.5 as doubles.
            options[std::string(o.key)] = range->whole && v == std::floor(v) && v >= 0 ? Json(uint64_t(v)) : Json(v);
            return checked_options(call, known, options).ok();
        };
        const std::string told = option_range_text(*range);
        // An end may itself be outside the range, so the answer is compared with the row's flag
        // and not with true. The value half a step below must be refused either way.
        EXPECT_EQ(taken(range->low), range->low_taken) << call << " " << o.key << ": " << told;
        EXPECT_FALSE(taken(range->low - 0.5)) << call << " " << o.key << ": " << told;
        // Half a step above the low end lies inside the range but is not whole, so only the
        // whole-number rule can refuse it.
        if (range->whole) {
            EXPECT_FALSE(taken(range->low + 0.5)) << call << " " << o.key << ": " << told;
        }
        // For the threshold in [0, 1] this tries 1 and 1.5, and the lines above tried 0 and -0.5.
        if (range->bounded_above) {
            EXPECT_EQ(taken(range->high), range->high_taken) << call << " " << o.key << ": " << told;
            EXPECT_FALSE(taken(range->high + 0.5)) << call << " " << o.key << ": " << told;
        } else {
            // Without an upper bound a large value must pass: for a timeout from 0 this is
            // 1000000000 ms. Whether Infinity is taken is not probed here.
            EXPECT_TRUE(taken(range->low + 1e9)) << call << " " << o.key << ": " << told;
        }
        // Every comment tells the range it has.
        EXPECT_NE(option_text(o).find(told), std::string::npos) << option_text(o);
    };
    for (const auto& row : kScriptOperations)
        for (const auto& o : row.options()) probe(row.name, row.options(), o);
    // These options belong to waitFor's forms and not to a script operation's row, so the loop
    // above does not reach them.
    for (const auto& o : kPageEventOptions) probe("waitFor", kPageEventOptions, o);
    EXPECT_GE(probed, 8u);
}

// The defaults the rows tell are the ones the operations apply.
TEST(OptionTerms, TheToldDefaultsAreTheOnesApplied) {
    // Finds an option by its key, so the expectations below do not depend on the order of the
    // options in a row.
    const auto option_of = [](std::string_view op, std::string_view key) -> const OpOption& {
        for (const auto& o : script_operation(op).options())
            if (o.key == key) return o;
        // ASSERT needs a function that returns void, and this one returns a reference. So the
        // failure is recorded and the row's first option handed back, which keeps the test
        // running.
        ADD_FAILURE() << op << " has no option " << key;
        return script_operation(op).options()[0];
    };
    // The expectations wait as wait_deadline does without a timeout.
    for (auto op : {kOpExpectText, kOpExpectVisible, kOpExpectHidden, kOpExpectValue, kOpExpectUrl, kOpExpectTable,
                    kOpExpectImage})
        EXPECT_EQ(option_of(op, "timeout").default_number,
                  double(std::chrono::milliseconds(kDefaultWait).count()))
            << op;
    // Compared with the named constants and not with written numbers: if a constant and the row's
    // number part, this fails.
    EXPECT_EQ(option_of(kOpExpectImage, "threshold").default_number, kImageMismatchShare);
    EXPECT_EQ(option_of(kOpClick, "count").default_number, kClickCount);
    // A number's default is written as the number.
    for (const auto& row : kScriptOperations)
        for (const auto& o : row.options())
            if (o.default_number) {
                // The shortest form of a double fits easily in 32 characters. to_chars writes no
                // ending zero, so the text's length is taken from the end pointer: 10000.0 gives
                // "10000" and 0.01 gives "0.01".
                char buf[32];
                const auto end = std::to_chars(buf, buf + sizeof buf, *o.default_number).ptr;
                EXPECT_EQ(o.default_text, std::string_view(buf, size_t(end - buf))) << row.name << " " << o.key;
            }
    // What the declarations and the reference say of expectImage's
    // threshold: a share of pixels that may differ, not a likeness.
    EXPECT_EQ(option_terms(option_of(kOpExpectImage, "threshold")), "In [0, 1]; default 0.01.");
    // The words "or Infinity" match what the checks do: expectText takes an infinite timeout.
    EXPECT_EQ(option_terms(option_of(kOpExpectText, "timeout")), "From 0, or Infinity; default 10000.");
    EXPECT_EQ(option_terms(option_of(kOpClick, "count")), "A whole number from 0; default 1.");
    // A default that is a word is told with its quotes, as a script would write it.
    EXPECT_EQ(option_terms(option_of(kOpWaitFor, "state")), "Default \"visible\".");
}

}  // namespace
}  // namespace mendrel::runner
