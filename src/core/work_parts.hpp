#pragma once
// One job's parts, done at once by the threads of a lane that are free.
// The caller does parts itself, as many as no other thread has taken, so a
// lane whose threads are all busy (or the caller's own lane, when the job
// already runs on it) costs the job no wait: at worst the caller does every
// part in turn. The call returns once every part is done.

#include <cstddef>
#include <functional>

#include <boost/asio/thread_pool.hpp>

namespace mendrel {

// Calls `part(i)` once for each i below `parts`, on the caller's thread or
// on the lane's. The first exception a part throws is thrown again once the
// parts under way are done; the parts not begun by then are left undone.
void do_parts(boost::asio::thread_pool& lane, size_t parts, const std::function<void(size_t)>& part);

// `check` (asked now and then by each part, to end the job by throwing)
// made safe to ask from the parts at once: asked by one at a time, and by
// none once it threw, each later call throwing what it threw.
std::function<void()> asked_one_at_a_time(std::function<void()> check);

// How many parts a job over `bytes` bytes is worth splitting into on the
// heavy lane: one per `bytes_per_part` at least, at most `per_thread` per
// thread of the lane (four unless told), so that a thread done with a cheap
// part takes another while a dear one is still under way (with one part per
// thread, the job lasts as long as its dearest part).
size_t heavy_parts(size_t bytes, size_t bytes_per_part, size_t per_thread = 4);
// The most parts that the lane's threads do at once.
size_t heavy_threads();

}  // namespace mendrel
