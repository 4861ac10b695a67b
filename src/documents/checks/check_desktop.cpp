/*
 * Checks the desktop part of a Test: the app, its arguments and its allowHosts entries. Each of
 * these is either a literal, tested by its text, or a reference to a parameter, handed to
 * check_param_ref with the field it stands in. Findings are appended to issues and no finding
 * stops the checks after it, so one call can report several entries.
 */
#include <fmt/format.h>

#include "core/unicode_class.hpp"
#include "core/utf8.hpp"
#include "documents/checks/param_checks.hpp"
#include "documents/checks/target_checks.hpp"

namespace mendrel::documents {

namespace {

// Empty once white space is trimmed from both ends.
bool is_white_space_only(std::string_view text) {
    // The loop has no step of its own: decode moves pos past the character it reads. Text that
    // doesn't decode counts as not white space, and empty text skips the loop and gives true, so
    // an empty app is reported.
    for (size_t pos = 0; pos < text.size();) {
        auto c = utf8::decode(text, pos);
        if (!c || !unicode::is_white_space(*c)) return false;
    }
    return true;
}

constexpr std::string_view kAllowHostsFormat =
    "an allowHosts entry is a host or { param = \"<name>\" }, without format";

}  // namespace

void check_test_desktop(const std::string& path, const kinds::Test& test, const kinds::TestDesktop& desktop,
                        DocumentIssues& issues) {
    const std::string app_field = "spec.desktop.app";
    if (!desktop.app.is_param()) {
        const std::string& app = desktop.app.literal;
        // The length 3 is needed: as a plain C string the set would end at its leading null byte
        // and match nothing.
        if (is_white_space_only(app) || app.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
            push_issue(issues, "test.app", "desktop.app names the app to start", path, app_field);
    } else {
        check_param_ref(test, path, *desktop.app.param, app_field, issues);
        if (desktop.app.format && !format_has_placeholder(*desktop.app.format))
            push_issue(issues, "test.app", "desktop.app's format places the value at {}", path, app_field);
    }

    for (size_t i = 0; i < desktop.args.size(); ++i) {
        const kinds::ParamString& arg = desktop.args[i];
        const std::string field = fmt::format("spec.desktop.args.{}", i);
        if (!arg.is_param()) {
            // Unlike the app, an argument may be empty or hold line breaks; only a null byte is
            // refused.
            if (arg.literal.find('\0') != std::string::npos)
                push_issue(issues, "test.desktop", "desktop.args cannot contain null bytes", path, field);
            continue;
        }
        check_param_ref(test, path, *arg.param, field, issues);
        // fmt prints {{}} as {}, so for i = 2 the text reads "desktop.args.2's format places the
        // value at {}".
        if (arg.format && !format_has_placeholder(*arg.format))
            push_issue(issues, "test.desktop", fmt::format("desktop.args.{}'s format places the value at {{}}", i),
                       path, field);
    }

    for (size_t i = 0; i < desktop.allow_hosts.size(); ++i) {
        const kinds::ParamString& entry = desktop.allow_hosts[i];
        if (!entry.is_param()) continue;
        const std::string field = fmt::format("spec.desktop.allowHosts.{}", i);
        check_param_ref(test, path, *entry.param, field, issues);
        if (entry.format) push_issue(issues, "test.allow_hosts", std::string(kAllowHostsFormat), path, field);
    }
}

}  // namespace mendrel::documents
