// The rules of TestModule and Monitor documents, through the validator.
#include <gtest/gtest.h>

#include <string>

#include "documents/checks/check_doc.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using namespace mendrel::documents::testing;

namespace {

// Validates TestModule and Monitor documents and compares the complete issue list of each with the
// expected one, so a surplus issue fails a case just as a missing one does. Most cases go through
// run_monitor_cases, which turns a kind and a body into TOML text for validate_toml. Scripts over
// the size limit can't travel as text, so they are set on a document that has already been read,
// which then goes to validate_spec.
struct MonitorCase {
    std::string name;
    std::string body;
    std::vector<Expected> expected;
};

// The prefix carries keys that all cases of a table share. It goes before the body and ends in a
// newline, because a body may open [spec.params], and in TOML a key written after that header
// would belong to params.
void run_monitor_cases(const std::string& kind, const std::string& path, const std::vector<MonitorCase>& cases,
               const std::string& prefix = "") {
    for (const auto& c : cases)
        EXPECT_EQ(validate_toml(path, toml_document(kind, "m", prefix + c.body)), expected_issues(path, c.expected))
            << c.name;
}

}  // namespace

TEST(ModuleMonitorChecksTest, TestModule) {
    const std::string path = "test-modules/lib/m.toml";
    // 262144 is 256 * 1024, so this script sits exactly on the limit and still passes.
    run_monitor_cases("TestModule", path,
              {{"small", "script = \"export const a = 1\"", {}},
               {"262144 bytes", "script = \"" + std::string(262144, 'x') + "\"", {}}});
    // A spec file's strings stop at 256 KiB; larger scripts are tried on the
    // document itself: 262145 bytes, and 100000 three-byte characters.
    auto document = read_toml_document(toml_document("TestModule", "m", "script = \"\""));
    // Three UTF-8 bytes make one character: 100000 of them are 300000 bytes, over 262144, although
    // the character count is far below it. The rule must therefore count bytes.
    std::string three_bytes;
    for (int i = 0; i < 100000; ++i) three_bytes += "\xE2\x82\xAC";
    for (const std::string& script : {std::string(262145, 'x'), three_bytes}) {
        // The body is a variant inside a variant, and std::get throws if the document was read as
        // another kind. The same document is reused, with its script replaced on each pass.
        std::get<kinds::TestModule>(std::get<kinds::TypedBody>(document.body)).script = script;
        EXPECT_EQ(validate_spec(path, document),
                  expected_issues(path, {{"test_module.script_size", "script is larger than 256 KiB", "spec.script"}}));
    }
}

TEST(ModuleMonitorChecksTest, Monitor) {
    const std::string path = "monitors/m.toml";
    const std::string good = "test = \"login\"\ninterval = \"5m\"\n";
    // The timeout limit is inclusive and finer than a second: 60s passes, 60s1ns does not. An
    // unreadable timeout gives the duration issue alone. In params, a flat list and an empty list
    // pass, while a table or a list within a list is reported under its own key.
    run_monitor_cases("Monitor", path,
              {
                  {"good", good, {}},
                  {"timeout 60s", good + "timeout = \"60s\"", {}},
                  {"timeout 61s", good + "timeout = \"61s\"", {{"monitor.timeout", "timeout is at most 60s", "spec.timeout"}}},
                  {"timeout 60s and a nanosecond", good + "timeout = \"60s1ns\"",
                   {{"monitor.timeout", "timeout is at most 60s", "spec.timeout"}}},
                  {"timeout unreadable", good + "timeout = \"soon\"",
                   {{"spec.invalid_duration", "invalid duration \"soon\"", "spec.timeout"}}},
                  {"interval and test", "test = \"\"\ninterval = \"often\"",
                   {{"spec.invalid_duration", "invalid duration \"often\"", "spec.interval"},
                    {"monitor.test", "test names the Test to run", "spec.test"}}},
                  {"blank test passes", "test = \"  \"\ninterval = \"1h\"", {}},
                  {"environment", good + "environment = \"Prod\"",
                   {{"monitor.environment", "\"Prod\" is not an environment name", "spec.environment"}}},
                  {"params", good + "[spec.params]\na = { x = 1 }\nb = [\"s\", \"t\"]\nc = [[1]]\nd = []\n",
                   {{"monitor.params", "params.a: a value is a string, number, boolean or list of them", "spec.params.a"},
                    {"monitor.params", "params.c: a value is a string, number, boolean or list of them", "spec.params.c"}}},
                  {"every rule in order", "test = \"\"\ninterval = \"x\"\ntimeout = \"y\"\nenvironment = \"-e\"\n[spec.params]\np = {}\n",
                   {{"monitor.environment", "\"-e\" is not an environment name", "spec.environment"},
                    {"monitor.params", "params.p: a value is a string, number, boolean or list of them", "spec.params.p"},
                    {"spec.invalid_duration", "invalid duration \"x\"", "spec.interval"},
                    {"spec.invalid_duration", "invalid duration \"y\"", "spec.timeout"},
                    {"monitor.test", "test names the Test to run", "spec.test"}}},
              },
              "selector = {}\n");
}
