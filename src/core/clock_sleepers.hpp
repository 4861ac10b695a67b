#pragma once
// Test hook of the clock: waiting for the sleeps of one executor only, so
// that a test stepping the clock for the code under test (run on a strand
// of its own) is not moved on by the sleeps of other tasks of the process.

#include <chrono>
#include <cstddef>
#include <functional>

#include <boost/asio/any_io_executor.hpp>

namespace mendrel {

// As Clock::wait_for_sleepers, counting only the sleeps under way whose
// deadline has not come and that run on `executor`, and only once none of
// that executor's sleeps is past its deadline and not yet woken: a sleep
// the clock has reached is code about to run, not code asleep.
bool wait_for_sleepers_on(const boost::asio::any_io_executor& executor, size_t n, std::chrono::milliseconds limit,
                          const std::function<bool()>& done = nullptr);

}  // namespace mendrel
