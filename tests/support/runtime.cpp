#include "support/runtime.hpp"

#include "platform/allocator.hpp"
#include "core/handler_watch.hpp"
#include "core/work_pools.hpp"
#include "platform/cpus.hpp"

namespace mendrel::test {

Runtime::Runtime(int threads) : guard_(ctx_.get_executor()) {
    // As the agent's runtime does.
    platform::give_back_large_blocks();
    platform::limit_heaps();
    work_pools().set_processors(platform::usable_processors());
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run_watched(ctx_); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    if (threads_.empty()) return;
    guard_.reset();
    ctx_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    work_pools().settle();
}

}  // namespace mendrel::test
