// Page snapshots from accessibility trees: hand-made trees for the shapes
// and the bounds, then a real page.

#include <gtest/gtest.h>

#include "runner/support/pumped_page.hpp"
#include "support/http_server.hpp"
#include "runner/surfaces/page/snapshot/ax_snapshot.hpp"
#include "runner/vocabulary/api_text/snapshot_text.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// One accessibility node as the browser reports it.
Json ax(std::string id, std::string role, std::string name = "", std::vector<std::string> children = {},
        Json extra = Json::object()) {
    // The extra members go in first, so nodeId, role and childIds from the arguments win over the
    // same keys in extra.
    Json n = extra;
    n["nodeId"] = id;
    n["role"] = Json{{"type", "role"}, {"value", role}};
    // An empty name leaves the member out instead of giving an empty value, which is how the
    // unnamed nodes in these tests are made.
    if (!name.empty()) n["name"] = Json{{"type", "computedString"}, {"value", name}};
    n["childIds"] = children;
    return n;
}

// Works on its own copy and returns it, so calls nest around ax(). The link has to be given on
// both sides: the parent lists the id in childIds, and the child names the parent here. A node
// left without parentId can be taken for the root.
Json child_of(Json node, const std::string& parent) {
    node["parentId"] = parent;
    return node;
}

// The value lies one level deeper than the name, as value.value. The type is a fixed "x", so what
// these tests expect can rest only on the name and the inner value.
Json prop(const std::string& name, Json value) { return Json{{"name", name}, {"value", {{"type", "x"}, {"value", value}}}}; }

// Node 2 is an unnamed generic, so button 3 moves up to the root; generic 6 has a name and stays.
// Node 7 is ignored, so its text 8 lands straight in the named box. Text 5 repeats the button's
// name once white space is collapsed ("  Save \n now " becomes "Save now") and goes, its inline
// box with it.
TEST(AxSnapshot, TransparentNodesHoistTheirChildrenAndTextsRepeatingANameGo) {
    // Child 404 of the link has no node in the tree: it is passed over, and the link gets no
    // children member. The disabled property is false and leaves no trace, while focused is true
    // and shows.
    Json tree = Json::array({
        ax("1", "RootWebArea", "Title", {"2", "6", "9"}),
        child_of(ax("2", "generic", "", {"3", "4"}), "1"),
        child_of(ax("3", "button", "  Save \n now ", {"5"}), "2"),
        child_of(ax("4", "StaticText", ""), "2"),
        child_of(ax("5", "StaticText", "Save now", {"10"}), "3"),
        child_of(ax("10", "InlineTextBox", "Save now"), "5"),
        child_of(ax("6", "generic", "named box", {"7"}), "1"),
        child_of(ax("7", "heading", "", {"8"}, Json{{"ignored", true}}), "6"),
        child_of(ax("8", "StaticText", "inside"), "7"),
        child_of(ax("9", "link", "Docs", {"404"},
                    Json{{"properties", Json::array({prop("url", "https://a.test/docs"), prop("focused", true),
                                                     prop("disabled", false)})}}),
                 "1"),
    });
    Json got = build_snapshot_tree({tree}, {});
    Json want = Json::parse(R"({"role":"RootWebArea","name":"Title","children":[
        {"role":"button","name":"Save now"},
        {"role":"generic","name":"named box","children":[{"role":"text","name":"inside"}]},
        {"role":"link","name":"Docs","url":"https://a.test/docs","focused":true}]})");
    EXPECT_EQ(got, want) << got.dump();
}

// Which values show depends on the property: expanded is kept when false, but checked "false" is
// left out, and so is an empty value. A boolean checked and a numeric value come out as texts,
// "true" and "42".
TEST(AxSnapshot, PropertiesAndValues) {
    // The url is here to be left out: the heading wanted below has none, though the link in the
    // test above shows its own.
    Json props = Json::array({prop("level", 2), prop("expanded", false), prop("checked", true), prop("pressed", "mixed"),
                              prop("selected", true), prop("required", true), prop("invalid", true),
                              prop("url", "https://x.test/")});
    // Node 5 has an empty role, which comes out as Iframe even without a frame host for it.
    Json tree = Json::array({
        ax("1", "main", "", {"2", "3", "4", "5"}),
        child_of(ax("2", "heading", "H", {}, Json{{"properties", props}}), "1"),
        child_of(ax("3", "textbox", "Age", {}, Json{{"value", {{"type", "number"}, {"value", 42}}}}), "1"),
        child_of(ax("4", "checkbox", "Off",  {},
                    Json{{"value", {{"type", "string"}, {"value", ""}}},
                         {"properties", Json::array({prop("checked", "false"), prop("expanded", true)})}}),
                 "1"),
        child_of(ax("5", "", "unnamed role"), "1"),
    });
    Json want = Json::parse(R"({"role":"main","children":[
        {"role":"heading","name":"H","level":2,"expanded":false,"checked":"true","pressed":"mixed","selected":true,
         "required":true,"invalid":true},
        {"role":"textbox","name":"Age","value":"42"},
        {"role":"checkbox","name":"Off","expanded":true},
        {"role":"Iframe","name":"unnamed role"}]})");
    EXPECT_EQ(build_snapshot_tree({tree}, {}), want) << build_snapshot_tree({tree}, {}).dump();
}

// A child tree's root is not shown itself: its children go directly under the frame element, so
// "Child doc" and "Third" appear nowhere in the result.
TEST(AxSnapshot, FrameElementsCarryTheirFramesContentOrTheBlockedReason) {
    Json main = Json::array({
        ax("1", "RootWebArea", "Main", {"2", "3", "4"}),
        child_of(ax("2", "Iframe", "", {}, Json{{"backendDOMNodeId", 20}}), "1"),
        child_of(ax("3", "Iframe", "", {}, Json{{"backendDOMNodeId", 30}}), "1"),
        child_of(ax("4", "generic", "", {}, Json{{"backendDOMNodeId", 40}, {"ignored", true}}), "1"),
    });
    Json child = Json::array({ax("1", "RootWebArea", "Child doc", {"2"}), child_of(ax("2", "button", "Inner"), "1")});
    Json third = Json::array({ax("1", "RootWebArea", "Third", {"2"}), child_of(ax("2", "StaticText", "words"), "1")});
    // The key is the tree's place in the list and the backend node id in that tree, so {0, 20} is
    // node 20 of main. The first member of the host is the place of the content's tree: 1 is
    // child, 2 is third.
    FrameHostTable hosts;
    hosts[{0, 20}] = FrameHost{1, "frame \"pay\"", std::nullopt};
    // With no tree and a reason, the element carries the reason as "blocked", and the frame's
    // label is not shown.
    hosts[{0, 30}] = FrameHost{std::nullopt, "frame \"ads\"", "blocked by the host guard: ads.test"};
    // Node 40 is an ignored generic, which would otherwise give way to its children. Being a frame
    // host makes it show, with the role Iframe.
    hosts[{0, 40}] = FrameHost{2, "frame 3", std::nullopt};
    Json want = Json::parse(R"({"role":"RootWebArea","name":"Main","children":[
        {"role":"Iframe","frame":"frame \"pay\"","children":[{"role":"button","name":"Inner"}]},
        {"role":"Iframe","blocked":"blocked by the host guard: ads.test"},
        {"role":"Iframe","frame":"frame 3","children":[{"role":"text","name":"words"}]}]})");
    Json got = build_snapshot_tree({main, child, third}, hosts);
    EXPECT_EQ(got, want) << got.dump();
    // The same element in another tree is no frame host.
    FrameHostTable elsewhere;
    // Backend id 20 now belongs to tree 1, so node 20 of main finds no host and gets no frame
    // member, although the child tree is passed in.
    elsewhere[{1, 20}] = hosts[{0, 20}];
    EXPECT_FALSE(build_snapshot_tree({main, child}, elsewhere)["children"][0].contains("frame"));
}

// The build always has a root to give: with no trees, or with an empty one, it is a bare
// RootWebArea without a children member.
TEST(AxSnapshot, RootsAndEmptyInputs) {
    EXPECT_EQ(build_snapshot_tree({}, {}), Json::parse(R"({"role":"RootWebArea"})"));
    EXPECT_EQ(build_snapshot_tree({Json::array()}, {}), Json::parse(R"({"role":"RootWebArea"})"));
    // A root that shows nothing still gives the wrapper, with its children member.
    EXPECT_EQ(build_snapshot_tree({Json::array({ax("1", "generic")})}, {}),
              Json::parse(R"({"role":"RootWebArea","children":[]})"));
    // Several shown nodes under a transparent root are wrapped.
    Json tree = Json::array({ax("1", "none", "", {"2", "3"}), child_of(ax("2", "button", "A"), "1"),
                             child_of(ax("3", "button", "B"), "1")});
    // The root's role "none" is transparent, and two buttons cannot both be the root, so a
    // RootWebArea is put around them. In the next case the root is a list, which shows, and no
    // wrapper is added.
    EXPECT_EQ(build_snapshot_tree({tree}, {}),
              Json::parse(R"({"role":"RootWebArea","children":[{"role":"button","name":"A"},{"role":"button","name":"B"}]})"));
    // The root is the first node without a parent, wherever it stands.
    Json later = Json::array({child_of(ax("2", "button", "A"), "1"), ax("1", "list", "", {"2"})});
    EXPECT_EQ(build_snapshot_tree({later}, {}),
              Json::parse(R"({"role":"list","children":[{"role":"button","name":"A"}]})"));
}

// Both bounds cut without an error: nodes past the budget or the depth are simply missing from the
// result.
TEST(AxSnapshot, TheBudgetAndTheDepthBoundTheTree) {
    // 6000 buttons under one list: 5000 are emitted, the list still shows.
    Json wide = Json::array();
    std::vector<std::string> ids;
    for (int i = 0; i < 6000; ++i) ids.push_back("b" + std::to_string(i));
    // The list names all 6000 children, so it is the build that stops, not the tree that ends.
    wide.push_back(ax("root", "list", "", ids));
    for (auto& id : ids) wide.push_back(child_of(ax(id, "button", id), "root"));
    Json got = build_snapshot_tree({wide}, {});
    ASSERT_EQ(got["children"].size(), 5000u);
    // Ids start at b0, so b4999 is the 5000th button: the first ones in child order are kept and
    // the tail is dropped.
    EXPECT_EQ(got["children"].back()["name"], "b4999");

    // A chain 300 deep is cut below depth 200.
    Json deep = Json::array();
    for (int i = 0; i < 300; ++i) {
        // Each group lists the next one, and n299 lists none. The names differ by number so that
        // the last node shown tells the depth reached.
        Json n = ax("n" + std::to_string(i), "group", "g" + std::to_string(i),
                    i + 1 < 300 ? std::vector<std::string>{"n" + std::to_string(i + 1)} : std::vector<std::string>{});
        if (i > 0) n["parentId"] = "n" + std::to_string(i - 1);
        deep.push_back(n);
    }
    Json node = build_snapshot_tree({deep}, {});
    // The root counts as level 1 and each step down adds one. Depths 0 to 200 therefore give 201
    // levels, and the walk ends at g200, which has no children member because its child was cut.
    int levels = 1;
    while (node.contains("children")) {
        node = node["children"][0];
        ++levels;
    }
    EXPECT_EQ(levels, 201);
    EXPECT_EQ(node["name"], "g200");
}

// A tree read a part at a time: the build names the unread children it
// would enter, with the nodes that list them, and none it would not.
TEST(AxSnapshot, APartialTreeWantsOnlyWhatTheSnapshotCouldStillShow) {
    // Gives each wanted child as "id<parent", with a * when it is to be read with its siblings.
    // The asked ids are those requested already.
    auto wanted = [](const Json& tree, size_t limit, const std::unordered_set<std::string>& asked = {}) {
        // Only a pointer to the asked set is kept here, so the set must outlive the build. The
        // default argument does: it lives until the end of the call to wanted.
        UnreadChildren unread{limit, &asked, {}};
        // The snapshot itself is not needed; the build fills unread as it goes.
        build_snapshot_tree({tree}, {}, &unread);
        std::vector<std::string> out;
        for (const auto& w : unread.ids) out.push_back(w.id + "<" + w.parent + (w.with_siblings ? "*" : ""));
        return out;
    };
    // 6000 buttons listed, the first `known` of them read.
    auto wide = [](int known) {
        // The list always names 6000 children, and only the first known of them have nodes, so the
        // rest count as unread.
        std::vector<std::string> ids;
        for (int i = 0; i < 6000; ++i) ids.push_back("b" + std::to_string(i));
        Json tree = Json::array({ax("root", "list", "", ids)});
        for (int i = 0; i < known; ++i) tree.push_back(child_of(ax(ids[i], "button", ids[i]), "root"));
        return tree;
    };
    EXPECT_EQ(wanted(wide(0), 3), (std::vector<std::string>{"b0<root", "b1<root", "b2<root"}));
    // b0 and b1 are read and b3 is asked for already. Skipping b3 does not use up the limit of 3,
    // so b2, b4 and b5 are named.
    EXPECT_EQ(wanted(wide(2), 3, {"b3"}), (std::vector<std::string>{"b2<root", "b4<root", "b5<root"}));
    // One node left to show: one wanted; none left: none, and the build is the whole tree's.
    EXPECT_EQ(wanted(wide(4999), 100), (std::vector<std::string>{"b4999<root"}));
    EXPECT_TRUE(wanted(wide(5000), 100).empty());
    EXPECT_EQ(build_snapshot_tree({wide(5000)}, {}), build_snapshot_tree({wide(6000)}, {}));
    // The budget left where the build stopped: the list and the buttons
    // read before the first one wanted count, the rest do not.
    auto left = [](const Json& tree, size_t limit) {
        // A named set, because unread points to it for as long as the build runs.
        const std::unordered_set<std::string> asked;
        UnreadChildren unread{limit, &asked, {}};
        build_snapshot_tree({tree}, {}, &unread);
        return unread.budget_left;
    };
    EXPECT_EQ(left(wide(0), 3), kSnapshotNodeBudget - 1);
    // Ten buttons read and the list make 11 nodes counted before b10, the first one wanted.
    EXPECT_EQ(left(wide(10), 3), kSnapshotNodeBudget - 11);
    EXPECT_EQ(left(wide(6000), 3), 0u);

    // A few children of a node that is neither the root nor ignored are read
    // with their siblings (marked *); the root's, an ignored node's, and
    // those of a node listing many, one by one.
    auto narrow = [](Json extra) {
        return Json::array({ax("r", "RootWebArea", "", {"l"}), child_of(ax("l", "list", "", {"a", "b"}, extra), "r")});
    };
    EXPECT_EQ(wanted(narrow(Json::object()), 10), (std::vector<std::string>{"a<l*", "b<l*"}));
    EXPECT_EQ(wanted(narrow(Json{{"ignored", true}}), 10), (std::vector<std::string>{"a<l", "b<l"}));
    EXPECT_EQ(wanted(Json::array({ax("r", "RootWebArea", "", {"l"})}), 10), (std::vector<std::string>{"l<r"}));

    // A text's inline boxes are never wanted; a node below depth 200 neither.
    Json text = Json::array({ax("p", "paragraph", "", {"t"}), child_of(ax("t", "StaticText", "Hi", {"box"}), "p")});
    // The text lists "box", which has no node. Anywhere else that would be an unread child to ask
    // for, but under a StaticText it is passed over.
    EXPECT_TRUE(wanted(text, 10).empty());
    Json deep = Json::array();
    for (int i = 0; i <= 200; ++i) {
        Json n = ax("n" + std::to_string(i), "group", "g", {"n" + std::to_string(i + 1)});
        if (i > 0) n["parentId"] = "n" + std::to_string(i - 1);
        deep.push_back(n);
    }
    // Here even the last node lists a child: n200 stands at depth 200 and names n201, which would
    // lie at 201, so it is not asked for.
    EXPECT_TRUE(wanted(deep, 10).empty());
    // Without n200 the last node read is n199, and its missing child would stand at depth 200,
    // still inside the bound, so it is wanted.
    deep.erase(deep.size() - 1);
    EXPECT_EQ(wanted(deep, 10), (std::vector<std::string>{"n200<n199*"}));
}

class PageSnapshot : public test::PumpedPage {};

TEST_F(PageSnapshot, ARealPagesTreeRendersAsText) {
    test::HttpServer server(
        "<html><head><title>Shop</title></head><body><h1>Welcome</h1><button>Buy  now</button>"
        "<input type=checkbox checked aria-label=Gift><a href='/help'>Help</a><div><span>plain</span></div>"
        "</body></html>");
    ASSERT_TRUE(start_local());
    ASSERT_TRUE(send(runner::Cdp::page_navigate, Json{{"url", server.base() + "/"}}, page->session_id).ok());
    // The reply to the navigation does not mean the page has loaded, so the tree is read only
    // after the document is complete. Read earlier, it could lack elements.
    ASSERT_EQ(eval_until("document.readyState", "complete"), "complete");
    auto tree = send(runner::Cdp::accessibility_get_full_ax_tree, Json{{"frameId", page->target_id}}, page->session_id);
    ASSERT_TRUE(tree.ok()) << tree.error().display();
    Json snapshot = build_snapshot_tree({tree.value()["nodes"]}, {});
    snapshot.erase("focused");  // depends on the window's focus
    // The link's url is the resolved address, so it is put together from the server's base and not
    // from the bare '/help'. The div and the span leave only their text, directly under the root.
    Json want = Json::parse(R"({"role":"RootWebArea","name":"Shop","children":[
        {"role":"heading","name":"Welcome","level":1},
        {"role":"button","name":"Buy now"},
        {"role":"checkbox","name":"Gift","checked":"true"},
        {"role":"link","name":"Help","url":")" + server.base() + R"(/help"},
        {"role":"text","name":"plain"}]})");
    EXPECT_EQ(snapshot, want) << snapshot.dump();
    EXPECT_NE(print_ui_tree(snapshot).find("button \"Buy now\""), std::string::npos) << print_ui_tree(snapshot);
}

}  // namespace
}  // namespace mendrel::runner
