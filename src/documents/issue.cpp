#include "documents/issue.hpp"

#include "core/duration.hpp"
#include "core/error.hpp"

namespace mendrel::documents {

void check_telemetry_interval(const std::optional<std::string>& interval, DocumentIssues& issues,
                              const std::string& path) {
    if (!interval) return;
    const auto d = read_duration(*interval);
    const bool ok = d && d->nanos == 0 && d->secs >= 15 && d->secs <= 300;
    if (!ok)
        push_issue(issues, "settings.telemetry_interval", "telemetry.interval must be whole seconds from 15s to 5m",
                   path, "spec.telemetry.interval");
}

}  // namespace mendrel::documents
