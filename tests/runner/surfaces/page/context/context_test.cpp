// A run's browser context against the real browser: the open with its
// guard, permissions and cookies, pages and popups within the page bound,
// dialogs answered by the run's rule, downloads within their bounds, and the
// close and release that take the context down again.

#include <algorithm>
#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "runner/operations/run_context/run_context.hpp"
#include "runner/support/real_browser.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/context/targets.hpp"
#include "runner/surfaces/page/context/page_switch.hpp"
#include "support/http_server.hpp"
#include "support/processes.hpp"

namespace mendrel::runner {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;

// Polls a condition of the browser's doing (bounded; the browser's own
// timing decides when it holds).
template <class F>
bool eventually(F f, std::chrono::seconds limit = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}

class BrowserContextTest : public test::RealBrowser {
protected:
    BrowserContextTest() {
        server = std::make_unique<test::HttpServer>("<html><head><title>served</title></head><body>served</body></html>");
        auto download = [](const std::string& name) {
            return test::HttpHeaders{{"Content-Type", "application/octet-stream"},
                                     {"Content-Disposition", "attachment; filename=\"" + name + "\""}};
        };
        server->route("/small", test::plain(200, "small file", download("small.txt")));
        server->route("/big", test::plain(200, std::string(3000, 'b'), download("big.bin")));
        server->route("/leave", test::html("<html><body>leave<script>onbeforeunload = e => { e.preventDefault(); "
                                           "return 'sure?'; };</script></body></html>"));
        base = server->base();
    }
    ~BrowserContextTest() override {
        if (browser) rt.run(close_browser(std::move(browser)));
    }

    ContextOpenOptions options(ContextBounds bounds = {3, 5, 1 << 20, 1 << 20}) {
        ContextOpenOptions o;
        o.settings.start_url = base + "/";
        o.allow_hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
        o.run_control = control;
        o.bounds = bounds;
        o.capture_start = Clock::now();
        return o;
    }
    std::unique_ptr<BrowserContext> open(ContextOpenOptions o) {
        return rt.run(open_browser_context(ContextBrowser::of(*browser), std::move(o)));
    }
    Json eval(const Page& page, const std::string& expression) {
        auto r = send(runner::Cdp::runtime_evaluate,
                      {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}},
                      page.session_id);
        EXPECT_TRUE(r.ok()) << r.error().display();
        return r.ok() ? r.value()["result"].value("value", Json()) : Json();
    }
    void navigate(const Page& page, const std::string& url) {
        ASSERT_TRUE(send(runner::Cdp::page_navigate, {{"url", url}}, page.session_id).ok());
        ASSERT_TRUE(eventually([&] {
            auto r = send(runner::Cdp::runtime_evaluate, {{"expression", "location.href + ' ' + document.readyState"},
                                               {"returnByValue", true}},
                          page.session_id);
            return r.ok() && r.value()["result"].value("value", Json("")) == Json(url + " complete");
        }));
    }
    std::vector<std::string> contexts() {
        auto r = send(runner::Cdp::target_get_browser_contexts);
        return r.ok() ? r.value()["browserContextIds"].get<std::vector<std::string>>() : std::vector<std::string>{};
    }
    bool listed(const std::string& id) {
        auto ids = contexts();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    std::vector<std::string> notes(const Page& page) {
        std::vector<std::string> out;
        for (auto& c : page.state->capture->records().console) out.push_back(c.text);
        return out;
    }
    size_t page_count(const BrowserContext& ctx) { return ctx.pages->size(); }
    std::shared_ptr<Page> page_at(const BrowserContext& ctx, size_t i) { return ctx.pages->page(i); }
    uint64_t current(const BrowserContext& ctx) { return ctx.pages->current(); }

    std::unique_ptr<test::HttpServer> server;
    std::string base;
    std::shared_ptr<RunControl> control = RunControl::make(std::chrono::seconds(120));
};

TEST_F(BrowserContextTest, TheOpenedContextReachesOnlyAllowedHostsThroughItsGuard) {
    auto o = options();
    o.permissions = {"geolocation", "camera", "Notifications"};
    o.settings.cookies.push_back(documents::Cookie{"flavour", "oat", std::nullopt, "/", false, false, "Lax"});
    auto ctx = open(std::move(o));
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(ctx->context_id.empty());
    EXPECT_TRUE(ctx->guard_proxy);
    auto page = ctx->current_page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->state->number, 0u);
    EXPECT_TRUE(page->state->ready());
    EXPECT_EQ(page_count(*ctx), 1u);
    EXPECT_TRUE(fs::is_directory(downloads_dir(*ctx->files)));

    navigate(*page, base + "/");
    EXPECT_EQ(eval(*page, "document.cookie"), "flavour=oat");
    auto state = [&](const char* name) {
        return eval(*page, std::string("navigator.permissions.query({name: '") + name + "'}).then(r => r.state)");
    };
    EXPECT_EQ(state("geolocation"), "granted");
    EXPECT_EQ(state("camera"), "denied");
    EXPECT_EQ(state("notifications"), "denied");  // asked for with a capital N

    auto title = rt.run(target_url_title(conn, page));
    EXPECT_EQ(title, (Json{{"index", 0}, {"title", "served"}, {"url", base + "/"}}));

    // The page's own document on a host outside the allowed hosts is
    // refused in the browser and fails the run.
    ASSERT_TRUE(send(runner::Cdp::page_navigate, {{"url", "http://blocked.test/"}}, page->session_id).ok());
    EXPECT_TRUE(eventually([&] { return control->failure().has_value(); }));
    ASSERT_TRUE(control->failure());
    EXPECT_EQ(control->failure()->message,
              "host guard: navigation to blocked.test is outside allowHosts (http://blocked.test/)");

    const std::string id = ctx->context_id;
    const fs::path run_folder = ctx->files->dir;
    rt.run(ctx->close());
    EXPECT_FALSE(listed(id));
    EXPECT_FALSE(fs::exists(run_folder));
    ctx.reset();
}

// A page that sends a head too large for the guard gets a failed request;
// the guard, the runner and the run go on.
TEST_F(BrowserContextTest, AnOversizedRequestHeadFailsOnlyThatRequest) {
    auto ctx = open(options());
    ASSERT_TRUE(ctx);
    auto page = ctx->current_page();
    ASSERT_TRUE(page);
    navigate(*page, base + "/");
    const std::string status_of = ".then(r => r.status, e => 'failed: ' + e.message)";
    EXPECT_EQ(eval(*page, "fetch('/big-header', {headers: {'X-Big': 'v'.repeat(65534)}})" + status_of), Json(431));
    // A cookie header past the bound, over plain http.
    eval(*page, "for (let i = 0; i < 20; ++i) document.cookie = `c${i}=${'v'.repeat(4000)}; path=/`; 0");
    EXPECT_EQ(eval(*page, "fetch('/big-cookie')" + status_of), Json(431));
    eval(*page, "for (let i = 0; i < 20; ++i) document.cookie = `c${i}=; max-age=0; path=/`; 0");
    EXPECT_EQ(eval(*page, "fetch('/after')" + status_of), Json(200));
    const auto heads = server->heads();
    for (const auto& head : heads) EXPECT_EQ(head.find("/big-"), std::string::npos) << head;
    // The request after them went through (the browser's own, a favicon's,
    // may come after it at any time).
    EXPECT_TRUE(std::any_of(heads.begin(), heads.end(), [](const std::string& head) { return head.starts_with("GET /after "); }));
    EXPECT_FALSE(control->failure());
    rt.run(ctx->close());
}

TEST_F(BrowserContextTest, PopupsArePagesUpToTheBoundAndTheRestAreRefused) {
    auto ctx = open(options({2, 5, 1 << 20, 1 << 20}));
    ASSERT_TRUE(ctx);
    auto page0 = ctx->current_page();
    navigate(*page0, base + "/");
    eval(*page0, "window.open('/popup'); 1");
    ASSERT_TRUE(eventually([&] { return page_count(*ctx) == 2; }));
    auto page1 = page_at(*ctx, 1);
    EXPECT_EQ(page1->state->number, 1u);
    EXPECT_EQ(ctx->pages->opener(1), 0u);
    EXPECT_EQ(ctx->pages->opened(), 1u);
    EXPECT_EQ(current(*ctx), 0u);  // a popup never becomes current by itself
    rt.run(wait_page_ready(page1));
    EXPECT_TRUE(page1->state->ready());
    auto lines = notes(*page0);
    // The popup attaches before it navigates.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "page 1 opened by page 0: about:blank"), lines.end())
        << ::testing::PrintToString(lines);

    // One more than the bound: the run fails and the target is closed.
    auto before = send(runner::Cdp::target_get_targets).value()["targetInfos"].size();
    eval(*page0, "window.open('/second'); 1");
    ASSERT_TRUE(eventually([&] { return control->failure().has_value(); }));
    EXPECT_EQ(control->failure()->message, "bounds: more than 2 pages open");
    EXPECT_EQ(page_count(*ctx), 2u);
    EXPECT_TRUE(eventually([&] { return send(runner::Cdp::target_get_targets).value()["targetInfos"].size() == before; }));

    // Selecting the popup, then closing it, hands the run back to its opener.
    rt.run(select_page(*ctx, 1));
    EXPECT_EQ(ctx->current_page(), page1);
    ASSERT_TRUE(send(runner::Cdp::target_close_target, {{"targetId", page1->target_id}}).ok());
    ASSERT_TRUE(eventually([&] { return page1->state->closed(); }));
    EXPECT_EQ(current(*ctx), 0u);
    auto open_page = current_open_page(*ctx->pages);
    ASSERT_TRUE(open_page);
    EXPECT_EQ(open_page->number, 0u);
    EXPECT_EQ(open_page->open_count, 1u);
    rt.run(bring_to_front(*ctx));
    EXPECT_EQ(ctx->current_page(), page0);
    lines = notes(*page0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "page 1 closed"), lines.end());
    rt.run(ctx->close());
}

TEST_F(BrowserContextTest, ClosingEveryPageEndsTheRun) {
    auto ctx = open(options({3, 5, 1 << 20, 1 << 20}));
    ASSERT_TRUE(ctx);
    auto page0 = ctx->current_page();
    navigate(*page0, base + "/");
    eval(*page0, "window.open('/popup'); 1");
    ASSERT_TRUE(eventually([&] { return page_count(*ctx) == 2; }));
    auto page1 = page_at(*ctx, 1);
    // The current page 0 closes: the highest open page takes over.
    ASSERT_TRUE(send(runner::Cdp::target_close_target, {{"targetId", page0->target_id}}).ok());
    ASSERT_TRUE(eventually([&] { return current(*ctx) == 1; }));
    EXPECT_FALSE(control->failure());
    ASSERT_TRUE(send(runner::Cdp::target_close_target, {{"targetId", page1->target_id}}).ok());
    ASSERT_TRUE(eventually([&] { return control->failure().has_value(); }));
    EXPECT_EQ(control->failure()->message, "every page of the run closed");
    EXPECT_FALSE(current_open_page(*ctx->pages));
    EXPECT_TRUE(control->check_deadline());
    rt.run(ctx->close());
}

TEST_F(BrowserContextTest, DialogsAreAnsweredByTheRunsRuleAndRecorded) {
    auto ctx = open(options());
    ASSERT_TRUE(ctx);
    auto page = ctx->current_page();
    navigate(*page, base + "/");
    EXPECT_EQ(eval(*page, "alert('Saved'); 'after'"), "after");
    EXPECT_EQ(eval(*page, "confirm('Go?')"), true);
    EXPECT_EQ(eval(*page, "prompt('Name?', 'Bob')"), "Bob");
    EXPECT_EQ(eval(*page, "prompt('Age?')"), "");
    ctx->events->set_dialog_answer(DialogAnswer{false, std::nullopt});
    EXPECT_EQ(eval(*page, "confirm('Really?')"), false);
    EXPECT_EQ(eval(*page, "prompt('Name?', 'Bob')"), Json());
    ctx->events->set_dialog_answer(DialogAnswer{true, std::string("Ann")});
    EXPECT_EQ(eval(*page, "prompt('Name?', 'Bob')"), "Ann");
    EXPECT_EQ(eval(*page, "alert('x'); 1"), 1);

    auto list = ctx->events->dialogs.entries();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0].record.type, "alert");
    EXPECT_EQ(list[0].record.message, "Saved");
    EXPECT_TRUE(list[0].record.accepted);
    EXPECT_EQ(list[4].record.type, "confirm");
    EXPECT_FALSE(list[4].record.accepted);
    EXPECT_TRUE(list[6].record.prompt_text_used);
    EXPECT_FALSE(list[7].record.prompt_text_used);
    EXPECT_EQ(list[7].record.page, 0u);
    auto lines = notes(*page);
    for (const char* want : {"alert \"Saved\" accepted", "prompt \"Age?\" accepted with \"\"",
                             "confirm \"Really?\" dismissed", "prompt \"Name?\" accepted with \"Ann\""})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;

    // Leaving a page that asks first: the question is answered too.
    ctx->events->set_dialog_answer(DialogAnswer{});
    navigate(*page, base + "/leave");
    ASSERT_TRUE(send(runner::Cdp::input_dispatch_mouse_event,
                     {{"type", "mousePressed"}, {"x", 5}, {"y", 5}, {"button", "left"}, {"clickCount", 1}},
                     page->session_id)
                    .ok());
    ASSERT_TRUE(send(runner::Cdp::input_dispatch_mouse_event,
                     {{"type", "mouseReleased"}, {"x", 5}, {"y", 5}, {"button", "left"}, {"clickCount", 1}},
                     page->session_id)
                    .ok());
    navigate(*page, base + "/");
    list = ctx->events->dialogs.entries();
    EXPECT_EQ(list.back().record.type, "beforeunload");
    EXPECT_TRUE(list.back().record.accepted);
    rt.run(ctx->close());
}

TEST_F(BrowserContextTest, DownloadsAreTrackedWithinTheirBoundsAndKept) {
    test::TempFolder keep;
    auto o = options({3, 1, 2048, 1 << 20});
    o.keep = keep.path;
    auto ctx = open(std::move(o));
    ASSERT_TRUE(ctx);
    auto page = ctx->current_page();
    navigate(*page, base + "/");
    ctx->events->mark_input_action();
    eval(*page, "const a = document.createElement('a'); a.href = '/small'; a.download = 'small.txt';"
                "document.body.appendChild(a); a.click(); 1");
    asio::thread_pool pool(1);
    OperationDetails op;
    DownloadWaitContext w{true, control, {}, ctx->events, ctx->files, pool.get_executor(), &op};
    auto r = rt.run(wait_for_download(Clock::now() + std::chrono::seconds(20), w, Json{{"download", "small"}}));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value()["name"], "small.txt");
    EXPECT_EQ(r.value()["size"], 10);
    EXPECT_EQ(r.value()["text"], "small file");
    EXPECT_EQ(r.value()["url"], base + "/small");

    // One download more than the bound fails the run.
    eval(*page, "const b = document.createElement('a'); b.href = '/small?2'; b.download = 'again.txt';"
                "document.body.appendChild(b); b.click(); 1");
    ASSERT_TRUE(eventually([&] { return control->failure().has_value(); }));
    EXPECT_EQ(control->failure()->message, "bounds: more than 1 downloads");
    EXPECT_EQ(ctx->events->downloads.entries().size(), 1u);

    // The kept download is the first one the run counted.
    std::string kept;
    for (const auto& [guid, entry] : ctx->files->table.entries())
        if (entry.ordinal == 1) kept = guid;
    ASSERT_FALSE(kept.empty());

    const fs::path run_folder = ctx->files->dir;
    const fs::path downloads = downloads_dir(*ctx->files);
    rt.run(ctx->close());
    EXPECT_TRUE(fs::exists(keep.path / "01-small.txt"));
    // The close removed the run's folder with everything the run had in it.
    // The browser may still be setting up the refused download, whose cancel
    // it was sent when the download began; its own file work on it (which
    // makes the downloads folder again for the file it then deletes) ends on
    // a thread of the browser's that no DevTools event reports. So what may
    // be there after the close is the browser's, for that download, in the
    // downloads folder, and nothing of the run's.
    std::error_code error;
    for (fs::recursive_directory_iterator it(run_folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        EXPECT_TRUE(path == downloads || (path.parent_path() == downloads && !path.filename().string().starts_with(kept)))
            << path << " is left after the close";
    }
}

TEST_F(BrowserContextTest, ADownloadOverTheSizeBoundFailsTheRun) {
    auto ctx = open(options({3, 5, 2048, 1 << 20}));
    ASSERT_TRUE(ctx);
    auto page = ctx->current_page();
    navigate(*page, base + "/");
    eval(*page, "const a = document.createElement('a'); a.href = '/big'; a.download = 'big.bin';"
                "document.body.appendChild(a); a.click(); 1");
    ASSERT_TRUE(eventually([&] { return control->failure().has_value(); }));
    EXPECT_EQ(control->failure()->message, "bounds: download larger than 2 KiB");
    rt.run(ctx->close());
}

TEST_F(BrowserContextTest, AContextReleasedWithoutCloseIsDisposed) {
    auto ctx = open(options());
    ASSERT_TRUE(ctx);
    const std::string id = ctx->context_id;
    EXPECT_TRUE(listed(id));
    ctx.reset();
    EXPECT_TRUE(eventually([&] { return !listed(id); }));

}

// Each context is a window of the browser's own; the window's interface
// (its address bar's popup, the preloaded tab search) is never shown
// headless, and each of those pages took a renderer and a fifth of a
// processor per run while the run went on.
TEST_F(BrowserContextTest, ContextsStartNoRendererForTheBrowsersOwnInterface) {
    auto first = open(options());
    auto second = open(options());
    ASSERT_TRUE(first && second);
    for (auto* ctx : {first.get(), second.get()}) navigate(*ctx->current_page(), base + "/");
    size_t renderers = 0;
    for (const auto& e : test::process_entries()) {
        if (e.group != browser->process.pid()) continue;
        const std::string args = test::process_command_line(e.pid);
        if (args.find("--type=renderer") == std::string::npos) continue;
        ++renderers;
        EXPECT_EQ(args.find("--top-chrome-webui"), std::string::npos) << "a renderer of the browser's own interface";
    }
    EXPECT_GE(renderers, 1u);
}

TEST_F(BrowserContextTest, AFailedStepOfTheOpenDisposesWhatItMade) {
    auto o = options();
    o.settings.cookies.push_back(documents::Cookie{"", "", std::nullopt, "/", false, false, "NoSuchSameSite"});
    const auto before = contexts().size();
    try {
        open(std::move(o));
        ADD_FAILURE() << "the open succeeded";
    } catch (const Error& e) {
        EXPECT_TRUE(std::string(e.display()).starts_with("browser: setting the test's cookies: Storage.setCookies: "))
            << e.display();
    }
    EXPECT_EQ(contexts().size(), before);
}

}  // namespace
}  // namespace mendrel::runner
