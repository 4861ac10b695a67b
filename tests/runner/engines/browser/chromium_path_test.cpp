/*
 * Checks how a Chromium browser is found, told apart by its path and held to a minimum version.
 * The search order is tried on an invented machine, whose variables, files and registered programs
 * are three callbacks, and then once on the real one. The kind taken from the path and the version
 * text the browser reports meet in the version check, whose message names both.
 */
#include "runner/engines/browser/chromium_path.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/env_guard.hpp"

using namespace mendrel::runner;

namespace {

// Each callback holds its own copy of its table, so the result stays usable after the arguments
// are gone. A variable set to "" is found and returned as empty, unlike one that is not set. Files
// match by exact spelling, so the search has to build precisely the strings a case lists.
ChromiumSearchEnv fake(std::map<std::string, std::string> vars, std::set<std::string> files,
                       std::map<std::string, std::string> registered = {}) {
    ChromiumSearchEnv env;
    env.env = [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    env.is_file = [files](const std::string& p) { return files.count(p) > 0; };
    env.registered_app_path = [registered](std::string_view exe) -> std::optional<std::string> {
        auto it = registered.find(std::string(exe));
        if (it == registered.end()) return std::nullopt;
        return it->second;
    };
    return env;
}

}  // namespace

// Most rows also list the Debian path, so a winner wins by rank and not for want of a rival. A
// variable that is empty or names a missing file is passed over. In PATH the folder's place counts
// before the program's name: "/tools/:/bin" gives /tools/microsoft-edge although /bin/chromium
// exists. An empty PATH element means the current folder, hence "./chromium".
TEST(ChromiumSearch, Order) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::set<std::string> files;
        std::map<std::string, std::string> registered;
        std::optional<std::string> want;
    };
    const std::string debian = "/usr/lib/chromium/chromium";
    const std::vector<Case> cases = {
        {{}, {debian}, {}, debian},
        {{{"MENDREL_CHROMIUM", "/m/chrome"}}, {"/m/chrome", debian}, {}, "/m/chrome"},
        {{{"MENDREL_CHROMIUM", "/missing"}, {"CHROME_PATH", "/c/chrome"}}, {"/c/chrome", debian}, {}, "/c/chrome"},
        {{{"MENDREL_CHROMIUM", ""}}, {debian}, {}, debian},
        {{}, {"/opt/google/chrome/chrome", debian}, {}, "/opt/google/chrome/chrome"},
        {{}, {"/reg/chrome", debian}, {{"chrome", "/reg/chrome"}}, "/reg/chrome"},
        {{}, {"/opt/microsoft/msedge/msedge"}, {}, "/opt/microsoft/msedge/msedge"},
        {{{"PATH", "/tools/:/bin"}}, {"/bin/chromium", "/tools/microsoft-edge"}, {}, "/tools/microsoft-edge"},
        {{{"PATH", "/bin:/usr/bin"}}, {"/usr/bin/chromium"}, {}, "/usr/bin/chromium"},
        {{{"PATH", ":/x"}}, {"./chromium"}, {}, "./chromium"},
        {{{"PATH", "/x"}}, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(search_chromium(fake(c.vars, c.files, c.registered)), c.want);
}

// Needs Debian's Chromium installed. Both variables are cleared because either one, if it named a
// file, would outrank the installed browser.
TEST(ChromiumSearch, FindsDebianChromiumOnThisMachine) {
    mendrel::test::EnvGuard env{{"MENDREL_CHROMIUM", std::nullopt}, {"CHROME_PATH", std::nullopt}};
    auto found = find_chromium(std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::filesystem::path("/usr/lib/chromium/chromium"));
    // A configured path is taken as it is, or not at all.
    EXPECT_EQ(find_chromium(std::filesystem::path("/usr/lib/chromium/chromium")),
              std::filesystem::path("/usr/lib/chromium/chromium"));
    // This is a folder, not a file, and the refusal does not fall back to the search, which would
    // have succeeded here.
    EXPECT_FALSE(find_chromium(std::filesystem::path("/usr/lib/chromium")));
    EXPECT_FALSE(find_chromium(std::filesystem::path("/no/such/chrome")));
    // The shell is accepted because the search asks only whether the file exists, not whether it
    // is a browser.
    env.set("CHROME_PATH", "/bin/sh");
    EXPECT_EQ(find_chromium(std::nullopt), std::filesystem::path("/bin/sh"));
}

// The whole path counts, not just the program's name: chrome.exe under a Chromium folder is
// Chromium, and browser.exe under a google folder is Chrome. Case is ignored, and a path with no
// known name falls back to Chromium.
TEST(BrowserKind, FromPath) {
    struct Case {
        const char* path;
        BrowserKind kind;
    };
    const std::vector<Case> cases = {
        {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", BrowserKind::Chrome},
        {"C:\\Program Files\\Chromium\\Application\\chrome.exe", BrowserKind::Chromium},
        {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", BrowserKind::Edge},
        {"D:\\Portable\\MSEDGE.EXE", BrowserKind::Edge},
        {"D:\\browsers\\custom.exe", BrowserKind::Chromium},
        {"D:\\google\\browser.exe", BrowserKind::Chrome},
        {"/usr/lib/chromium/chromium", BrowserKind::Chromium},
        {"/opt/google/chrome/chrome", BrowserKind::Chrome},
        {"/usr/bin/microsoft-edge-beta", BrowserKind::Edge},
        {"/opt/Microsoft Edge/x", BrowserKind::Edge},
    };
    for (const auto& c : cases) EXPECT_EQ(browser_kind_from_path(c.path), c.kind) << c.path;
    EXPECT_EQ(browser_kind_text(BrowserKind::Edge), "Edge");
}

TEST(BrowserVersion, ReadAndCheck) {
    auto v = read_browser_version("HeadlessChrome/119.0.6045.105", "Mozilla/5.0 ... Edg/119.0");
    EXPECT_EQ(v.version, "119.0.6045.105");
    EXPECT_TRUE(v.is_edge);
    // A value here is the refusal, and an empty result means the version will do: 119 is below
    // 120, while 120 itself passes further down.
    auto too_old = check_browser_version(BrowserKind::Edge, v.version);
    ASSERT_TRUE(too_old);
    EXPECT_EQ(too_old->message(), "Edge 119.0.6045.105 is older than 120, the minimum major version");
    EXPECT_EQ(read_browser_version("Chrome/  120.0.1  ", "").version, "120.0.1");
    EXPECT_FALSE(read_browser_version("Chrome/120", "Mozilla Chrome/120").is_edge);
    EXPECT_TRUE(read_browser_version("Edg/120", "").is_edge);
    EXPECT_EQ(read_browser_version("nothing", "").version, "nothing");
    EXPECT_FALSE(check_browser_version(BrowserKind::Chrome, "120.0.6099.109"));
    // With no leading number there is no major version to compare, so such a build is let through.
    EXPECT_FALSE(check_browser_version(BrowserKind::Chrome, "dev-build"));
    EXPECT_EQ(major_version("+119.1"), 119u);
    EXPECT_FALSE(major_version("-119"));
    EXPECT_FALSE(major_version(""));
    EXPECT_FALSE(major_version("+"));
    // One more than an unsigned 32-bit number can hold: it gives no value instead of wrapping
    // round to 0.
    EXPECT_FALSE(major_version("4294967296.0"));
    EXPECT_EQ(major_version("4294967295"), 4294967295u);
}
