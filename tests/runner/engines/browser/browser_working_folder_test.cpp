// Where the browser works: in the agent's own working folder, so that a
// relative path among the configured Chromium arguments means what it says
// there; its TMPDIR is the folder that holds its profile. A stand-in
// browser tells what it saw and ends at once.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "runner/engines/browser/browser.hpp"
#include "support/files.hpp"
#include "support/runtime.hpp"

namespace mendrel::runner {
namespace {

namespace fs = std::filesystem;

// The test's working folder for as long as it lives.
struct WorkingFolder {
    fs::path saved = fs::current_path();
    explicit WorkingFolder(const fs::path& to) { fs::current_path(to); }
    ~WorkingFolder() { fs::current_path(saved); }
};

TEST(BrowserLaunch, TheBrowserWorksInTheAgentsWorkingFolder) {
    test::Runtime rt;
    test::TempFolder work, temp, bin;
    const fs::path fake = bin.path / "fake-chromium";
    // Writes a file at the path its --marker= switch names, tells where it
    // runs and its TMPDIR on its standard error, and ends.
    std::ofstream(fake) << "#!/bin/sh\n"
                           "for a; do case \"$a\" in --marker=*) echo here > \"${a#--marker=}\";; esac; done\n"
                           "echo \"$(pwd -P)\" >&2\necho \"$TMPDIR\" >&2\nexit 1\n";
    ::chmod(fake.c_str(), 0755);
    BrowserLaunchOptions o;
    o.chromium = fake;
    o.temp_dir = temp.path;
    o.chromium_args = {"--marker=made-here"};

    WorkingFolder in(work.path);
    std::string error;
    try {
        rt.run(launch_browser(o));
    } catch (const Error& e) {
        error = e.display();
    }
    EXPECT_EQ(error, "chromium exited before it answered: " + fs::canonical(work.path).string() + "\n" +
                         temp.path.string());
    EXPECT_EQ(test::slurp(work.path / "made-here"), "here\n");
    // Nothing of it is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temp.path));
}

}  // namespace
}  // namespace mendrel::runner
