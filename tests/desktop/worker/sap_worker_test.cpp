// The desktop worker as a child process driving SAP GUI Scripting on a
// described desktop: the SAP GUI program is started as the app, registers
// its scripting object, and the worker finds, acts on and reads the
// elements of its session.

#include <gtest/gtest.h>

#include "support/worker_child.hpp"

namespace mendrel::test {
namespace {

using json::Json;

Json sap_session() {
    return Json::parse(R"({"active": 0, "windows": [
      {"id": "wnd[0]", "type": "GuiMainWindow", "text": "SAP Easy Access", "x": 0, "y": 0, "width": 800, "height": 600,
       "children": [{"id": "usr", "type": "GuiUserArea", "x": 0, "y": 30, "width": 800, "height": 570, "children": [
         {"id": "txtUSER", "type": "GuiTextField", "name": "RSYST-BNAME", "text": "", "x": 100, "y": 100, "width": 200, "height": 20},
         {"id": "pwdPASS", "type": "GuiPasswordField", "name": "RSYST-BCODE", "text": "secret1", "x": 100, "y": 130, "width": 200, "height": 20},
         {"id": "txtLOCKED", "type": "GuiTextField", "name": "LOCKED", "text": "fixed", "changeable": false, "x": 320, "y": 100, "width": 100, "height": 20},
         {"id": "btnLOGON", "type": "GuiButton", "text": "Log on", "x": 300, "y": 200, "width": 80, "height": 24},
         {"id": "btnFLAT", "type": "GuiButton", "text": "Flat", "refuse": ["Press"], "x": 400, "y": 200, "width": 0, "height": 24},
         {"id": "chkKEEP", "type": "GuiCheckBox", "text": "Keep", "selected": false, "x": 100, "y": 160, "width": 80, "height": 20},
         {"id": "chkODD", "type": "GuiCheckBox", "text": "Odd", "refuse": ["Selected"], "x": 200, "y": 160, "width": 80, "height": 20},
         {"id": "radA", "type": "GuiRadioButton", "text": "Alpha", "selected": true, "x": 100, "y": 240, "width": 80, "height": 20},
         {"id": "radB", "type": "GuiRadioButton", "text": "Beta", "selected": false, "x": 200, "y": 240, "width": 80, "height": 20},
         {"id": "cmbLANG", "type": "GuiComboBox", "text": "English", "key": "EN", "x": 100, "y": 270, "width": 120, "height": 20,
          "entries": [{"key": "EN", "value": "English"}, {"key": "DE", "value": "German"}, {"key": "XX", "value": ""}]},
         {"id": "shell", "type": "GuiShell", "subtype": "GridView", "name": "grid", "x": 100, "y": 300, "width": 400, "height": 80,
          "columns": [{"name": "MATNR", "title": "Material"}, {"name": "QTY", "title": "  "}],
          "rows": [["M-1", "3"], ["M-2", "5"]]},
         {"id": "edit", "type": "GuiShell", "subtype": "TextEdit", "name": "notes", "refuse": ["Text"],
          "x": 100, "y": 400, "width": 300, "height": 100},
         {"id": "lblHELP", "type": "GuiLabel", "text": " ", "tooltip": " Help text ", "x": 500, "y": 100, "width": 60, "height": 20},
         {"id": "lblNONE", "type": "GuiLabel", "text": "", "x": 500, "y": 130, "width": 60, "height": 20},
         {"id": "chkBLIND", "type": "GuiCheckBox", "selected": false, "unreadable": ["Selected"], "x": 300, "y": 160, "width": 80, "height": 20},
         {"id": "radBLIND", "type": "GuiRadioButton", "selected": false, "unreadable": ["Selected"], "x": 300, "y": 240, "width": 80, "height": 20}]}]},
      {"id": "wnd[1]", "type": "GuiModalWindow", "text": "Information", "x": 200, "y": 200, "width": 300, "height": 150,
       "children": [{"id": "lbl", "type": "GuiLabel", "text": "Saved", "x": 220, "y": 240, "width": 100, "height": 20}]}]})");
}

struct SapDesktop {
    DesktopDir dir;
    std::string sap = dir.program("saplogon.exe");
    std::string rogue = dir.program("helper.exe");
    Json doc;

    SapDesktop() {
        const Json window = Json::parse(R"({"windows": [{"title": "SAP Easy Access", "class": "SAP_FRONTEND_SESSION",
            "x": 0, "y": 0, "width": 800, "height": 600,
            "controls": [{"role": "pane", "name": "toolbar", "x": 0, "y": 0, "width": 800, "height": 30},
                         {"role": "pane", "name": "user area", "x": 0, "y": 30, "width": 800, "height": 540},
                         {"role": "text", "name": "status", "x": 0, "y": 570, "width": 800, "height": 30}]}]})");
        doc["programs"][sap] = window;
        doc["programs"][rogue] = window;
        // A program that is not SAP GUI registers a SAPGUI name first; a
        // name with a blank inside does not count; the first connection of
        // SAP GUI has no session.
        doc["sap"]["rot"] = Json::array(
            {{{"name", "!SAPGUI-helper"}, {"program", rogue}, {"connections", {{{"sessions", {sap_session()}}}}}},
             {{"name", "SAP GUI ScriptingCtrl"}, {"program", sap}, {"connections", Json::array()}},
             {{"name", "!SapGui-Main"}, {"program", sap},
              {"connections", {{{"sessions", Json::array()}}, {{"sessions", {sap_session()}}}}}}});
        dir.write(doc);
    }
};

Json call(WorkerChild& worker, Json request) {
    request["id"] = 7;
    return worker.call(request.dump());
}

Json open_app(WorkerChild& worker, const SapDesktop& d, const std::string& app) {
    call(worker, {{"op", "set_profiles"},
                  {"profiles", {{"SAP", {{"app", d.sap}, {"args", {"600"}}, {"sap_scripting", true}}},
                                {"Helper", {{"app", d.rogue}, {"args", {"600"}}, {"sap_scripting", true}}}}}});
    return call(worker, {{"op", "open"}, {"app", app}});
}

Json sap_find(WorkerChild& worker, const Json& query) { return call(worker, {{"op", "find"}, {"query", query}})["ok"]; }

TEST(DesktopWorkerSap, FindsActsAndReadsThroughScripting) {
    SapDesktop d;
    WorkerChild worker(d.dir);
    ASSERT_TRUE(open_app(worker, d, "sap").contains("ok"));

    // The full id takes the shortcut; the last part of the id and the name
    // are found in the tree. Every find hands out a new id.
    const Json user = sap_find(worker, {{"automationId", " /app/con[1]/ses[0]/wnd[0]/usr/txtUSER"}});
    EXPECT_EQ(user, Json::parse(R"({"automationId":"/app/con[1]/ses[0]/wnd[0]/usr/txtUSER","bounds":{"height":20,"width":200,"x":100,"y":100},
        "className":"GuiTextField","enabled":true,"id":2147483649,"name":"RSYST-BNAME","role":"edit","visible":true,"window":"SAP Easy Access"})"));
    EXPECT_EQ(sap_find(worker, {{"automationId", "TXTuser"}})["id"], 2147483650u);
    EXPECT_EQ(sap_find(worker, {{"role", "edit"}, {"name", "rsyst-bname"}})["id"], 2147483651u);

    // Fill puts Text; the value shows in the next find and never in the log.
    EXPECT_EQ(call(worker, {{"op", "fill"}, {"element", user["id"]}, {"value", "alice"}})["ok"],
              Json::parse(R"({"method":"sap_text"})"));
    EXPECT_EQ(sap_find(worker, {{"automationId", "txtUSER"}})["value"], "alice");
    const Json locked = sap_find(worker, {{"automationId", "txtLOCKED"}});
    EXPECT_EQ(locked["enabled"], false);
    EXPECT_EQ(call(worker, {{"op", "fill"}, {"element", locked["id"]}, {"value", "x"}})["err"],
              Json::parse(R"({"kind":"error","message":"the SAP element is not editable"})"));
    EXPECT_EQ(call(worker, {{"op", "ready"}, {"element", locked["id"]}, {"need", {{"editable", true}}}})["ok"],
              Json::parse(R"({"state":"read_only"})"));

    // Clicks by plan: Press on a button; a double click; a right click goes
    // to the mouse.
    const Json logon = sap_find(worker, {{"role", "button"}, {"name", "Log on"}});
    EXPECT_EQ(call(worker, {{"op", "click"}, {"element", logon["id"]}, {"count", 1}})["ok"]["method"], "sap_press");
    EXPECT_EQ(call(worker, {{"op", "click"}, {"element", user["id"]}, {"count", 2}})["ok"]["method"], "sap_double_click");
    EXPECT_EQ(call(worker, {{"op", "click_button"}, {"element", logon["id"]}, {"count", 1}, {"button", "RIGHT"}})["ok"]["method"],
              "physical");
    const std::string input = d.dir.seen("input.log");
    EXPECT_NE(input.find("mouse 340 212 flags"), std::string::npos) << input;
    // A button that refuses Press and has no area.
    const Json flat = sap_find(worker, {{"automationId", "btnFLAT"}});
    EXPECT_EQ(flat["visible"], false);
    EXPECT_EQ(call(worker, {{"op", "click"}, {"element", flat["id"]}, {"count", 1}})["err"],
              Json::parse(R"({"kind":"fail","message":"the SAP element has no area on screen"})"));
    EXPECT_EQ(call(worker, {{"op", "hover"}, {"element", flat["id"]}})["err"]["message"], "the SAP element has no area on screen");
    EXPECT_EQ(call(worker, {{"op", "ready"}, {"element", flat["id"]}, {"need", Json::object()}})["ok"],
              Json::parse(R"({"state":"offscreen"})"));

    // Check boxes, one whose state cannot be read, and radio buttons.
    const Json keep = sap_find(worker, {{"name", "Keep"}});
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", keep["id"]}, {"checked", true}, {"click", true}})["ok"],
              Json::parse(R"({"checked":"true","method":"sap_selected"})"));
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", keep["id"]}, {"checked", true}, {"click", true}})["ok"],
              Json::parse(R"({"checked":"true","method":"none"})"));
    const Json odd = sap_find(worker, {{"name", "Odd"}});
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", odd["id"]}, {"checked", true}, {"click", false}})["ok"],
              Json::parse(R"({"checked":"false","method":"none"})"));
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", odd["id"]}, {"checked", true}, {"click", true}})["err"],
              Json::parse(R"({"kind":"fail","message":"could not set SAP checkbox Selected state"})"));
    const Json alpha = sap_find(worker, {{"name", "Alpha"}});
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", alpha["id"]}, {"checked", false}, {"click", true}})["ok"],
              Json::parse(R"({"checked":"true","method":"none","refused":{"refused":"radio"}})"));
    const Json beta = sap_find(worker, {{"name", "Beta"}});
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", beta["id"]}, {"checked", true}, {"click", true}})["ok"],
              Json::parse(R"({"checked":"true","method":"sap_select"})"));
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", alpha["id"]}, {"checked", true}, {"click", false}})["ok"],
              Json::parse(R"({"checked":"false","method":"none"})"));
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", user["id"]}, {"checked", true}, {"click", true}})["ok"],
              Json::parse(R"({"method":"none","refused":{"class_name":"GuiTextField","refused":"kind","role":"edit"}})"));
    // A state that cannot be read counts as unchecked; once a put or a
    // Select went through, the wanted state is answered.
    const Json blind_box = sap_find(worker, {{"automationId", "chkBLIND"}});
    const Json blind_radio = sap_find(worker, {{"automationId", "radBLIND"}});
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", blind_box["id"]}, {"checked", true}, {"click", false}})["ok"],
              Json::parse(R"({"checked":"false","method":"none"})"));
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", blind_box["id"]}, {"checked", true}, {"click", true}})["ok"],
              Json::parse(R"({"checked":"true","method":"sap_selected"})"));
    // Unknown and wanted unchecked: nothing is put.
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", blind_box["id"]}, {"checked", false}, {"click", true}})["ok"],
              Json::parse(R"({"checked":"false","method":"none"})"));
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", blind_radio["id"]}, {"checked", true}, {"click", false}})["ok"],
              Json::parse(R"({"checked":"false","method":"none"})"));
    EXPECT_EQ(call(worker, {{"op", "check"}, {"element", blind_radio["id"]}, {"checked", true}, {"click", true}})["ok"],
              Json::parse(R"({"checked":"true","method":"sap_select"})"));

    // Comboboxes.
    const Json combo = sap_find(worker, {{"role", "combobox"}});
    auto select = [&](const Json& options) {
        return call(worker, {{"op", "select"}, {"element", combo["id"]}, {"options", options}})["ok"];
    };
    EXPECT_EQ(select({"  GERMAN "}), Json::parse(R"({"method":"sap_key","selected":["German"]})"));
    EXPECT_EQ(sap_find(worker, {{"role", "combobox"}})["name"], "German");
    EXPECT_EQ(select({"xx"}), Json::parse(R"({"method":"sap_key","selected":["XX"]})"));
    EXPECT_EQ(select({"French"}),
              Json::parse(R"({"method":"none","refused":{"option":"French","options":["English","German","XX"],"refused":"missing"}})"));
    EXPECT_EQ(select({"English", "German"}), Json::parse(R"({"method":"none","refused":{"combobox":true,"refused":"single"}})"));

    // A text editor that refuses Text is typed into.
    const Json notes = sap_find(worker, {{"automationId", "edit"}});
    EXPECT_EQ(notes["role"], "edit");
    const size_t before = d.dir.seen("input.log").size();
    EXPECT_EQ(call(worker, {{"op", "fill"}, {"element", notes["id"]}, {"value", "hi"}})["ok"]["method"], "keyboard");
    const std::string typed = d.dir.seen("input.log").substr(before);
    EXPECT_NE(typed.find("key unicode down"), std::string::npos) << typed;
    EXPECT_EQ(call(worker, {{"op", "clear"}, {"element", notes["id"]}})["ok"]["method"], "keyboard");
    EXPECT_NE(d.dir.seen("input.log").find("key vk 46 down"), std::string::npos);

    // The wheel turns over the element's centre, 1.2 units per pixel.
    const size_t wheel_at = d.dir.seen("input.log").size();
    EXPECT_EQ(call(worker, {{"op", "scroll"}, {"element", notes["id"]}, {"x", 0}, {"y", 100}})["ok"],
              Json::parse(R"({"method":"wheel"})"));
    EXPECT_NE(d.dir.seen("input.log").substr(wheel_at).find("mouse 250 450 flags 2048 data -120\n"), std::string::npos);

    const std::string sap_log = d.dir.seen("sap.log");
    EXPECT_NE(sap_log.find("put Text /app/con[1]/ses[0]/wnd[0]/usr/txtUSER\n"), std::string::npos) << sap_log;
    EXPECT_NE(sap_log.find("Press /app/con[1]/ses[0]/wnd[0]/usr/btnLOGON\n"), std::string::npos) << sap_log;
    EXPECT_EQ(sap_log.find("alice"), std::string::npos);
    EXPECT_EQ(worker.finish(), 0);
}

TEST(DesktopWorkerSap, TablesTextsAndSnapshot) {
    SapDesktop d;
    WorkerChild worker(d.dir);
    ASSERT_TRUE(open_app(worker, d, "sap").contains("ok"));
    // The grid of the active window, whatever `within` says; a blank title
    // gives way to the column name.
    EXPECT_EQ(call(worker, {{"op", "read_table"}, {"query", {{"role", "table"}, {"within", {{"name", "nowhere"}}}}}})["ok"],
              Json::parse(R"({"headers":["Material","QTY"],"rows":[["M-1","3"],["M-2","5"]]})"));
    // No grid matches: UI Automation is asked, and has none.
    EXPECT_EQ(call(worker, {{"op", "read_table"}, {"query", {{"role", "table"}, {"name", "other"}}}})["err"]["kind"], "fail");

    auto read = [&](const Json& element) {
        return call(worker, {{"op", "read_text"}, {"element", element["id"]}});
    };
    EXPECT_EQ(read(sap_find(worker, {{"automationId", "lblHELP"}}))["ok"], "Help text");
    const Json pass = sap_find(worker, {{"automationId", "pwdPASS"}});
    EXPECT_EQ(pass["name"], "RSYST-BCODE");
    EXPECT_FALSE(pass.contains("value"));
    EXPECT_EQ(read(pass)["ok"], "");
    // Neither text nor tooltip: the element's area is read by OCR (the
    // simulated SAP window paints nothing there).
    EXPECT_EQ(read(sap_find(worker, {{"automationId", "lblNONE"}}))["ok"], "");
    // The active window's texts, the password left out.
    EXPECT_EQ(call(worker, {{"op", "read_text"}, {"element", nullptr}})["ok"],
              "SAP Easy Access\nfixed\nLog on\nFlat\nKeep\nOdd\nAlpha\nBeta\nEnglish");

    const Json snapshot = call(worker, {{"op", "snapshot"}})["ok"];
    EXPECT_EQ(snapshot["role"], "application");
    EXPECT_EQ(snapshot["name"], "sap");
    ASSERT_EQ(snapshot["children"].size(), 2u);
    EXPECT_EQ(snapshot["children"][1]["name"], "Information");
    const Json fields = snapshot["children"][0]["children"][0]["children"];
    EXPECT_EQ(fields[1], Json::parse(R"({"automationId":"/app/con[1]/ses[0]/wnd[0]/usr/pwdPASS","name":"RSYST-BCODE","role":"edit"})"));
    EXPECT_EQ(fields[2]["disabled"], true);
    EXPECT_EQ(snapshot.dump().find("secret1"), std::string::npos);
    EXPECT_EQ(worker.finish(), 0);
}

TEST(DesktopWorkerSap, SessionsThatCannotBeUsed) {
    SapDesktop d;
    WorkerChild worker(d.dir);
    // The helper's SAPGUI entry is passed over: its program is not SAP GUI,
    // so the search goes to UI Automation, which has no such element.
    ASSERT_TRUE(open_app(worker, d, "helper").contains("ok"));
    EXPECT_EQ(sap_find(worker, {{"automationId", "txtUSER"}}), nullptr);
    EXPECT_EQ(call(worker, {{"op", "read_text"}, {"element", 2147483649u}})["err"],
              Json::parse(R"({"kind":"error","message":"unknown SAP element; find it again"})"));

    ASSERT_TRUE(open_app(worker, d, "sap").contains("ok"));
    const Json user = sap_find(worker, {{"automationId", "txtUSER"}});
    EXPECT_EQ(user["id"], 2147483649u);
    // The screen changes: the field is gone.
    Json doc = d.doc;
    doc["sap"]["rot"][2]["connections"][1]["sessions"][0]["windows"][0]["children"][0]["children"].erase(0);
    d.dir.write(doc);
    EXPECT_EQ(call(worker, {{"op", "fill"}, {"element", user["id"]}, {"value", "x"}})["err"],
              Json::parse(R"({"kind":"fail","message":"the SAP element is no longer there"})"));
    // The engine fails: no session; find falls back to UI Automation.
    doc["sap"]["rot"][2]["engine_fails"] = true;
    d.dir.write(doc);
    EXPECT_EQ(call(worker, {{"op", "ready"}, {"element", user["id"]}, {"need", Json::object()}})["err"],
              Json::parse(R"({"kind":"fail","message":"SAP GUI Scripting session is no longer available"})"));
    EXPECT_EQ(sap_find(worker, {{"automationId", "txtUSER"}}), nullptr);
    // Close forgets the ids and numbering starts again.
    call(worker, {{"op", "close"}});
    EXPECT_EQ(call(worker, {{"op", "ready"}, {"element", user["id"]}, {"need", Json::object()}})["err"]["message"],
              "unknown SAP element; find it again");
    d.dir.write(d.doc);
    ASSERT_TRUE(open_app(worker, d, "sap").contains("ok"));
    EXPECT_EQ(sap_find(worker, {{"name", "Saved"}})["id"], 2147483649u);
    EXPECT_EQ(sap_find(worker, {{"name", "Saved"}})["window"], "Information");
    EXPECT_EQ(worker.finish(), 0);
}

}  // namespace
}  // namespace mendrel::test
