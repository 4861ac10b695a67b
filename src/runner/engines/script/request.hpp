#pragma once
// What crosses between a running script and its run: one request per app.*
// call, answered once with a value or an error text, over the run's request
// channel. The channel closes for the run when the last sender is gone; the
// senders learn that the run is gone when its receiver is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/json.hpp"

namespace mendrel::runner {

// The operation of the end-of-script request: a NUL byte and "cleanup", a
// name no app member can produce.
inline constexpr std::string_view kEndOfScriptOp{"\0cleanup", 8};

// The answer to one request: the operation's JSON result, or an error text
// that the script's call throws.
struct ScriptReply {
    bool is_error = false;
    json::Json value;
    std::string error;

    static ScriptReply ok(json::Json v) { return ScriptReply{false, std::move(v), {}}; }
    static ScriptReply err(std::string e) { return ScriptReply{true, nullptr, std::move(e)}; }
};

using ScriptReplySender = OneShot<ScriptReply>::Sender;
using ScriptReplyReceiver = OneShot<ScriptReply>::Receiver;

// A way for an answer to reach the script at once, from the thread that
// answers: a script host's link writes the answer to the host there, and
// the link's own thread, woken by the reply slot, finishes what could not
// be written without waiting.
class EarlyReply {
public:
    virtual ~EarlyReply() = default;
    virtual void send(const ScriptReply& reply) = 0;
};

struct ScriptRequest {
    ScriptReplySender reply;
    std::string op;
    std::vector<json::Json> args;
    std::optional<uint32_t> line;
    // Set by a link that can take the answer early; empty otherwise.
    std::shared_ptr<EarlyReply> early;
};

// Answers the request: through its early way first when it has one, then
// its reply slot.
void answer_request(ScriptRequest& request, ScriptReply reply);

// A handle for sending requests; copies are further handles. The channel
// closes when the last handle is dropped.
class RequestSender {
public:
    // Carries one request on the sending thread itself; false when the run
    // no longer receives.
    using Direct = std::function<bool(ScriptRequest)>;

    RequestSender() = default;
    // A sender with no channel behind it: each request goes to `direct` on
    // the thread that sends it (a script host, whose only reader of
    // requests is its link to the agent).
    static RequestSender direct(Direct direct);
    // False when the run no longer receives (the request is dropped, so its
    // reply slot closes).
    bool send(ScriptRequest request) const;
    bool valid() const { return shared_ != nullptr; }
    void reset() { shared_.reset(); }

private:
    friend std::pair<RequestSender, class RequestReceiver> make_request_channel();
    struct Shared {
        explicit Shared(std::shared_ptr<mendrel::detail::QueueState<ScriptRequest>> q) : queue(std::move(q)) {}
        explicit Shared(Direct d) : direct(std::move(d)) {}
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        ~Shared() {
            if (queue) queue->close();
        }
        std::shared_ptr<mendrel::detail::QueueState<ScriptRequest>> queue;
        Direct direct;
    };
    std::shared_ptr<Shared> shared_;
};

// The run's receiving end. Dropping it closes the channel for the senders
// and drops every request still queued, so each waiting script learns that
// the run has ended.
class RequestReceiver {
public:
    RequestReceiver(RequestReceiver&&) = default;
    RequestReceiver& operator=(RequestReceiver&&) = default;
    ~RequestReceiver();

    // The next request; nothing once every sender is gone and the queue is
    // empty (or when the wait is cancelled).
    boost::asio::awaitable<std::optional<ScriptRequest>> receive() const;
    std::optional<ScriptRequest> receive_blocking() const { return queue_->pop_blocking(std::nullopt); }
    std::optional<ScriptRequest> receive_until(std::chrono::steady_clock::time_point t) const {
        return queue_->pop_blocking(t);
    }
    std::optional<ScriptRequest> try_receive() const { return queue_->try_pop(); }
    // Stops receiving now (as dropping does).
    void close();

private:
    friend std::pair<RequestSender, RequestReceiver> make_request_channel();
    explicit RequestReceiver(std::shared_ptr<mendrel::detail::QueueState<ScriptRequest>> queue) : queue_(std::move(queue)) {}
    // The queue of core/channel.hpp, held directly so that the receiver's
    // end can drop what is still queued.
    std::shared_ptr<mendrel::detail::QueueState<ScriptRequest>> queue_;
};

std::pair<RequestSender, RequestReceiver> make_request_channel();

}  // namespace mendrel::runner
