// The surface on a real page: tables read from HTML and ARIA markup, the
// wait's texts, image templates at a device pixel ratio of 2, presses, the
// snapshot of a page with frames, and the location summary.

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/handler_watch.hpp"
#include "runner/engines/image/compare.hpp"
#include "runner/surfaces/page/snapshot/ax_snapshot.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/context/pages.hpp"
#include "runner/surfaces/common/screenshot.hpp"
#include "runner/support/frames_fixture.hpp"
#include "runner/support/png_fixtures.hpp"
#include "runner/support/served_page.hpp"
#include "runner/surfaces/common/surface.hpp"
#include "support/big_dom_page.hpp"
#include "support/clock_steps.hpp"
#include "support/noise_page.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

// Fixture for tests that drive a Surface over one page of the real browser. Its helpers come in
// pairs: table() hands back the whole result for tests of errors, and read() unwraps it for tests
// of contents.
class PageSurface : public test::ServedPage {
protected:
    // The page as seen through a session that is gone: every command fails.
    std::shared_ptr<Page> detached_page() {
        // The session id alone is wrong. Connection, state and run control are shared with the
        // real page, so closing that page or swapping what its state holds shows here too, while
        // replacing the real page's run_control pointer later does not.
        auto p = std::make_shared<Page>();
        p->session_id = "no-such-session";
        p->target_id = page->target_id;
        p->connection = page->connection;
        p->state = page->state;
        p->run_control = page->run_control;
        return p;
    }
    // The timeout is turned into a point in time at the call, so it covers the wait for the table
    // to become visible as well as the read.
    StepResult<TableRead> table(const std::string& selector, Clock::duration timeout = 2s) {
        return rt.run(surface().read_table(css(selector), Clock::now() + timeout));
    }
    // The domains a run's page has on, which the snapshot's walk of a large
    // page reads through.
    void enable_accessibility() {
        // A failing ASSERT leaves this helper and not the test that called it.
        for (runner::CdpMethod method : {runner::Cdp::dom_enable, runner::Cdp::accessibility_enable})
            ASSERT_TRUE(send(method, Json::object(), page->session_id).ok()) << method.name();
    }
    // Loads `html` on a page with those domains on, and checks that its
    // snapshot is the one the whole tree gives; that one.
    Json snapshot_is_the_whole_trees(const std::string& html) {
        enable_accessibility();
        load(html);
        auto full = send(runner::Cdp::accessibility_get_full_ax_tree, Json::object(), page->session_id);
        // ASSERT cannot be used in a function with a result, so the failure is recorded and the
        // function left by hand. The caller then gets a null value, and its checks for texts fail
        // too.
        EXPECT_TRUE(full.ok());
        if (!full.ok()) return Json();
        // The reference goes from one full-tree answer through the tree builder. Equality
        // therefore covers the way the snapshot collects its nodes from a large page, including
        // the exact node at which the budget stops it.
        Json whole = build_snapshot_tree({full.value()["nodes"]}, {});
        auto tree = rt.run(surface().snapshot());
        EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error().message);
        if (tree.ok()) {
            EXPECT_EQ(tree.value(), whole);
        }
        // Returned even when the comparison failed. Callers search it for texts, because two equal
        // trees could both lack the part a test is about.
        return whole;
    }
    // On failure the selector is recorded and an empty table returned, so the test goes on to its
    // other tables.
    desktop::TableData read(const std::string& selector) {
        auto r = table(selector);
        EXPECT_TRUE(r.ok()) << selector << ": " << (r.ok() ? "" : r.error().message);
        return r.ok() ? r.value().table : desktop::TableData{};
    }
};

TEST_F(PageSurface, ReadsHtmlTables) {
    load(R"(<html><body>
<table id="two-heads"><thead><tr><th>A</th><th>B</th></tr><tr><th>Name</th><th>Qty</th></tr></thead>
  <tbody><tr><td>apple</td><td>
     3   pieces
  </td></tr></tbody>
  <tfoot><tr><td>total</td><td>3</td></tr></tfoot>
  <tbody><tr><td>pear</td><td>5</td></tr></tbody></table>
<table id="th-row"><tr><th>H1</th><th>H2</th></tr><tr><td>x</td><td>y</td></tr></table>
<table id="mixed"><tr><th>H1</th><td>d</td></tr><tr><td>x</td><td>y</td></tr></table>
<table id="hidden"><tr><td>a</td><td style="display:none">secret</td><td>c</td></tr>
  <tr style="display:none"><td>gone</td></tr><tr><td style="visibility:hidden">h1</td><td style="display:none">h2</td></tr>
  <tr><td>last</td></tr></table>
<table id="nested"><tr><td>outer <table><tr><td>inner</td></tr></table></td><td>o2</td></tr></table>
<table id="as-grid" role="grid"><tr><td>html wins</td></tr></table>
<table id="empty"><caption>Nothing yet</caption></table>
<p id="para">text</p>
</body></html>)");
    // With two head rows the last one names the columns. The foot's row stays where the markup has
    // it, between the two bodies, and runs of spaces and line breaks inside a cell become one
    // space.
    EXPECT_EQ(read("#two-heads"), (desktop::TableData{{"Name", "Qty"}, Rows{{"apple", "3 pieces"}, {"total", "3"}, {"pear", "5"}}}));
    // Without a thead, a first row made of th cells alone serves as the header; the next table
    // shows that one td among them makes it a data row.
    EXPECT_EQ(read("#th-row"), (desktop::TableData{{"H1", "H2"}, Rows{{"x", "y"}}}));
    EXPECT_EQ(read("#mixed"), (desktop::TableData{{}, Rows{{"H1", "d"}, {"x", "y"}}}));
    // A hidden cell is left out and not read as blank, so the first row has two cells. A row with
    // no visible cell is dropped entirely, whether the row itself or its cells are hidden.
    EXPECT_EQ(read("#hidden"), (desktop::TableData{{}, Rows{{"a", "c"}, {"last"}}}));
    // The inner table is text of the outer cell; its row does not become a row of the outer table.
    EXPECT_EQ(read("#nested"), (desktop::TableData{{}, Rows{{"outer inner", "o2"}}}));
    // The markup decides before the role: a table element with role grid is read by its HTML rows
    // and cells.
    EXPECT_EQ(read("#as-grid"), (desktop::TableData{{}, Rows{{"html wins"}}}));
    // A visible table without rows is an empty result and not an error.
    EXPECT_EQ(read("#empty"), (desktop::TableData{}));
    auto frame_label = table("#th-row");
    ASSERT_TRUE(frame_label.ok());
    EXPECT_FALSE(frame_label.value().frame_label);

    // The matched element itself has to be a table. A td is refused although it lies inside one,
    // and the message names the tag that was matched.
    const std::pair<const char*, const char*> refused[] = {
        {"#two-heads td", "readTable matched a td, not an HTML <table> or ARIA table/grid"},
        {"#para", "readTable matched a p, not an HTML <table> or ARIA table/grid"},
    };
    for (const auto& [selector, message] : refused) EXPECT_EQ(table(selector).error(), StepError::error(message));
}

TEST_F(PageSurface, ReadsAriaTablesAndGrids) {
    load(R"(<html><body>
<div id="grid" role="grid">
  <div role="row"><span role="columnheader">Old</span></div>
  <div role="row"><span role="columnheader">Name</span><span role="columnheader">Qty</span></div>
  <div role="row"><span role="gridcell">apple</span><span role="gridcell">3</span></div>
  <div role="row"><span role="columnheader">late</span></div>
  <div role="row" style="display:none"><span role="gridcell">hidden</span></div>
  <div role="row"></div>
  <div role="table"><div role="row"><span role="cell">nested</span></div></div>
</div>
<div id="tbl" role="table"><div role="row"><span role="rowheader">r</span><span role="cell">c</span></div></div>
<div id="btn" role="button">b</div>
</body></html>)");
    // Of the header rows at the top the last one counts, so "Old" is gone. A header cell after
    // data has begun is read as data, hence the row "late". The hidden row, the row without cells
    // and the row of the nested table are left out.
    EXPECT_EQ(read("#grid"), (desktop::TableData{{"Name", "Qty"}, Rows{{"apple", "3"}, {"late"}}}));
    // A row header counts as an ordinary cell, so a row that has one remains a data row.
    EXPECT_EQ(read("#tbl"), (desktop::TableData{{}, Rows{{"r", "c"}}}));
    // The element is a div; the message names its role, which says more about the match than the
    // tag would.
    EXPECT_EQ(table("#btn").error(),
              StepError::error("readTable matched a button, not an HTML <table> or ARIA table/grid"));
}

TEST_F(PageSurface, TableReadsStopAtTheirBudget) {
    // One table goes over the limit on rows, the other over the limit on characters, so that the
    // two stops are seen apart. Both are filled by script to keep the markup small.
    load(R"(<html><body><table id="many"></table><table id="long"></table><script>
  const many = document.getElementById('many');
  for (let i = 0; i < 6000; i++) { const tr = many.insertRow(); tr.insertCell().textContent = 'r' + i; }
  const long = document.getElementById('long');
  for (let i = 0; i < 10; i++) { const tr = long.insertRow(); tr.insertCell().textContent = 'x'.repeat(100000); }
</script></body></html>)");
    auto many = read("#many");
    // Reading stops after 5000 of the 6000 rows, counted from r0, so the last row is r4999. The
    // read still succeeds.
    EXPECT_EQ(many.rows.size(), 5000u);
    EXPECT_EQ(many.rows.back(), std::vector<std::string>{"r4999"});
    // 100000 characters a row: the third row crosses 262144 and is the last.
    auto long_rows = read("#long");
    ASSERT_EQ(long_rows.rows.size(), 3u);
    // The row that crosses the limit is kept whole: two rows make 200000 characters, the third
    // brings them to 300000, and its cell still has its full length.
    EXPECT_EQ(long_rows.rows[2][0].size(), 100000u);
}

TEST_F(PageSurface, TableWaitsAndTheirFailures) {
    // The table becomes visible after 200ms, well inside the two seconds that read() waits by
    // default.
    load(R"(<html><body><table id="late" style="display:none"><tr><td>x</td></tr></table><script>
  setTimeout(() => { document.getElementById('late').style.display = ''; }, 200);
</script></body></html>)");
    EXPECT_EQ(read("#late"), (desktop::TableData{{}, Rows{{"x"}}}));
    // The short timeout keeps the test quick; when it runs out, the message quotes the selector as
    // a test would write it.
    EXPECT_EQ(table("#none", 200ms).error(), StepError::fail(R"(no visible element matches { css: "#none" })"));
    // Selectors of a kind that cannot name a table on a page are refused with an error that says
    // why, where a table that does not appear is a failure.
    EXPECT_EQ(rt.run(surface().read_table(Selector{sel::Image{"t.png", 0.9}}, Clock::now() + 1s)).error(),
              StepError::error(R"({ image: "t.png" } is an image template selector and cannot be read as a table)"));
    desktop::Query q;
    q.automation_id = "grid";
    EXPECT_EQ(rt.run(surface().read_table(Selector{sel::Desktop{q}}, Clock::now() + 1s)).error(),
              StepError::error(R"({ automationId: "grid" } is a desktop selector; browser tests select by { role, name }, { text } or CSS)"));
    // The run's phase deadline ends the wait.
    const auto control = page->run_control;
    // A deadline one second in the past. The table is visible by now and could be read, so the
    // abort shows that the run's end comes before the result.
    page->run_control = RunControl::make(-1s);
    EXPECT_EQ(table("#late").error(), StepError::aborted());
    // Put back before the next check, which would otherwise end as aborted as well.
    page->run_control = control;
    // A page that closes while the wait looks says so.
    page->state->on_closed();
    EXPECT_EQ(table("#none", 5s).error(), StepError::fail("page 1 closed"));
}

TEST_F(PageSurface, LocatesAndWaitsOnThePage) {
    load(R"(<html><body><p id="shown">here</p><p id="hidden" style="display:none">x</p></body></html>)");
    TestFiles none;
    auto found = rt.run(surface().locate(css("#shown"), none));
    ASSERT_TRUE(found.ok() && found.value() && found.value()->page());
    EXPECT_TRUE(found.value()->page()->element.visible);
    // Finding nothing is a successful result without a value; an error is kept for selectors that
    // cannot be used here, as below.
    EXPECT_FALSE(rt.run(surface().locate(css("#nothing"), none)).value());
    desktop::Query q;
    q.name = "OK";
    EXPECT_EQ(rt.run(surface().locate(Selector{sel::Desktop{q}}, none)).error().message,
              R"({ name: "OK" } is a desktop selector; browser tests select by { role, name }, { text } or CSS)");

    test::FrozenClock frozen;
    auto wait = [&](const std::string& selector, WaitMode mode, Clock::duration timeout) {
        // Deadline and wait go by the same stepped clock, so a timeout of 300ms is three steps of
        // 100ms and the "0.3s" in the messages does not depend on the machine's speed.
        return test::run_stepping_clock(rt.executor(),
                                        surface().wait_for(Clock::now() + timeout, css(selector), none, mode), 100ms);
    };
    // Present asks just for an element in the document, so one that is not displayed satisfies it.
    EXPECT_TRUE(wait("#hidden", WaitMode::Present, 1s).ok());
    // Hidden is met in two ways that the result tells apart: an element that exists but does not
    // show is handed back, and when nothing matches the result has no value.
    auto hidden = wait("#hidden", WaitMode::Hidden, 1s);
    ASSERT_TRUE(hidden.ok() && hidden.value());
    EXPECT_FALSE(wait("#nothing", WaitMode::Hidden, 1s).value());
    // The wording follows the mode: "attached" for Present, "visible" for Visible.
    EXPECT_EQ(wait("#nothing", WaitMode::Present, 300ms).error(),
              StepError::fail(R"({ css: "#nothing" } did not become attached within 0.3s)"));
    EXPECT_EQ(wait("#hidden", WaitMode::Visible, 300ms).error(),
              StepError::fail(R"({ css: "#hidden" } did not become visible within 0.3s)"));
}

TEST_F(PageSurface, PressesMoveThenClick) {
    // Each event is written down as type:button:detail@x,y. For mouse buttons the detail is the
    // browser's click count, which tells a double click from two single ones.
    load(R"(<html><body style="margin:0"><div id="box" style="width:200px;height:100px"></div><script>
  window.seen = [];
  for (const t of ['mousemove', 'mousedown', 'mouseup', 'click', 'auxclick', 'contextmenu'])
    document.addEventListener(t, (e) => seen.push(t + ':' + e.button + ':' + e.detail + '@' + e.clientX + ',' + e.clientY));
</script></body></html>)");
    EXPECT_EQ(rt.run(surface().press_button(20, 30, 2, MouseButton::left)), std::nullopt);
    const Json seen = eval(*page, "seen.join(' ')");
    // One move comes first, then a full press and release for each click, with the count going
    // from 1 to 2. Without the rising count the page would see two separate clicks.
    EXPECT_EQ(seen, "mousemove:0:0@20,30 mousedown:0:1@20,30 mouseup:0:1@20,30 click:0:1@20,30 "
                    "mousedown:0:2@20,30 mouseup:0:2@20,30 click:0:2@20,30");
    eval(*page, "seen.length = 0");
    EXPECT_EQ(rt.run(surface().press_button(5, 6, 1, MouseButton::right)), std::nullopt);
    const std::string right = eval(*page, "seen.join(' ')");
    // The secondary button is number 2 and gives auxclick in place of click. Where contextmenu
    // falls among these events is left open, so the check pins the start of the list and then
    // looks for auxclick.
    EXPECT_TRUE(right.starts_with("mousemove:0:0@5,6 mousedown:2:1@5,6 ")) << right;
    EXPECT_NE(right.find("auxclick:2:1@5,6"), std::string::npos) << right;
    // A failed move sends no click.
    Surface broken{Surface::Browser{detached_page()}};
    auto failed = rt.run(broken.press_button(1, 1, 1, MouseButton::left));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->message.starts_with("browser: ")) << failed->message;
}

// The picture of the page at 2 device pixels per CSS pixel, cut at a box
// and found again as a template.
TEST_F(PageSurface, ImageTemplatesAtADevicePixelRatioOfTwo) {
    // A 400x300 viewport at ratio 2 gives screenshots of 800x600 pixels, so positions in the
    // picture are twice those in the page.
    ASSERT_TRUE(send(runner::Cdp::emulation_set_device_metrics_override,
                     {{"width", 400}, {"height", 300}, {"deviceScaleFactor", 2}, {"mobile", false}}, page->session_id)
                    .ok());
    load(R"html(<html><body style="margin:0;background:#fff">
<div style="position:absolute;left:50px;top:30px;width:20px;height:10px;background:rgb(200,30,60)">
<div style="position:absolute;left:2px;top:1px;width:5px;height:5px;background:rgb(20,160,40)"></div></div>
</body></html>)html");
    auto shot = rt.run(capture_page_screenshot(surface(), std::nullopt));
    ASSERT_TRUE(shot.ok());
    RgbaImage screen = decode_png(std::string_view(shot.value()));
    // The box at CSS (50, 30), 20x10 in size, covers (100, 60) to (140, 80) in the picture. The
    // cut starts two pixels further left and up and has the box's size, so it takes in some white
    // margin and two of the box's edges, which give the search something to hold on to.
    RgbaImage part = crop_image(screen, ImageRegion{98, 58, 40, 20});
    test::LibpngOptions o;
    auto png = test::libpng_encode(part.width, part.height, test::Bytes(part.pixels.begin(), part.pixels.end()), o);
    TestFiles files{{"box.png", {documents::FileContent::Kind::Base64, encode_base64(std::string(png.begin(), png.end()))}}};
    auto found = rt.run(surface().locate(Selector{sel::Image{"box.png", 0.9}}, files));
    ASSERT_TRUE(found.ok()) << found.error().message;
    ASSERT_TRUE(found.value() && found.value()->image());
    const ImageMatch& m = *found.value()->image();
    // The match is reported in pixels of the screenshot, (98, 58), and not in CSS pixels, where it
    // would be (49, 29).
    EXPECT_EQ(std::vector<uint32_t>({m.x, m.y, m.width, m.height}), std::vector<uint32_t>({98, 58, 40, 20}));
    // The ratio travels with the match, so that a caller can divide by it to get back to CSS
    // pixels: 98 / 2 = 49.
    EXPECT_EQ(m.scale, 2.0);
    // An unusable ratio reads as 1 and the template still matches.
    for (const char* ratio : {"'2'", "Infinity", "-3"}) {
        // A string, an infinite number and a negative one. The property has to stay configurable,
        // or defining it again on the next round would throw.
        eval(*page, std::string("Object.defineProperty(window, 'devicePixelRatio', {get: () => ") + ratio +
                        ", configurable: true}); 1");
        auto again = rt.run(surface().locate(Selector{sel::Image{"box.png", 0.9}}, files));
        ASSERT_TRUE(again.ok() && again.value()) << ratio;
        // The screenshot itself is still taken at two pixels per CSS pixel; what changes is the
        // scale recorded with the match.
        EXPECT_EQ(again.value()->image()->scale, 1.0) << ratio;
    }
}

// A template of noise found nowhere on the noise page: each search of its
// screenshot takes seconds.
TestFiles noise_template() {
    // The generator starts from a fixed number, so the template has the same pixels on each run.
    test::Lcg rng{7};
    test::Bytes rgba(300 * 300 * 4);
    // Every fourth byte is alpha and is set to 255, which keeps the template opaque; the other
    // three take the noise.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 255 : rng.next();
    auto png = test::libpng_encode(300, 300, rgba, test::LibpngOptions{});
    return {{"t.png", {documents::FileContent::Kind::Base64, encode_base64(std::string(png.begin(), png.end()))}}};
}

// The decoding and the search run off the runtime's threads, and a search
// in progress ends when the run must: a run's deadline passing during it
// ends the wait then, not when the search would have.
TEST_F(PageSurface, ImageSearchesStayOffTheRuntimeAndEndWithTheRun) {
    // A viewport of 2000x2000 makes four million pixels to search, so that a search is still going
    // on when the deadline below passes.
    ASSERT_TRUE(send(runner::Cdp::emulation_set_device_metrics_override,
                     {{"width", 2000}, {"height", 2000}, {"deviceScaleFactor", 1}, {"mobile", false}},
                     page->session_id)
                    .ok());
    load(test::noise_page(false));
    const TestFiles files = noise_template();
    const Selector image{sel::Image{"t.png", 0.99}};
    auto run_control = page->run_control;
    // One second for the run against 60 seconds for the wait: if the wait ends early, it is the
    // run's deadline that ended it.
    page->run_control = RunControl::make(1s);
    // Drops reports left by earlier work, so that the list read below covers this wait.
    clear_held_reports_for_testing();
    const auto started = Clock::now();
    auto waited = rt.run(surface().wait_for(Clock::now() + 60s, image, files, WaitMode::Visible));
    const auto ended = Clock::now();
    // Taken before the old run control is put back, as the page's pointer then leads to another
    // deadline. Putting it back comes ahead of the assertions, since a failing ASSERT leaves the
    // test at once.
    const auto deadline = page->run_control->deadline();
    page->run_control = run_control;
    ASSERT_FALSE(waited.ok());
    // The kind matters as much as the time: running out of the wait's own timeout would have been
    // a failure of the step, not an abort.
    EXPECT_EQ(waited.error().kind, StepError::Kind::Aborted) << waited.error().message;
    // Within the run's own allowance past its deadline, though one search
    // alone takes longer than that.
    EXPECT_LT(ended, deadline + kRunOverrun) << std::chrono::duration<double>(ended - started).count() << " s";
    const auto on_runtime = held_work_on_runtime_for_testing();
    // These have to be the very names the work is reported under, because a name that is never
    // reported also counts 0.
    for (const char* work : {"decoding a PNG", "matching a template", "cropping an image"})
        EXPECT_EQ(std::count(on_runtime.begin(), on_runtime.end(), work), 0) << work;

}

TEST_F(PageSurface, LocationSummary) {
    load("<html><head><title>First</title></head><body></body></html>");
    const std::string url = eval(*page, "location.href");
    EXPECT_EQ(rt.run(surface().pages()), (Json{{"title", "First"}, {"url", url}}));
    // A title that throws when read must not cost the summary its address: the title becomes null
    // and the url is still given.
    eval(*page, "Object.defineProperty(document, 'title', {get() { throw new Error('no'); }}); 1");
    EXPECT_EQ(rt.run(surface().pages()), (Json{{"title", nullptr}, {"url", url}}));

    // A context of three pages, the second closed: the open two are listed.
    auto second = send(runner::Cdp::target_create_target, {{"url", url}, {"browserContextId", context_id}});
    ASSERT_TRUE(second.ok());
    // A new target can be held until a debugger lets it run, so it is released through the session
    // named in the attach event; otherwise its title might never load.
    if (auto attached = next_event(runner::Cdp::target_attached_to_target))
        send(runner::Cdp::runtime_run_if_waiting_for_debugger, Json::object(), std::string(attached->params["sessionId"]));
    // Stands for a closed page with a state and a number but no target, so the summary has to pass
    // over it without asking the browser.
    auto closed = std::make_shared<Page>();
    closed->state = std::make_shared<PageState>();
    closed->state->number = 1;
    closed->state->on_closed();
    // This page gets a target id and no session of its own; its title and url are asked for by
    // target over the context's connection.
    auto other = std::make_shared<Page>();
    other->target_id = second.value()["targetId"];
    other->state = std::make_shared<PageState>();
    other->state->number = 2;
    page->state->number = 0;
    BrowserContext context;
    context.connection = conn;
    context.mark_closed();  // the test's browser context is the fixture's
    context.pages = std::make_shared<PageList>(3);
    for (const auto& listed : {page, closed, other}) context.pages->add(ListedPage{listed, std::nullopt});
    Surface on_context{Surface::Browser{page, &context}};
    // The new page has loaded once its target carries the document's title.
    for (int i = 0; i < 200 && rt.run(target_url_title(conn, other))["title"] != "First"; ++i)
        std::this_thread::sleep_for(25ms);
    auto summary = rt.run(on_context.pages());
    EXPECT_EQ(summary["page"], 0);
    ASSERT_EQ(summary["pages"].size(), 2u);
    EXPECT_EQ(summary["pages"][0]["index"], 0);
    // The index is the page's own number and not its place in the list: page 1 is closed, so the
    // second entry has index 2.
    EXPECT_EQ(summary["pages"][1], (Json{{"index", 2}, {"title", "First"}, {"url", url}}));
    EXPECT_EQ(json::write(summary).find(R"({"page":0,"pages":)"), 0u);  // keys in byte order
    // One open page: no list.
    other->state->on_closed();
    // The title is null because the getter that throws is still in place on the first page.
    EXPECT_EQ(rt.run(on_context.pages()), (Json{{"title", nullptr}, {"url", url}}));
}

// Fixture with a main page and two child frames, one served by the same host and one reached
// through other_url. The titles "Same" and "Cross" are what the tests look the frames up by.
class FramedSnapshot : public test::FramesPage {
protected:
    std::string main_page(const std::string& path) override {
        // Paths under /child get the inner document, and any other path gets the main page.
        if (path.starts_with("/child")) return "<html><body><button>Inside</button></body></html>";
        return R"(<html><head><title>Main</title></head><body><h1>Top</h1>
<iframe title="Same" src="/child"></iframe>
<iframe title="Cross" src=")" + other_url("/cross") + R"("></iframe></body></html>)";
    }
    std::string other_page(const std::string&) override {
        return "<html><body><a href=\"#x\">Far link</a></body></html>";
    }
    void SetUp() override {
        test::FramesPage::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it is checked
        // here before the page is opened.
        if (HasFatalFailure()) return;
        // Three frames are the main one and its two children; a snapshot taken earlier could miss
        // a child.
        open_with_frames([](const FrameSnapshot& s) { return s.frames.size() == 3; }, "three frames");
    }
    Json snapshot() {
        auto r = rt.run(Surface{Surface::Browser{page}}.snapshot());
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
        return r.ok() ? r.value() : Json();
    }
    // The first node (depth first) with this key and value.
    static const Json* node_with(const Json& tree, const char* key, const Json& value) {
        // The node passed in is tested before its children, so a search started at a frame's node
        // can match that node itself. The pointer leads into the tree, so it is good just as long
        // as that tree is neither changed nor destroyed.
        if (tree.is_object() && tree.contains(key) && tree[key] == value) return &tree;
        if (tree.is_object() && tree.contains("children"))
            for (const auto& c : tree["children"])
                if (const Json* n = node_with(c, key, value)) return n;
        return nullptr;
    }
};

TEST_F(FramedSnapshot, ChildFramesHangUnderTheirFrameElements) {
    Json tree = snapshot();
    EXPECT_EQ(tree["role"], "RootWebArea");
    EXPECT_EQ(tree["name"], "Main");
    ASSERT_TRUE(node_with(tree, "name", "Top"));
    // The frame element's node carries the title under "frame", and the child document's nodes are
    // found below it, not beside it.
    const Json* same = node_with(tree, "frame", "Same");
    ASSERT_TRUE(same) << tree.dump();
    ASSERT_TRUE(node_with(*same, "name", "Inside")) << same->dump();
    EXPECT_EQ(node_with(*same, "name", "Inside")->value("role", ""), "button");
    const Json* cross = node_with(tree, "frame", "Cross");
    ASSERT_TRUE(cross) << tree.dump();
    const Json* far = node_with(*cross, "name", "Far link");
    ASSERT_TRUE(far) << cross->dump();
    EXPECT_EQ(far->value("role", ""), "link");
    // The link's "#x" comes back as a full address, resolved against the child document and not
    // against the main page.
    EXPECT_TRUE(far->value("url", "").ends_with("/cross#x"));

    // A frame the host guard refused shows why, and none of its nodes.
    auto frames = rt.run(resolve_frame(*page, true));
    // The test puts in by hand what a refusal leaves behind: an entry with the host and the
    // address under the frame's id, and a raised version. Index 2 is the "Cross" frame, after the
    // main frame and "Same".
    page->state->with_frames([&](FrameState& state) {
        state.blocked_frames[frames->frames[2].id] = {"localhost", other_url("/cross")};
        ++state.version;
    });
    // Assigning the new tree ends the nodes that `same`, `cross` and `far` point into, so the
    // checks from here on look their nodes up again.
    tree = snapshot();
    const Json* blocked = node_with(tree, "blocked", "localhost is outside allowHosts");
    ASSERT_TRUE(blocked) << tree.dump();
    EXPECT_FALSE(blocked->contains("children"));
    // The node says "blocked" in place of "frame", so a reader of the snapshot can tell a refused
    // frame from one that was read.
    EXPECT_FALSE(blocked->contains("frame"));
    EXPECT_FALSE(node_with(tree, "name", "Far link"));
    EXPECT_TRUE(node_with(tree, "frame", "Same"));
}

// A page far over the snapshot's 5000 nodes, read a part at a time: the
// snapshot is the one the page's whole accessibility tree gives, nested
// lists, states, values and links, text made by a style, nodes owned
// elsewhere or in a shadow tree, and where the budget cuts it, included.
TEST_F(PageSurface, ALargePageSnapshotIsTheWholeTreesSnapshot) {
    std::string html = test::big_dom_page(3000);
    // The 6 is the length of "<body>", so the varied markup goes ahead of the long list. At the
    // end of the page it would lie past the budget's cut and never be compared.
    html.insert(html.find("<body>") + 6, R"(<nav><a href="#a">First link</a> <a href="#b">Second</a></nav>
<h2>Form</h2><input value="typed" aria-label="Field"><input type=checkbox checked aria-label="Agree">
<button aria-pressed="true">Toggle</button><details open><summary>More</summary><p>Inside details</p></details>
<ul><li>One<ul><li>Two<ul><li>Three<ol><li>Four</li></ol></li></ul></li></ul></li></ul>
<p>   spaced
   text   </p><select aria-label="Pick"><option>a</option><option selected>b</option></select>
<style>p.before::before { content: "Made by style " }</style><p class="before">and by text</p>
<div aria-owns="owned">Owner</div><span id="owned">Owned elsewhere</span>
<div id="host"><b>Slotted</b></div><table><tr><th>Head</th><td>Cell</td></tr></table><svg><text>Drawn</text></svg>
<script>document.getElementById("host").attachShadow({mode: "open"}).innerHTML = "<button>In shadow</button><slot></slot>";</script>)");
    // Equality with the whole tree is checked inside the helper; what follows makes sure that the
    // page really held the cases this test is about.
    const Json whole = snapshot_is_the_whole_trees(html);
    EXPECT_GT(whole.dump().size(), 100000u) << "the budget, not the page, ends the snapshot";
    for (const char* shown : {"Agree", "Made by style", "Owned elsewhere", "In shadow", "Slotted", "Cell", "Drawn"})
        EXPECT_NE(whole.dump().find(shown), std::string::npos) << shown;
    // The last of the 3000 items, numbered from 0, is missing, which shows that the cut fell
    // inside the list.
    EXPECT_EQ(whole.dump().find("Item number 2999"), std::string::npos);
}

// Long lists of small rows are read a row's subtree at a time: the
// snapshot is still the whole tree's, whether the rows hang under the body
// or under an element of their own, with ignored nodes, hidden ones, states,
// values, list markers and text made by a style among them.
TEST_F(PageSurface, ALongListOfSmallRowsSnapshotIsTheWholeTreesSnapshot) {
    const std::string rich = R"(<nav><a href="#a">First link</a> <a href="#b">Second</a></nav>
<h2>Form</h2><input value="typed" aria-label="Field"><input type=checkbox checked aria-label="Agree">
<button aria-pressed="true">Toggle</button><details open><summary>More</summary><p>Inside details</p></details>
<ul><li>One<ul><li>Two<ol><li>Three</li></ol></li></ul></li></ul><p>   spaced
   text   </p><select aria-label="Pick"><option>a</option><option selected>b</option></select>
<style>p.before::before { content: "Made by style " }</style><p class="before">and by text</p>
<div aria-hidden="true"><span>Hidden from the tree</span></div><span><span>Nested span</span></span>
<table><tr><th>Head</th><td>Cell</td></tr></table><svg><text>Drawn</text></svg>
<label>Labelled <input></label><div role="list"><div role="listitem">Listed</div></div>)";
    // Where the rows hang: `before` opens an element around them and `after` closes it; left
    // empty, the rows are children of the body.
    struct Case {
        const char* name;
        const char* before;  // put before the rows
        const char* after;   // and after them
    };
    for (const Case& c : {Case{"rows under the body", "", ""},
                          Case{"rows under their own element", "<header><h1>Title</h1></header><main>", "</main>"}}) {
        SCOPED_TRACE(c.name);
        std::string html = test::big_dom_page(3000);
        const size_t body = html.find("<body>") + 6;
        // The closing part goes in near the end first, which leaves the offset of the body's start
        // as it was.
        html.insert(html.rfind("</body>"), c.after);
        // The varied markup goes in twice, on both sides of the opening tag. In the second case it
        // thus stands beside the element that holds the rows and also inside it, as a neighbour of
        // the rows.
        html.insert(body, rich + c.before + rich);
        const Json whole = snapshot_is_the_whole_trees(html);
        // Item 1000 is shown and item 2999 is not, so the cut lies between them and the rows
        // before it were read in large numbers.
        for (const char* shown : {"Agree", "Made by style", "Inside details", "Three", "Cell", "Drawn", "Listed",
                                  "Item number 1000"})
            EXPECT_NE(whole.dump().find(shown), std::string::npos) << shown;
        // An aria-hidden subtree is absent from the snapshot, though its text is in the document
        // ahead of the cut.
        EXPECT_EQ(whole.dump().find("Hidden from the tree"), std::string::npos);
        EXPECT_EQ(whole.dump().find("Item number 2999"), std::string::npos) << "the budget ends the snapshot";
    }
}

TEST_F(PageSurface, EmptyPagesAndFailedTrees) {
    load("<html><body></body></html>");
    auto tree = rt.run(surface().snapshot());
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(tree.value()["role"], "RootWebArea");
    // An empty page still has its root, and the "children" key is left out instead of holding an
    // empty list.
    EXPECT_FALSE(tree.value().contains("children")) << tree.value().dump();
    // When the tree cannot be read the snapshot is an error, so it cannot be mistaken for the
    // empty page above.
    auto failed = rt.run(Surface{Surface::Browser{detached_page()}}.snapshot());
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().message.starts_with("browser: ")) << failed.error().message;
}

}  // namespace
}  // namespace mendrel::runner
