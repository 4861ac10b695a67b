// Snapshot trees as indented text: node lines, quoting and cutting, match
// counts, the size limit and the whole-tree entry.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/vocabulary/api_text/snapshot_text.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Renders one parsed node and returns its lines. The omitted count has to stay zero, so a node
// that ran into the size limit would fail here; the limit itself is tested through
// print_ui_tree(). With the default empty counts no line gets a "(n matches)" suffix.
std::string node_text(const std::string& node_json, size_t depth = 0, const SnapshotCounts& counts = {}) {
    std::string out;
    size_t omitted = 0;
    render_snapshot_node(json::parse(node_json), depth, counts, out, omitted);
    EXPECT_EQ(omitted, 0u);
    return out;
}

TEST(SnapshotText, NodeLines) {
    struct Case {
        const char* node;
        size_t depth;
        const char* line;
    };
    // A role that is missing or not a string prints as "?". An empty name is left out, but an
    // empty value is still printed, because an empty text box is worth showing. A level prints for
    // 2 and not for 2.5 or -1. "checked" and "pressed" are strings ("true" prints the bare word),
    // while "expanded" and "disabled" count only as booleans. The order of the words is the
    // renderer's: the tree row lists "disabled" last in its JSON and gets it right after
    // "expanded".
    const Case cases[] = {
        {R"({"role":"button","name":"Save","disabled":true})", 0, "- button \"Save\" disabled\n"},
        {R"({"role":"button","name":"Save","disabled":true})", 2, "    - button \"Save\" disabled\n"},
        {R"({"name":"x"})", 0, "- ? \"x\"\n"},
        {R"({"role":5,"name":7})", 1, "  - ?\n"},
        {R"({"role":"textbox","name":"","value":""})", 0, "- textbox value=\"\"\n"},
        {R"({"role":"heading","name":"Title","level":2})", 0, "- heading \"Title\" level=2\n"},
        {R"({"role":"heading","level":2.5})", 0, "- heading\n"},
        {R"({"role":"heading","level":-1})", 0, "- heading\n"},
        {R"({"role":"checkbox","checked":"true"})", 0, "- checkbox checked\n"},
        {R"({"role":"checkbox","checked":"mixed"})", 0, "- checkbox checked=mixed\n"},
        {R"({"role":"checkbox","checked":"false","pressed":"true"})", 0, "- checkbox checked=false pressed\n"},
        {R"({"role":"checkbox","checked":true})", 0, "- checkbox\n"},
        {R"({"role":"tree","expanded":false,"disabled":false})", 0, "- tree collapsed\n"},
        {R"({"role":"tree","expanded":true,"invalid":true,"required":true,"selected":true,"focused":true,"disabled":true})",
         0, "- tree expanded disabled focused selected required invalid\n"},
        {R"({"role":"Iframe","frame":"https://a.test/x","blocked":"host \"b\""})", 0,
         "- Iframe [frame \"https://a.test/x\"] [blocked: host \"b\"]\n"},
        {R"({"role":"link","name":"Go","url":"https://a.test/"})", 0, "- link \"Go\" url=\"https://a.test/\"\n"},
        {R"({"role":"Edit","automationId":"txtName","value":"a\"b\\c\n"})", 0,
         "- Edit value=\"a\\\"b\\\\c\\n\" automationId=\"txtName\"\n"},
        // Every member of the wrong type is ignored.
        {R"({"role":"x","name":1,"frame":2,"blocked":3,"level":"2","value":4,"checked":5,"expanded":"true",
             "disabled":"true","url":6,"automationId":7,"children":{}})",
         0, "- x\n"},
    };
    // All rows share this one expectation, so the node's JSON in the message tells which row
    // failed.
    for (const auto& c : cases) EXPECT_EQ(node_text(c.node, c.depth), c.line) << c.node;
}

// Each level adds two spaces. A node's subtree is finished before its next sibling starts, so the
// inner "t" comes out between "a" and "b".
TEST(SnapshotText, ChildrenAreOneLevelDeeperInOrder) {
    EXPECT_EQ(node_text(R"({"role":"list","children":[{"role":"listitem","name":"a","children":[{"role":"text","name":"t"}]},
                                                      {"role":"listitem","name":"b"}]})"),
              "- list\n  - listitem \"a\"\n    - text \"t\"\n  - listitem \"b\"\n");
}

TEST(SnapshotText, QuotesAreCutAt160Characters) {
    EXPECT_EQ(snapshot_quote("plain"), "\"plain\"");
    EXPECT_EQ(snapshot_quote(""), "\"\"");
    EXPECT_EQ(snapshot_quote("say \"hi\"\t\x01"), "\"say \\\"hi\\\"\\t\\u0001\"");
    std::string exact(160, 'a');
    // Exactly 160 characters are kept whole: the ellipsis appears only when something was cut.
    EXPECT_EQ(snapshot_quote(exact), "\"" + exact + "\"");
    // The ellipsis stands inside the closing quote and comes on top of the 160 characters kept.
    EXPECT_EQ(snapshot_quote(std::string(200, 'a')), "\"" + exact + "\u2026\"");
    // Characters, not bytes: 161 two-byte characters cut after 160 of them.
    std::string wide;
    for (int i = 0; i < 161; ++i) wide += "\u00e9";
    // 160 characters of two bytes each are 320 bytes. A cut that counted bytes would keep only 80
    // of them.
    EXPECT_EQ(snapshot_quote(wide), "\"" + wide.substr(0, 320) + "\u2026\"");
    // The same cut applies to a name inside a node line, so a long name cannot use up the text's
    // size limit by itself.
    EXPECT_EQ(node_text(R"({"role":"button","name":")" + std::string(200, 'n') + "\"}"),
              "- button \"" + std::string(160, 'n') + "\u2026\"\n");
}

TEST(SnapshotText, MatchKeys) {
    EXPECT_EQ(snapshot_match_key(json::parse(R"({"role":"button","name":"Save"})")), (SnapshotKey{"button", "Save"}));
    EXPECT_EQ(snapshot_match_key(json::parse(R"({"role":"button"})")), (SnapshotKey{"button", ""}));
    // A name of the wrong type counts as empty, as it does in the printed line; the node still
    // gets a key.
    EXPECT_EQ(snapshot_match_key(json::parse(R"({"role":"splitbutton","name":3})")), (SnapshotKey{"splitbutton", ""}));
    EXPECT_EQ(snapshot_match_key(json::parse(R"({"role":"generic","name":"x"})")), (SnapshotKey{"generic", "x"}));
    // A generic node is counted only when it has a name, and a text node not even then, as the
    // next line shows.
    EXPECT_EQ(snapshot_match_key(json::parse(R"({"role":"generic"})")), std::nullopt);
    EXPECT_EQ(snapshot_match_key(json::parse(R"({"role":"text","name":"x"})")), std::nullopt);
    EXPECT_EQ(snapshot_match_key(json::parse(R"({"name":"x"})")), std::nullopt);
    // The role's spelling matters: "button" gets a key without a name, while "Button" with an
    // empty name gets none.
    EXPECT_EQ(snapshot_match_key(json::parse(R"({"role":"Button","name":""})")), std::nullopt);
}

TEST(SnapshotText, RepeatedKeysCarryTheirCount) {
    auto tree = json::parse(R"({"role":"RootWebArea","children":[
        {"role":"button","name":"Save"},
        {"role":"group","children":[{"role":"button","name":"Save"},{"role":"button"},{"role":"button"}]},
        {"role":"text","name":"t"},{"role":"text","name":"t"},
        {"role":"generic"},{"role":"generic"}]})");
    // The counts cover the whole tree before the first line is written: the first "Save" already
    // says 2, though its twin sits in a later group. The two nameless buttons share the key with
    // the empty name and so are counted apart from "Save". Text and nameless generic nodes have no
    // key and repeat without a count.
    EXPECT_EQ(print_ui_tree(tree),
              "- button \"Save\" (2 matches)\n"
              "- group\n"
              "  - button \"Save\" (2 matches)\n"
              "  - button (2 matches)\n"
              "  - button (2 matches)\n"
              "- text \"t\"\n"
              "- text \"t\"\n"
              "- generic\n"
              "- generic\n");
}

TEST(SnapshotText, WholeTrees) {
    // A page's root and the desktop's application root are not lines of
    // their own; any other root is.
    EXPECT_EQ(print_ui_tree(json::parse(R"({"role":"application","name":"App","children":[{"role":"button","name":"OK"}]})")),
              "- button \"OK\"\n");
    EXPECT_EQ(print_ui_tree(json::parse(R"({"role":"Window","name":"App","children":[{"role":"Button","name":"OK"}]})")),
              "- Window \"App\"\n  - Button \"OK\"\n");
    // A root that prints no line of its own and has no children would give an empty string, so a
    // placeholder is returned, whether "children" is absent or an empty array.
    EXPECT_EQ(print_ui_tree(json::parse(R"({"role":"RootWebArea","name":"empty"})")), "(empty page)\n");
    EXPECT_EQ(print_ui_tree(json::parse(R"({"role":"RootWebArea","children":[]})")), "(empty page)\n");
}

TEST(SnapshotText, NodesPastTheLimitAreCountedWithTheirChildren) {
    Json children = Json::array();
    // With its number added a name has at most 153 characters, below the cut at 160. Every name
    // therefore stays whole and distinct, and no item line gets a match count that would change
    // its length.
    std::string long_name(150, 'x');
    // Each line is about 170 bytes: 300 of them pass the limit.
    for (int i = 0; i < 300; ++i)
        children.push_back({{"role", "listitem"},
                            {"name", long_name + std::to_string(i)},
                            {"children", Json::array({{{"role", "text"}, {"name", "inner"}}})}});
    Json tree = {{"role", "RootWebArea"}, {"children", children}};
    std::string text = print_ui_tree(tree);
    const std::string tail_prefix = "\u2026 snapshot cut: ";
    size_t cut = text.rfind(tail_prefix);
    // The offsets below are computed from this position, so the test must end here if the tail is
    // absent.
    ASSERT_NE(cut, std::string::npos);
    std::string body = text.substr(0, cut);
    // The limit is checked before each line, so the body ends at most one
    // line past it, and never before.
    EXPECT_GT(body.size(), kSnapshotTextLimit);
    // The body ends with a newline. Searching from the character before it finds the end of the
    // line before the last, so last_line + 1 is where the last line starts.
    size_t last_line = body.rfind('\n', body.size() - 2);
    EXPECT_LE(last_line + 1, kSnapshotTextLimit + 1);
    size_t rendered = 0;
    // No name here contains a newline, so the newlines in the body are the nodes rendered.
    for (char c : body) rendered += c == '\n';
    // std::stoul stops at the first character that is not a digit, which leaves the words after
    // the number out.
    size_t omitted = std::stoul(text.substr(cut + tail_prefix.size()));
    // 300 items with one child each make 600 nodes; the root is in neither number. An omitted item
    // must bring its child into the count, or the sum would fall short.
    EXPECT_EQ(rendered + omitted, 600u);
    EXPECT_EQ(text.substr(text.size() - 15), " more elements\n");
}

}  // namespace
}  // namespace mendrel::runner
