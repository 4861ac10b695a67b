/*
 * Checks TestModule and Monitor documents, each through an entry point that does nothing for a
 * body of another kind. A module has only its script size tested. A monitor has its environment
 * and parameters, interval, timeout and test name tested in turn, and a finding in one doesn't
 * keep the next from running.
 */
#include <fmt/format.h>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/quote.hpp"
#include "documents/checks/rules.hpp"
#include "documents/kinds/param_values.hpp"
#include "documents/run_bounds.hpp"

namespace mendrel::documents {

namespace {

// A monitor's timeout is a service run's at most.
constexpr uint64_t kMaxMonitorTimeoutSeconds = timeout_seconds(kServiceRunBounds);

void check_test_module(const std::string& path, const kinds::TestModule& module, DocumentIssues& issues) {
    if (module.script.size() > kMaxScriptBytes)
        push_issue(issues, "test_module.script_size", "script is larger than 256 KiB", path, "spec.script");
}

void check_monitor(const std::string& path, const kinds::Monitor& monitor, DocumentIssues& issues) {
    check_environment_and_params("monitor", path, monitor.environment, monitor.params, issues);
    // The interval must read as a duration; no range is applied to it here.
    if (!read_duration(monitor.interval))
        push_issue(issues, "spec.invalid_duration", fmt::format("invalid duration {}", quote_text(monitor.interval)),
                   path, "spec.interval");
    // The timeout is optional, and leaving it out gives no issue.
    if (monitor.timeout) {
        auto timeout = read_duration(*monitor.timeout);
        if (!timeout)
            push_issue(issues, "spec.invalid_duration",
                       fmt::format("invalid duration {}", quote_text(*monitor.timeout)), path, "spec.timeout");
        else if (timeout->secs > kMaxMonitorTimeoutSeconds ||
                 (timeout->secs == kMaxMonitorTimeoutSeconds && timeout->nanos > 0))
            push_issue(issues, "monitor.timeout", "timeout is at most 60s", path, "spec.timeout");
    }
    if (monitor.test.empty()) push_issue(issues, "monitor.test", "test names the Test to run", path, "spec.test");
}

}  // namespace

void check_test_module_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* module = typed_body<kinds::TestModule>(document)) check_test_module(path, *module, issues);
}

void check_monitor_document(const std::string& path, const kinds::Document& document, DocumentIssues& issues) {
    if (const auto* monitor = typed_body<kinds::Monitor>(document)) check_monitor(path, *monitor, issues);
}

}  // namespace mendrel::documents
