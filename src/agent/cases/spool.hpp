#pragma once
// The case-result spool: every finished suite-case result stays here until
// the server has answered for it, so that it outlives a crash or a stop.
// One folder per result under "cases" in the state directory, named by its
// run id, holding entry.json and one file per evidence item ("0", "1", ...).
// Entries that cannot be read back are moved to "cases-quarantine". When
// "cases" cannot be used, results are kept in memory instead.
//
// Durability: a new entry is written under "<run id>.tmp" without a flush per
// file, made durable as a whole by one file-system sync, renamed to its
// final name, and the "cases" folder is flushed: two syncs whatever the
// number of evidence files. Nobody reads a ".tmp" folder (the next start
// removes it), so a stop at any point loses the entry or keeps it whole.
//
// Every operation is synchronous and is called under the case worker's
// one lock, the one its running cases are kept under too (resume_spool
// before the worker exists).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/api/envelope.hpp"
#include "core/step_hook.hpp"
#include "core/uuid.hpp"
#include "platform/path.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

inline constexpr uint64_t kDiskSpoolBudget = 268435456;   // 256 MiB
inline constexpr uint64_t kMemorySpoolBudget = 67108864;  // 64 MiB

// One spooled result. On disk exactly when `result` is absent.
struct SpoolSlot {
    Uuid case_id;
    uint64_t size = 0;
    std::optional<runner::MaskedResult> result;
    uint32_t attempt = 0;
};

// The points between the steps of writing an entry.
enum class SpoolWriteStep { FolderCreated, FileWritten, EntryWritten, Synced, Renamed, DirSynced };
using SpoolWriteHook = StepHook<SpoolWriteStep>;

class CaseSpool {
public:
    std::optional<platform::Path> dir;         // "cases"; none in memory
    std::optional<platform::Path> quarantine;  // "cases-quarantine"; none in memory
    uint64_t budget = kMemorySpoolBudget;
    std::map<Uuid, SpoolSlot> entries;
    uint64_t bytes = 0;
    uint64_t unreadable = 0;  // set aside and not yet reported
    // Told after each step of writing an entry (crash tests end the writer
    // there); nobody by default.
    SpoolWriteHook write_steps;

    // Takes the result over; a result of no case is logged and discarded.
    void spool_result(runner::MaskedResult result);
    // All run ids, ascending.
    std::vector<Uuid> run_ids() const;
    // The result with its evidence bytes, or nothing when the slot is gone
    // or its entry cannot be read back (then it is set aside).
    std::optional<runner::MaskedResult> load_for_upload(const Uuid& run_id);
    // The result loses its evidence and stays spooled.
    void drop_evidence(const Uuid& run_id);
    // The result leaves the spool.
    void remove(const Uuid& run_id);
    // Moves cases/<name> to the quarantine (the name is the entry's raw
    // file name, whatever its encoding).
    void set_aside(const std::string& name, const std::string& reason);
    // Takes one result out of the spool for good and sets its entry aside
    // (a result held in memory is only counted and logged).
    void set_aside_result(const Uuid& run_id, const std::string& reason);

private:
    void insert(const Uuid& run_id, SpoolSlot slot);
    std::optional<SpoolSlot> take(const Uuid& run_id);
    // Writes the entry; the error's text on failure.
    std::optional<std::string> write_entry(const runner::MaskedResult& result, uint64_t& size);
};

// Builds the spool at start; never fails (falls back to memory).
CaseSpool resume_spool(const platform::Path& state_dir);

// An entry's envelope and its size on disk (entry.json plus the evidence
// files), or why it cannot be read.
std::variant<std::pair<Envelope, uint64_t>, std::string> load_spool_entry(const platform::Path& entry);

// Removes `path` without following links: a missing path is success, a
// real folder goes with its contents, anything else (a link included) as
// one item. Throws mendrel::Error with the system error.
void remove_spool_path(const platform::Path& path);

}  // namespace mendrel::agent
