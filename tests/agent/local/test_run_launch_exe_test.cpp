// `mendrel-agent test run` with a browser that ends before it answers: its
// standard error holds the command's own error line and nothing else (no
// log line at the default level), and that line carries the browser's last
// words, or how it ended when it wrote nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/local/local_files.hpp"
#include "support/run_exe.hpp"

namespace {

namespace fs = std::filesystem;
using mendrel::test::browser_table;
using mendrel::test::TempFolder;
using mendrel::test::test_doc;

TEST(TestRunLaunch, ABrowserThatEndsAtOnceGivesOneErrorLineOfItsLastWordsOrItsEnd) {
    TempFolder dir;
    const fs::path tmp = dir.path / "tmp";
    fs::create_directories(tmp);
    auto test = dir.write("t.toml", test_doc("t", "print('x');\n", browser_table()));
    struct Case {
        std::string script;
        std::string told;
    };
    const std::vector<Case> cases = {
        {"echo one >&2\nexit 1", "one"},
        {"echo one >&2\necho two >&2\nkill -9 $$", "one\ntwo"},
        {"exit 1", "exited with status 1"},
        {"kill -9 $$", "killed by signal 9"},
    };
    for (const auto& c : cases) {
        auto fake = dir.write("fake-chromium", "#!/bin/sh\n" + c.script + "\n");
        fs::permissions(fake, fs::perms::owner_all);
        auto r = mendrel::test::run_exe({"test", "run", test.string(), "--chromium", fake.string()},
                                        {{"MENDREL_LOG", std::nullopt},
                                         {"NO_COLOR", "1"},
                                         {"MENDREL_CHROMIUM", std::nullopt},
                                         {"TMPDIR", tmp.string()}});
        EXPECT_EQ(r.status, 2) << c.script;
        EXPECT_EQ(r.err, "error: chromium exited before it answered: " + c.told + "\n") << c.script;
        EXPECT_EQ(r.out, "") << c.script;
        EXPECT_TRUE(fs::is_empty(tmp)) << c.script;
    }
}

}  // namespace
