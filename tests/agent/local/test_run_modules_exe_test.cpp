// `mendrel-agent test run` with test modules whose names clash: nothing is
// chosen between them, both files are named, and the run does not start.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/local/local_files.hpp"
#include "support/run_exe.hpp"

using mendrel::test::TempFolder;
using mendrel::test::browser_table;
using mendrel::test::module_doc;
using mendrel::test::test_doc;

TEST(TestRunModules, TwoModulesOfOneNameStopTheRunNamingBoth) {
    TempFolder dir;
    dir.write("proj/test-modules/login.toml", module_doc("login", "export function go() { print('meant'); }\n"));
    dir.write("proj/test-modules/old/login.toml", module_doc("login", "export function go() { print('stale'); }\n"));
    auto test = dir.write("proj/tests/t.toml", test_doc("t", "import { go } from \"login\";\ngo();\n", browser_table()));
    auto r = mendrel::test::run_exe({"test", "run", test.string()}, {{"MENDREL_LOG", std::nullopt}, {"NO_COLOR", "1"}});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, test.string() +
                         ": test-modules/old/login.toml: test module \"login\" is also defined in test-modules/login.toml\n");
    EXPECT_EQ(r.out, "");
}
