// The frame snapshot, isolated worlds and element location against the real
// browser, on a page with a same-origin and a cross-site iframe.

#include <gtest/gtest.h>

#include "runner/support/frames_fixture.hpp"
#include "runner/surfaces/page/locate/element_search.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

class Frames : public test::FramesPage {
protected:
    std::string main_page(const std::string& path) override {
        if (path.starts_with("/child"))
            return R"(<html><body><button id="child-btn">Child button</button>
<div id="child-text">Only in child</div><div id="vis-partial">Lonely phrase too</div><div id="dup">visible twin</div><div id="folded">open twin</div></body></html>)";
        return R"(<html><head><title>main</title></head><body>
<h1 id="heading">Heading</h1>
<div class="item" id="hidden-first" style="display:none">one</div>
<div class="item" id="second">two</div>
<div class="item" id="third">three</div>
<div id="dup" style="visibility:hidden">hidden twin</div>
<div id="folded" style="visibility:collapse">folded twin</div>
<button id="btn"><span id="btn-span">Save   changes</span></button>
<p id="para">  Hello
   big   world </p>
<div id="longer">Exact phrase and more</div>
<div id="hid-exact" style="display:none">Lonely phrase</div>
<button id="tiny" style="width:0;height:0;padding:0;border:0;overflow:hidden">Quiet</button>
<script id="code">var hidden_words = "Only in script";</script>
<div id="host"></div>
<script>
  const shadow = document.getElementById('host').attachShadow({mode: 'open'});
  shadow.innerHTML = '<span class="inner">Shadow text</span>';
</script>
<section id="sec1"><a href="#one" id="l1">Open</a></section>
<section id="sec2"><a href="#two" id="l2">Open</a></section>
<iframe name="same-frame" title="  Same Frame  " src="/child?x=1#frag"></iframe>
<iframe name="cross" src=")" + other_url("/cross?q=2") + R"("></iframe>
</body></html>)";
    }
    std::string other_page(const std::string&) override {
        return R"(<html><body><button id="xbtn">Cross button</button><p id="xp">Exact phrase</p></body></html>)";
    }

    void SetUp() override {
        test::FramesPage::SetUp();
        if (HasFatalFailure()) return;
        // Both frames have their documents.
        open_with_frames(
            [](const FrameSnapshot& s) {
                return s.frames.size() == 3 && s.frames[1].url.ends_with("/child") && s.frames[2].url.ends_with("/cross");
            },
            "three frames");
    }

    StepResult<std::optional<ElementHandle>> locate(const Selector& s) { return rt.run(locate_element(*page, s)); }

    // The located element's name, "nothing", or the error's message.
    std::string found(const Selector& s, bool* visible = nullptr, std::optional<std::string>* label = nullptr) {
        auto r = locate(s);
        if (!r.ok()) return "error: " + r.error().message;
        if (!r.value()) return "nothing";
        if (visible) *visible = r.value()->visible;
        if (label) *label = r.value()->frame_label;
        return element_name(*r.value());
    }
};

Selector css(std::string v) { return Selector{sel::Css{std::move(v)}}; }
Selector text(std::string v) { return Selector{sel::Text{std::move(v)}}; }
Selector xpath(std::string v) { return Selector{sel::XPath{std::move(v)}}; }
Selector pierce(std::string v) { return Selector{sel::Pierce{std::move(v)}}; }
Selector role(std::optional<std::string> r, std::optional<std::string> n) { return Selector{sel::Role{r, n}}; }
Selector narrowed(std::optional<std::string> frame, std::optional<Selector> within, bool exact,
                  std::optional<Selector> inner) {
    sel::Narrowed n;
    n.frame = std::move(frame);
    if (within) n.within.emplace(std::move(*within));
    n.exact = exact;
    if (inner) n.inner.emplace(std::move(*inner));
    return Selector{std::move(n)};
}

TEST_F(Frames, SnapshotListsFramesInOwnerOrderWithTheirLabelsAndSessions) {
    auto snapshot = rt.run(resolve_frame(*page, false));
    ASSERT_EQ(snapshot->frames.size(), 3u);
    const auto& main = snapshot->frames[0];
    EXPECT_EQ(main.id, page->target_id);
    EXPECT_EQ(main.session_id, page->session_id);
    EXPECT_EQ(main.depth, 0u);
    EXPECT_EQ(main.label, "");
    EXPECT_TRUE(main.own_session);
    EXPECT_FALSE(main.owner_node);
    EXPECT_FALSE(main.parent_id);

    const auto& same = snapshot->frames[1];
    EXPECT_EQ(same.title, "Same Frame");
    EXPECT_EQ(same.name, "same-frame");
    EXPECT_EQ(same.label, "Same Frame");
    EXPECT_EQ(same.url, main_url("/child"));
    EXPECT_EQ(same.session_id, page->session_id);
    EXPECT_FALSE(same.own_session);
    EXPECT_TRUE(same.owner_node);
    EXPECT_EQ(same.depth, 1u);
    EXPECT_EQ(same.parent_id, page->target_id);

    // The cross-site frame lives in a target of its own.
    const auto& cross = snapshot->frames[2];
    EXPECT_EQ(cross.title, "");
    EXPECT_EQ(cross.label, "cross");
    EXPECT_EQ(cross.url, other_url("/cross"));
    EXPECT_NE(cross.session_id, page->session_id);
    EXPECT_TRUE(cross.own_session);
    EXPECT_TRUE(cross.owner_node);
    EXPECT_EQ(snapshot->searchable.size(), 3u);

    // Unchanged frames: the cached snapshot; a frame event: a new one.
    EXPECT_EQ(rt.run(resolve_frame(*page, false)), snapshot);
    page->state->with_frames([&](FrameState& frames) {
        ++frames.version;
    });
    auto fresh = rt.run(resolve_frame(*page, false));
    EXPECT_NE(fresh, snapshot);
    EXPECT_EQ(fresh->frames.size(), 3u);

    // A frame whose document the host guard refused is listed with the
    // refused URL but is not searched.
    page->state->with_frames([&](FrameState& frames) {
        frames.blocked_frames[cross.id] = {"localhost", "http://localhost/refused?a=b"};
        ++frames.version;
    });
    auto blocked = rt.run(resolve_frame(*page, false));
    ASSERT_EQ(blocked->frames.size(), 3u);
    EXPECT_EQ(blocked->frames[2].blocked_host, "localhost");
    EXPECT_EQ(blocked->frames[2].url, "http://localhost/refused");
    EXPECT_EQ(blocked->searchable.size(), 2u);
}

TEST_F(Frames, OwnerOrderFollowsTheDocumentNotTheTree) {
    // Move the cross-site iframe's owner before the same-origin one.
    eval(*page, "document.body.insertBefore(document.querySelector('iframe[name=cross]'), "
                "document.querySelector('iframe[name=same-frame]')); true");
    wait_until(
        [&] {
            auto s = rt.run(resolve_frame(*page, false));
            return s->frames.size() == 3 && s->frames[1].label == "cross" && s->frames[2].label == "Same Frame";
        },
        "cross listed first");
}

TEST_F(Frames, EvaluationInTheIsolatedWorldRetriesInAFreshOne) {
    auto snapshot = rt.run(resolve_frame(*page, false));
    const FrameRecord cross = snapshot->frames[2];
    eval(*page, "window.pageOnly = 5; true");
    auto r = rt.run(frame_evaluate(*page, snapshot->frames[0], "typeof window.pageOnly + ':' + (1 + 1)", true));
    ASSERT_TRUE(r.ok());
    // The isolated world does not see the page's own globals.
    EXPECT_EQ(r.value()["result"]["value"], "undefined:2");

    auto thrown = rt.run(frame_evaluate(*page, cross, "(() => { throw new Error('boom'); })()", true));
    ASSERT_TRUE(thrown.ok());
    EXPECT_TRUE(thrown.value().contains("exceptionDetails"));

    // A world the frame no longer has: forgotten, and the call made again.
    page->state->with_frames([&](FrameState& frames) {
        frames.worlds[cross.id] = {cross.session_id, 987654};
    });
    auto again = rt.run(frame_evaluate(*page, cross, "document.getElementById('xbtn').textContent", true));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value()["result"]["value"], "Cross button");
    page->state->with_frames([&](FrameState& frames) {
        EXPECT_NE(frames.worlds.at(cross.id).second, 987654);
    });

    // An entry made on another session is not used.
    auto world = rt.run(isolated_world(*page, cross.id, cross.session_id));
    ASSERT_TRUE(world.ok());
    page->state->with_frames([&](FrameState& frames) {
        frames.worlds[cross.id] = {"another-session", world.value()};
    });
    auto renewed = rt.run(isolated_world(*page, cross.id, cross.session_id));
    ASSERT_TRUE(renewed.ok());
    page->state->with_frames([&](FrameState& frames) {
        EXPECT_EQ(frames.worlds.at(cross.id).first, cross.session_id);
    });

    // A frame that does not exist.
    auto missing = rt.run(isolated_world(*page, "NOFRAME", page->session_id));
    ASSERT_FALSE(missing.ok());

    auto main_handle = make_element_handle(snapshot->frames[0], "obj", true);
    EXPECT_FALSE(main_handle.frame_label);
    auto child_handle = make_element_handle(snapshot->frames[1], "obj", false);
    EXPECT_EQ(child_handle.frame_label, "Same Frame");
    EXPECT_FALSE(child_handle.visible);
}

TEST_F(Frames, SelectorsOfEveryKind) {
    struct Case {
        Selector selector;
        std::string want;
        bool visible = true;
        std::optional<std::string> label = std::nullopt;
    };
    const std::string cross = "cross";
    const std::string same = "Same Frame";
    std::vector<Case> cases = {
        {css(".item"), "second"},                             // the first visible match
        {css("#hidden-first"), "hidden-first", false},        // a hidden one when nothing else matches
        {css("#dup"), "dup", true, same},                     // hidden in the main frame, visible in a child
        {css("#folded"), "folded", true, same},               // the engine's pick allows "collapse", the probe not
        {narrowed(std::nullopt, css("body"), false, css("#folded")), "folded", false},  // under a root: main only
        {css("#xbtn"), "xbtn", true, cross},
        {text("Save changes"), "btn-span"},                   // the deepest element with the text
        {text("  Hello big\n world "), "para"},               // white space collapsed
        {text("hello BIG"), "para"},                          // partial, any letter case
        {text("Exact phrase"), "xp", true, cross},            // an exact match elsewhere wins
        {text("Only in script"), "nothing"},                  // scripts are never matched
        {text("Only in child"), "child-text", true, same},
        {text("Shadow text"), "inner"},                       // text crosses shadow roots
        {css(".inner"), "nothing"},                           // css does not
        {pierce(".inner"), "inner"},                          // pierce does
        {pierce("#l2"), "l2"},
        {xpath("//p[@id='para']/text()"), "para"},            // a text node stands for its parent
        {xpath("//@id"), "nothing"},                          // attributes are no elements
        {xpath("//section[2]/a"), "l2"},
        {role("button", "Cross button"), "xbtn", true, cross},
        {role("button", "  Save \n changes "), "btn"},
        {role("button", "save"), "btn"},                      // a partial name
        {role("heading", std::nullopt), "heading"},
        {role(std::nullopt, "Child button"), "child-btn", true, same},
        {role("button", "Child button"), "child-btn", true, same},
        {narrowed("cross", css("body"), false, role("button", std::nullopt)), "xbtn", true, cross},
        {role("paragraph", "nothing has this name"), "nothing"},
        {text("Lonely phrase"), "hid-exact", false},          // a hidden exact match beats a visible partial one
        {narrowed(std::nullopt, std::nullopt, true, text("Lonely phrase too")), "vis-partial", true, same},
        {role("button", "Quiet"), "tiny", false},             // no area: hidden
        {role("Button", "Cross button"), "nothing"},          // roles compare exactly
        {narrowed(std::nullopt, std::nullopt, true, role("button", "save")), "nothing"},
        {narrowed(std::nullopt, std::nullopt, true, text("hello big world")), "nothing"},
        {narrowed(std::nullopt, std::nullopt, true, text("Hello big world")), "para"},
        {narrowed(std::nullopt, css("#sec2"), false, role("link", "Open")), "l2"},
        {narrowed(std::nullopt, css("#sec2"), false, text("Open")), "l2"},
        {narrowed(std::nullopt, css("#sec2"), false, css("section")), "nothing"},  // never the root itself
        {narrowed(std::nullopt, css("#nothing-here"), false, css("a")), "nothing"},
        {narrowed("CROSS ", std::nullopt, false, css("button")), "xbtn", true, cross},
        {narrowed("same", std::nullopt, false, css("#dup")), "dup", true, same},
        {narrowed("cross", std::nullopt, false, std::nullopt), "HTML", true, cross},  // the frame's document
        {narrowed("/child", std::nullopt, false, text("button")), "child-btn", true, same},  // by url
        {narrowed("no such frame", std::nullopt, false, css("button")), "nothing"},
        {narrowed(std::nullopt, narrowed("cross", std::nullopt, false, css("body")), false, css("#xp")), "xp", true,
         cross},
    };
    for (const auto& c : cases) {
        bool visible = true;
        std::optional<std::string> label;
        std::string name = found(c.selector, &visible, &label);
        SCOPED_TRACE(selector_message_name(c.selector));
        EXPECT_EQ(name, c.want);
        if (c.want == "nothing" || name != c.want) continue;
        EXPECT_EQ(visible, c.visible);
        EXPECT_EQ(label, c.label);
    }
}

// The text engine compares rendered text: letters changed by text-transform,
// children left out of the rendering, line breaks; a shadow tree's element
// reads its own text, the host its light children's.
TEST_F(Frames, TextSearchComparesRenderedText) {
    eval(*page, R"(
      const box = document.createElement('div');
      box.innerHTML = '<p id="tt-upper" style="text-transform:uppercase">straße</p>' +
        '<p id="tt-tr" lang="tr" style="text-transform:uppercase">istanbul</p>' +
        '<p id="tt-cap" style="text-transform:capitalize">quiet river</p>' +
        '<div id="tt-br">left<br>right<span style="display:none">gone</span>end</div>' +
        '<div id="tt-host"><i id="tt-slotted">slotted words</i></div>' +
        '<div id="tt-none" style="display:none">Unrendered words</div>';
      document.body.insertBefore(box, document.body.firstChild);
      const root = document.getElementById('tt-host').attachShadow({mode: 'open'});
      root.innerHTML = '<p id="tt-around">before <slot></slot> after</p>';
      true)");
    struct Case {
        Selector selector;
        std::string want;
        bool visible = true;
    };
    std::vector<Case> cases = {
        {text("STRASSE"), "tt-upper"},
        {text("straße"), "nothing"},  // the page shows capitals
        {text("strasse"), "tt-upper"},  // partial, any letter case
        {text("İSTANBUL"), "tt-tr"},
        {text("Quiet River"), "tt-cap"},
        {text("left rightend"), "tt-br"},
        {text("leftright"), "nothing"},
        {text("before after"), "tt-around"},
        {text("slotted words"), "tt-slotted"},
        {text("Unrendered words"), "tt-none", false},
    };
    for (const auto& c : cases) {
        bool visible = true;
        std::string name = found(c.selector, &visible);
        SCOPED_TRACE(selector_message_name(c.selector));
        EXPECT_EQ(name, c.want);
        if (c.want != "nothing" && name == c.want) { EXPECT_EQ(visible, c.visible); }
    }
}

TEST_F(Frames, WholeAccessibilityTreesOfSearchableFrames) {
    auto snapshot = rt.run(resolve_frame(*page, false));
    std::set<std::string> ids;
    for (const auto& f : snapshot->searchable) ids.insert(f.id);
    for (const auto& f : snapshot->frames) {
        auto nodes = rt.run(frame_ax_nodes(*page, f, ids));
        EXPECT_FALSE(nodes.empty()) << f.label;
    }
    FrameRecord cross = snapshot->frames[2];
    EXPECT_TRUE(rt.run(frame_ax_nodes(*page, cross, {snapshot->frames[0].id})).empty());
    cross.blocked_host = "localhost";
    EXPECT_TRUE(rt.run(frame_ax_nodes(*page, cross, ids)).empty());
}

TEST_F(Frames, SelectorErrors) {
    auto invalid = locate(css("[[["));
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().kind, StepError::Kind::Error);
    EXPECT_TRUE(invalid.error().message.starts_with("invalid selector { css: \"[[[\" }: SyntaxError:"))
        << invalid.error().message;
    EXPECT_EQ(invalid.error().message.find('\n'), std::string::npos);

    auto bad_xpath = locate(xpath("//["));
    ASSERT_FALSE(bad_xpath.ok());
    EXPECT_TRUE(bad_xpath.error().message.starts_with("invalid selector { xpath: \"//[\" }: ")) << bad_xpath.error().message;

    auto image = locate(Selector{sel::Image{"logo.png", 0.9}});
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().kind, StepError::Kind::Error);
    EXPECT_TRUE(image.error().message.starts_with("{ image: \"logo.png\""));
    EXPECT_TRUE(image.error().message.ends_with(" } is not a browser selector"));

    auto nested = locate(narrowed(std::nullopt, std::nullopt, false, narrowed("cross", std::nullopt, false, css("a"))));
    ASSERT_FALSE(nested.ok());
    EXPECT_TRUE(nested.error().message.ends_with(" is not a browser selector"));

    page->state->on_closed();
    auto closed = locate(css("a"));
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), StepError::fail("page 1 closed"));
}

TEST_F(Frames, AFrameNamedLaterIsFoundAfterOneRefresh) {
    auto before = rt.run(resolve_frame(*page, false));
    eval(*page, "const f = document.createElement('iframe'); f.title = 'late'; f.srcdoc = '<p id=late-p>late</p>';"
                "document.body.appendChild(f); true");
    wait_until([&] { return found(narrowed("late", std::nullopt, false, css("#late-p"))) == "late-p"; },
               "the late frame's element");
    // Without frame narrowing the cached snapshot is used as it is.
    auto after = rt.run(resolve_frame(*page, false));
    EXPECT_NE(after, before);
    EXPECT_EQ(after->frames.size(), 4u);
}

// A page whose first frame, of another site (a renderer of its own), runs a
// script that never yields, and whose second frame, of the page's own site,
// holds what the selectors look for.
class SilentFrame : public test::FramesPage {
protected:
    std::string main_page(const std::string& path) override {
        if (path.starts_with("/beyond"))
            return R"(<html><body><p id="beyond">Beyond the silent frame</p></body></html>)";
        return R"(<html><body><h1 id="heading">Heading</h1>
<iframe title="silent" src=")" + other_url("/silent") + R"("></iframe>
<iframe title="beyond" src="/beyond"></iframe>
<script>addEventListener('message', (e) => { if (e.data === 'looping') window.looping = true; });</script>
</body></html>)";
    }
    // Told to, the frame says so to the page and loops from its next turn
    // (a frame's message to the page leaves once its task ends): by the
    // time the page has heard it, the loop has its turn before any question
    // the runner asks after that.
    std::string other_page(const std::string&) override {
        return R"(<html><body><p id="silent">Silent</p><script>
addEventListener('message', () => { parent.postMessage('looping', '*'); setTimeout(() => { for (;;) {} }, 0); });
</script></body></html>)";
    }

    void SetUp() override {
        test::FramesPage::SetUp();
        if (HasFatalFailure()) return;
        open_with_frames(
            [](const FrameSnapshot& s) {
                return s.searchable.size() == 3 && s.searchable[1].url.ends_with("/silent") &&
                       s.searchable[2].url.ends_with("/beyond");
            },
            "three frames, the silent one first");
        eval(*page, "document.querySelector('iframe').contentWindow.postMessage('loop', '*'); true");
        wait_until([&] { return eval(*page, "window.looping === true") == Json(true); }, "the frame looping");
    }

    std::string found(const Selector& s) {
        auto r = rt.run(locate_element(*page, s));
        if (!r.ok()) return "error: " + r.error().message;
        if (!r.value()) return "nothing";
        return element_name(*r.value()) + " in " + r.value()->frame_label.value_or("the main frame");
    }
};

// The frame that never yields holds no search: one that misses in the
// main frame passes over it, as over a frame without a match, and goes on
// to the frames after it; the page is not marked for it.
TEST_F(SilentFrame, ASearchPassesOverAFrameThatNeverYieldsForTheFramesAfterIt) {
    struct Case {
        const char* name;
        Selector selector;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"css in the main frame", css("#heading"), "heading in the main frame"},
        {"css beyond", css("#beyond"), "beyond in beyond"},
        {"text beyond", text("Beyond the silent frame"), "beyond in beyond"},
        {"css nowhere", css("#nowhere"), "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(found(c.selector), c.expected);
    }
    EXPECT_EQ(page->state->not_answering(), std::nullopt);
}

}  // namespace
}  // namespace mendrel::runner
