#pragma once
// The lanes for the processor-heavy work of runs: decoding and encoding
// pictures, matching and comparing them, parsing and writing large JSON
// texts. A run hands such work here with off_runtime and awaits it, so the
// runtime thread it came from goes on serving the other runs meanwhile.

#include <boost/asio/thread_pool.hpp>

#include "core/work_pools.hpp"

namespace mendrel {

// The lane of heavy work (one thread per logical processor, at a lower
// priority than the runtime's threads).
inline boost::asio::thread_pool& heavy_pool() { return work_pools().lane(WorkKind::heavy); }

// The lane for the heavy work that ends a run, once its phase is over: its
// result and its console, network and trace documents. At the runtime's
// priority: that work stands between the run's deadline and its result, and
// must not wait behind the browsers of a busy machine.
inline boost::asio::thread_pool& run_end_pool() { return work_pools().lane(WorkKind::run_end); }

}  // namespace mendrel
