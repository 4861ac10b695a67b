#pragma once
// HTTP transfers without a thread each: one curl multi handle driven by a
// thread of its own. A coroutine hands it a prepared easy handle and waits;
// the transfer thread runs every transfer at once and posts each result back
// to the coroutine's executor. Cancelling the wait removes the transfer, so
// an abandoned long poll costs nothing. Connections stay in the multi
// handle's pool for reuse by later transfers of the same `Transfers`.

#include <memory>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

typedef void CURL;

namespace mendrel::runner {

class Transfers {
public:
    Transfers();
    // Ends every transfer still running (each completes as aborted) and
    // joins the thread.
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    // Runs `easy` to its end. The handle and everything its callbacks touch
    // must stay alive until this returns; the callbacks run on the transfer
    // thread. The result is curl's code for the transfer; a cancelled wait
    // (or a `Transfers` ending first) gives CURLE_ABORTED_BY_CALLBACK, and
    // only after the transfer thread has let go of the handle.
    boost::asio::awaitable<int> perform(CURL* easy);

    // The process's shared instance, for callers that keep no client of
    // their own. It lives until the process ends.
    static std::shared_ptr<Transfers> shared();

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

// libcurl's global set-up, once per process.
void curl_global_once();

}  // namespace mendrel::runner
