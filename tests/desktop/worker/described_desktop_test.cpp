// The desktop worker as a child process on described desktops: an app
// started as a real process, its window and controls, pictures, input,
// selection, dismiss rules, OCR and tables.

#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.hpp"
#include "support/worker_child.hpp"

namespace mendrel::test {
namespace {

using json::Json;

// A form window at (100, 100), 400 x 300, and a dialog of the same program
// that shows with it.
Json form_program() {
    // Positions count from the window's corner, for nested controls too: Red at (12, 142) lies in
    // the list that starts at (10, 140). OK renames itself when invoked, which gives the tests a
    // visible sign that a click arrived. Close ends its own window, which the dismiss rules rely
    // on.
    return Json::parse(R"({"windows": [
      {"title": "Order form", "class": "FormFrame", "x": 100, "y": 100, "width": 400, "height": 300,
       "controls": [
         {"role": "button", "name": "OK", "id": "ok", "x": 10, "y": 40, "width": 80, "height": 24,
          "invoke": {"set_name": "Done"}},
         {"role": "button", "name": "Save as", "x": 100, "y": 40, "width": 100, "height": 24},
         {"role": "edit", "name": "Customer", "id": "customer", "value": "", "x": 10, "y": 80, "width": 200, "height": 24},
         {"role": "edit", "name": "Password", "id": "pw", "value": "hunter2", "password": true,
          "x": 220, "y": 80, "width": 150, "height": 24},
         {"role": "checkbox", "name": "Urgent", "toggle": "off", "x": 10, "y": 110, "width": 100, "height": 20},
         {"role": "checkbox", "name": "Broken", "toggle": "off", "toggle_unreadable": true,
          "x": 120, "y": 110, "width": 100, "height": 20},
         {"role": "list", "name": "Colours", "x": 10, "y": 140, "width": 120, "height": 80, "children": [
           {"role": "listitem", "name": "Red", "selected": true, "x": 12, "y": 142, "width": 116, "height": 18},
           {"role": "listitem", "name": "Dark Blue", "selected": false, "x": 12, "y": 162, "width": 116, "height": 18},
           {"role": "listitem", "name": "Green", "selected": false, "enabled": false, "x": 12, "y": 182, "width": 116, "height": 18}]},
         {"role": "combobox", "name": "Size", "value": "Small", "expanded": false,
          "x": 150, "y": 140, "width": 120, "height": 24, "children": [
           {"role": "listitem", "name": "Small", "selected": true, "x": 150, "y": 166, "width": 120, "height": 18},
           {"role": "listitem", "name": "Large", "selected": false, "x": 150, "y": 186, "width": 120, "height": 18}]},
         {"role": "datagrid", "name": "Orders", "x": 10, "y": 230, "width": 380, "height": 60, "children": [
           {"role": "headeritem", "name": "Item", "x": 10, "y": 230, "width": 100, "height": 18},
           {"role": "headeritem", "name": "Qty", "x": 110, "y": 230, "width": 100, "height": 18},
           {"role": "dataitem", "x": 10, "y": 250, "width": 380, "height": 18, "children": [
             {"role": "text", "name": "Apples", "x": 10, "y": 250, "width": 100, "height": 18},
             {"role": "text", "name": "3", "x": 110, "y": 250, "width": 100, "height": 18},
             {"role": "button", "name": "Remove", "x": 210, "y": 250, "width": 60, "height": 18}]}]}]},
      {"title": "Error dialog", "class": "Dialog", "x": 600, "y": 100, "width": 200, "height": 100,
       "controls": [{"role": "button", "name": "Close", "x": 60, "y": 60, "width": 80, "height": 24,
                     "invoke": {"close_window": true}}]}]})");
}

// The description is written in the constructor, so a desktop has to exist before the WorkerChild
// that reads its directory. dir stands before program because program is initialised from it.
struct FormDesktop {
    DesktopDir dir;
    std::string program = dir.program("form.exe");
    explicit FormDesktop(Json extra = Json::object()) {
        // Keys passed in extra, such as faults, stay beside the program added here.
        Json doc = extra;
        doc["programs"][program] = form_program();
        dir.write(doc);
    }
};

// Registers the app as a profile and opens it under another spelling, "order form" for "Order
// Form", so each test that uses this also depends on names being matched without regard to case.
// The first answer is not checked; a profile that was not accepted shows up as a failed open. Ids
// 1 and 2 are spent here, though repeats do no harm.
Json open_form(WorkerChild& worker, const std::string& program) {
    worker.call(Json::object({{"id", 1}, {"op", "set_profiles"},
                              {"profiles", {{"Order Form", {{"app", program}, {"args", {"600"}}}}}}})
                    .dump());
    return worker.call(R"({"id":2,"op":"open","app":"order form","context":"test smoke"})");
}

// Returns the whole answer. A search without a hit is not an error: its ok is null. A hit carries
// an id that later requests pass back as element.
Json find(WorkerChild& worker, const Json& query) {
    return worker.call(Json::object({{"id", 10}, {"op", "find"}, {"query", query}}).dump());
}

TEST(DesktopWorkerDescribed, OpensTheAppAndClicksInsideItsWindowOnly) {
    FormDesktop desktop;
    WorkerChild worker(desktop.dir);
    const Json opened = open_form(worker, desktop.program);
    ASSERT_TRUE(opened.contains("ok")) << opened;
    EXPECT_EQ(opened["ok"]["title"], "Order form");
    EXPECT_EQ(opened["ok"]["process"], desktop.program);
    EXPECT_EQ(opened["ok"]["bounds"], Json::parse(R"({"height":300,"width":400,"x":100,"y":100})"));
    // The tray shows the profile's name in its short form, order-form, with the context given to
    // open.
    EXPECT_NE(desktop.dir.seen("tray.txt").find("status: test smoke in order-form"), std::string::npos);

    // Points count from the window's corner, so a width of 400 allows x from 0 to 399, and 400 is
    // the first one refused. The raw string needs the J delimiter because the message itself
    // contains a closing bracket followed by a quote, which would end a plain one.
    EXPECT_EQ(worker.call(R"({"id":3,"op":"click_at","x":400,"y":10,"count":1})")["err"],
              Json::parse(R"J({"kind":"error","message":"(400, 10) is outside the window (400\u00d7300)"})J"));
    // A fraction below zero must be refused as it is. Cut to a whole number first, -0.5 would
    // become 0 and count as inside.
    EXPECT_EQ(worker.call(R"({"id":4,"op":"click_at","x":-0.5,"y":10,"count":1})")["err"]["message"],
              "(-0.5, 10) is outside the window (400\u00d7300)");
    // (399, 299) is the window's last pixel.
    EXPECT_EQ(worker.call(R"({"id":5,"op":"click_at","x":399,"y":299,"count":1})"), Json::parse(R"({"id":5,"ok":null})"));
    // A click on the OK button by its point runs its effect.
    EXPECT_EQ(worker.call(R"({"id":6,"op":"click_at","x":20,"y":50,"count":1})")["ok"], nullptr);
    // The button is looked up by id, since its name is what the click changes. The point (20, 50)
    // lies in its area, x 10 to 89 and y 40 to 63.
    EXPECT_EQ(find(worker, {{"automationId", "ok"}})["ok"]["name"], "Done");

    const Json windows = worker.call(R"({"id":7,"op":"windows"})");
    // The form and the error dialog belong to the same program, and both count as the app's
    // windows.
    ASSERT_EQ(windows["ok"].size(), 2u) << windows;
    // An empty interrupted list means nothing disturbed the session while the app was open. After
    // close the window list is an empty array, not null.
    EXPECT_EQ(worker.call(R"({"id":8,"op":"close"})"), Json::parse(R"({"id":8,"ok":{"interrupted":[]}})"));
    EXPECT_EQ(worker.call(R"({"id":9,"op":"windows"})")["ok"], Json::array());
    EXPECT_EQ(worker.finish(), 0);
    // The process id differs from run to run, so the check stops right before it.
    EXPECT_NE(worker.err().find("order-form started (pid "), std::string::npos) << worker.err();
}

// A window partly left of the screen: points and pictures both start at
// its on-screen part, whose size bounds the points.
TEST(DesktopWorkerDescribed, ClickAtPointsShareThePicturesOrigin) {
    DesktopDir dir;
    const std::string program = dir.program("form.exe");
    Json spec = form_program();
    // The window now covers screen x -50 to 349, so 350 of its 400 columns can be seen.
    spec["windows"][0]["x"] = -50;
    Json doc;
    doc["programs"][program] = spec;
    dir.write(doc);
    WorkerChild worker(dir);
    ASSERT_TRUE(open_form(worker, program).contains("ok"));
    // A null jpeg_quality asks for PNG; a number asks for JPEG.
    const Json png = worker.call(R"({"id":3,"op":"screenshot","jpeg_quality":null})")["ok"];
    EXPECT_EQ(png["width"], 350);
    EXPECT_EQ(png["height"], 300);
    // The message names the visible size, 350, not the window's own 400. A user who reads points
    // off the picture gets the bounds of that picture.
    EXPECT_EQ(worker.call(R"({"id":4,"op":"click_at","x":350,"y":10,"count":1})")["err"]["message"],
              "(350, 10) is outside the window (350\u00d7300)");
    EXPECT_EQ(worker.call(R"({"id":5,"op":"click_at","x":349,"y":299,"count":1})")["ok"], nullptr);
    // The OK button spans screen x -40 to 39: picture x 45 lies right of it.
    EXPECT_EQ(worker.call(R"({"id":6,"op":"click_at","x":45,"y":50,"count":1})")["ok"], nullptr);
    // Counted from the window's own left edge, x 45 would be screen x -5, which is on the button.
    // The unchanged name shows that the origin is the visible part.
    EXPECT_EQ(find(worker, {{"automationId", "ok"}})["ok"]["name"], "OK");
    // Picture x 30 is screen x 30, inside the button's -40 to 39.
    EXPECT_EQ(worker.call(R"({"id":7,"op":"click_at","x":30,"y":50,"count":1})")["ok"], nullptr);
    EXPECT_EQ(find(worker, {{"automationId", "ok"}})["ok"]["name"], "Done");
    EXPECT_EQ(worker.finish(), 0);
}

TEST(DesktopWorkerDescribed, PicturesPngJpegAndFramesRefusedWhenLocked) {
    FormDesktop desktop;
    WorkerChild worker(desktop.dir);
    ASSERT_TRUE(open_form(worker, desktop.program).contains("ok"));
    const Json png = worker.call(R"({"id":3,"op":"screenshot","jpeg_quality":null})")["ok"];
    EXPECT_EQ(png["media_type"], "image/png");
    EXPECT_EQ(png["width"], 400);
    EXPECT_EQ(png["height"], 300);
    // A screenshot carries no title; the frame further down does.
    EXPECT_FALSE(png.contains("title"));
    const std::string file = decode_base64(png["data"].get<std::string>()).bytes;
    std::vector<std::string> chunks;
    // Walks the PNG after its 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte
    // type, the data and a 4-byte checksum, so the next one starts 12 + len further on: IHDR at 8
    // with 13 bytes of data leads to 33. The condition keeps the 8 header bytes inside the file.
    for (size_t at = 8; at + 8 <= file.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
        const uint32_t len = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        chunks.push_back(file.substr(at + 4, 4));
        at += 12 + len;
    }
    // The comparison is exact, so an extra metadata chunk or image data split over several IDAT
    // chunks would fail here.
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // IHDR's data starts at byte 16, after the signature and the chunk's length and type. Width
    // and height take 8 bytes and the bit depth one, which puts the colour type at 25.
    EXPECT_EQ(static_cast<unsigned char>(file[25]), 2);  // truecolour, no alpha

    // 255 is above the usual top quality of 100; the worker still has to answer with a picture.
    const Json jpeg = worker.call(R"({"id":4,"op":"screenshot","jpeg_quality":255})")["ok"];
    EXPECT_EQ(jpeg["media_type"], "image/jpeg");
    EXPECT_EQ(jpeg["width"], 400);
    // max_width scales both sides by the same factor: 400 to 200 halves the width, so 300 becomes
    // 150.
    const Json frame = worker.call(R"({"id":5,"op":"frame","max_width":200,"jpeg_quality":70})")["ok"];
    EXPECT_EQ(frame["width"], 200);
    EXPECT_EQ(frame["height"], 150);
    EXPECT_EQ(frame["title"], "Order form");

    // The session locks: frames are refused, state says so.
    std::ifstream in(desktop.dir.description());
    // The description is read back and extended, because write replaces the whole file and a
    // document with sessions alone would lose the program that is running.
    Json doc = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    doc["sessions"] = Json::parse(R"([{"id": 1, "user": "alice", "state": "active", "locked": true}])");
    desktop.dir.write(doc);
    // The lock is noticed without a restart: the worker has to take up the changed description
    // while it runs.
    EXPECT_EQ(worker.call(R"({"id":6,"op":"frame","max_width":0,"jpeg_quality":70})")["err"],
              Json::parse(R"({"kind":"fail","message":"no picture: the session is locked"})"));
    EXPECT_EQ(worker.call(R"({"id":7,"op":"state"})")["ok"]["usable"], "locked");
    EXPECT_EQ(worker.call(R"({"id":8,"op":"hello"})")["ok"]["interactive"], false);
    const Json closed = worker.call(R"({"id":9,"op":"close"})")["ok"];
    // The lock came while the app was open, so close reports it. A caller can then tell a
    // disturbed test from one that failed by itself.
    ASSERT_EQ(closed["interrupted"].size(), 1u) << closed;
    EXPECT_EQ(closed["interrupted"][0]["what"], "locked");
    EXPECT_EQ(worker.finish(), 0);
}

TEST(DesktopWorkerDescribed, PausedTrayRefusesToOpen) {
    FormDesktop desktop;
    WorkerChild worker(desktop.dir);
    EXPECT_EQ(worker.call(R"({"id":1,"op":"state"})")["ok"]["usable"], "active");
    // An unknown tray value and a line that is not JSON follow the pause. Neither may stop the
    // worker or undo the pause, which the refusal below and the paused state after it show.
    desktop.dir.event({{"tray", "pause"}});
    desktop.dir.event({{"tray", "nonsense"}});
    // Written straight to the events file, because event() takes a JSON value and could not
    // produce a broken line.
    std::ofstream(desktop.dir.description().string() + ".events", std::ios::app) << "not json\n";
    EXPECT_EQ(open_form(worker, desktop.program)["err"],
              Json::parse(R"J({"kind":"error","message":"tests are paused on this desktop (its Mendrel tray icon)"})J"));
    EXPECT_EQ(worker.call(R"({"id":3,"op":"state"})")["ok"]["usable"], "paused");
    desktop.dir.event({{"tray", "resume"}});
    // The same worker opens the app after the resume event, so a refused open leaves nothing
    // behind that blocks a later one.
    EXPECT_TRUE(open_form(worker, desktop.program).contains("ok"));
    EXPECT_EQ(worker.finish(), 0);
}

TEST(DesktopWorkerDescribed, TypesInCallsOf64EventsAndTurnsTheWheelInNotches) {
    FormDesktop desktop;
    WorkerChild worker(desktop.dir);
    ASSERT_TRUE(open_form(worker, desktop.program).contains("ok"));
    const Json field = find(worker, {{"role", "edit"}, {"name", "Customer"}})["ok"];
    ASSERT_TRUE(field.is_object());
    // The click gives the field the focus, and the type request below names no element: its text
    // goes to whatever has the focus.
    EXPECT_EQ(worker.call(Json::object({{"id", 3}, {"op", "click"}, {"element", field["id"]}, {"count", 2}}).dump())["ok"],
              Json::parse(R"({"method":"physical"})"));
    // Each character is a key down and a key up, so 40 characters make 80 events. With at most 64
    // in a call, they go out as 64 and 16.
    const std::string forty(40, 'x');
    EXPECT_EQ(worker.call(Json::object({{"id", 4}, {"op", "type"}, {"text", forty}}).dump())["ok"], nullptr);
    EXPECT_EQ(find(worker, {{"automationId", "customer"}})["ok"]["value"], forty);
    const std::string log = desktop.dir.seen("input.log");
    EXPECT_NE(log.find("records 64\n"), std::string::npos) << log;
    EXPECT_NE(log.find("records 16\n"), std::string::npos) << log;
    // The input log records counts and flags but not the text, so typed secrets do not end up in
    // it.
    EXPECT_EQ(log.find(forty), std::string::npos);

    // 250 pixels at 100 to a notch of 120 units are 300 units, sent as 120, 120 and 60. The
    // negative y comes out as positive wheel data, which on Windows means a turn away from the
    // user.
    EXPECT_EQ(worker.call(Json::object({{"id", 5}, {"op", "scroll"}, {"element", field["id"]}, {"x", 0}, {"y", -250}}).dump())["ok"],
              Json::parse(R"({"method":"wheel"})"));
    const std::string after = desktop.dir.seen("input.log");
    // The log grows by appending, so cutting off its earlier length leaves the lines of the scroll
    // alone.
    const std::string wheel = after.substr(log.size());
    EXPECT_NE(wheel.find("flags 2048 data 120\n"), std::string::npos) << wheel;
    EXPECT_NE(wheel.find("flags 2048 data 60\n"), std::string::npos) << wheel;  // 250 pixels are 300 wheel units
    EXPECT_EQ(worker.finish(), 0);
}

TEST(DesktopWorkerDescribed, SelectsInListsAndComboboxesAndRefusesWhatCannotBe) {
    FormDesktop desktop;
    WorkerChild worker(desktop.dir);
    ASSERT_TRUE(open_form(worker, desktop.program).contains("ok"));
    const Json list = find(worker, {{"role", "list"}})["ok"];
    // A refusal is part of a normal answer, under ok with method none, not an err. That is why the
    // cases below compare the ok value whether or not the option could be chosen.
    auto select = [&](const Json& element, const Json& options) {
        return worker.call(Json::object({{"id", 5}, {"op", "select"}, {"element", element["id"]}, {"options", options}}).dump());
    };
    // The wanted option differs from the item in case and in the number of blanks. The answer
    // gives the item's own name, not the text asked for.
    EXPECT_EQ(select(list, {"dark  blue"})["ok"], Json::parse(R"({"method":"click","selected":["Dark Blue"]})"));
    // Green is disabled as well, but the answer is single: the number of options is checked before
    // the options themselves, and nothing is clicked.
    EXPECT_EQ(select(list, {"Red", "Green"})["ok"], Json::parse(R"({"method":"none","refused":{"combobox":false,"refused":"single"}})"));
    EXPECT_EQ(select(list, {"Green"})["ok"], Json::parse(R"({"method":"none","refused":{"option":"Green","refused":"option_disabled"}})"));
    // The list of choices includes the disabled Green, so a caller sees what exists, not just what
    // can be chosen.
    EXPECT_EQ(select(list, {"Purple"})["ok"],
              Json::parse(R"({"method":"none","refused":{"option":"Purple","options":["Red","Dark Blue","Green"],"refused":"missing"}})"));
    const Json combo = find(worker, {{"role", "combobox"}})["ok"];
    // The combobox starts collapsed with Small selected; selecting in it works without a separate
    // request to open it.
    EXPECT_EQ(select(combo, {"large"})["ok"], Json::parse(R"({"method":"click","selected":["Large"]})"));
    EXPECT_EQ(select(combo, {"Small", "Large"})["ok"]["refused"], Json::parse(R"({"combobox":true,"refused":"single"})"));
    const Json edit = find(worker, {{"role", "edit"}, {"name", "Customer"}})["ok"];
    // A control of the wrong kind is refused with its role and class, so the caller can see what
    // the selector really found.
    EXPECT_EQ(select(edit, {"x"})["ok"], Json::parse(R"({"method":"none","refused":{"class_name":"","refused":"kind","role":"edit"}})"));

    // Check states: a toggle that sticks, and one whose state cannot be read.
    const Json urgent = find(worker, {{"name", "Urgent"}})["ok"];
    // With click false the request just reports the state, although true was wanted. The state is
    // a string, which leaves room for answers other than yes and no.
    EXPECT_EQ(worker.call(Json::object({{"id", 6}, {"op", "check"}, {"element", urgent["id"]}, {"checked", true}, {"click", false}}).dump())["ok"],
              Json::parse(R"({"checked":"false","method":"none"})"));
    EXPECT_EQ(worker.call(Json::object({{"id", 6}, {"op", "check"}, {"element", urgent["id"]}, {"checked", true}, {"click", true}}).dump())["ok"],
              Json::parse(R"({"checked":"true","method":"click"})"));
    const Json broken = find(worker, {{"name", "Broken"}})["ok"];
    const Json unreadable = worker.call(Json::object({{"id", 7}, {"op", "check"}, {"element", broken["id"]}, {"checked", true}, {"click", false}}).dump())["ok"];
    // An unreadable state is left out of the answer. Reporting it as "false" would make a caller
    // click a box that may be checked already.
    EXPECT_FALSE(unreadable.contains("checked")) << unreadable;
    EXPECT_EQ(worker.finish(), 0);
}

TEST(DesktopWorkerDescribed, DismissRulesOcrTablesAndSecrets) {
    FormDesktop desktop;
    WorkerChild worker(desktop.dir);
    ASSERT_TRUE(open_form(worker, desktop.program).contains("ok"));
    // Nothing named Missing: the dialog matching the rule is closed and the
    // search tried again.
    EXPECT_EQ(worker.call(R"({"id":3,"op":"set_dismiss_rules","rules":[{"window":"  ","press":"Escape"},{"window":"ERROR"}]})")["ok"], nullptr);
    // The search still ends with null, since closing the dialog does not bring up a control of
    // that name. What remains is the form, the one window counted next.
    EXPECT_EQ(find(worker, {{"name", "Missing"}, {"exact", true}})["ok"], nullptr);
    EXPECT_EQ(worker.call(R"({"id":4,"op":"windows"})")["ok"].size(), 1u);

    // Text on the screen is compared without regard to case and with runs of blanks taken as one,
    // so " save   AS " finds "Save as".
    const Json text = find(worker, {{"ocr", " save   AS "}})["ok"];
    EXPECT_EQ(text["role"], "text");
    EXPECT_EQ(text["name"], "Save as");
    // The bounds are those of the text in screen coordinates, not of the button. The button starts
    // at (100 + 100, 100 + 40) = (200, 140); the text lies 4 to the right and 6 down, which
    // centres its 12 rows in the button's 24.
    EXPECT_EQ(text["bounds"], Json::parse(R"({"height":12,"width":49,"x":204,"y":146})"));
    // A blank text is refused, since it would otherwise match anything on the screen.
    EXPECT_EQ(find(worker, {{"ocr", "   "}})["err"], Json::parse(R"({"kind":"error","message":"an ocr selector needs text"})"));
    // A text found this way has an id like a control and can be read again, but there is no
    // control behind it to select in, which the next request shows.
    EXPECT_EQ(worker.call(Json::object({{"id", 5}, {"op", "read_text"}, {"element", text["id"]}}).dump())["ok"], "Save as");
    EXPECT_EQ(worker.call(Json::object({{"id", 6}, {"op", "select"}, {"element", text["id"]}, {"options", {"x"}}}).dump())["err"]["message"],
              "text found by OCR cannot be selected; select the control itself");

    // The role grid also finds the datagrid. The row's Remove button is not a text cell, so the
    // row has two values to go with the two headers.
    EXPECT_EQ(worker.call(R"({"id":7,"op":"read_table","query":{"role":"grid"}})")["ok"],
              Json::parse(R"({"headers":["Item","Qty"],"rows":[["Apples","3"]]})"));
    EXPECT_EQ(worker.call(R"({"id":8,"op":"read_table","query":{"role":"tree"}})")["err"],
              Json::parse(R"({"kind":"fail","message":"no table or grid matches selector"})"));

    const Json pw = find(worker, {{"automationId", "pw"}})["ok"];
    // The value is left out altogether; the field itself is still found and can be used.
    EXPECT_FALSE(pw.contains("value")) << pw;
    const std::string snapshot = worker.call(R"({"id":9,"op":"snapshot"})").dump();
    // Searching the whole answer as one string finds the password wherever it might appear. The
    // check after it shows that the field is in the snapshot, so the missing value is not due to a
    // missing field.
    EXPECT_EQ(snapshot.find("hunter2"), std::string::npos);
    EXPECT_NE(snapshot.find("\"Password\""), std::string::npos);
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_NE(worker.err().find("dismissing unexpected window Error dialog (matched rule ERROR)\n"), std::string::npos)
        << worker.err();
}

TEST(DesktopWorkerDescribed, OpensInstalledAppsFromShortcutsAndPackages) {
    DesktopDir dir;
    const std::string program = dir.program("Notes.exe");
    const std::string packaged = dir.program("photos.exe");
    // The same folders as a Windows Start Menu for all users, under a root of the test's own that
    // the worker is pointed to by MENDREL_SYSTEM_ROOT.
    const auto programs = dir.dir() / "root" / "Start Menu" / "All Users" / "Programs" / "Office";
    std::filesystem::create_directories(programs);
    // On a described desktop a shortcut is plain text with a target and its arguments. Its file
    // name gives the app its title.
    std::ofstream(programs / "Daily Notes.lnk") << "target=" << program << "\narguments=600\n";
    Json notes = form_program();
    notes["windows"][0]["title"] = "Notes";
    Json photos = form_program();
    photos["windows"][0]["title"] = "Photos";
    // The same id stands in the program and in packaged_apps below; it is what links the package
    // to the program's windows.
    photos["app_id"] = "Contoso.Photos_abc!App";
    dir.write({{"programs", {{program, notes}, {packaged, photos}}},
               {"packaged_apps", {{{"name", "Photos"}, {"id", "Contoso.Photos_abc!App"}, {"args", {"600"}}}}}});
    WorkerChild worker(dir, {"MENDREL_SYSTEM_ROOT=" + (dir.dir() / "root").string()});
    const Json apps = worker.call(R"({"id":1,"op":"apps"})")["ok"];
    // Daily Notes turns into the name daily-notes, and the program's file name adds the alias
    // notes. The target of a plain program is its path with the arguments behind it, while a
    // package is started by its id and shows no arguments.
    EXPECT_EQ(apps, Json::parse(R"([
        {"aliases":["Daily Notes","notes"],"kind":"exe","name":"daily-notes","target":")" + program + R"( 600","title":"Daily Notes"},
        {"aliases":["Photos"],"kind":"packaged","name":"photos","target":"Contoso.Photos_abc!App","title":"Photos"}])"));
    EXPECT_EQ(worker.call(R"({"id":2,"op":"open","app":"nope"})")["err"],
              Json::parse(R"J({"kind":"error","message":"no app \"nope\" on this runner (mendrel-agent desktop apps lists them)"})J"));
    // "notes.exe" is neither the app's name nor its title; it leads to the app through the alias
    // notes once the extension is set aside.
    const Json opened = worker.call(R"({"id":3,"op":"open","app":"notes.exe"})");
    ASSERT_TRUE(opened.contains("ok")) << opened;
    EXPECT_EQ(opened["ok"]["title"], "Notes");
    const Json photo = worker.call(R"({"id":4,"op":"open","app":"PHOTOS"})");
    ASSERT_TRUE(photo.contains("ok")) << photo;
    EXPECT_EQ(photo["ok"]["title"], "Photos");
    // Opening the second app closed the first.
    EXPECT_EQ(worker.call(R"({"id":5,"op":"windows"})")["ok"].size(), 2u);
    EXPECT_EQ(worker.call(R"({"id":6,"op":"close"})")["ok"], Json::parse(R"({"interrupted":[]})"));
    EXPECT_EQ(worker.call(R"({"id":7,"op":"windows"})")["ok"], Json::array());
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_NE(worker.err().find("daily-notes started (pid "), std::string::npos) << worker.err();
    EXPECT_NE(worker.err().find("photos started (pid "), std::string::npos) << worker.err();
}

TEST(DesktopWorkerDescribed, InjectedFaults) {
    {
        FormDesktop desktop(Json::parse(R"({"faults": {"automation_unavailable": true}})"));
        WorkerChild worker(desktop.dir);
        // No answer means the worker's output ended. It gives up during startup, before any
        // request was sent, with the reason as the one line on stderr.
        EXPECT_EQ(worker.answer(), std::nullopt);
        EXPECT_EQ(worker.finish(), 1);
        EXPECT_EQ(worker.err(), "desktop worker: Class not registered (0x80040154)\n");
    }
    {
        FormDesktop desktop(Json::parse(R"({"faults": {"exit_at": 2}})"));
        WorkerChild worker(desktop.dir);
        // The first request is answered, so the fault strikes at the second and not at startup.
        EXPECT_EQ(worker.call(R"({"id":1,"op":"state"})")["id"], 1);
        // Sent without call, since no answer will come back. The exit code is just checked to
        // differ from 0.
        worker.send(R"({"id":2,"op":"state"})");
        EXPECT_EQ(worker.answer(), std::nullopt);
        EXPECT_NE(worker.finish(), 0);
    }
    {
        FormDesktop desktop(Json::parse(R"({"faults": {"gone_after_find": true, "input_blocked": true}})"));
        WorkerChild worker(desktop.dir);
        ASSERT_TRUE(open_form(worker, desktop.program).contains("ok"));
        const Json ok = find(worker, {{"automationId", "ok"}})["ok"];
        // The search succeeds and the element vanishes afterwards, so its id is stale by the time
        // hover uses it.
        EXPECT_EQ(worker.call(Json::object({{"id", 3}, {"op", "hover"}, {"element", ok["id"]}}).dump())["err"],
                  Json::parse(R"({"kind":"fail","message":"the element is no longer there"})"));
        // Enter is a key down and a key up, hence 2 events, of which the system accepted none.
        EXPECT_EQ(worker.call(R"({"id":4,"op":"press","key":"Enter"})")["err"]["message"],
                  "input was blocked (0 of 2 events sent): Access is denied. (os error 5)");
        // Input is still blocked here, yet the message is about the shell: the key combination is
        // judged before anything is sent.
        EXPECT_EQ(worker.call(R"({"id":5,"op":"press","key":"Alt+Tab"})")["err"]["message"],
                  "\"Alt+Tab\" goes to the Windows shell, not the app");
        // Failed requests do not end the worker; it exits normally once it is told to finish.
        EXPECT_EQ(worker.finish(), 0);
    }
}

}  // namespace
}  // namespace mendrel::test
