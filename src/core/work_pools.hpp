#pragma once
// The pools that take work off the runtime's threads: one object that owns a
// lane for every kind of work, sizes it and gives it its priority. Every
// kind of work has threads of its own, so that no job waits for a thread
// another kind holds: a script host or a curl call may hold a blocking
// thread for a whole run while heavy work goes on, and a blocking job that
// awaits heavy work cannot take the thread that work needs. Heavy work runs
// below the runtime's priority, so that where the processors are all busy
// an answer a run waits for goes first; the blocking kinds keep the
// runtime's priority, so heavy work never starves them.

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

namespace mendrel {

template <class T>
class NoDestructor;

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
    // The live views' pictures, shrunk one at a time beside the runs.
    live,
    // The guard's walks of every process's descriptors when it admits a
    // connection: milliseconds each on a busy machine.
    guard,
    // Work nobody awaits, which holds no executor: the removal of browsers'
    // and runs' folders (whose retries pause 250 ms between attempts), a
    // console detach, the reaping of an ended script host. On a lane of its
    // own its waits hold up no other work, and a runtime that goes away does
    // not wait for it.
    background,
};

inline constexpr std::size_t kWorkKinds = 8;

// The threads of a lane of that kind where `processors` processors are
// usable.
unsigned work_threads(WorkKind kind, unsigned processors);
// The threads the process's next lane of that kind is made with.
unsigned work_threads(WorkKind kind);

// The process's lanes of work, one per kind. A lane is made at its first use,
// its threads started and, for heavy work, at the lower priority, and kept
// for the process (work may still be running when static objects are
// destroyed). A child forked after a lane was made has none of its threads:
// the child forgets every lane (and leaks it, since joining threads that are
// not there never ends) and makes its own at its first use.
class WorkPools {
public:
    // The process's one.
    static WorkPools& process();

    WorkPools(const WorkPools&) = delete;
    WorkPools& operator=(const WorkPools&) = delete;

    // The lane of that kind, made now if it was not.
    boost::asio::thread_pool& lane(WorkKind kind);

    // The processors the lanes are sized for: the count platform gives
    // (platform::usable_processors), which core cannot ask for itself, so
    // the one who starts the process's runtime hands it down before any
    // work is handed in. A lane made before keeps its threads. Until it is
    // given, the lanes are sized for one processor.
    void set_processors(unsigned processors);
    unsigned processors() const { return processors_.load(std::memory_order_acquire); }

    // Waits until every job handed to any lane before the call has ended,
    // down to the copies of its awaiting task's executor that the job held.
    // A runtime that goes away calls it once its threads are stopped: a job
    // finishing after that would otherwise release an executor of a context
    // that is gone. The background lane, whose jobs hold none, is passed. The lanes whose jobs wait for heavy work settle before
    // the heavy lanes, so heavy work one of them handed on is waited for
    // too. A lane never made is passed at once; a job of a lane that
    // settles waits for the lane's other threads.
    void settle();

private:
    friend class NoDestructor<WorkPools>;
    WorkPools() = default;

    struct Lane {
        std::mutex make;
        std::atomic<boost::asio::thread_pool*> pool{nullptr};
        // The lane's threads, once it is made.
        std::atomic<unsigned> threads{0};
    };

    void settle(WorkKind kind);
    static void lock_all();
    static void unlock_all();
    static void forget_in_child();

    std::array<Lane, kWorkKinds> lanes_;
    std::atomic<unsigned> processors_{1};
};

inline WorkPools& work_pools() { return WorkPools::process(); }

}  // namespace mendrel
