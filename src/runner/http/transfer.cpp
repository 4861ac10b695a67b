/*
 * Runs curl transfers for coroutines on one thread that drives a multi handle. `perform` wraps the
 * waiting handler in a `Job` and queues it; `Core::run` takes the queues, feeds the multi handle
 * and passes each result to `complete`, which posts it to the coroutine's executor. The two queues
 * and `stopping` are shared between threads and guarded by the mutex, while the set of active jobs
 * belongs to the loop alone. A handle leaves the multi handle before its waiter is told, since the
 * waiter may then free it.
 */
#include "runner/http/transfer.hpp"

#include <curl/curl.h>

#include <clocale>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/error.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;

void curl_global_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Host names outside ASCII need a UTF-8 character type.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

namespace {

// The waiting coroutine's handler, whatever its type.
struct Waiter {
    virtual ~Waiter() = default;
    virtual void complete(int code) = 0;
};

template <class Handler>
struct WaiterOf : Waiter {
    Handler handler;
    explicit WaiterOf(Handler h) : handler(std::move(h)) {}
    void complete(int code) override { std::move(handler)(code); }
};

// One waiting transfer.
struct Job {
    CURL* easy = nullptr;
    asio::any_io_executor executor;
    // Keeps the executor's context from running out of work while only curl is busy with the
    // transfer.
    asio::executor_work_guard<asio::any_io_executor> work;
    std::unique_ptr<Waiter> waiter;
    asio::cancellation_slot slot;

    Job(CURL* e, asio::any_io_executor ex) : easy(e), executor(ex), work(ex) {}
};

// Hands the result to the waiting coroutine on its own executor.
void complete(const std::shared_ptr<Job>& job, int code) {
    auto ex = job->executor;
    asio::post(ex, [job, code]() mutable {
        // Clearing the slot first means a later cancel no longer reaches a finished job.
        if (job->slot.is_connected()) job->slot.clear();
        // Taken out of the job, so the handler is destroyed here on its own executor, not by
        // whichever thread drops the last reference to the job.
        auto waiter = std::move(job->waiter);
        job->work.reset();
        waiter->complete(code);
    });
}

}  // namespace

struct Transfers::Core {
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::vector<std::shared_ptr<Job>> to_add;
    std::vector<std::shared_ptr<Job>> to_remove;
    bool stopping = false;

    void wake() { curl_multi_wakeup(multi); }

    // The transfer thread: everything that touches the multi handle after
    // set-up happens here.
    void run() {
        std::map<CURL*, std::shared_ptr<Job>> active;
        for (;;) {
            // The queues are swapped out under the lock and worked through without it, so callers
            // of `start` and `cancel` wait only briefly.
            std::vector<std::shared_ptr<Job>> adds, removes;
            bool stop;
            {
                std::lock_guard lock(mutex);
                adds.swap(to_add);
                removes.swap(to_remove);
                stop = stopping;
            }
            // Additions go before removals: a job started and cancelled between two rounds is
            // added, then found and removed. In the other order the cancel would be lost.
            for (auto& job : adds) {
                if (stop) {
                    complete(job, CURLE_ABORTED_BY_CALLBACK);
                    continue;
                }
                CURLMcode rc = curl_multi_add_handle(multi, job->easy);
                if (rc != CURLM_OK) {
                    complete(job, CURLE_FAILED_INIT);
                    continue;
                }
                active.emplace(job->easy, job);
            }
            for (auto& job : removes) {
                auto it = active.find(job->easy);
                // The job is compared too, because a finished job's easy handle may already be in
                // use by a new one, which a late cancel must not end.
                if (it == active.end() || it->second != job) continue;  // already over
                curl_multi_remove_handle(multi, job->easy);
                active.erase(it);
                complete(job, CURLE_ABORTED_BY_CALLBACK);
            }
            if (stop) {
                for (auto& [easy, job] : active) {
                    curl_multi_remove_handle(multi, easy);
                    complete(job, CURLE_ABORTED_BY_CALLBACK);
                }
                return;
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                auto it = active.find(msg->easy_handle);
                // Copied out now, because `msg` is no longer valid once the handle has been
                // removed.
                CURLcode result = msg->data.result;
                CURL* easy = msg->easy_handle;
                curl_multi_remove_handle(multi, easy);
                if (it == active.end()) continue;
                auto job = std::move(it->second);
                active.erase(it);
                complete(job, result);
            }
            // Sleeps until there is socket activity, a wake-up or one second has passed. A wake-up
            // sent before the poll begins makes it return at once, so a job queued in between does
            // not wait.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }

    void start(const std::shared_ptr<Job>& job) {
        {
            std::lock_guard lock(mutex);
            to_add.push_back(job);
        }
        wake();
    }

    void cancel(const std::shared_ptr<Job>& job) {
        {
            std::lock_guard lock(mutex);
            to_remove.push_back(job);
        }
        wake();
    }
};

Transfers::Transfers() : core_(std::make_shared<Core>()) {
    curl_global_once();
    core_->multi = curl_multi_init();
    if (!core_->multi) throw Error("the HTTP client could not be created");
    // One connection pool for every transfer; HTTP/1.1 only, so no
    // multiplexing.
    curl_multi_setopt(core_->multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    // The thread holds its own reference to the core.
    thread_ = std::thread([core = core_] { core->run(); });
}

Transfers::~Transfers() {
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
    }
    // The wake-up follows the flag, so the loop sees `stopping` without waiting out its poll. The
    // multi handle is freed only after the join, when nothing uses it.
    core_->wake();
    thread_.join();
    curl_multi_cleanup(core_->multi);
}

std::shared_ptr<Transfers> Transfers::shared() {
    // Never destroyed: transfers may still run while the process ends.
    static auto* instance = new std::shared_ptr<Transfers>(std::make_shared<Transfers>());
    return *instance;
}

asio::awaitable<int> Transfers::perform(CURL* easy) {
    auto ex = co_await asio::this_coro::executor;
    std::weak_ptr<Core> weak = core_;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(int)>(
        [&](auto handler) {
            auto job = std::make_shared<Job>(easy, ex);
            // Must be read before the handler is moved into the job below.
            auto slot = asio::get_associated_cancellation_slot(handler);
            job->waiter = std::make_unique<WaiterOf<decltype(handler)>>(std::move(handler));
            if (slot.is_connected()) {
                job->slot = slot;
                std::weak_ptr<Job> wjob = job;
                // Both references are weak, so a slot that outlives the job or the core keeps
                // neither alive, and a cancel then does nothing.
                slot.assign([weak, wjob](asio::cancellation_type) {
                    auto core = weak.lock();
                    auto j = wjob.lock();
                    if (core && j) core->cancel(j);
                });
            }
            // Queued last: from here the job may complete on another thread, so its waiter and
            // slot must be in place.
            core_->start(job);
        },
        asio::use_awaitable);
}

}  // namespace mendrel::runner
