#pragma once
// Which processes the desktop cleanup leaves alone, and the words of its
// report. Pure rules on process records and a context the cleanup builds;
// the agent's cleanup around runs and the worker's log line share the
// report's wording.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/worker_records.hpp"
#include "platform/simulated/processes.hpp"

namespace mendrel::desktop {

// What the keep rules read, built once per cleanup.
struct CleanContext {
    std::string own_path;                    // the worker's executable; empty when unknown
    std::string system_root;                 // SystemRoot
    std::vector<std::string> spare;          // the request's spared program names
    std::vector<std::string> launched;       // programs the worker started since the last cleanup
    std::vector<std::string> own_program_paths;  // other paths of the worker's own program file
    std::set<uint32_t> shell_pids;           // owners of the taskbar and desktop windows
    int64_t own_start_ms = 0;
    uint32_t own_pid = 0;
};

// Programs kept when their image lies under the system root.
extern const std::vector<std::string_view> KEPT_SYSTEM_PROGRAMS;

// Trimmed, ASCII lower-cased, one trailing ".exe" dropped.
std::string normalize_process_name(std::string_view name);
// Named in `spare` and not started by the worker since the last cleanup.
bool spared_by_request(const platform::SessionProcess& p, const CleanContext& c);
// Spared, or running the worker's own program file.
bool is_spared_or_own_program(const platform::SessionProcess& p, const CleanContext& c);
// The keep test of the process ending.
bool is_kept_process(const platform::SessionProcess& p, const CleanContext& c);

// "{count} {noun}: {first 20 names}[ and {n} more]".
std::string count_phrase(size_t count, std::string_view singular, std::string_view plural,
                         const std::vector<std::string>& names);
// The report's texts (without `left` and `ms`); `after_run` chooses the
// nouns of ended processes.
std::vector<std::string> format_cleanup_report(const Cleaned& report, bool after_run);

}  // namespace mendrel::desktop
