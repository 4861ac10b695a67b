// Scrolling elements into view and carrying points of a child frame up to
// the main frame, against the real browser; and the reading of the scripts'
// answers.

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/pipe_commands.hpp"
#include "runner/support/served_page.hpp"
#include "platform/process.hpp"
#include "runner/surfaces/page/input/scroll.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using K = ProbeState::Kind;

// Every row fixes one answer of parse_probe_state. A missing or non-numeric coordinate reads as 0,
// so "x":"7" gives 0 and not 7; a missing or non-string "by" reads as "another element", while an
// empty "by" is kept. The "tag" of a not-editable answer does not reach the message. Whatever is
// not one of the exact state words, such as "OK" in capitals, a number, null or a bare string,
// ends as Detached.
TEST(ProbeStateAnswers, ReadEveryWordAndDefaultTheRest) {
    struct Case {
        const char* answer;
        ProbeState want;
    };
    const Case cases[] = {
        {R"({"state":"ok","x":12.5,"y":-3})", ProbeState::ok(12.5, -3)},
        {R"({"state":"ok","x":7})", ProbeState::ok(7, 0)},
        {R"({"state":"ok","x":"7","y":null})", ProbeState::ok(0, 0)},
        {R"({"state":"ok"})", ProbeState::ok(0, 0)},
        {R"({"state":"hidden"})", ProbeState::of(K::Hidden)},
        {R"({"state":"moving"})", ProbeState::of(K::Moving)},
        {R"({"state":"covered","by":"<div id=\"o\">"})", ProbeState::of(K::Covered, "<div id=\"o\">")},
        {R"({"state":"covered"})", ProbeState::of(K::Covered, "another element")},
        {R"({"state":"covered","by":""})", ProbeState::of(K::Covered, "")},
        {R"({"state":"covered","by":3})", ProbeState::of(K::Covered, "another element")},
        {R"({"state":"outside"})", ProbeState::of(K::Outside)},
        {R"({"state":"disabled"})", ProbeState::of(K::Disabled)},
        {R"({"state":"readonly"})", ProbeState::of(K::ReadOnly)},
        {R"({"state":"nopointer","by":"<main>"})", ProbeState::of(K::NoPointer, "<main>")},
        {R"({"state":"unrendered"})", ProbeState::of(K::Unrendered)},
        {R"({"state":"not-editable","tag":"div"})", ProbeState::of(K::NotEditable, "the element is not editable")},
        {R"({"state":"detached"})", ProbeState::of(K::Detached)},
        {R"({"state":"OK","x":1,"y":1})", ProbeState::of(K::Detached)},
        {R"({"state":1})", ProbeState::of(K::Detached)},
        {R"({})", ProbeState::of(K::Detached)},
        {R"(null)", ProbeState::of(K::Detached)},
        {R"("ok")", ProbeState::of(K::Detached)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_probe_state(json::parse(c.answer)), c.want) << c.answer;
}

using test::read_command;

// Each message on the pipe ends with a NUL byte. It is added as a one-character string because the
// literal "\0" would append nothing. A short write fails the assertion, which leaves only this
// helper and not the calling test.
void answer(int fd, const std::string& text) {
    std::string framed = text + std::string(1, '\0');
    ASSERT_EQ(::write(fd, framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
}

FrameRecord frame(std::string id, std::string session, std::optional<std::string> parent, std::optional<int64_t> owner) {
    FrameRecord f;
    f.id = std::move(id);
    f.session_id = std::move(session);
    f.parent_id = std::move(parent);
    f.owner_node = owner;
    return f;
}

// Out-of-process frames, scripted: the owners of each process boundary are
// scrolled outermost first, on their parents' sessions; a same-process
// frame between them adds nothing, and refused commands do not matter.
TEST(ScrollIntoView, ScrollsEachOutOfProcessOwnerOutermostFirst) {
    test::Runtime rt;
    // Two one-way pipes stand in for the browser: the connection reads from to_agent and writes to
    // to_browser, and the test keeps the opposite ends.
    auto to_agent = platform::make_pipe();
    auto to_browser = platform::make_pipe();
    Page page;
    page.connection = CdpConnection::create(rt.executor(), std::move(to_agent.read), std::move(to_browser.write));
    page.session_id = "P";
    page.target_id = "M";
    page.state = std::make_shared<PageState>();
    auto snapshot = std::make_shared<FrameSnapshot>();
    // The chain is M (session P), B and B2 (both S1), then C (S2). The session changes on entering
    // B and on entering C, so owners 11 and 22 are scrolled, while B2's owner 12 must never appear
    // in a command.
    snapshot->frames = {frame("M", "P", std::nullopt, std::nullopt), frame("B", "S1", "M", 11),
                        frame("B2", "S1", "B", 12), frame("C", "S2", "B2", 22)};
    page.set_frame_cache(snapshot);
    ElementHandle el;
    el.object_id = "obj";
    el.session_id = "S2";
    el.frame_id = "C";
    el.frame_label = "iframe";
    // Spawned and not run to its end here, because the scroll waits for replies that this same
    // thread writes further down.
    auto done = rt.spawn(scroll_into_view(page, el));
    // Owner 11 is an element of M's document, so the command goes to M's session P and not to S1,
    // the session of the frame it holds. Command ids count up from 1, and each scripted answer has
    // to repeat the id it replies to.
    EXPECT_EQ(read_command(to_browser.read.get()),
              R"({"id":1,"method":"DOM.scrollIntoViewIfNeeded","params":{"backendNodeId":11},"sessionId":"P"})");
    answer(to_agent.write.get(), R"({"id":1,"error":{"code":-32000,"message":"Node is detached from document"}})");
    EXPECT_EQ(read_command(to_browser.read.get()),
              R"({"id":2,"method":"DOM.scrollIntoViewIfNeeded","params":{"backendNodeId":22},"sessionId":"S1"})");
    answer(to_agent.write.get(), R"({"id":2,"result":{}})");
    // The element itself comes last, named by its object id on its own session, once the frames
    // around it have been scrolled.
    EXPECT_EQ(read_command(to_browser.read.get()),
              R"({"id":3,"method":"DOM.scrollIntoViewIfNeeded","params":{"objectId":"obj"},"sessionId":"S2"})");
    answer(to_agent.write.get(), R"({"id":3,"result":{}})");
    EXPECT_EQ(done.get(), std::nullopt);

    // A boundary whose frame has no owner node: the frame is gone.
    snapshot->frames[1].owner_node.reset();
    // No answer is scripted for this call, so get() returns only because the missing owner of the
    // outermost boundary ends the scroll before any reply is awaited.
    auto gone = rt.spawn(scroll_into_view(page, el)).get();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->step, StepError::fail("the element's frame is gone"));
    // Closing the test's write end lets the connection's reading side see the end of the pipe
    // while the page and the runtime still exist.
    to_agent.write.reset();
}

// With no body margin, the absolute positions are also page coordinates at scroll 0. The overlay
// has no size, and so covers nothing, until a test enlarges it.
const char* const kFramePage = R"(<html><body style="margin:0">
<div style="height:40px">top</div>
<iframe id="f" src="/inner" style="position:absolute;left:100px;top:50px;width:300px;height:200px;border:5px solid black;padding:7px"></iframe>
<div id="overlay" style="position:absolute;left:0;top:0;width:0;height:0"></div>
<div id="far" style="position:absolute;left:10px;top:3000px;width:50px;height:20px">far</div>
</body></html>)";

// The body is far taller than the 200px frame, so the frame scrolls by itself: showing all of
// "deep" needs a scrollY of at least 1500 + 20 - 200 = 1320.
const char* const kInnerPage = R"(<html><body style="margin:0;height:2000px">
<button id="inner" style="position:absolute;left:10px;top:20px;width:40px;height:20px">in</button>
<button id="deep" style="position:absolute;left:10px;top:1500px;width:40px;height:20px">deep</button>
</body></html>)";

class ScrollAndMap : public test::ServedPage {
protected:
    ScrollAndMap() : ServedPage(test::PageDomains::page_runtime_dom) {}
    // The inner page has to be served before the outer one is loaded, since loading /frames makes
    // the browser request /inner.
    void SetUp() override {
        ServedPage::SetUp();
        serve("/inner", kInnerPage);
        load("/frames", kFramePage);
    }

    // The child frame's record, which the main-frame-only resolution does
    // not list: read from the browser and cached as the page's snapshot.
    FrameRecord child_frame() {
        auto tree = send(runner::Cdp::page_get_frame_tree, Json::object(), page->session_id);
        EXPECT_TRUE(tree.ok());
        FrameRecord child;
        child.id = tree.value()["frameTree"]["childFrames"][0]["frame"]["id"];
        child.session_id = page->session_id;
        child.parent_id = page->target_id;
        child.label = "iframe#f";
        child.depth = 1;
        // The owner is the iframe element in the parent's document; a point of the child is
        // carried up through this node's box.
        auto owner = send(runner::Cdp::dom_get_frame_owner, {{"frameId", child.id}}, page->session_id);
        EXPECT_TRUE(owner.ok());
        child.owner_node = owner.value()["backendNodeId"].get<int64_t>();
        // The resolved snapshot is copied, so that the child can be added to both lists without
        // changing the original.
        auto main = rt.run(resolve_frame(*page, false));
        auto snapshot = std::make_shared<FrameSnapshot>(*main);
        snapshot->frames.push_back(child);
        snapshot->searchable.push_back(child);
        page->set_frame_cache(snapshot);
        return child;
    }

    // The last argument, false, asks for a reference and not a value: the handle needs the
    // objectId of the answer.
    ElementHandle in_child(const FrameRecord& child, const std::string& id) {
        auto r = rt.run(frame_evaluate(*page, child, "document.getElementById('" + id + "')", false));
        EXPECT_TRUE(r.ok());
        return make_element_handle(child, r.value()["result"]["objectId"], true);
    }

    // The frame comes from the same server as the page, so the main document's script may reach
    // into its window.
    Json eval_in_child(const std::string& expression) {
        return eval(*page, "document.getElementById('f').contentWindow." + expression);
    }
};

TEST_F(ScrollAndMap, ScrollsAnElementFarDownIntoView) {
    EXPECT_EQ(eval(*page, "scrollY"), 0);
    auto far = locate("#far");
    EXPECT_EQ(rt.run(scroll_into_view(*page, far)), std::nullopt);
    EXPECT_GT(eval(*page, "scrollY").get<double>(), 2000);
    // The top equals 3000 - scrollY, so the bounds 0 and 580 accept a scrollY from 2420 to 3000.
    Json top = eval(*page, "document.getElementById('far').getBoundingClientRect().top");
    EXPECT_GE(top.get<double>(), 0);
    EXPECT_LE(top.get<double>(), 580);
}

TEST_F(ScrollAndMap, ScrollsInsideASameProcessFrame) {
    auto child = child_frame();
    auto deep = in_child(child, "deep");
    EXPECT_EQ(rt.run(scroll_into_view(*page, deep)), std::nullopt);
    EXPECT_GT(eval_in_child("scrollY").get<double>(), 1000);
}

// An element on a session other than the page's needs its frame's chain of owners, and this id has
// no record to start from. The kind is Other here, whereas map_point_to_page reports a missing
// frame as Gone.
TEST_F(ScrollAndMap, AnUnlistedFrameOnAnotherSessionIsGone) {
    ElementHandle lost = locate("#far");
    lost.session_id = "elsewhere";
    lost.frame_id = "no-such-frame";
    auto r = rt.run(scroll_into_view(*page, lost));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, FrameError::Kind::Other);
    EXPECT_EQ(r->step, StepError::fail("the element's frame is gone"));
}

TEST_F(ScrollAndMap, MapsAChildFramePointThroughItsOwnerContentBox) {
    auto child = child_frame();
    auto inner = in_child(child, "inner");
    // Owner at (100, 50), border 5 and padding 7: the content box starts at (112, 62).
    auto plain = rt.run(map_point_to_page(*page, inner, 10, 20, false));
    ASSERT_TRUE(plain.ok());
    // 112 + 10 = 122 and 62 + 20 = 82.
    EXPECT_EQ(plain.value(), ProbeState::ok(122, 82));
    // The same sum with the hit check on: 112 + 30 = 142 and 62 + 30 = 92. The overlay still has
    // no size, so the iframe itself is what lies at that point.
    auto hit = rt.run(map_point_to_page(*page, inner, 30, 30, true));
    ASSERT_TRUE(hit.ok());
    EXPECT_EQ(hit.value(), ProbeState::ok(142, 92));
    // A main-frame element needs no mapping.
    auto far = locate("#far");
    // The point comes back unchanged even with the hit check asked for, although #far is nowhere
    // near (3, 4).
    EXPECT_EQ(rt.run(map_point_to_page(*page, far, 3, 4, true)).value(), ProbeState::ok(3, 4));
}

TEST_F(ScrollAndMap, AnOverlayOnTheOwnerCoversTheMappedPoint) {
    auto child = child_frame();
    auto inner = in_child(child, "inner");
    std::string long_id(100, 'o');
    // The overlay now spans (90, 40) to (190, 140), which takes in the mapped point (122, 82). The
    // overlong id and the padded class name are there to test how the covering element is
    // described.
    eval(*page, "const o = document.getElementById('overlay'); o.id = '" + long_id +
                    "'; o.className = ' veil  '; o.style.cssText = "
                    "'position:absolute;left:90px;top:40px;width:100px;height:100px'; 1");
    auto hit = rt.run(map_point_to_page(*page, inner, 10, 20, true));
    ASSERT_TRUE(hit.ok());
    // The description keeps the first 40 of the id's 100 characters and drops the spaces around
    // the class name.
    EXPECT_EQ(hit.value(), ProbeState::of(K::Covered, "<div id=\"" + long_id.substr(0, 40) + "\" class=\"veil\">"));
    // Without the hit check the overlay does not matter.
    EXPECT_EQ(rt.run(map_point_to_page(*page, inner, 10, 20, false)).value(), ProbeState::ok(122, 82));
}

TEST_F(ScrollAndMap, AFrameMissingFromTheListIsGone) {
    auto child = child_frame();
    auto inner = in_child(child, "inner");
    // Only the frame id is changed; the object and session stay valid, so the failure can come
    // only from looking the frame up in the list.
    inner.frame_id = "not-listed";
    auto r = rt.run(map_point_to_page(*page, inner, 1, 1, false));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, FrameError::Kind::Gone);
}

}  // namespace
}  // namespace mendrel::runner
