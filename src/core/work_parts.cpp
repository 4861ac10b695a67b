#include "core/work_parts.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>

#include "core/work_pools.hpp"

namespace mendrel {

namespace {

// What the caller and the lane's threads share: the next part to take, the
// parts done, and the first exception. The lane's jobs hold it, so one that
// starts after the call returned finds no part left and touches nothing of
// the caller's.
struct Parts {
    Parts(size_t n, const std::function<void(size_t)>& f) : count(n), part(&f) {}

    const size_t count;
    const std::function<void(size_t)>* part;  // the caller's, valid while a part is left
    std::mutex m;
    std::condition_variable all_done;
    size_t next = 0;
    size_t done = 0;
    std::exception_ptr failed;

    // Takes and does parts until none is left.
    void take_and_do() {
        for (;;) {
            size_t i;
            {
                std::lock_guard lock(m);
                if (failed) next = count;
                if (next >= count) return;
                i = next++;
            }
            std::exception_ptr thrown;
            try {
                (*part)(i);
            } catch (...) {
                thrown = std::current_exception();
            }
            std::lock_guard lock(m);
            if (thrown && !failed) failed = thrown;
            // Parts never begun count as done once one failed.
            if (failed) {
                done += 1 + (count - next);
                next = count;
            } else {
                ++done;
            }
            if (done >= count) all_done.notify_all();
        }
    }
};

}  // namespace

void do_parts(boost::asio::thread_pool& lane, size_t parts, const std::function<void(size_t)>& part) {
    if (parts == 0) return;
    if (parts == 1) return part(0);
    auto shared = std::make_shared<Parts>(parts, part);
    for (size_t i = 1; i < parts; ++i) boost::asio::post(lane, [shared] { shared->take_and_do(); });
    shared->take_and_do();
    std::unique_lock lock(shared->m);
    shared->all_done.wait(lock, [&] { return shared->done >= shared->count; });
    if (shared->failed) std::rethrow_exception(shared->failed);
}

std::function<void()> asked_one_at_a_time(std::function<void()> check) {
    if (!check) return {};
    struct Asked {
        std::mutex m;
        std::function<void()> check;
        std::exception_ptr thrown;
    };
    auto asked = std::make_shared<Asked>();
    asked->check = std::move(check);
    return [asked] {
        std::lock_guard lock(asked->m);
        if (asked->thrown) std::rethrow_exception(asked->thrown);
        try {
            asked->check();
        } catch (...) {
            asked->thrown = std::current_exception();
            throw;
        }
    };
}

size_t heavy_threads() { return std::max<size_t>(1, work_threads(WorkKind::heavy)); }

size_t heavy_parts(size_t bytes, size_t bytes_per_part, size_t per_thread) {
    const size_t threads = heavy_threads();
    const size_t worth = bytes_per_part == 0 ? threads : bytes / bytes_per_part;
    return std::clamp<size_t>(worth, 1, std::max<size_t>(1, per_thread) * threads);
}

}  // namespace mendrel
