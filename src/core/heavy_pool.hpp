#pragma once
// The pool for the processor-heavy work of runs: decoding and encoding
// pictures, matching and comparing them, parsing and writing large JSON
// texts. A run hands such work here with off_runtime and awaits it, so the
// runtime thread it came from goes on serving the other runs meanwhile.

#include <boost/asio/thread_pool.hpp>

namespace mendrel {

// One thread per logical processor, at a lower priority than the runtime's
// threads, started at first use and kept for the process (work may still
// be running when static objects are destroyed).
boost::asio::thread_pool& heavy_pool();

}  // namespace mendrel
