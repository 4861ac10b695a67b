// The rules of a Test's desktop settings.
#include <gtest/gtest.h>

#include <string>

#include "documents/checks/check_doc.hpp"
#include "documents/checks/target_checks.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using namespace mendrel::documents::testing;

namespace {

// Calls check_test_desktop on a Test document read from TOML and compares its issues with the
// expected list. Because the whole validator is not run, issues about other parts of the document
// cannot mix in. desktop_issues puts a case's lines under [spec.desktop], after two declared
// parameters that the references point to.
const std::string kDesktopPath = "tests/t.toml";
// app is a parameter a reference may use, n one of the wrong type; nope and x in the cases are
// left undeclared.
const std::string kDesktopParams = "[spec.params.app]\ntype = \"string\"\n[spec.params.n]\ntype = \"number\"\n";
const std::string kWithoutFormat = "an allowHosts entry is a host or { param = \"<name>\" }, without format";

DocumentIssues desktop_issues(const std::string& desktop) {
    auto document = read_toml_document(
        toml_document("Test", "t", "timeout = \"1m\"\nscript = \"s\"\n" + kDesktopParams + "[spec.desktop]\n" + desktop));
    const auto* test = std::get_if<kinds::Test>(&std::get<kinds::TypedBody>(document.body));
    DocumentIssues issues;
    // A text that did not read has already failed the test in read_toml_document; the guards keep
    // the check from using a null pointer or an absent table.
    if (test && test->desktop) check_test_desktop(kDesktopPath, *test, *test->desktop, issues);
    return issues;
}

}  // namespace

TEST(DesktopChecksTest, Rules) {
    const Expected no_app{"test.app", "desktop.app names the app to start", "spec.desktop.app"};
    struct Case {
        std::string name, desktop;
        std::vector<Expected> expected;
    };
    // Doubled backslashes leave the escape to TOML: a real NUL in the C++ literal would cut the
    // text short. An app ending in a line feed is refused, while a leading blank or a tab inside
    // passes. Arguments may be empty or end in a line feed but not hold NUL. Literal hosts are not
    // judged here, and a host reference may not carry a format, not even {}. A reference with two
    // faults brings both issues, the parameter first. The last case fixes the order app, args,
    // allowHosts.
    const Case cases[] = {
        {"plain app", "app = \"notepad.exe\"", {}},
        {"three blanks", "app = \"   \"", {no_app}},
        {"empty", "app = \"\"", {no_app}},
        {"ideographic space", "app = \"\u3000\"", {no_app}},
        {"trailing line feed", "app = \"calc\\n\"", {no_app}},
        {"carriage return and NUL", "app = \"\\r\\u0000\"", {no_app}},
        {"leading blank", "app = \" calc\"", {}},
        {"tab inside", "app = \"a\\tb\"", {}},
        {"reference", "app = { param = \"app\" }", {}},
        {"reference with a format without {}", "app = { param = \"app\", format = \"C:/%s\" }",
         {{"test.app", "desktop.app's format places the value at {}", "spec.desktop.app"}}},
        {"reference to a number", "app = { param = \"n\", format = \"{}\" }",
         {{"test.param_ref", "n is not a string parameter", "spec.desktop.app"}}},
        {"args", "app = \"a\"\nargs = [\"\", \"x y\\n\", \"a\\u0000b\", { param = \"app\" }]",
         {{"test.desktop", "desktop.args cannot contain null bytes", "spec.desktop.args.2"}}},
        {"args reference", "app = \"a\"\nargs = [\"x\", { param = \"nope\", format = \"--x=\" }]",
         {{"test.param_ref", "nope is not a parameter of the test", "spec.desktop.args.1"},
          {"test.desktop", "desktop.args.1's format places the value at {}", "spec.desktop.args.1"}}},
        {"literal hosts", "app = \"a\"\nallowHosts = [\"\", \"anything at all\"]", {}},
        {"host reference with format {}", "app = \"a\"\nallowHosts = [{ param = \"app\", format = \"{}\" }]",
         {{"test.allow_hosts", kWithoutFormat, "spec.desktop.allowHosts.0"}}},
        {"undeclared host reference with format", "app = \"a\"\nallowHosts = [\"h\", { param = \"x\", format = \"y\" }]",
         {{"test.param_ref", "x is not a parameter of the test", "spec.desktop.allowHosts.1"},
          {"test.allow_hosts", kWithoutFormat, "spec.desktop.allowHosts.1"}}},
        {"order app, args, hosts",
         "app = \"\"\nargs = [{ param = \"n\" }, \"\\u0000\"]\nallowHosts = [{ param = \"n\" }]",
         {no_app,
          {"test.param_ref", "n is not a string parameter", "spec.desktop.args.0"},
          {"test.desktop", "desktop.args cannot contain null bytes", "spec.desktop.args.1"},
          {"test.param_ref", "n is not a string parameter", "spec.desktop.allowHosts.0"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_issues(c.desktop), expected_issues(kDesktopPath, c.expected)) << c.name;
}
