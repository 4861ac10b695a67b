#pragma once
// The DevTools connection of one launched browser: NUL-framed JSON over two
// pipes, numbered commands awaiting their answers, and the router that hands
// each event to the run owning its session, frame, browser context or
// download.
//
// The browser's messages are read on the runtime, by a task waiting on the
// pipe without holding a thread: an answer is then routed on a runtime
// thread and the command waiting for it resumes there, with no hand-off
// from another thread. A command is written straight from the sender's
// thread while the pipe takes it without waiting; what the pipe cannot take
// at once goes to a plain writer thread, which keeps the order. Commands are
// awaited without blocking any runtime thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "platform/input_probe.hpp"
#include "platform/process.hpp"
#include "runner/vocabulary/control/cdp_error.hpp"
#include "runner/engines/cdp/methods.hpp"

namespace mendrel::runner {

// A command's outcome: its "result" value, or the error.
class CdpResult {
public:
    CdpResult() : v_(CdpError::closed()) {}
    CdpResult(json::Json value) : v_(std::move(value)) {}
    CdpResult(CdpError error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const json::Json& value() const& { return std::get<0>(v_); }
    json::Json&& value() && { return std::get<0>(std::move(v_)); }
    const CdpError& error() const { return std::get<1>(v_); }

private:
    std::variant<json::Json, CdpError> v_;
};

// An event handed to a run.
struct CdpEvent {
    std::string method;
    std::optional<std::string> session;
    json::Json params;  // null when the message had none
};

// The receiving side of a run's event channel. Releasing it makes later
// deliveries to the channel drop their events.
class EventReceiver {
public:
    explicit EventReceiver(Channel<CdpEvent> ch) : ch_(std::move(ch)) {}
    EventReceiver(EventReceiver&& o) noexcept : ch_(std::move(o.ch_)) { o.ch_.reset(); }
    EventReceiver& operator=(EventReceiver&& o) noexcept;
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;
    ~EventReceiver();

    // The next event; nothing once every sender is gone and the queue is
    // drained (or when the wait is cancelled).
    boost::asio::awaitable<std::optional<CdpEvent>> receive() const { return ch_->receive(); }
    std::optional<CdpEvent> try_receive() const { return ch_->try_receive(); }
    std::optional<CdpEvent> receive_until(std::chrono::steady_clock::time_point deadline) const {
        return ch_->receive_until(deadline);
    }

private:
    std::optional<Channel<CdpEvent>> ch_;
};

// The sending side of a run's event channel. Copies share one channel and
// compare equal; when the last copy is released the receiver sees the end.
class EventSender {
public:
    EventSender() = default;
    // Delivers without waiting; an event for a gone receiver is dropped
    // (false).
    bool send(CdpEvent event) const { return core_ && core_->ch.send(std::move(event)); }
    explicit operator bool() const { return core_ != nullptr; }
    bool operator==(const EventSender& o) const { return core_ == o.core_; }

private:
    friend std::pair<EventSender, EventReceiver> event_channel();
    friend class WeakEventSender;
    struct Core {
        Channel<CdpEvent> ch;
        ~Core() { ch.close(); }
    };
    std::shared_ptr<Core> core_;
};

// A sender that does not keep the channel open: what a page holds, so that
// the channel still ends with its context.
class WeakEventSender {
public:
    WeakEventSender() = default;
    explicit WeakEventSender(const EventSender& sender) : core_(sender.core_) {}
    // The sender while the channel is open; an empty one after.
    EventSender lock() const {
        EventSender s;
        s.core_ = core_.lock();
        return s;
    }

private:
    std::weak_ptr<EventSender::Core> core_;
};

// A new run event channel.
std::pair<EventSender, EventReceiver> event_channel();

// The sending side of a command's one-shot reply. Released unanswered, it
// ends the waiting command with Closed.
class ReplySender {
public:
    // One outcome and the command waiting for it, defined with the
    // connection: only the connection itself touches the slot.
    struct Slot;
    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& o) noexcept;
    ~ReplySender();
    // An outcome nobody waits for any more is discarded.
    void send(CdpResult outcome);

private:
    std::shared_ptr<Slot> slot_;
};

// A command waiting for its answer.
struct PendingCommand {
    CdpMethod method;
    std::optional<std::string> session;
    ReplySender reply;
};

// Where a connection's commands go: the launched browser's pipe, or
// whatever else carries them to a browser.
class CdpCommandSink {
public:
    virtual ~CdpCommandSink() = default;
    // Takes one command text (without the NUL byte), kept whole and in the
    // order given; false when nothing can be sent any more.
    virtual bool write(std::string text) = 0;
};

class CdpConnection;

// The side of a connection the browser's messages come in by. Whatever
// reads them (the pipe reader) holds it, and keeps the connection alive
// while it does.
class CdpInbound {
public:
    // Handles one message of the browser; one at a time.
    void deliver(json::Json message) const;
    // No message comes any more: the connection is closed, every pending
    // command ends with Closed and every route is released.
    void end() const;

private:
    friend class CdpConnection;
    explicit CdpInbound(std::shared_ptr<CdpConnection> connection) : connection_(std::move(connection)) {}
    std::shared_ptr<CdpConnection> connection_;
};

class CdpConnection : public std::enable_shared_from_this<CdpConnection> {
public:
    // A connection whose commands go to `sink`, with the side its messages
    // come in by, for whatever reads them to hold; `create` builds the
    // pipes' connection so.
    struct Built;
    static Built over(std::shared_ptr<CdpCommandSink> sink);

    // Takes both pipe descriptors (the browser's messages are read from
    // `read_fd`, commands written to `write_fd`), starts the reader on the
    // execution context of `executor` (outside any strand it belongs to)
    // and the writer thread. Throws "failed to spawn thread" when the
    // thread cannot be started.
    static std::shared_ptr<CdpConnection> create(const boost::asio::any_io_executor& executor,
                                                 platform::UniqueFd read_fd, platform::UniqueFd write_fd);

    ~CdpConnection();
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    // Sends one command and awaits its result. No time limit of its own.
    boost::asio::awaitable<CdpResult> send(CdpMethod method, json::Json params,
                                           std::optional<std::string> session = std::nullopt);

    // Queues a command whose answer nobody awaits.
    void send_no_reply(std::optional<std::string> session, CdpMethod method, json::Json params);

    bool is_closed() const;
    // True once the reader has met the end of the pipe (or its runtime
    // ended) and ended every pending command: from then on nothing of the
    // connection posts to an io_context any more, so the caller's runtime
    // may go.
    bool reader_done() const;

    // Targets attached in the context are routed to `sender` from now on.
    void register_context(const std::string& context_id, EventSender sender);
    // Events naming this frame (or page target) id go to `sender`.
    void register_frame(const std::string& frame_id, EventSender sender);
    // Removes the context and every route leading to its channel.
    void forget_context(const std::string& context_id);

    // The command text as written on the pipe (without the NUL byte).
    static std::string command_text(uint64_t id, std::string_view method, const json::Json& params,
                                    const std::optional<std::string>& session);

    // Bytes read from the browser so far, for the tests that see a busy
    // browser's messages come.
    uint64_t bytes_read_for_testing() const;
    // When the browser last sent anything (part of a message counts), on
    // the runtime's clock; the connection's creation before that. A browser
    // whose answer is late while its messages still come is busy, not
    // stopped.
    Clock::time_point last_received() const;
    // Whether the browser has written something the reader has not taken
    // yet (a reader kept waiting by a busy runtime): the browser talks.
    bool input_waiting() const;
    // Whether everything the browser wrote until now has been read, and
    // counted in last_received() and bytes_read_for_testing(): nothing waits on the pipe
    // and no read is under way. Once it holds, a later last_received() is a
    // word written after it.
    bool reader_settled() const;

private:
    friend class CdpInbound;
    CdpConnection() = default;

    struct Routes {
        std::unordered_map<std::string, EventSender> sessions;
        std::unordered_map<std::string, EventSender> contexts;
        std::unordered_map<std::string, EventSender> frames;
        std::unordered_map<std::string, EventSender> downloads;
    };
    // The commands and routes, seen together by the senders, the router and
    // the end.
    struct Wire {
        uint64_t next_id = 1;
        std::unordered_map<uint64_t, PendingCommand> pending;
        Routes routes;
        bool closed = false;
        bool reader_done = false;
    };
    // What the reader took off the pipe so far, stamped at each read.
    struct ReadStamp {
        uint64_t bytes = 0;
        Clock::time_point last_received = Clock::now();
        uint64_t turns = 0;  // odd while the reader takes bytes off the pipe and stamps them
    };
    // What routing an event leads to, done once the wire's lock is let go.
    struct Routed;

    // Routes one message of the browser (the inbound side only).
    void route_message(json::Json message);
    void route_answer(uint64_t id, json::Json& message);
    void route_event(json::Json& message);
    // The routes an event of a session changes, and where it goes: the run
    // of its session.
    static void route_session_event(const CdpEvent& event, Wire& wire, Routed& routed);
    // A browser-level event: a target attached (to the run of its browser
    // context, else let go of), a download's progress, a session detached,
    // or an event naming a frame or browser context.
    static void route_browser_event(const CdpEvent& event, Wire& wire, Routed& routed);
    void on_read_end();
    // Whether the text answers an accessibility command still pending.
    bool answers_ax_command(std::string_view text) const;
    // Hands one command text to the sink.
    bool write_text(std::string text);
    // The read pipe and what the reader holds; released, it ends the
    // connection.
    struct Reader;
    static boost::asio::awaitable<void> pipe_reader(std::unique_ptr<Reader> reader);

    // The pipe's writing side, shared with the writer thread.
    struct PipeWriter;
    std::shared_ptr<PipeWriter> pipe_writer_;
    std::thread writer_thread_;  // runs the pipe writer; joined at the end
    std::shared_ptr<CdpCommandSink> sink_;  // where commands go: the pipe writer, over pipes
    // Whether input waits on the read pipe while the reader has it open;
    // never on a connection over another sink.
    platform::InputProbe read_probe_;

    Locked<Wire> wire_;
    Locked<ReadStamp> read_stamp_;
};

struct CdpConnection::Built {
    std::shared_ptr<CdpConnection> connection;
    CdpInbound inbound;
};

}  // namespace mendrel::runner
