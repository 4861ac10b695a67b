#pragma once
// HTTP transfers without a thread each: one curl multi handle driven from
// the waiting coroutines' own executor through curl's socket interface. Each
// socket curl wants watched gets a readiness wait there, curl's timer an asio
// timer; every readiness or expiry runs curl and completes the transfers it
// finished, all on one strand. A caller already on that executor starts and
// completes a transfer with no thread hop. Cancelling the wait removes the
// transfer, so an abandoned long poll costs nothing. Connections stay in the
// multi handle's pool for reuse by later transfers of the same `Transfers`.
//
// The strand is made from the first caller's executor. When that execution
// context ends, or sits idle while a caller from another one comes, the next
// caller's executor takes over; a caller on another context while transfers
// run has its transfer driven where they run and only its result posted back.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

typedef void CURL;

namespace mendrel::runner {

class Transfers {
public:
    Transfers();
    // Ends every transfer still running: curl lets go of each handle, then
    // each completes as aborted.
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    // Runs `easy` to its end. The handle and everything its callbacks touch
    // must stay alive until this returns; the callbacks run on the strand
    // that drives the multi handle. The result is curl's code for the
    // transfer; a cancelled wait (or a `Transfers` ending first) gives
    // CURLE_ABORTED_BY_CALLBACK, and only after curl has let go of the handle.
    boost::asio::awaitable<int> perform(CURL* easy);

    // The process's shared instance, for callers that keep no client of
    // their own. It lives until the process ends.
    static std::shared_ptr<Transfers> shared();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// libcurl's global set-up, once per process.
void curl_global_once();

// The header lines of one answer as a header callback receives them.
struct ReceivedHeaders {
    uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as received
};

// What a header line was.
enum class HeaderLine { status, end, field, other };

// Takes one line as curl hands it to a header callback, its line end
// included: a status line ("HTTP/...") starts a new answer (an interim one
// or a redirect is replaced), a field is added with its value trimmed, a
// folded line continues the last field's value.
HeaderLine take_header_line(ReceivedHeaders& into, std::string_view line);

}  // namespace mendrel::runner
