// The desktop worker as a child process on the empty desktop: the request
// loop, the envelope of its answers, and the requests that need no app.

#include <gtest/gtest.h>

#include "support/worker_child.hpp"

namespace mendrel::test {
namespace {

using json::Json;

TEST(DesktopWorkerLoop, AnswersHelloAndStateOfTheEmptyDesktop) {
    DesktopDir desktop;
    WorkerChild worker(desktop, {"USERNAME=alice", "USERDOMAIN=CORP"});
    const Json hello = worker.call(R"({"id":1,"op":"hello"})");
    EXPECT_EQ(hello, Json::parse(R"({"id":1,"ok":{"interactive":true,"protocol":5,
        "screen":{"height":1080,"width":1920,"x":0,"y":0},"session":1,"user":"CORP\\alice","version":"1.1.0"}})"));
    const Json state = worker.call(R"({"id":2,"op":"state"})");
    EXPECT_EQ(state, Json::parse(R"({"id":2,"ok":{"screen":{"height":1080,"scale":100,"width":1920},
        "session":1,"usable":"active","user":"CORP\\alice"}})"));
    EXPECT_EQ(worker.call(R"({"id":3,"op":"apps"})"), Json::parse(R"({"id":3,"ok":[]})"));
    EXPECT_EQ(worker.call(R"({"id":4,"op":"windows"})"), Json::parse(R"({"id":4,"ok":[]})"));
    EXPECT_EQ(worker.finish(), 0);
}

TEST(DesktopWorkerLoop, EnvelopeOfUnreadableAndBlankLines) {
    DesktopDir desktop;
    WorkerChild worker(desktop);
    // Blank lines get no answer; the next answer is that of id 7.
    worker.send("");
    worker.send(" \t ");
    EXPECT_EQ(worker.call("{\"id\":7,\"op\":\"notice\",\"text\":null}   \r"), Json::parse(R"({"id":7,"ok":null})"));
    struct Case {
        const char* line;
    } cases[] = {{R"({"id":7,"op":"state"} x)"}, {R"({"id":8,"op":"launch_rockets"})"}, {"[1,2"}, {R"({"op":"state"})"}};
    for (const auto& c : cases) {
        const Json a = worker.call(c.line);
        EXPECT_EQ(a["id"], 0) << c.line;
        EXPECT_EQ(a["err"]["kind"], "error") << c.line;
        EXPECT_TRUE(a["err"]["message"].get<std::string>().starts_with("unreadable request: ")) << c.line;
    }
    // Still serving.
    EXPECT_EQ(worker.call(R"({"id":9,"op":"set_dismiss_rules","rules":[]})"), Json::parse(R"({"id":9,"ok":null})"));
    EXPECT_EQ(worker.finish(), 0);
}

TEST(DesktopWorkerLoop, CloseTwiceDetachAndCleanWithoutAnApp) {
    DesktopDir desktop;
    WorkerChild worker(desktop);
    EXPECT_EQ(worker.call(R"({"id":1,"op":"close"})"), Json::parse(R"({"id":1,"ok":{"interrupted":[]}})"));
    EXPECT_EQ(worker.call(R"({"id":2,"op":"close"})"), Json::parse(R"({"id":2,"ok":{"interrupted":[]}})"));
    EXPECT_EQ(worker.call(R"({"id":3,"op":"detach_to_console"})"), Json::parse(R"({"id":3,"ok":null})"));
    auto cleaned = worker.call(R"({"id":4,"op":"clean","spare":[]})");
    ASSERT_TRUE(cleaned["ok"].is_object()) << cleaned;
    EXPECT_EQ(cleaned["ok"].size(), 1u) << cleaned;  // only `ms`: nothing to do
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_NE(worker.err().find("cleanup in "), std::string::npos) << worker.err();
    EXPECT_NE(worker.err().find(" ms: nothing to do\n"), std::string::npos) << worker.err();
    EXPECT_NE(worker.err().find("mendrel-agent: detach safely to console\n"), std::string::npos) << worker.err();
    EXPECT_NE(desktop.seen("tray.txt").find("status: idle"), std::string::npos);
}

TEST(DesktopWorkerLoop, UnknownIdsRolesAndNesting) {
    DesktopDir desktop;
    WorkerChild worker(desktop);
    const Json unknown = Json::parse(R"({"kind":"error","message":"unknown element; find it again"})");
    EXPECT_EQ(worker.call(R"({"id":1,"op":"click","element":5,"count":1})")["err"], unknown);
    EXPECT_EQ(worker.call(R"({"id":2,"op":"ready","element":5,"need":{"pointer":"click"}})")["err"], unknown);
    // An id with the top bit set names the SAP element table, whatever app is open.
    EXPECT_EQ(worker.call(R"({"id":3,"op":"fill","element":2147483650,"value":"x"})")["err"],
              Json::parse(R"({"kind":"error","message":"unknown SAP element; find it again"})"));
    EXPECT_EQ(worker.call(R"({"id":4,"op":"click_button","element":5,"count":1,"button":"sideways"})")["err"],
              Json::parse(R"({"kind":"error","message":"unknown mouse button \"sideways\"; expected \"left\", \"right\", or \"middle\""})"));

    const Json role = worker.call(R"({"id":5,"op":"find","query":{"role":" Widget"}})");
    EXPECT_EQ(role["err"]["message"],
              "unknown role \" Widget\"; desktop roles: appbar, button, calendar, checkbox, combobox, custom, "
              "datagrid, dataitem, document, edit, group, header, headeritem, hyperlink, image, list, listitem, "
              "menu, menubar, menuitem, pane, progressbar, radiobutton, scrollbar, semanticzoom, separator, slider, "
              "spinner, splitbutton, statusbar, tab, tabitem, table, text, thumb, titlebar, toolbar, tooltip, tree, "
              "treeitem, window");

    auto nested = [](int levels) {
        Json q = Json::object({{"role", "button"}});
        for (int i = 0; i < levels; ++i) q = Json::object({{"role", "pane"}, {"within", q}});
        return Json::object({{"id", 6}, {"op", "find"}, {"query", q}}).dump();
    };
    EXPECT_EQ(worker.call(nested(8)), Json::parse(R"({"id":6,"ok":null})"));
    EXPECT_EQ(worker.call(nested(9))["err"],
              Json::parse(R"({"kind":"error","message":"within is nested too deeply"})"));
    // Without an app there is no window to act in.
    EXPECT_EQ(worker.call(R"({"id":7,"op":"screenshot","jpeg_quality":null})")["err"],
              Json::parse(R"({"kind":"error","message":"no app is open"})"));
    EXPECT_EQ(worker.finish(), 0);
}

TEST(DesktopWorkerLoop, EndsAtInvalidUtf8AndRefusesAnUnreadableDescription) {
    {
        DesktopDir desktop;
        WorkerChild worker(desktop);
        EXPECT_EQ(worker.call(R"({"id":1,"op":"state"})")["id"], 1);
        worker.send("{\"id\":2,\"op\":\"state\",\"x\":\"\xff\"}");
        EXPECT_EQ(worker.answer(), std::nullopt);
        EXPECT_EQ(worker.finish(), 0);
    }
    DesktopDir desktop;
    desktop.write_text("{\"sessions\": [\n  {\"id\": 1,}\n]}");
    WorkerChild worker(desktop);
    EXPECT_EQ(worker.answer(), std::nullopt);
    EXPECT_EQ(worker.finish(), 1);
    EXPECT_EQ(worker.err(), "desktop worker: " + desktop.description().string() +
                                ": trailing comma at line 2 column 12\n");
}

}  // namespace
}  // namespace mendrel::test
