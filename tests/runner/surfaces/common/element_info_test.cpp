// Element descriptions and text reads against the real browser, and their
// image-match and desktop forms.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runner/support/scripted_desktop.hpp"
#include "runner/support/served_page.hpp"
#include "runner/surfaces/common/element_info.hpp"
#include "runner/surfaces/page/commands.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

const Json kSelector = Json{{"css", "#x"}};

class ElementInfo : public test::ServedPage {
protected:
    StepResult<Json> describe(const std::string& css, const Secrets& secrets = {}) {
        return rt.run(describe_element(surface(), located(css), kSelector, secrets));
    }
    StepResult<std::string> read(const std::string& css) {
        auto l = located(css);
        return rt.run(read_element_text(surface(), &l, Secrets{}));
    }
};

TEST_F(ElementInfo, DescribesTagRoleNameTextAndVisibility) {
    load(R"(<html><body><button id="b" aria-label="Send it">  Send
        now  </button><p id="t">first</p></body></html>)");
    auto d = describe("#b");
    ASSERT_TRUE(d.ok()) << d.error().message;
    EXPECT_EQ(d.value(), (Json{{"selector", kSelector},
                               {"tag", "button"},
                               {"role", "button"},
                               {"name", "Send it"},
                               {"text", "Send now"},
                               {"visible", true}}));
    EXPECT_FALSE(d.value().contains("frame"));  // main frame: no member at all
    // An element of a child frame names its frame.
    ElementHandle framed = locate("#b");
    framed.frame_label = "frame \"pay\"";
    framed.visible = false;
    auto in_frame = rt.run(describe_element(surface(), Located{Located::Page{framed}}, kSelector, Secrets{}));
    ASSERT_TRUE(in_frame.ok());
    EXPECT_EQ(in_frame.value()["frame"], "frame \"pay\"");
    EXPECT_EQ(in_frame.value()["visible"], false);

    // A text node is described through its parent element.
    auto text_node = rt.run(page_command(*page, runner::Cdp::runtime_evaluate,
                                         Json{{"expression", "document.getElementById('t').firstChild"}}));
    ASSERT_TRUE(text_node.ok());
    ElementHandle h = locate("#t");
    h.object_id = text_node.value()["result"]["objectId"];
    auto through_parent = rt.run(describe_element(surface(), Located{Located::Page{h}}, kSelector, Secrets{}));
    ASSERT_TRUE(through_parent.ok()) << through_parent.error().message;
    EXPECT_EQ(through_parent.value()["tag"], "p");
    EXPECT_EQ(through_parent.value()["text"], "first");
}

TEST_F(ElementInfo, CutsNeverSplitASurrogatePair) {
    // 199 letters then an emoji: the cut at 200 code units drops the whole
    // emoji; 198 letters keep it whole.
    const std::string emoji = "\xF0\x9F\x98\x80";
    load("<html><head><meta charset=utf-8></head><body><p id=a>" + std::string(199, 'a') + emoji +
         "</p><p id=b>" + std::string(198, 'b') + emoji + "tail</p><div id=long></div><script>"
         "document.getElementById('long').textContent = 'c'.repeat(65535) + '\\u{1F600}';</script></body></html>");
    auto a = describe("#a");
    ASSERT_TRUE(a.ok()) << a.error().message;
    EXPECT_EQ(a.value()["text"], std::string(199, 'a'));
    auto b = describe("#b");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value()["text"], std::string(198, 'b') + emoji);
    auto long_text = read("#long");
    ASSERT_TRUE(long_text.ok()) << long_text.error().message;
    EXPECT_EQ(long_text.value(), std::string(65535, 'c'));
}

TEST_F(ElementInfo, AReadCutAcrossASecretMasksItOnTheKeptSide) {
    // The page cuts an element's text; a secret the read's cut at 65536
    // code units runs through, k characters of it before the cut, keeps
    // none of its pieces of four characters or more.
    const std::string secret = "s3cr3t-Pa55word";
    std::string script;
    for (size_t k = 1; k <= secret.size(); ++k)
        script += fmt::format("document.getElementById('k{0}').textContent = 'a'.repeat({1}) + '{2}' + 'z'.repeat(64);",
                              k, kElementTextUnits - k, secret);
    std::string body;
    for (size_t k = 1; k <= secret.size(); ++k) body += fmt::format("<div id=k{}></div>", k);
    load("<html><body>" + body + "<script>" + script + "</script></body></html>");
    const Secrets secrets(Secrets::Table{{"pw", secret}});
    for (size_t k = 1; k <= secret.size(); ++k) {
        auto l = located(fmt::format("#k{}", k));
        auto r = rt.run(read_element_text(surface(), &l, secrets));
        ASSERT_TRUE(r.ok()) << r.error().message;
        const std::string& kept = r.value();
        EXPECT_LE(kept.size(), kElementTextUnits) << "k=" << k;
        EXPECT_EQ(kept.substr(0, 100), std::string(100, 'a'));
        for (size_t at = 0; at + 4 <= secret.size(); ++at)
            EXPECT_EQ(kept.find(secret.substr(at, 4)), std::string::npos) << "k=" << k << " piece at " << at;
    }
    // Without secrets the read keeps its first 65536 code units, as it did.
    auto l = located("#k1");
    auto plain = rt.run(read_element_text(surface(), &l, Secrets{}));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value(), std::string(kElementTextUnits - 1, 'a') + "s");
}

TEST_F(ElementInfo, ADescriptionCutAcrossASecretMasksItOnTheKeptSide) {
    // The description keeps 200 code units of the text; a secret the cut
    // runs through, k characters of it before the cut, keeps none of its
    // pieces of four characters or more, and a text without secrets is cut
    // as before.
    const std::string secret = "s3cr3t-Pa55word";
    std::string body;
    for (size_t k = 1; k <= secret.size(); ++k)
        body += fmt::format("<p id=k{}>{}{} {}</p>", k, std::string(kDescribedTextUnits - k, 'a'), secret,
                            std::string(40, 'z'));
    load("<html><body>" + body + "</body></html>");
    const Secrets secrets(Secrets::Table{{"pw", secret}});
    for (size_t k = 1; k <= secret.size(); ++k) {
        auto d = describe(fmt::format("#k{}", k), secrets);
        ASSERT_TRUE(d.ok()) << d.error().message;
        const std::string text = d.value()["text"];
        EXPECT_LE(text.size(), kDescribedTextUnits) << "k=" << k;
        EXPECT_EQ(text.substr(0, 100), std::string(100, 'a'));
        for (size_t at = 0; at + 4 <= secret.size(); ++at)
            EXPECT_EQ(text.find(secret.substr(at, 4)), std::string::npos) << "k=" << k << ": " << text;
    }
    auto plain = describe("#k1");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value()["text"], std::string(kDescribedTextUnits - 1, 'a') + "s");
}

// A value written with references padded by zeros, `zeros[i]` of them in
// the reference of character i (the last count for the rest), as a
// script's string.
std::string padded_references(std::string_view value, const std::vector<size_t>& zeros) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i)
        out += "&#x" + std::string(zeros[std::min(i, zeros.size() - 1)], '0') +
               fmt::format("{:x};", static_cast<unsigned char>(value[i]));
    return out;
}

TEST_F(ElementInfo, APaddedValueTheCutRunsThroughIsMaskedThoughItRunsPastWhatThePageHandsFirst) {
    // The page hands the kept units and the overlap past them (twice the
    // kept units for a read), counted as it stands; padding that counts as
    // nothing takes up more, and the page is asked for more.
    const std::string secret = "s3cr3t-Pa55word";
    const Secrets secrets(Secrets::Table{{"pw", secret}});
    // Four characters before each cut, the rest past it: 40 zeros in each
    // reference for the description, 6,000 for the read (some 80,000
    // code units past its cut).
    const std::string described = padded_references(secret, {40});
    const std::string read = padded_references(secret, {40, 40, 40, 40, 6000});
    const size_t described_before = kDescribedTextUnits - 4 * 47, read_before = kElementTextUnits - 4 * 47;
    load(fmt::format("<html><body><p id=d></p><div id=r></div><script>"
                     "document.getElementById('d').textContent = 'a'.repeat({}) + '{}' + ' tail';"
                     "document.getElementById('r').textContent = 'a'.repeat({}) + '{}' + ' tail';"
                     "</script></body></html>",
                     described_before, described, read_before, read));
    auto d = describe("#d", secrets);
    ASSERT_TRUE(d.ok()) << d.error().message;
    const std::string text = d.value()["text"];
    EXPECT_EQ(text.substr(0, described_before + 11), std::string(described_before, 'a') + "<secret:pw>") << text;
    EXPECT_EQ(text.find("&#x"), std::string::npos) << text;
    auto l = located("#r");
    auto r = rt.run(read_element_text(surface(), &l, secrets));
    ASSERT_TRUE(r.ok()) << r.error().message;
    const std::string& kept = r.value();
    EXPECT_EQ(kept.substr(0, read_before + 11), std::string(read_before, 'a') + "<secret:pw>");
    EXPECT_EQ(kept.find("&#x"), std::string::npos) << kept.substr(read_before);
}

TEST_F(ElementInfo, ReadsValuesTextAndThePageText) {
    load(R"(<html><body><input id="i" value="typed"><input id="pw" type="password" value="secret">
        <textarea id="ta">area text</textarea><div id="hidden" style="display:none">  not   rendered </div>
        <p id="p">para</p><iframe srcdoc="<p>inside the frame</p>"></iframe></body></html>)");
    EXPECT_EQ(read("#i").value(), "typed");
    EXPECT_EQ(read("#pw").value(), "");
    EXPECT_EQ(read("#ta").value(), "area text");
    EXPECT_EQ(read("#p").value(), "para");
    // Not rendered: no innerText layout, the raw textContent.
    EXPECT_EQ(read("#hidden").value(), "  not   rendered ");
    auto whole = rt.run(read_element_text(surface(), nullptr, Secrets{}));
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    EXPECT_NE(whole.value().find("para"), std::string::npos);
    EXPECT_EQ(whole.value().find("inside the frame"), std::string::npos);  // the main frame only
}

TEST_F(ElementInfo, GoneElementsFailAsTheBrowserSays) {
    load("<html><body><p id=x>x</p></body></html>");
    Located l = located("#x");
    std::get<Located::Page>(l.kind).element.object_id = "no-such-object";
    auto d = rt.run(describe_element(surface(), l, kSelector, Secrets{}));
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().kind, StepError::Kind::Error);
    EXPECT_TRUE(d.error().message.starts_with("browser: Runtime.callFunctionOn: ")) << d.error().message;
}

TEST(ElementInfoForms, ImageMatchesAndDesktopElements) {
    test::Runtime rt;
    auto worker = std::make_shared<test::ScriptedDesktop>();
    Surface desktop{Surface::Desktop{worker}};
    Surface browser{Surface::Browser{std::make_shared<Page>()}};
    Located image{ImageMatch{"logo.png", 0.93, 10, 20, 30, 40}};
    Json want{{"selector", Json{{"image", "logo.png"}}},
              {"tag", "image"},
              {"role", nullptr},
              {"name", "logo.png"},
              {"text", ""},
              {"visible", true},
              {"x", 10},
              {"y", 20},
              {"width", 30},
              {"height", 40},
              {"score", 0.93}};
    for (const Surface* s : {&desktop, &browser}) {
        auto d = rt.run(describe_element(*s, image, Json{{"image", "logo.png"}}, Secrets{}));
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(d.value(), want);
        EXPECT_EQ(rt.run(read_element_text(*s, &image, Secrets{})).error(), StepError::error("element of another target"));
    }
    Located nan_score{ImageMatch{"logo.png", std::nan(""), 0, 0, 1, 1}};
    EXPECT_EQ(rt.run(describe_element(desktop, nan_score, Json(), Secrets{})).value()["score"], nullptr);

    desktop::Element el;
    el.id = 7;
    el.role = "edit";
    el.name = "Amount";
    el.class_name = "Edit";
    el.automation_id = "amt";
    el.value = "12";
    el.visible = true;
    el.enabled = true;
    el.window = "Calc";
    Located on_desktop{Located::Desktop{el}};
    auto d = rt.run(describe_element(desktop, on_desktop, Json{{"name", "Amount"}}, Secrets{}));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value(), (Json{{"selector", Json{{"name", "Amount"}}},
                               {"tag", "Edit"},
                               {"role", "edit"},
                               {"name", "Amount"},
                               {"text", "12"},
                               {"visible", true},
                               {"automationId", "amt"},
                               {"value", "12"},
                               {"enabled", true},
                               {"window", "Calc"}}));
    el.value.reset();
    auto no_value = rt.run(describe_element(desktop, Located{Located::Desktop{el}}, Json(), Secrets{}));
    EXPECT_EQ(no_value.value()["text"], "Amount");
    EXPECT_EQ(no_value.value()["value"], nullptr);

    worker->answer(Json("read by ocr"));
    worker->answer(test::worker_fail("no text here"));
    EXPECT_EQ(rt.run(read_element_text(desktop, &on_desktop, Secrets{})).value(), "read by ocr");
    EXPECT_EQ(rt.run(read_element_text(desktop, nullptr, Secrets{})).error(), StepError::fail("no text here"));
    EXPECT_EQ(rt.run(read_element_text(desktop, nullptr, Secrets{})).error(),
              StepError::error("desktop: the worker has stopped"));
    auto sent = worker->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], desktop::Op(desktop::Op::ReadText{7}));
    EXPECT_EQ(sent[1], desktop::Op(desktop::Op::ReadText{std::nullopt}));

    // A worker still stuck on an earlier request is not asked.
    worker->busy = "desktop: the worker still works on click (for 3s)";
    EXPECT_EQ(rt.run(read_element_text(desktop, &on_desktop, Secrets{})).error(),
              StepError::error("desktop: the worker still works on click (for 3s)"));
    EXPECT_EQ(worker->sent().size(), 3u);
    worker->busy.reset();

    // Elements of the other kind of surface.
    Located page_el{Located::Page{ElementHandle{}}};
    EXPECT_EQ(rt.run(describe_element(desktop, page_el, Json(), Secrets{})).error(), StepError::error("element of another target"));
    EXPECT_EQ(rt.run(read_element_text(desktop, &page_el, Secrets{})).error(), StepError::error("element of another target"));
    EXPECT_EQ(rt.run(describe_element(browser, on_desktop, Json(), Secrets{})).error(),
              StepError::error("element of another target"));
    EXPECT_EQ(rt.run(read_element_text(browser, &on_desktop, Secrets{})).error(), StepError::error("element of another target"));
    EXPECT_EQ(worker->sent().size(), 3u);
}

}  // namespace
}  // namespace mendrel::runner
