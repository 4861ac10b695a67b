#include "runner/api/prepared_test.hpp"

#include <chrono>
#include <utility>

namespace mendrel::runner {

PreparedTest prepared_test(TestParts parts) {
    PreparedTest run{std::move(parts.target)};
    run.name = std::move(parts.name);
    run.script = std::move(parts.script);
    run.script_hash = std::move(parts.script_hash);
    run.monitor = std::move(parts.monitor);
    run.environment = std::move(parts.environment);
    run.revision = parts.revision;
    run.timeout = std::chrono::duration_cast<Clock::duration>(parts.timeout.to_chrono());
    run.bounds = parts.bounds;
    run.secrets = std::move(parts.secrets);
    run.files = std::move(parts.files);
    run.params = json::Json::object();
    for (auto& [name, value] : parts.params) run.params[name] = std::move(value);
    run.evidence = parts.evidence;
    run.script_checked = parts.script_checked;
    run.lines = std::move(parts.lines);
    return run;
}

}  // namespace mendrel::runner
