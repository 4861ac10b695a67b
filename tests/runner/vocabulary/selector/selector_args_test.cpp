// Selector arguments: what each JSON value reads as, every refusal word for
// word, the desktop conversion, the surface checks and the message texts.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

Json parse(const char* text) { return Json::parse(text); }

// EXPECT_FALSE does not end the function, so the result is tested again before error() is read. An
// argument accepted by mistake then shows up as "<accepted>" in the caller's comparison.
std::string refusal(const char* arg) {
    auto r = parse_selector_arg(parse(arg));
    EXPECT_FALSE(r.ok()) << arg;
    return r.ok() ? std::string("<accepted>") : r.error();
}

// The one selector an argument reads as, shown by its JSON form and text.
Selector one(const char* arg) {
    auto r = parse_selector_arg(parse(arg));
    EXPECT_TRUE(r.ok()) << arg << ": " << (r.ok() ? "" : r.error());
    if (!r.ok()) return Selector{sel::Css{"<refused>"}};
    // A single argument still comes back as a list of alternatives, so its length is checked
    // before the first is taken.
    EXPECT_EQ(r.value().size(), 1u) << arg;
    return r.value().front();
}

// Texts are compared whole, so a change of wording or quoting fails here. Entries of an array are
// counted from 1: a bad second entry is "#2". A fault inside an entry or a within is prefixed with
// the way to it, so two nested ones give "within: within: " before the fault's own text.
TEST(SelectorArgs, RefusalsWordForWord) {
    // "selector" and "tag" mean something just as a pair: each alone is an unknown field, and
    // together the fault is looked for in the inner selector. When several fields clash, the one
    // named does not follow the writing order: with pierce before xpath, the message still names
    // xpath. The threshold excludes 0 and includes 1, and an object given for a text or name gets
    // the longer message about regular expressions.
    const std::pair<const char*, const char*> cases[] = {
        {"null", "invalid selector null"},
        {R"("")", R"(invalid selector "")"},
        {"true", "invalid selector true"},
        {"1.5", "invalid selector 1.5"},
        {"[]", "selector array must not be empty"},
        {R"(["a","b","c","d","e","f","g","h","i"])", "selector array has at most 8 selectors (got 9)"},
        {R"(["#a", ["#b"]])", "selector array entry #2 must be a selector, not a nested array"},
        {R"(["#a", {"foo": 1}])", R"(selector #2: unknown selector field "foo")"},
        {R"(["#a", ""])", R"(selector #2: invalid selector "")"},
        {R"({"foo": 1})", R"(unknown selector field "foo")"},
        {R"({"te\"xt": 1})", R"(unknown selector field "te\"xt")"},
        {R"({"selector": "#a"})", R"(unknown selector field "selector")"},
        {R"({"tag": "p"})", R"(unknown selector field "tag")"},
        {R"({"selector": ["#a"], "tag": "p"})", R"(invalid selector ["#a"])"},
        {"{}", "empty selector"},
        {R"({"text": null})", "empty selector"},
        {R"({"role": "button", "css": "#a"})", "a selector is one of { role, name }, { text }, { css }, { xpath }, { pierce }"},
        {R"({"text": "a", "css": "#a"})", "a selector is one of { role, name }, { text }, { css }, { xpath }, { pierce }"},
        {R"({"text": {}})", "selector field text must be a string; regular expressions are not supported"},
        {R"({"text": 5})", "selector field text must be a string"},
        {R"({"name": [1]})", "selector field name must be a string"},
        {R"({"role": "x", "name": {}})", "selector field name must be a string; regular expressions are not supported"},
        {R"({"automationId": "a", "css": "#a"})", "css does not combine with desktop selector fields"},
        {R"({"ocr": "a", "pierce": "#a", "xpath": "//a"})", "xpath does not combine with desktop selector fields"},
        {R"({"ocr": "Total", "text": "a"})", "an ocr selector takes only window besides the text"},
        {R"({"className": 3})", "selector field className must be a string"},
        {R"({"image": "a.png", "css": "#a"})", R"(an image selector takes only image and threshold, not "css")"},
        {R"({"threshold": 0.5})", "selector field image must be a non-empty file name string"},
        {R"({"image": " \u00a0\t"})", "selector field image must be a non-empty file name string"},
        {R"({"image": 7})", "selector field image must be a non-empty file name string"},
        {R"({"image": "a.png", "threshold": 0})", "selector field threshold must be a number in (0, 1]"},
        {R"({"image": "a.png", "threshold": -0.5})", "selector field threshold must be a number in (0, 1]"},
        {R"({"image": "a.png", "threshold": 1.5})", "selector field threshold must be a number in (0, 1]"},
        {R"({"image": "a.png", "threshold": "0.5"})", "selector field threshold must be a number in (0, 1]"},
        {R"({"within": {"css": "#a"}})", "within and exact narrow a selector: add { role, name }, { text } or { css }"},
        {R"({"exact": true})", "within and exact narrow a selector: add { role, name }, { text } or { css }"},
        {R"({"frame": "pay", "exact": true})", "within and exact narrow a selector: add { role, name }, { text } or { css }"},
        {R"({"frame": "  ", "css": "#a"})", "selector field frame must be a non-empty string"},
        {R"({"frame": 1, "css": "#a"})", "selector field frame must be a non-empty string"},
        {R"({"exact": "yes", "text": "a"})", "selector field exact must be true or false"},
        {R"({"within": "", "text": "a"})", R"(within: invalid selector "")"},
        {R"({"within": {"within": {"foo": 1}, "css": "#b"}, "text": "a"})", R"(within: within: unknown selector field "foo")"},
        {R"({"role": "button", "exact": true})", "exact applies to a name or a text"},
        {R"({"css": "#a", "exact": true})", "exact applies to a name or a text"},
        {R"({"text": "a", "frame": "pay", "within": {"automationId": "x"}})",
         "frame is for browser tests; desktop tests narrow with window or within"},
        {R"({"css": "#a", "within": {"automationId": "x"}})",
         R"({ css: "#a" } is a browser selector; desktop tests select by { role, name }, { text }, { automationId } or { ocr })"},
        {R"({"ocr": "Total", "exact": true})", "an ocr selector takes only window besides the text"},
        {R"({"automationId": "a", "exact": true})", "exact applies to a name or a text"},
    };
    // The argument is added to the failure output, since many rows share one message and the text
    // alone would not tell which row failed.
    for (const auto& [arg, message] : cases) EXPECT_EQ(refusal(arg), message) << arg;
}

// Null counts as an absent field, so {"role":"button","name":null} reads as the role alone. The
// bare {"window":null} is still accepted and gives an empty desktop selector, although {} is
// refused. An exact of false leaves no trace in the result.
TEST(SelectorArgs, WhatEachValueReadsAs) {
    // A bare string is CSS, even a single space; the empty string is refused. An object with both
    // "selector" and "tag" is reduced to its inner selector, and its other fields are ignored,
    // even the unknown "foo". An image name keeps its outer spaces, though a blank one is refused,
    // and a threshold of 1 is written as 1.0.
    const std::pair<const char*, const char*> cases[] = {
        // argument, then the JSON form of what it reads as
        {R"("#main")", R"({"css":"#main"})"},
        {R"(" ")", R"({"css":" "})"},
        {R"({"role": "button"})", R"({"role":"button"})"},
        {R"({"name": "Save"})", R"({"name":"Save"})"},
        {R"({"role": "button", "name": null})", R"({"role":"button"})"},
        {R"({"text": ""})", R"({"text":""})"},
        {R"({"xpath": "//a"})", R"({"xpath":"//a"})"},
        {R"({"pierce": "#x"})", R"({"pierce":"#x"})"},
        {R"({"image": "logo.png"})", R"({"image":"logo.png"})"},
        {R"({"image": " logo.png ", "threshold": 1})", R"({"image":" logo.png ","threshold":1.0})"},
        {R"({"image": "logo.png", "threshold": null})", R"({"image":"logo.png"})"},
        {R"({"text": "a", "frame": null, "within": null})", R"({"text":"a"})"},
        {R"({"text": "a", "exact": true})", R"({"exact":true,"text":"a"})"},
        {R"({"role": "link", "name": "Go", "exact": true})", R"({"exact":true,"name":"Go","role":"link"})"},
        {R"({"frame": "pay"})", R"({"frame":"pay"})"},
        {R"({"frame": "pay", "exact": false})", R"({"frame":"pay"})"},
        {R"({"text": "Pay", "within": {"css": "form"}})", R"({"text":"Pay","within":{"css":"form"}})"},
        {R"({"selector": "#ok", "tag": "p", "foo": 1})", R"({"css":"#ok"})"},
        {R"({"selector": {"text": "a"}, "tag": "button", "visible": true})", R"({"text":"a"})"},
        // desktop forms
        {R"({"role": "edit", "text": "a"})", R"({"role":"edit","text":"a"})"},
        {R"({"name": "Amount", "text": "a"})", R"({"name":"Amount","text":"a"})"},
        {R"({"ocr": "Total", "window": "Calc"})", R"({"ocr":"Total","window":"Calc"})"},
        {R"({"window": null})", "{}"},
        {R"({"text": "Save", "within": {"automationId": "bar"}})", R"({"text":"Save","within":{"automationId":"bar"}})"},
        {R"({"name": "Go", "automationId": "b", "exact": true, "within": {"window": "W"}})",
         R"({"automationId":"b","exact":true,"name":"Go","within":{"window":"W"}})"},
    };
    // The JSON form shows the fields but not which type holds them, so the types are checked
    // separately below.
    for (const auto& [arg, want] : cases) EXPECT_EQ(json::write(selector_to_json(one(arg))), want) << arg;

    // Role and text are both known to browser selectors, but not together, so the pair reads as a
    // desktop selector.
    EXPECT_TRUE(one(R"({"role": "edit", "text": "a"})").as<sel::Desktop>());
    // The inner selector decides for the outer one: narrowing by an automationId makes the whole a
    // desktop selector, while narrowing by CSS in the next check leaves a Narrowed one.
    EXPECT_TRUE(one(R"({"text": "Save", "within": {"automationId": "bar"}})").as<sel::Desktop>());
    EXPECT_TRUE(one(R"({"text": "Pay", "within": {"css": "form"}})").as<sel::Narrowed>());
    auto img = one(R"({"image": "logo.png"})");
    ASSERT_TRUE(img.as<sel::Image>());
    // The default when no threshold is given. It is not written to the JSON form, which shows just
    // the image for this argument.
    EXPECT_EQ(img.as<sel::Image>()->threshold, 0.9);
    auto frame_only = one(R"({"frame": "pay"})");
    ASSERT_TRUE(frame_only.as<sel::Narrowed>());
    // A frame by itself narrows nothing, so inner is empty; code that uses a Narrowed selector
    // must check it first.
    EXPECT_FALSE(frame_only.as<sel::Narrowed>()->inner);

    // Eight alternatives are accepted, in order.
    auto eight = parse_selector_arg(parse(R"(["#1","#2","#3","#4","#5","#6","#7",{"text":"8"}])"));
    // Checked before value() is read. Eight is the limit: the refusals above turn down an array of
    // nine.
    ASSERT_TRUE(eight.ok());
    ASSERT_EQ(eight.value().size(), 8u);
    EXPECT_EQ(eight.value().back(), (Selector{sel::Text{"8"}}));
}

TEST(SelectorArgs, DeepWithinNestingParsesAndConverts) {
    // Built from the inside out: each pass wraps the argument so far in another within, which
    // leaves the CSS leaf 60 levels down.
    std::string arg = R"({"css": "#leaf"})";
    for (int i = 0; i < 60; ++i) arg = R"({"text": "t", "within": )" + arg + "}";
    auto r = parse_selector_arg(Json::parse(arg));
    ASSERT_TRUE(r.ok()) << r.error();
    // A desktop test refuses it at the bottom, naming the path down.
    auto refused = refuse_desktop_selector(true, r.value().front());
    // The surface check has to walk the whole chain, because each level above the leaf is a plain
    // text that a desktop test accepts. Stopping early would let the CSS selector through.
    ASSERT_TRUE(refused);
    std::string prefix;
    // One prefix for each level passed, so the message tells how deep the refused selector lies.
    for (int i = 0; i < 60; ++i) prefix += "within: ";
    EXPECT_EQ(*refused, prefix + R"({ css: "#leaf" } is a browser selector; desktop tests select by { role, name }, )"
                                 R"({ text }, { automationId } or { ocr })");
}

TEST(SelectorArgs, DesktopConversionAndSurfaceChecks) {
    const std::string browser_msg =
        " is a browser selector; desktop tests select by { role, name }, { text }, { automationId } or { ocr }";
    // A row sets either query or refusal and leaves the other null; query decides which branch the
    // loop takes. The page's verdict is separate, as a selector may suit both surfaces.
    struct Case {
        const char* arg;
        const char* query;      // the converted query's JSON, or null when refused
        const char* refusal;    // to_desktop_query's refusal
        // Role, name and text suit both surfaces, an automationId just the desktop, and CSS, XPath
        // and pierce just a page. The image row stands apart: it cannot become a desktop query,
        // yet neither surface refuses it. A within is converted along with its outer selector, so
        // a CSS form inside is enough to refuse a text that would pass alone.
        bool browser_refuses;   // refused on a page
    } cases[] = {
        {R"({"role": "button", "name": "OK"})", R"({"name":"OK","role":"button"})", nullptr, false},
        {R"({"text": "Hi"})", R"({"text":"Hi"})", nullptr, false},
        {R"({"automationId": "a"})", R"({"automationId":"a"})", nullptr, true},
        {R"("#a")", nullptr, R"({ css: "#a" })", false},
        {R"({"xpath": "//a"})", nullptr, R"({ xpath: "//a" })", false},
        {R"({"pierce": "b"})", nullptr, R"({ pierce: "b" })", false},
        {R"({"image": "a.png", "threshold": 0.8})", nullptr, R"({ image: "a.png", threshold: 0.8 } is an image template selector)", false},
        {R"({"text": "Pay", "frame": "checkout"})", nullptr,
         R"({ text: "Pay", frame: "checkout" }: frame is for browser tests; desktop tests narrow with window or within)", false},
        {R"({"text": "Pay", "within": {"css": "form"}})", nullptr, R"(within: { css: "form" })", false},
        {R"({"text": "Pay", "within": {"role": "group"}, "exact": true})",
         R"({"exact":true,"text":"Pay","within":{"role":"group"}})", nullptr, false},
    };
    for (const auto& c : cases) {
        Selector s = one(c.arg);
        auto q = to_desktop_query(s);
        if (c.query) {
            // error() in the message is evaluated just when the check fails, so it is not read
            // from a good result.
            ASSERT_TRUE(q.ok()) << c.arg << ": " << q.error();
            EXPECT_EQ(json::write(desktop::query_to_value(q.value())), c.query) << c.arg;
            // The conversion and the surface check must agree: what converts to a query may not be
            // refused on the desktop.
            EXPECT_FALSE(refuse_desktop_selector(true, s)) << c.arg;
        } else {
            ASSERT_FALSE(q.ok()) << c.arg;
            std::string want = c.refusal;
            // The table holds just the differing start of most refusals, and the common ending is
            // added here. The image and frame rows already hold their whole text and must be left
            // as they are.
            if (want.find(" is an image") == std::string::npos && want.find(": frame is") == std::string::npos)
                want += browser_msg;
            EXPECT_EQ(q.error(), want) << c.arg;
            // Image templates still suit the desktop: the runner matches them.
            EXPECT_EQ(refuse_desktop_selector(true, s).has_value(), !s.as<sel::Image>()) << c.arg;
        }
        // The first argument tells the surface, true for a desktop test and false for a page. This
        // runs for each row, whether or not the conversion worked.
        auto on_page = refuse_desktop_selector(false, s);
        EXPECT_EQ(on_page.has_value(), c.browser_refuses) << c.arg;
    }
    // The opposite direction word for word: a page refuses a desktop form and names what browser
    // tests select by.
    EXPECT_EQ(refuse_desktop_selector(false, one(R"({"role": "edit", "text": "a"})")),
              R"({ role: "edit", text: "a" } is a desktop selector; browser tests select by { role, name }, { text } or CSS)");
}

TEST(SelectorArgs, TextsForMessages) {
    // A single alternative is shown bare, and brackets appear from two on, so a message about one
    // selector does not look like a list.
    EXPECT_EQ(alternatives_text({Selector{sel::Css{"#a"}}}), R"({ css: "#a" })");
    EXPECT_EQ(alternatives_text({Selector{sel::Css{"#a"}}, Selector{sel::Text{"b"}}}),
              R"([{ css: "#a" }, { text: "b" }])");
    EXPECT_EQ(within_error("x"), "within: x");

    // White space is trimmed at both ends and each run inside becomes one space, before the length
    // is judged.
    EXPECT_EQ(shorten_text("  a\n\tb  ", 200), "a b");
    EXPECT_EQ(shorten_text(std::string(200, 'x'), 200), std::string(200, 'x'));
    // The ellipsis comes on top of the limit: 201 letters become 200 and the mark, so the result
    // can be one character longer than the number given.
    EXPECT_EQ(shorten_text(std::string(201, 'x'), 200), std::string(200, 'x') + "…");
    EXPECT_EQ(shorten_text("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9…");  // characters, not bytes
    // With a limit of 0 a text is reduced to the mark alone, but blank input stays empty, because
    // nothing was cut from it.
    EXPECT_EQ(shorten_text("ab", 0), "…");
    EXPECT_EQ(shorten_text("  ", 0), "");
    EXPECT_EQ(shorten_text("a\u2003\u00a0b", 10), "a b");  // Unicode white space
}

TEST(SelectorArgs, FileValueBytes) {
    using K = documents::FileContent::Kind;
    // Reads up to the terminating zero, so an expected value written this way cannot contain a
    // zero byte.
    auto bytes = [](const char* s) { return std::vector<uint8_t>(s, s + std::char_traits<char>::length(s)); };
    // Text content is taken byte for byte: the leading space and the final line break stay.
    EXPECT_EQ(file_value_bytes({K::Text, " plain\n"}).value(), bytes(" plain\n"));
    // Line breaks, spaces and tabs are dropped from base64 before decoding, wherever they stand,
    // so wrapped or indented content decodes too.
    EXPECT_EQ(file_value_bytes({K::Base64, "aGVs\r\nbG8g\n d29y\tbGQ=\n"}).value(), bytes("hello world"));
    // Positions count the symbols left after white space is dropped: "aG\r\nVs b" becomes the five
    // symbols "aGVsb", hence 5. A single left-over symbol carries 6 bits, too few for a byte.
    // Padding is required, so "aGVsbG8" is refused at its end. In "aGVsbG9=" the last symbol, 9,
    // has the value 61, or 111101 in bits; its low two bits belong to no byte and must be zero, as
    // they are in 8, which is 60.
    const std::pair<const char*, const char*> faults[] = {
        {"aGVsb", "base64 does not decode: invalid length at 5"},
        {"aG\r\nVs b", "base64 does not decode: invalid length at 5"},
        {"aGVsbG8", "base64 does not decode: invalid padding length at 7"},
        {"aGVs*G8=", "base64 does not decode: invalid symbol at 4"},
        {"aGVsbG9=", "base64 does not decode: non-zero trailing bits at 6"},
        {"aGVsbA", "base64 does not decode: invalid padding length at 6"},
        {"aGVs\vbG8=", "base64 does not decode: invalid symbol at 4"},  // vertical tab is not dropped
    };
    for (const auto& [text, message] : faults) {
        auto r = file_value_bytes({K::Base64, text});
        // Stops before error() is read if a faulty text was decoded after all.
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), message) << text;
    }
}

}  // namespace
}  // namespace mendrel::runner
