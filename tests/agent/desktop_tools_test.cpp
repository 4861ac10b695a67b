// `desktop apps` and `desktop inspect`: their output formats, and their bodies
// against a scripted worker.

#include "agent/desktop_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <unistd.h>

#include "core/error.hpp"
#include "support/files.hpp"

using namespace mendrel;
using namespace mendrel::agent;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// What the worker saw and whether it is still alive when output is written.
struct Script {
    std::vector<std::string> requests;
    bool alive = false;
    std::string fail_on;  // request that fails
    std::string image_data = "iVBORw0KGgo=";
    std::vector<std::string> alive_at_output;  // "out"/"err" writes while the worker lived
};

class FakeWorker : public ToolWorker {
public:
    explicit FakeWorker(Script& s) : s_(s) { s_.alive = true; }
    ~FakeWorker() override { s_.alive = false; }
    asio::awaitable<std::vector<AppListing>> apps() override {
        step("apps");
        co_return std::vector<AppListing>{{"np", "Notepad", {}, "win32", "notepad.exe"}};
    }
    asio::awaitable<ToolWindow> open(std::string app, std::string context) override {
        step("open " + app + " " + context);
        co_return ToolWindow{"Untitled - Notepad", 42, "notepad.exe"};
    }
    asio::awaitable<json::Json> snapshot() override {
        step("snapshot");
        co_return json::Json{{"role", "window"}};
    }
    asio::awaitable<ToolImage> screenshot() override {
        step("screenshot");
        co_return ToolImage{s_.image_data, "image/png", 640, 480};
    }
    asio::awaitable<void> close() override {
        step("close");
        co_return;
    }

private:
    void step(const std::string& what) {
        s_.requests.push_back(what);
        if (what.starts_with(s_.fail_on) && !s_.fail_on.empty()) throw Error("no app x on this runner");
    }
    Script& s_;
};

struct Outcome {
    int status = -1;
    std::string out, err;
};

template <class Body>
Outcome run(Script& script, Body body, bool start_fails = false) {
    Outcome o;
    DesktopToolEnv env;
    env.start_worker = [&script, start_fails]() -> asio::awaitable<std::unique_ptr<ToolWorker>> {
        if (start_fails) throw Error("starting /x: No such file or directory (os error 2)").with_context("desktop worker");
        co_return std::make_unique<FakeWorker>(script);
    };
    env.render_tree = [](const json::Json& tree) { return "- " + tree["role"].get<std::string>() + "\n"; };
    env.out = [&](std::string_view t) {
        o.out += t;
        if (script.alive) script.alive_at_output.push_back("out");
    };
    env.err = [&](std::string_view t) { o.err += t; };
    asio::io_context io;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { o.status = co_await body(env); }, asio::detached);
    io.run();
    return o;
}

}  // namespace

TEST(DesktopApps, ListsAfterTheWorkerIsGone) {
    Script s;
    auto table = run(s, [](const DesktopToolEnv& e) { return run_desktop_apps(e, false); });
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.out, "NAME  KIND      TITLE\nnp    win32     Notepad\n");
    EXPECT_TRUE(s.alive_at_output.empty());
    Script j;
    auto json = run(j, [](const DesktopToolEnv& e) { return run_desktop_apps(e, true); });
    EXPECT_TRUE(json.out.ends_with("}\n]\n")) << json.out;
    Script f;
    f.fail_on = "apps";
    auto failed = run(f, [](const DesktopToolEnv& e) { return run_desktop_apps(e, false); });
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, "error: no app x on this runner\n");
    Script g;
    auto no_start = run(g, [](const DesktopToolEnv& e) { return run_desktop_apps(e, false); }, true);
    EXPECT_EQ(no_start.status, 2);
    EXPECT_EQ(no_start.err, "error: desktop worker: starting /x: No such file or directory (os error 2)\n");
}

TEST(DesktopInspect, RequestsAndOutput) {
    Script s;
    auto plain = run(s, [](const DesktopToolEnv& e) { return run_desktop_inspect(e, " Note pad ", std::nullopt); });
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(s.requests, (std::vector<std::string>{"open  Note pad  inspect", "snapshot", "close"}));
    EXPECT_EQ(plain.out, "- window\n");
    EXPECT_EQ(plain.err, "Untitled - Notepad (notepad.exe, pid 42)\n");
    EXPECT_FALSE(s.alive);

    const mendrel::test::TempFolder folder{"mendrel-inspect-"};
    const fs::path& dir = folder.path;
    Script p;
    auto shot = run(p, [&](const DesktopToolEnv& e) { return run_desktop_inspect(e, "np", dir / "s.png"); });
    EXPECT_EQ(shot.status, 0);
    EXPECT_EQ(p.requests.back(), "close");
    EXPECT_TRUE(shot.err.ends_with("screenshot: " + (dir / "s.png").string() + " (640\u00d7480)\n")) << shot.err;
    std::ifstream in(dir / "s.png", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), std::string("\x89PNG\r\n\x1a\n", 8));

    // A missing folder: window line and tree stay, no close, status 1.
    Script m;
    auto missing = run(m, [&](const DesktopToolEnv& e) { return run_desktop_inspect(e, "np", dir / "no" / "s.png"); });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "- window\n");
    EXPECT_TRUE(missing.err.ends_with("error: No such file or directory (os error 2)\n")) << missing.err;
    EXPECT_EQ(m.requests.back(), "screenshot");
    EXPECT_FALSE(m.alive);

    Script b;
    b.image_data = "not base64";
    auto bad = run(b, [&](const DesktopToolEnv& e) { return run_desktop_inspect(e, "np", dir / "b.png"); });
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.ends_with("error: Invalid symbol 32, offset 3.\n")) << bad.err;

    Script o;
    o.fail_on = "open";
    auto refused = run(o, [](const DesktopToolEnv& e) { return run_desktop_inspect(e, "x", std::nullopt); });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: no app x on this runner\n");
    EXPECT_EQ(o.requests.size(), 1u);
}

TEST(DesktopTools, AppsTable) {
    EXPECT_EQ(format_apps_table({}), "NAME  KIND      TITLE\n");
    std::vector<AppListing> apps = {
        {"np", "Notepad", {"notepad"}, "win32", "notepad.exe"},
        {"calculator12", "", {}, "uwp-application", "calc"},
    };
    EXPECT_EQ(format_apps_table(apps),
              "NAME          KIND      TITLE\n"
              "np            win32     Notepad\n"
              "calculator12  uwp-application  \n");
    // Width in bytes, padding in characters.
    std::vector<AppListing> wide = {{"\u00e9diteur", "T", {}, "k", "t"}, {"ab", "U", {}, "k", "t"}};
    EXPECT_EQ(format_apps_table(wide),
              "NAME      KIND      TITLE\n"
              "\u00e9diteur   k         T\n"
              "ab        k         U\n");
}

TEST(DesktopTools, AppsJson) {
    EXPECT_EQ(format_apps_json({}), "[]");
    std::vector<AppListing> apps = {{"np", "Note \"pad\"", {}, "win32", "n.exe"}, {"c", "C", {"a", "b"}, "uwp", "c"}};
    EXPECT_EQ(format_apps_json(apps),
              "[\n"
              "  {\n"
              "    \"name\": \"np\",\n"
              "    \"title\": \"Note \\\"pad\\\"\",\n"
              "    \"aliases\": [],\n"
              "    \"kind\": \"win32\",\n"
              "    \"target\": \"n.exe\"\n"
              "  },\n"
              "  {\n"
              "    \"name\": \"c\",\n"
              "    \"title\": \"C\",\n"
              "    \"aliases\": [\n"
              "      \"a\",\n"
              "      \"b\"\n"
              "    ],\n"
              "    \"kind\": \"uwp\",\n"
              "    \"target\": \"c\"\n"
              "  }\n"
              "]");
}

TEST(DesktopTools, WindowAndScreenshotLines) {
    EXPECT_EQ(inspect_window_line("Untitled - Notepad", "notepad.exe", 4242), "Untitled - Notepad (notepad.exe, pid 4242)\n");
    EXPECT_EQ(screenshot_line("s.png", 800, 600), "screenshot: s.png (800\u00d7600)\n");
}
