// The sampler over the session's simulated desktop: the described window in
// front, its process's Windows-style image path, the windows a frame host
// holds, the browser's address bar found by its control type and class, its
// focus and value, the time since the last input, and each call failing.

#include "usage/session_desktop.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json.hpp"
#include "platform/simulated_desktop/foreground.hpp"
#include "support/files.hpp"

namespace mendrel::usage {
namespace {

namespace fs = std::filesystem;
using mendrel::json::Json;

const std::string kChrome = "C:/Program Files/Google/Chrome/Application/chrome.exe";
const std::string kFrameHost = "C:/Windows/System32/ApplicationFrameHost.exe";
const std::string kEdge = "C:/Program Files (x86)/Microsoft/Edge/Application/msedge.exe";

Json browser_window(const std::string& title, const std::string& address) {
    Json omnibox = {{"role", "edit"}, {"name", "Address and search bar"}, {"id", "omnibox"},
                    {"class", "OmniboxViewViews"}, {"value", address}};
    // An edit control of another class comes first: only the omnibox counts.
    Json search = {{"role", "edit"}, {"name", "Search"}, {"id", "search"}, {"value", "https://wrong.org/"}};
    Json toolbar = {{"role", "toolbar"}, {"name", "Tools"}, {"children", Json::array({omnibox})}};
    return {{"title", title}, {"controls", Json::array({search, toolbar})}};
}

class SessionDesktopTest : public ::testing::Test {
protected:
    mendrel::test::TempFolder folder{"session-desktop-"};
    fs::path dir = folder.path;
    fs::path path = dir / "desktop.json";

    Json description(Json foreground) const {
        Json programs = {
            {kChrome, {{"windows", Json::array({browser_window("News", "https://news.org/today"),
                                                browser_window("Mail", "mail.example.com/inbox")})}}},
            {kEdge, {{"windows", Json::array({browser_window("Edge", "https://docs.example.com/")})}}},
            {"C:/apps/calc.exe", {{"windows", Json::array({Json{{"title", "Calculator"}}})}}},
        };
        Json doc = {{"programs", programs}};
        if (!foreground.is_null()) doc["foreground"] = std::move(foreground);
        return doc;
    }

    // Written under another name and renamed, as a person's tool would.
    void write(const Json& doc) const {
        const fs::path tmp = dir / "desktop.tmp";
        std::ofstream(tmp) << doc.dump();
        fs::rename(tmp, path);
    }

    Sample sample_once(const Json& foreground) {
        write(description(foreground));
        auto sampler = Sampler::create(Duration{60, 0}, session_desktop(path));
        return sampler.sample();
    }
};

TEST_F(SessionDesktopTest, SamplesWhatTheSessionShows) {
    const Json chrome = {{"program", kChrome}, {"pid", 4242}};
    struct Case {
        const char* what;
        Json foreground;
        Sample want;
    };
    auto with = [&](Json base, const char* key, Json value) {
        base[key] = std::move(value);
        return base;
    };
    const std::vector<Case> cases = {
        {"the first window of the browser", chrome, SampleAddress{"https://news.org/today"}},
        {"the window named", with(chrome, "window", "Mail"), SampleAddress{"mail.example.com/inbox"}},
        {"the address bar being edited", with(chrome, "focus", "omnibox"), SampleEditing{}},
        {"the focus elsewhere in the window", with(chrome, "focus", "search"), SampleAddress{"https://news.org/today"}},
        {"idle for the threshold", with(chrome, "idle_ms", 60000), SampleIdle{}},
        {"idle for less", with(chrome, "idle_ms", 59000), SampleAddress{"https://news.org/today"}},
        {"not a browser", Json{{"program", "C:/apps/calc.exe"}, {"pid", 7}}, SampleElsewhere{}},
        {"a window the program does not have", with(chrome, "window", "Gone"), SampleElsewhere{}},
        {"a browser hosted by the frame host",
         Json{{"program", kFrameHost}, {"pid", 90}, {"children", Json::array({Json{{"program", kFrameHost}, {"pid", 90}},
                                                                              Json{{"program", kEdge}, {"pid", 91}}})}},
         // The host's own window holds no address bar.
         SampleElsewhere{}},
        {"nothing in front", Json(nullptr), SampleElsewhere{}},
        {"the input time failing", with(chrome, "fails", Json::array({"last_input"})),
         SampleAddress{"https://news.org/today"}},
        {"the foreground failing", with(with(chrome, "idle_ms", 60000), "fails", Json::array({"foreground"})),
         SampleIdle{}},
        {"the window failing", with(chrome, "fails", Json::array({"foreground"})), SampleElsewhere{}},
        {"the image failing", with(chrome, "fails", Json::array({"image"})), SampleElsewhere{}},
        {"the search failing", with(chrome, "fails", Json::array({"address_bar"})), SampleElsewhere{}},
        {"the focus failing", with(chrome, "fails", Json::array({"focus"})), SampleElsewhere{}},
        {"the value failing", with(chrome, "fails", Json::array({"value"})), SampleElsewhere{}},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_once(c.foreground), c.want) << c.what;
}

TEST_F(SessionDesktopTest, GivesWindowsStylePathsAndTheHostedWindows) {
    write(description(Json{{"program", kFrameHost},
                           {"pid", 90},
                           {"children", Json::array({Json{{"program", kEdge}, {"pid", 91}}})}}));
    auto view = session_desktop(path);
    auto window = view->foreground_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(view->window_process(*window), 90u);
    EXPECT_EQ(view->process_image(90), "C:\\Windows\\System32\\ApplicationFrameHost.exe");
    EXPECT_EQ(view->process_image(91), "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");
    EXPECT_EQ(view->process_image(92), std::nullopt);
    auto children = view->child_windows(*window);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].second, 91u);
    EXPECT_EQ(view->window_process(*window + 1), 0u);
}

TEST_F(SessionDesktopTest, FollowsTheDescriptionAndKeepsTheLastGoodOne) {
    write(description(Json{{"program", kChrome}, {"pid", 1}}));
    auto sampler = Sampler::create(Duration{60, 0}, session_desktop(path));
    EXPECT_EQ(sampler.sample(), Sample(SampleAddress{"https://news.org/today"}));
    // Another window in front: read at once, not the address kept for the
    // last window.
    write(description(Json{{"program", kChrome}, {"pid", 1}, {"window", "Mail"}}));
    EXPECT_EQ(sampler.sample(), Sample(SampleAddress{"mail.example.com/inbox"}));
    // A broken description leaves the last one read in force.
    {
        const fs::path tmp = dir / "desktop.tmp";
        std::ofstream(tmp) << "{\"foreground\": 3";
        fs::rename(tmp, path);
    }
    EXPECT_EQ(sampler.sample(), Sample(SampleAddress{"mail.example.com/inbox"}));
}

TEST(SessionDesktopForeground, RefusesBadMembers) {
    for (const char* text : {R"({"foreground": {"pid": 1}})", R"({"foreground": {"program": "a", "pid": -1}})",
                             R"({"foreground": {"program": "a", "fails": ["nap"]}})",
                             R"({"foreground": {"program": "a", "children": [{"pid": "x"}]}})",
                             R"({"foreground": []})"}) {
        EXPECT_THROW(platform::desktop::read_foreground(json::parse(text)), Error) << text;
    }
    EXPECT_FALSE(platform::desktop::read_foreground(json::parse("{}")));
}

}  // namespace
}  // namespace mendrel::usage
