#pragma once
// The pools that take work off the runtime's threads: one place that sizes
// them and gives each its priority. Every kind of work has threads of its
// own, so that no job waits for a thread another kind holds: a script host
// or a curl call may hold a blocking thread for a whole run while heavy work
// goes on, and a blocking job that awaits heavy work cannot take the thread
// that work needs. Heavy work runs below the runtime's priority, so that
// where the processors are all busy an answer a run waits for goes first;
// the blocking kinds keep the runtime's priority, so heavy work never
// starves them.

#include <memory>

#include <boost/asio/thread_pool.hpp>

namespace mendrel {

enum class WorkKind {
    // Processor-bound work of runs: pictures decoded, matched and encoded,
    // large JSON texts (the process's heavy pool).
    heavy,
    // Calls that wait: curl, file walks, syncs, reads of a peer (the
    // runtime's blocking pool).
    blocking,
    // The script engine's hosts, each held for a run's script.
    script,
    // The case spool's file work.
    spool,
    // The work that ends a run (its result and evidence documents): heavy,
    // but on the way to the run's deadline, so at the runtime's priority,
    // where a busy page's browser cannot starve it.
    run_end,
};

// The threads of a pool of that kind on this machine.
unsigned work_threads(WorkKind kind);

// A new pool of that kind, its threads started and, for heavy work, at the
// lower priority.
std::unique_ptr<boost::asio::thread_pool> make_work_pool(WorkKind kind);

}  // namespace mendrel
