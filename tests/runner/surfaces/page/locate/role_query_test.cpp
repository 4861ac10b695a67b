// A role query narrowed to the elements that may carry the role gives the
// nodes the browser's query of the whole document gives, in its order, on
// a page of many ways to take (or lose) a role and a name; and it leaves
// the question to the whole query where its candidates could miss a node.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_member.hpp"
#include "runner/support/served_page.hpp"
#include "runner/surfaces/page/frames/frames.hpp"
#include "runner/surfaces/page/locate/element_search.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

class RoleQuery : public test::ServedPage {
protected:
    RoleQuery() : test::ServedPage(test::PageDomains::page_runtime_dom) {}

    FrameRecord main_frame() { return rt.run(resolve_frame(*page, true))->frames.at(0); }

    // "id role name" of each node that is not ignored and has an element,
    // in the answer's order.
    static std::vector<std::string> lines(const std::vector<Json>& nodes) {
        std::vector<std::string> out;
        for (const auto& n : nodes) {
            if (json::true_member(n, "ignored") || !n.contains("backendDOMNodeId")) continue;
            out.push_back(json::value_at(n, "/backendDOMNodeId").dump() + " " + json::text_at(n, "/role/value") + " " +
                          json::text_at(n, "/name/value"));
        }
        return out;
    }

    // The whole document's answer (a page this small is asked whole).
    std::vector<std::string> whole(const std::string& role) {
        auto r = rt.run(ax_query(*page, main_frame(), role, std::nullopt));
        EXPECT_TRUE(r.ok() && r.value());
        return r.ok() && r.value() ? lines(*r.value()) : std::vector<std::string>{};
    }

    // The narrowed answer however small the page; none when it declines.
    std::optional<std::vector<std::string>> narrowed(const std::string& role, std::optional<std::string> within = {}) {
        auto r = rt.run(narrowed_role_nodes(*page, main_frame(), role, std::move(within), 0));
        EXPECT_TRUE(r.ok());
        if (!r.ok() || !r.value()) return std::nullopt;
        return lines(*r.value());
    }
};

TEST_F(RoleQuery, NarrowedGivesTheWholeQuerysNodesInItsOrder) {
    load(R"(<!doctype html><html><head><title>roles</title></head><body>
<header><h1>Top</h1><nav aria-label="Site"><ul><li><a href="#a">A link</a></li><li><a>No href</a></li>
<li><a href="#b" role="button">Link as button</a></li></ul></nav></header>
<main>
<h2 id="h2">Second <span>level</span></h2><h3 hidden>Hidden heading</h3>
<div role="heading" aria-level="4">Div heading</div>
<button>Plain</button><button aria-label="Labelled">x</button><button aria-labelledby="h2">By id</button>
<button style="display:none">None</button><button style="visibility:hidden">Invisible</button>
<button aria-hidden="true">Aria hidden</button><div inert><button>Inert</button></div>
<button role="link">Button as link</button><button role="presentation">Presented</button>
<input type="submit" value="Send"><input type="reset"><input type="button" value="Input button">
<input type="image" alt="Picture button" src="data:,">
<div role="button" tabindex="0">Div button</div><span role="bogus button">Second token</span>
<div role="link button">First token wins</div>
<details><summary>More</summary><p>Inside details</p></details>
<form aria-label="Order"><label>Name <input type="text"></label><label for="mail">Mail</label>
<input id="mail" type="email"><input type="search" placeholder="Find"><input type="tel" title="Phone">
<input type="url"><input type="password" aria-label="Secret"><input list="l" aria-label="Pick">
<datalist id="l"></datalist><textarea aria-label="Notes"></textarea>
<input type="checkbox" aria-label="Agree"><input type="checkbox" switch aria-label="Toggle">
<input type="radio" name="r" aria-label="One"><input type="radio" name="r" aria-label="Two">
<div contenteditable="true" aria-label="Editor">edit me</div><div role="textbox" aria-label="Div box"></div>
<div role="checkbox" aria-checked="true">Div check</div><div role="switch" aria-checked="false">Div switch</div>
<div role="slider" aria-valuenow="1">Div slider</div><div role="spinbutton" aria-valuenow="1">Div spin</div>
<div role="combobox" aria-expanded="false">Div combo</div><div role="searchbox">Div search</div></form>
<ol><li>First</li><li>Second</li></ol><menu><li>Menu item</li></menu><dl><dt>Term</dt><dd>Definition</dd></dl>
<div role="list"><div role="listitem">Div item</div></div>
<section aria-label="Named section"><p>Para one</p></section><section><p>Unnamed section</p></section>
<article><h4>Story</h4></article><aside>Side</aside><dialog open>Open dialog</dialog>
<div role="dialog" aria-label="Div dialog"></div><div role="navigation">Div nav</div><div role="main">Div main</div>
<svg width="20" height="20"><a href="#s"><text y="10">Svg link</text></a></svg>
<iframe srcdoc="<button>In the frame</button>"></iframe>
</main><footer><p>Foot</p></footer></body></html>)");
    const std::vector<std::string> roles = {
        "button", "link",   "checkbox",   "radio", "switch",     "textbox", "searchbox",  "combobox",
        "slider", "spinbutton", "heading", "list",  "listitem",   "dialog",  "navigation", "main",
        "form",   "article", "region",    "banner", "contentinfo", "complementary", "paragraph"};
    for (const auto& role : roles) {
        SCOPED_TRACE(role);
        auto got = narrowed(role);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, whole(role));
    }
    // The page holds at least one node of most of them: the comparisons are
    // not of empty answers.
    EXPECT_GE(whole("button").size(), 8u);
    EXPECT_GE(whole("heading").size(), 4u);
    EXPECT_GE(whole("link").size(), 3u);
    // Below a root: the root's own node counts as the whole query's does.
    auto form = rt.run(frame_evaluate(*page, main_frame(), "document.querySelector('form')", false));
    ASSERT_TRUE(form.ok());
    const std::string* form_id = json::string_at(form.value(), "/result/objectId");
    ASSERT_TRUE(form_id);
    auto below = narrowed("form", *form_id);
    ASSERT_TRUE(below);
    auto whole_below = rt.run(ax_query(*page, main_frame(), std::string("form"), *form_id));
    ASSERT_TRUE(whole_below.ok() && whole_below.value());
    EXPECT_EQ(*below, lines(*whole_below.value()));
    EXPECT_EQ(below->size(), 1u);
}

// More elements that may hold a shadow root than are asked one by one.
std::string many_hosts() {
    std::string out;
    for (int i = 0; i < 150; ++i) out += "<span></span>";
    return out;
}

// What could put a node of the role outside the candidates, or in another
// order: the whole document is asked then. A role it does not know, too.
TEST_F(RoleQuery, DeclinesWhereItsCandidatesCouldMissANode) {
    struct Case {
        const char* name;
        std::string body;
        std::string role = "button";
    };
    const std::vector<Case> cases = {
        {"aria-owns", R"(<div aria-owns="b"></div><button id="b">Owned</button>)"},
        {"a custom element", R"(<my-button>Custom</my-button>)"},
        {"an open shadow root", R"(<div id="h"></div><script>
document.getElementById('h').attachShadow({mode: 'open'}).innerHTML = '<button>Inside</button>';</script>)"},
        {"a closed shadow root", R"(<div id="h"></div><script>
document.getElementById('h').attachShadow({mode: 'closed'}).innerHTML = '<button>Inside</button>';</script>)"},
        {"a closed shadow root in the markup", R"(<p><template shadowrootmode="closed"><slot name="b"></slot>
<slot name="a"></slot></template><button slot="a">A</button><button slot="b">B</button></p>)"},
        {"a closed shadow root of no element", R"(<div id="h"><button>Unslotted</button></div><script>
document.getElementById('h').attachShadow({mode: 'closed'}).textContent = 'text';</script>)"},
        {"a closed shadow root among many elements that may hold one", many_hosts() + R"(<div id="h"></div><script>
document.getElementById('h').attachShadow({mode: 'closed'}).innerHTML = '<button>Inside</button>';</script>)"},
        {"a closed shadow root in the markup among many elements that may hold one",
         many_hosts() + R"(<span><template shadowrootmode="closed"><b>x</b></template></span>)"},
        {"a closed shadow root in a frame, among many elements that may hold one", many_hosts() +
                                                                                   R"(<iframe srcdoc="<div id=h></div><script>
document.getElementById('h').attachShadow({mode: 'closed'}).innerHTML = '<i>x</i>'</script>"></iframe>)"},
        {"media controls", R"(<video controls></video>)"},
        {"a date field", R"(<input type="date">)"},
        {"a select", R"(<select><option>One</option></select>)"},
        {"an image map", R"(<img usemap="#m" src="data:,"><map name="m"><area href="#x" alt="Area"></map>)", "link"},
        {"a role it does not list", R"(<button>Plain</button>)", "cell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load("<!doctype html><html><body>" + c.body + "</body></html>");
        EXPECT_FALSE(narrowed(c.role));
    }
    // A page without any of them is narrowed, with a frame that holds a
    // closed shadow root (a tree of its own) and text and comments holding
    // markup.
    const std::string page_body = R"(<!-- <button>Comment</button> --><p>a &lt;button&gt; b</p>
<iframe srcdoc="<p>1 &amp;lt; 2</p><div id=h></div><script>
document.getElementById('h').attachShadow({mode: 'closed'}).innerHTML = '<button>Inside</button>'</script>"></iframe>
<button>Plain</button>)";
    load("<!doctype html><html><body>" + page_body + "</body></html>");
    EXPECT_EQ(narrowed("button"), whole("button"));
    EXPECT_EQ(whole("button").size(), 1u);
    // Among many elements that may hold a shadow root, the same page (its
    // frame now without one) and a closed shadow root of no element over a
    // button it leaves out of the tree.
    load("<!doctype html><html><body>" + many_hosts() +
         R"(<!-- <button>Comment</button> --><p>a &lt;button&gt; b</p><iframe srcdoc="<p>1 &amp;lt; 2</p>"></iframe>
<div id="t"><button>Unslotted</button></div><button>Plain</button><script>
document.getElementById('t').attachShadow({mode: 'closed'}).textContent = 'text';</script></body></html>)");
    EXPECT_EQ(narrowed("button"), whole("button"));
    EXPECT_EQ(whole("button").size(), 1u);
}

// On a page large enough to be narrowed, a button in a closed shadow root
// is found, as the whole document's query finds it.
TEST_F(RoleQuery, FindsARoleInAClosedShadowRootOfALargePage) {
    load(R"(<!doctype html><html><body><button>Outside</button><div id="h"></div><table id="t"></table><script>
const rows = [];
for (let i = 0; i < 1000; i++) rows.push(`<tr><td>row ${i}</td></tr>`);
document.getElementById('t').innerHTML = rows.join('');
document.getElementById('h').attachShadow({mode: 'closed'}).innerHTML = '<button>Inside</button>';
</script></body></html>)");
    auto count = rt.run(frame_evaluate(*page, main_frame(), "document.getElementsByTagName('*').length", true));
    ASSERT_TRUE(count.ok());
    ASSERT_GE(json::value_at(count.value(), "/result/value").get<int64_t>(), 2000);
    auto got = rt.run(ax_query(*page, main_frame(), std::string("button"), std::nullopt));
    ASSERT_TRUE(got.ok() && got.value());
    auto found = lines(*got.value());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[1].find("button Inside"), std::string::npos);
    auto inside = rt.run(locate_element(*page, Selector{sel::Role{"button", "Inside"}}));
    ASSERT_TRUE(inside.ok());
    EXPECT_TRUE(inside.value());
}

}  // namespace
}  // namespace mendrel::runner
