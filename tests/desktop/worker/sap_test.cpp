// SAP GUI Scripting pieces of the worker: role words, ids, matching rules,
// texts, tree budgets and the element under the cursor, on sessions of the
// simulated desktop.

#include "desktop/worker/sap.hpp"

#include <gtest/gtest.h>

#include "platform/simulated_desktop/sim_desktop.hpp"
#include "support/worker_child.hpp"

namespace mendrel::desktop {
namespace {

using json::Json;
namespace pd = platform::desktop;

TEST(SapRoles, TypesAndShellSubtypes) {
    struct Case {
        const char* type;
        const char* subtype;
        const char* role;
    };
    const Case cases[] = {
        {"GuiMainWindow", "", "window"},     {"GuiPasswordField", "", "edit"}, {"GuiTitlebar", "", "toolbar"},
        {"GuiButton", "", "button"},         {"guibutton", "", "custom"},      {"GuiShell", "TextEdit", "edit"},
        {"guishell", "gridview", "datagrid"}, {"GuiShell", "Chart", "custom"}, {"GuiShell", "HTMLViewer", "document"},
        {"GuiTableControl", "", "datagrid"}, {"GuiScrollContainer", "", "group"}, {"GuiTab", "", "tabitem"},
        {"GuiTabStrip", "", "tab"},          {"Unknown", "", "custom"},
    };
    for (const auto& c : cases) EXPECT_EQ(sap_role_of(c.type, c.subtype), c.role) << c.type << " " << c.subtype;
    EXPECT_TRUE(is_sap_grid("guigridview", ""));
    EXPECT_TRUE(is_sap_grid("GuiShell", "GRIDVIEW"));
    EXPECT_FALSE(is_sap_grid("GuiShell", "Tree"));
}

TEST(SapRegistry, IdsHaveTheTopBitAndWrap) {
    SapRegistry r;
    EXPECT_EQ(register_sap_element(r, "/a", "W"), 2147483649u);
    EXPECT_EQ(register_sap_element(r, "/b", "W"), 2147483650u);
    r.next = 0x7FFFFFFF;  // the low part would be 0
    EXPECT_EQ(register_sap_element(r, "/c", "W"), 2147483649u);
    EXPECT_EQ(r.entries.at(2147483649u).sap_id, "/c");
    r.next = UINT32_MAX;
    EXPECT_EQ(register_sap_element(r, "/d", "W"), 2147483649u);
    EXPECT_EQ(r.next, 1u);
    r.clear();
    for (int i = 0; i < 4096; ++i) register_sap_element(r, "/e", "W");
    EXPECT_EQ(r.entries.size(), 4096u);
    const uint32_t id = register_sap_element(r, "/f", "W");
    EXPECT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(id, 0x80000000u | 4097u);
}

TEST(SapCombobox, EntriesMatchInFourPasses) {
    const std::vector<SapComboEntry> entries = {{"k1", "Red Wine"}, {"RED", "Rosé"}, {"b", "Blue"}, {"X", ""}};
    struct Case {
        const char* option;
        const char* key;  // nullptr: none
    };
    const Case cases[] = {{"  red   wine ", "k1"}, {"RED", "RED"}, {"red", "RED"}, {"BLUE", "b"},
                          {"x", "X"},             {"   ", nullptr}, {"green", nullptr}};
    for (const auto& c : cases) {
        auto m = match_combobox_entry(entries, c.option);
        if (!c.key) {
            EXPECT_FALSE(m) << c.option;
            continue;
        }
        ASSERT_TRUE(m) << c.option;
        EXPECT_EQ(m->key, c.key) << c.option;
    }
    EXPECT_EQ(entries[3].label(), "X");
}

SapNode node(std::string id, std::string type, std::string name, std::string text, int32_t width = 10) {
    SapNode n;
    n.id = std::move(id);
    n.type = std::move(type);
    n.name = std::move(name);
    n.text = std::move(text);
    n.width = width;
    n.height = width;
    return n;
}

Query query(const Json& v) { return query_from_value(v); }

TEST(SapSearch, NodeConditions) {
    const SapNode field = node("/app/con[0]/ses[0]/wnd[0]/usr/txtUSER", "GuiTextField", "RSYST-BNAME", "alice");
    const SapNode pass = node("/app/con[0]/ses[0]/wnd[0]/usr/pwd", "GuiPasswordField", "Code", "hunter2");
    SapNode grid = node("/g", "GuiShell", "", "");
    grid.subtype = "GridView";
    struct Case {
        const SapNode* n;
        const char* q;
        bool match;
    };
    const Case cases[] = {
        {&field, R"({"role":" Edit "})", true},
        {&field, R"({"role":"button"})", false},
        {&field, R"({"automationId":"TXTUSER"})", true},
        {&field, R"({"automationId":"rsyst-bname"})", true},
        {&field, R"({"automationId":"usr/txtUSER"})", false},
        {&field, R"({"className":"guitextfield"})", true},
        {&grid, R"({"className":"gridview"})", true},
        {&grid, R"({"role":"table"})", true},
        {&field, R"({"name":"ALI"})", true},
        {&field, R"({"name":"ALI","exact":true})", false},
        {&field, R"({"name":"rsyst"})", true},
        {&field, R"({"text":"alice"})", true},
        {&pass, R"({"name":"hunter"})", false},
        {&pass, R"({"text":"code"})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(sap_node_matches(*c.n, query(Json::parse(c.q))), c.match) << c.q;
}

TEST(SapSearch, PreferencesWindowsAndWithin) {
    SapNode win = node("/w0", "GuiMainWindow", "wnd[0]", "Main", 100);
    SapNode box = node("/w0/box", "GuiBox", "box", "Order", 50);
    box.children = {node("/w0/box/b1", "GuiButton", "b1", "Save as draft"), node("/w0/box/b2", "GuiButton", "b2", "Save")};
    win.children = {node("/w0/flat", "GuiButton", "flat", "Print", 0), node("/w0/print", "GuiButton", "print", "Print"), box};
    SapNode modal = node("/w1", "GuiModalWindow", "wnd[1]", "Question", 100);
    modal.children = {node("/w1/yes", "GuiButton", "yes", "Save")};
    const std::vector<SapNode> windows = {win, modal};

    // The whole name is preferred over a longer text containing it.
    EXPECT_EQ(find_sap_match(windows, query({{"name", "save"}, {"role", "button"}}), 0)->node->id, "/w0/box/b1");
    EXPECT_EQ(find_sap_match(windows, query({{"name", "Save"}}), 0)->node->id, "/w0/box/b2");
    // A match with an area comes before the first one.
    EXPECT_EQ(find_sap_match(windows, query({{"name", "Print"}}), 0)->node->id, "/w0/print");
    const auto in_window = find_sap_match(windows, query({{"name", "Save"}, {"window", " QUEST "}}), 0);
    EXPECT_EQ(in_window->node->id, "/w1/yes");
    EXPECT_EQ(in_window->window_title, "Question");
    EXPECT_EQ(find_sap_match(windows, query({{"name", "Save"}, {"within", {{"name", "Order"}}}}), 0)->node->id, "/w0/box/b2");
    EXPECT_FALSE(find_sap_match(windows, query({{"name", "Save"}, {"within", {{"name", "Nowhere"}}}}), 0));
    EXPECT_EQ(count_sap_matches(windows, query({{"role", "button"}})), 5u);
    EXPECT_EQ(count_sap_matches(windows, query({{"name", "Save"}})), 3u);

    // Eight nested `within` levels are searched, a ninth finds nothing.
    SapNode deep = node("/d", "GuiMainWindow", "wnd[0]", "Deep", 100);
    SapNode* at = &deep;
    for (int i = 0; i < 10; ++i) {
        at->children = {node(at->id + "/g", "GuiBox", "g", "", 100 - i)};
        at = &at->children[0];
    }
    at->children = {node(at->id + "/b", "GuiButton", "b", "Go")};
    auto within_levels = [&](int n) {
        Json q = {{"role", "group"}};
        for (int i = 1; i < n; ++i) q = {{"role", "group"}, {"within", q}};
        return find_sap_match({deep}, query({{"role", "button"}, {"within", q}}), 0);
    };
    EXPECT_TRUE(within_levels(8));
    EXPECT_FALSE(within_levels(9));
}

TEST(SapTexts, WindowTextsAndSnapshotNodes) {
    SapNode w = node("/w", "GuiMainWindow", "wnd[0]", "Main");
    SapNode pass = node("/w/p", "GuiPasswordField", "PW", "secret");
    pass.children = {node("/w/p/x", "GuiLabel", "", "inside")};
    w.children = {node("/w/a", "GuiLabel", "", " Total "), node("/w/b", "GuiLabel", "", "Total"), pass,
                  node("/w/c", "GuiLabel", "", "Sum"), node("/w/d", "GuiLabel", "", "Total")};
    EXPECT_EQ(collect_sap_texts(w), (std::vector<std::string>{"Main", "Total", "Sum", "Total"}));
    EXPECT_EQ(join_sap_texts({"a", "b"}), "a\nb");
    EXPECT_EQ(join_sap_texts({}), std::nullopt);

    SapNode field = node("/f", "GuiTextField", "F", " v ");
    field.changeable = false;
    SapNode menu = node("/m", "GuiMenu", "", "File");
    menu.changeable = false;
    const Node f = sap_node_to_node(field), m = sap_node_to_node(menu), p = sap_node_to_node(pass);
    EXPECT_EQ(f.disabled, true);
    EXPECT_EQ(f.value, "v");
    EXPECT_EQ(f.name, "F");
    EXPECT_EQ(m.disabled, std::nullopt);
    EXPECT_EQ(p.name, "PW");
    EXPECT_EQ(p.value, std::nullopt);
    // A changeable field is not "disabled: false": the flag is there only when true.
    EXPECT_EQ(sap_node_to_node(node("/g", "GuiTextField", "G", "x")).disabled, std::nullopt);
}

TEST(SapCursor, WindowsAndPatterns) {
    EXPECT_TRUE(is_sap_session_window("  SAP_FRONTEND_SESSION ", ""));
    EXPECT_TRUE(is_sap_session_window("Other", "C:\\Program Files\\SAP\\SAPLOGON.EXE"));
    EXPECT_FALSE(is_sap_session_window("MY_SAP_FRONTEND", "C:/x/notepad.exe"));
    EXPECT_EQ(sap_patterns("GuiShell", "gridview"), (std::vector<std::string>{"SapScripting", "Grid"}));
    EXPECT_EQ(sap_patterns("GuiCheckBox", ""), (std::vector<std::string>{"SapScripting", "Selected", "SetFocus"}));
    EXPECT_EQ(sap_patterns("GuiLabel", ""), (std::vector<std::string>{"SapScripting"}));
}

// A SAP GUI program running on a described desktop, for the readers that
// talk to the session.
struct LiveSap {
    test::DesktopDir dir;
    std::string program = dir.program("sapgui.exe");
    std::optional<pd::SimDesktop> desktop;
    pid_t pid = 0;

    explicit LiveSap(const Json& windows, const Json& active = 0) {
        Json session = {{"windows", windows}, {"active", active}};
        Json doc;
        doc["programs"][program] = Json::object();
        doc["sap"]["rot"] = Json::array({{{"name", "SAPGUI"}, {"program", program},
                                          {"connections", {{{"sessions", {session}}}}}}});
        dir.write(doc);
        desktop.emplace(dir.description());
        pid = desktop->start_program(program, {"600"}, std::nullopt);
    }
    ~LiveSap() { desktop->end_program(pid); }
};

Json chain(int depth) {
    Json e = {{"type", "GuiLabel"}, {"id", "l"}};
    for (int i = 0; i < depth; ++i) e = {{"type", "GuiBox"}, {"id", "b"}, {"children", {e}}};
    return e;
}

size_t count_nodes(const SapNode& n) {
    size_t total = 1;
    for (const auto& c : n.children) total += count_nodes(c);
    return total;
}

TEST(SapTree, BudgetsAndTheActiveWindowFirst) {
    Json wide = Json::array();
    for (int i = 0; i < 600; ++i) wide.push_back({{"type", "GuiLabel"}, {"id", "l" + std::to_string(i)}});
    Json windows = Json::array({{{"type", "GuiMainWindow"}, {"id", "wnd[0]"}, {"children", wide}},
                                {{"type", "GuiModalWindow"}, {"id", "wnd[1]"}, {"text", "Deep"}, {"children", {chain(40)}}}});
    for (int i = 2; i < 8; ++i)
        windows.push_back({{"type", "GuiModalWindow"}, {"id", "wnd[" + std::to_string(i) + "]"}, {"children", wide}});
    LiveSap sap(windows, 1);
    auto session = sap_first_session(*sap.desktop);
    ASSERT_TRUE(session);
    const auto read = read_sap_windows(session);
    // The active window comes first and is not read again; 500 children per
    // element; depth 32 at most; after 2000 nodes the rest is left out.
    ASSERT_EQ(read.size(), 5u);
    EXPECT_EQ(read[0].text, "Deep");
    EXPECT_EQ(count_nodes(read[0]), 33u);
    EXPECT_EQ(read[1].id, "/app/con[0]/ses[0]/wnd[0]");
    EXPECT_EQ(read[1].children.size(), 500u);
    size_t total = 0;
    for (const auto& w : read) total += count_nodes(w);
    EXPECT_EQ(total, 2000u);
    EXPECT_EQ(read[4].children.size(), 463u);
}

TEST(SapTree, ElementUnderTheCursor) {
    const Json windows = Json::parse(R"([{"id": "wnd[0]", "type": "GuiMainWindow", "text": "Orders", "x": 0, "y": 0, "width": 800, "height": 600,
      "children": [{"id": "tabs", "type": "GuiTabStrip", "x": 0, "y": 50, "width": 800, "height": 500, "children": [
        {"id": "tab1", "type": "GuiTab", "text": "Header", "x": 0, "y": 50, "width": 800, "height": 500, "children": [
          {"id": "box", "type": "GuiBox", "x": 10, "y": 100, "width": 400, "height": 200, "children": [
            {"id": "txtA", "type": "GuiTextField", "name": "A", "text": "one", "x": 20, "y": 120, "width": 100, "height": 20},
            {"id": "pwd", "type": "GuiPasswordField", "name": " PIN ", "text": "1234", "x": 20, "y": 150, "width": 100, "height": 20},
            {"id": "x1", "type": "GuiLabel", "text": "First", "x": 200, "y": 120, "width": 50, "height": 20},
            {"id": "x2", "type": "GuiLabel", "text": "Second", "x": 200, "y": 120, "width": 50, "height": 20}]},
          {"id": "grp", "type": "GuiBox", "text": "Items", "x": 10, "y": 320, "width": 400, "height": 200, "children": [
            {"id": "grid", "type": "GuiShell", "subtype": "GridView", "name": "A", "x": 20, "y": 340, "width": 300, "height": 100}]}]}]}]}])");
    LiveSap sap(windows);
    auto hit = sap_element_under_cursor(*sap.desktop, 25, 125);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->info.automation_id, "/app/con[0]/ses[0]/wnd[0]/tabs/tab1/box/txtA");
    EXPECT_EQ(hit->info.role, "edit");
    EXPECT_EQ(hit->info.name, "A");
    EXPECT_EQ(hit->info.value, "one");
    EXPECT_EQ(hit->info.source, "SAP GUI Scripting");
    // The box has no label: the tab is the container.
    ASSERT_TRUE(hit->info.container);
    EXPECT_EQ(*hit->info.container, (ControlContainer{"tabitem", "Header", "/app/con[0]/ses[0]/wnd[0]/tabs/tab1"}));
    EXPECT_EQ(hit->bounds, (Rect{20, 120, 100, 20}));
    // Selector {role edit, name A, automationId ...}: one match, and one within the tab.
    EXPECT_EQ(hit->matches, 1u);
    EXPECT_TRUE(hit->has_container);
    EXPECT_EQ(hit->matches_within, 1u);

    auto pin = sap_element_under_cursor(*sap.desktop, 25, 155);
    EXPECT_EQ(pin->info.name, "PIN");
    EXPECT_EQ(pin->info.value, std::nullopt);
    // Equal areas: the later one wins.
    EXPECT_EQ(sap_element_under_cursor(*sap.desktop, 210, 125)->info.name, "Second");
    auto grid = sap_element_under_cursor(*sap.desktop, 30, 350);
    EXPECT_EQ(grid->info.class_name, "GuiShell (GridView)");
    EXPECT_EQ(grid->info.patterns, (std::vector<std::string>{"SapScripting", "Grid"}));
    EXPECT_EQ(grid->info.container->name, "Items");
    // Only the window is there.
    auto window = sap_element_under_cursor(*sap.desktop, 5, 10);
    EXPECT_EQ(window->info.role, "window");
    EXPECT_FALSE(sap_element_under_cursor(*sap.desktop, 900, 10));
}

}  // namespace
}  // namespace mendrel::desktop
