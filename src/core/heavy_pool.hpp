#pragma once
// The pools for the processor-heavy work of runs: decoding and encoding
// pictures, matching and comparing them, parsing and writing large JSON
// texts. A run hands such work here with off_runtime and awaits it, so the
// runtime thread it came from goes on serving the other runs meanwhile.

#include <boost/asio/thread_pool.hpp>

namespace mendrel {

// A pool of heavy work (core/work_pools.hpp: one thread per logical
// processor, at a lower priority than the runtime's threads), started at
// first use and kept for the process (work may still be running when
// static objects are destroyed).
boost::asio::thread_pool& heavy_pool();

// The pool for the heavy work that ends a run, once its phase is over: its
// result and its console, network and trace documents. Made and kept as the
// heavy pool, but at the runtime's priority: that work stands between the
// run's deadline and its result, and must not wait behind the browsers of a
// busy machine.
boost::asio::thread_pool& run_end_pool();

// Waits until every job handed to either pool before the call has ended,
// down to the copies of its awaiting task's executor that the job held. A
// runtime that goes away (a test's) calls it once its threads are stopped:
// a job finishing after that would otherwise release an executor of a
// context that is gone. Returns at once for a pool that was never used.
void heavy_pool_settle();

}  // namespace mendrel
