#include "runner/engines/cdp/connection.hpp"

#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/error.hpp"
#include "core/handler_watch.hpp"
#include "core/heavy_pool.hpp"
#include "core/json_member.hpp"
#include "core/off_runtime.hpp"
#include "core/task.hpp"
#include "platform/cpus.hpp"
#include "platform/fds.hpp"
#include "platform/pipe_streams.hpp"
#include "platform/process.hpp"

namespace mendrel::runner {

using json::Json;

// ---------------------------------------------------------------------------
// Errors and channels

EventReceiver& EventReceiver::operator=(EventReceiver&& o) noexcept {
    if (this != &o) {
        if (ch_) ch_->close();
        ch_ = std::move(o.ch_);
        o.ch_.reset();
    }
    return *this;
}

EventReceiver::~EventReceiver() {
    if (ch_) ch_->close();
}

using AnswerHandler = boost::asio::any_completion_handler<void(CdpResult)>;

namespace {

// An answer routed while the reader handles one read, resumed by the reader
// once the whole read is routed.
struct HeldAnswer {
    boost::asio::any_io_executor on;
    boost::asio::any_io_executor work;  // keeps the waiter's context running
    AnswerHandler handler;
    CdpResult outcome;
};

// Set on the reader's thread while it routes the messages of one read.
thread_local std::vector<HeldAnswer>* t_held_answers = nullptr;

// A message at least this long is parsed on the heavy pool.
constexpr size_t kLargeMessage = 256 * 1024;
// A message that spans reads: its start, and once it is large, the rest in
// the pieces it came in. Grown as one text to megabytes it would be copied
// over at every doubling, each time on the reader's thread; the pieces are
// joined where the message is parsed, off the runtime.
class PartialMessage {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    void add(const char* from, const char* to) {
        const size_t n = static_cast<size_t>(to - from);
        if (rest_.empty() && head_.size() + n < kLargeMessage)
            head_.append(from, to);
        else
            rest_.emplace_back(from, to);
        size_ += n;
    }
    // The whole text while it is small (no pieces yet).
    std::string_view small() const { return head_; }
    std::string join() && {
        std::string out;
        out.reserve(size_);
        out += head_;
        for (const auto& piece : rest_) out += piece;
        return out;
    }
    void clear() {
        head_.clear();
        rest_.clear();
        size_ = 0;
    }

private:
    std::string head_;
    std::vector<std::string> rest_;
    size_t size_ = 0;
};

// A read that finds its bytes waiting completes at once and the reader goes
// on in the same turn of its thread: once it has used this much processor
// time on a large message (a screenshot's answer is megabytes, read and
// gathered in pieces of the pipe's size) it lets the thread's other work run
// first. Each time it waits behind all of it, so not more often.
constexpr std::chrono::milliseconds kReadPerTurn{6};

std::chrono::nanoseconds thread_cpu_time() { return platform::thread_cpu_time(); }

// Hands a waiting command its outcome on the command's own executor, never
// inside the caller.
//
// On the reader, the answer is held until the read is routed, and the
// reader then resumes the command itself (see resume_held_answers): the
// command runs on the thread that read its answer, and writes its next
// command before the reader waits on the pipe again. A round trip thus
// wakes no second thread, which a hand-off to another one would.
//
// Elsewhere the hand-off is marked as a continuation of the handler running
// now: from a thread of the same io_context (the waiter itself) it goes to
// that thread's private queue and runs there as soon as the current handler
// returns, waking no other thread; from any other thread it is an ordinary
// post.
void complete_later(const boost::asio::any_io_executor& on, AnswerHandler handler, CdpResult outcome,
                    boost::asio::any_io_executor work = {}) {
    if (t_held_answers) {
        t_held_answers->push_back(HeldAnswer{on, std::move(work), std::move(handler), std::move(outcome)});
        return;
    }
    namespace exec = boost::asio::execution;
    auto later = boost::asio::prefer(boost::asio::require(on, exec::blocking.never), exec::relationship.continuation);
    later.execute([handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        std::move(handler)(std::move(outcome));
    });
}

// Resumes the held answers in the order they came, each on its command's
// executor: at once when that executor may run here (a strand with nothing
// queued on this io_context's thread), else queued behind what it has.
void resume_held_answers(std::vector<HeldAnswer>& held) {
    for (auto& a : held) {
        try {
            boost::asio::dispatch(a.on, [handler = std::move(a.handler), outcome = std::move(a.outcome)]() mutable {
                std::move(handler)(std::move(outcome));
            });
        } catch (...) {
            // A hand-off that throws is logged: it must not end the reader
            // of every other command.
            report_task_exception(std::current_exception());
        }
    }
    held.clear();
}

}  // namespace

// The reply slot: the outcome, once, and the command waiting for it.
// Whichever comes second (the outcome or the wait) completes the wait; a
// wait given up before the outcome ends with Closed.
struct ReplySender::Slot {
    // A wait let go, resumed once the slot's lock is released.
    struct Resume {
        AnswerHandler handler;
        boost::asio::any_io_executor on;
        boost::asio::any_io_executor work;  // keeps the waiter's context running
        CdpResult outcome;

        // Straight onto the waiter's own executor, which resumes the
        // command; the work guard goes once the hand-off is made.
        void operator()() && { complete_later(on, std::move(handler), std::move(outcome), std::move(work)); }
    };
    struct State {
        bool done = false;                  // answered, released or given up
        std::optional<CdpResult> early;     // an outcome that came before the wait
        std::optional<AnswerHandler> waiter;
        boost::asio::any_io_executor executor;  // the waiter's
        boost::asio::any_io_executor work;      // keeps the waiter's context running

        Resume release(CdpResult outcome) {
            Resume r{std::move(*waiter), std::move(executor), std::move(work), std::move(outcome)};
            waiter.reset();
            return r;
        }
    };
    Locked<State> state;

    // Any thread.
    void answer(CdpResult outcome) {
        auto resume = state.with([&](State& s) -> std::optional<Resume> {
            if (s.done) return std::nullopt;
            s.done = true;
            if (!s.waiter) {
                s.early.emplace(std::move(outcome));
                return std::nullopt;
            }
            return s.release(std::move(outcome));
        });
        if (resume) std::move(*resume)();
    }

    // The waiter's cancellation (its own thread).
    void cancel() {
        auto resume = state.with([](State& s) -> std::optional<Resume> {
            if (s.done || !s.waiter) return std::nullopt;
            s.done = true;
            return s.release(CdpError::closed());
        });
        if (resume) std::move(*resume)();
    }

    // Parks the command's wait (the runtime thread, as the wait starts): it
    // resumes at once, later, when the outcome came first.
    void park(const std::shared_ptr<Slot>& self, AnswerHandler waiter, const boost::asio::any_io_executor& on) {
        auto early = state.with([&](State& s) -> std::optional<CdpResult> {
            if (s.done) {
                CdpResult outcome = s.early ? std::move(*s.early) : CdpResult(CdpError::closed());
                s.early.reset();
                return outcome;
            }
            // The type-erased handler installs its own forwarder in the
            // caller's slot, so the cancellation hook goes on the erased one.
            auto cancellation = boost::asio::get_associated_cancellation_slot(waiter);
            if (cancellation.is_connected()) {
                std::weak_ptr<Slot> weak = self;
                cancellation.assign([weak](boost::asio::cancellation_type) {
                    if (auto slot = weak.lock()) slot->cancel();
                });
            }
            s.executor = on;
            s.work = boost::asio::prefer(on, boost::asio::execution::outstanding_work.tracked);
            s.waiter.emplace(std::move(waiter));
            return std::nullopt;
        });
        if (early) complete_later(on, std::move(waiter), std::move(*early));
    }
};

namespace {

// Parks the command's wait on its slot.
struct ParkAnswer {
    std::shared_ptr<ReplySender::Slot> slot;
    boost::asio::any_io_executor executor;

    template <class Handler>
    void operator()(Handler&& handler) const {
        slot->park(slot, AnswerHandler(std::forward<Handler>(handler)), executor);
    }
};

}  // namespace

ReplySender& ReplySender::operator=(ReplySender&& o) noexcept {
    if (this != &o) {
        if (slot_) slot_->answer(CdpError::closed());
        slot_ = std::move(o.slot_);
    }
    return *this;
}

ReplySender::~ReplySender() {
    if (slot_) slot_->answer(CdpError::closed());
}

void ReplySender::send(CdpResult outcome) {
    if (!slot_) return;
    slot_->answer(std::move(outcome));
    slot_.reset();
}

std::pair<EventSender, EventReceiver> event_channel() {
    EventSender tx;
    tx.core_ = std::make_shared<EventSender::Core>();
    EventReceiver rx(tx.core_->ch);
    return {std::move(tx), std::move(rx)};
}

// ---------------------------------------------------------------------------
// Construction, threads and shutdown

CdpConnection::Built CdpConnection::over(std::shared_ptr<CdpCommandSink> sink) {
    auto conn = std::shared_ptr<CdpConnection>(new CdpConnection());
    conn->sink_ = std::move(sink);
    return Built{conn, CdpInbound(conn)};
}

void CdpInbound::deliver(json::Json message) const { connection_->route_message(std::move(message)); }

void CdpInbound::end() const { connection_->on_read_end(); }

// The writing side of the pipe. A sender writes its own command when the
// pipe is free rather than handing every command to a thread, which cost a
// wake-up and a thread switch per command; the writer thread takes over only
// what a full pipe left. Whoever holds `busy` (a sender writing straight
// away, or the writer thread) is the only one writing, so texts reach the
// pipe whole and in order; the lock is never held across a write. The
// connection owns the thread and joins it at its end: the writer then
// writes only what the pipe takes at once, so a stopped browser's full
// pipe never holds the connection's end.
struct CdpConnection::PipeWriter final : CdpCommandSink {
    platform::PipeWriteEnd pipe;
    platform::Pipe waker;  // its write end closed when the connection ends
    struct Queue {
        std::deque<std::string> texts;  // texts (NUL included) waiting for the pipe
        size_t offset = 0;              // of the front text, already written
        bool busy = false;
        bool stopping = false;  // the connection is gone: write what the pipe takes now, then close
        bool failed = false;    // the pipe is closed or broken
    };
    // Its changes are the writer thread's only wake-up.
    WaitableLocked<Queue> queue;

    // A sender's text: written now when nobody else is writing and nothing
    // waits, else queued for the writer thread.
    bool write(std::string text) override {
        text.push_back('\0');
        enum class Then { refuse, queued, wake_writer, write_now };
        const Then then = queue.with([&](Queue& q) {
            if (q.failed || q.stopping) return Then::refuse;
            if (q.busy || !q.texts.empty()) {
                q.texts.push_back(std::move(text));
                return q.busy ? Then::queued : Then::wake_writer;
            }
            q.busy = true;
            return Then::write_now;
        });
        if (then == Then::refuse) return false;
        if (then == Then::wake_writer) queue.notify_one();
        if (then != Then::write_now) return true;
        const auto written = pipe.write_now(text.data(), text.size());
        const bool wake = queue.with([&](Queue& q) {
            q.busy = false;
            if (!written) {
                q.failed = true;
                return true;  // the reader meets the end and ends the command
            }
            if (*written < text.size()) {
                // The rest goes first, before anything queued meanwhile.
                q.texts.push_front(std::move(text));
                q.offset = *written;
            }
            return !q.texts.empty() || q.stopping;
        });
        if (wake) queue.notify_one();
        return true;
    }

    // The writer thread: writes what senders could not, waiting for the
    // pipe to take it; closes the pipe once drained after the connection
    // ended (or, the pipe full then, at once), or broken.
    void run() {
        // One write of the front text's rest, made with `busy` held.
        struct Turn {
            const char* data;
            size_t left;
            bool last;  // the connection ended before it began
        };
        for (;;) {
            const auto turn = queue.wait(
                [](const Queue& q) { return q.failed || (!q.busy && (!q.texts.empty() || q.stopping)); },
                [](Queue& q) -> std::optional<Turn> {
                    if (q.failed || q.texts.empty()) return std::nullopt;
                    q.busy = true;
                    const std::string& text = q.texts.front();
                    return Turn{text.data() + q.offset, text.size() - q.offset, q.stopping};
                });
            if (!turn) break;
            const auto written = pipe.write_now(turn->data, turn->left);
            const bool full = written && *written < turn->left;
            if (full && !turn->last) pipe.wait_for_room(waker.read);  // or the connection ends
            const bool more = queue.with([&](Queue& q) {
                q.busy = false;
                if (!written) {
                    q.failed = true;
                    return false;
                }
                q.offset += *written;
                if (q.offset == q.texts.front().size()) {
                    q.texts.pop_front();
                    q.offset = 0;
                }
                return !(full && turn->last);
            });
            if (!more) break;
        }
        // No sender writes once failed or stopping is set and busy is clear.
        queue.wait([](const Queue& q) { return !q.busy; },
                   [](Queue& q) {
                       q.failed = true;
                       q.texts.clear();
                   });
        pipe.close();
    }

    // The connection's end: the writer drains what is queued, then closes
    // its pipe.
    void stop() {
        queue.with_notify([](Queue& q) { q.stopping = true; });
        // Wakes a writer waiting for room: it takes no more than the pipe
        // holds now, so the join is never held by the browser.
        waker.write.reset();
    }
};

// What the reader holds: the connection, its inbound side and the read
// pipe. However the reader ends (the end of the pipe, a read error, or its
// io_context going away while it waits, which destroys it unfinished),
// releasing this ends the connection: the pipe is closed, every pending
// command fails with Closed, and `reader_done` is set last.
struct CdpConnection::Reader {
    std::shared_ptr<CdpConnection> conn;
    CdpInbound inbound;  // where the messages read go
    std::unique_ptr<platform::PipeReadEnd> pipe;

    Reader(Built built, std::unique_ptr<platform::PipeReadEnd> p)
        : conn(std::move(built.connection)), inbound(std::move(built.inbound)), pipe(std::move(p)) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        pipe->close();
        inbound.end();
        conn->wire_.with([](Wire& w) { w.reader_done = true; });
    }

    // A message of the browser, parsed; none when it is not JSON.
    std::optional<Json> parse(std::string_view text) const;
    // Hands a parsed message to the connection.
    void route(std::optional<Json> value) const;
    // Routes the messages that end in [p, end), joining the first to what
    // `message` holds of it, and keeps the start of one the bytes do not
    // end. A large one is moved to `big` and routing stops after it, with
    // `p` on the rest, for it to be parsed off the runtime first.
    void route_ended(const char*& p, const char* end, PartialMessage& message, PartialMessage& big) const;
};

namespace {

// The io_context under `executor`: the reader runs beside the caller's
// tasks, never on the strand of one of them.
boost::asio::any_io_executor context_executor(boost::asio::any_io_executor executor) {
    for (;;) {
        if (auto* s = executor.target<boost::asio::strand<boost::asio::any_io_executor>>()) {
            executor = s->get_inner_executor();
        } else if (auto* t = executor.target<boost::asio::strand<boost::asio::io_context::executor_type>>()) {
            executor = t->get_inner_executor();
        } else {
            return executor;
        }
    }
}

}  // namespace

std::shared_ptr<CdpConnection> CdpConnection::create(const boost::asio::any_io_executor& executor,
                                                     platform::UniqueFd read_fd, platform::UniqueFd write_fd) {
    // A write to the pipe of a browser that died must fail, not kill us.
    platform::ignore_sigpipe();
    auto writer = std::make_shared<PipeWriter>();
    auto built = over(writer);
    auto conn = built.connection;
    const auto reading = context_executor(executor);
    std::unique_ptr<Reader> reader;
    try {
        auto pipe = std::make_unique<platform::PipeReadEnd>(reading, std::move(read_fd));
        conn->read_probe_ = pipe->probe();
        reader = std::make_unique<Reader>(std::move(built), std::move(pipe));
    } catch (const Error&) {
        conn->on_read_end();  // both pipes are closed as they are released
        throw;
    }
    // Senders never wait on a full pipe; the writer thread does.
    writer->pipe = platform::PipeWriteEnd(std::move(write_fd));
    auto waker = platform::make_cloexec_pipe();
    if (!waker.ok())
        throw waker.error().error("the pipe writer's wake-up");  // the reader, released, closes its pipe
    writer->waker = std::move(waker).value();
    try {
        conn->writer_thread_ = std::thread([writer] { writer->run(); });
    } catch (const std::system_error&) {
        throw Error("failed to spawn thread");  // the reader, released, closes its pipe
    }
    conn->pipe_writer_ = writer;
    boost::asio::co_spawn(reading, pipe_reader(std::move(reader)), boost::asio::detached);
    return conn;
}

CdpConnection::~CdpConnection() {
    // The writer drains what is queued, then closes its pipe. Pending
    // commands end with Closed as their reply slots are released.
    if (pipe_writer_) pipe_writer_->stop();
    if (writer_thread_.joinable()) writer_thread_.join();
}

bool CdpConnection::write_text(std::string text) { return sink_ && sink_->write(std::move(text)); }

namespace {

// The members of an accessibility node that nothing here reads: the sources
// of its name (and of its other computed values), the browser's own role
// number, why it is ignored, and the type of each of its values (a value is
// read by what it holds). They are most of the bytes of a large tree's
// answer, and each is several values to build and free.
bool unread_ax_member(std::string_view key) {
    return key == "sources" || key == "chromeRole" || key == "ignoredReasons" || key == "type";
}

// A value read as json::parse reads it, the members above left out of every
// object in it.
Json parse_ax_answer(json::TextReader& reader) {
    const auto c = reader.parse_whitespace();
    if (c && *c == '[') {
        reader.enter();
        Json list = Json::array();
        auto& items = list.get_ref<Json::array_t&>();
        bool first = true;
        while (reader.seq_next(first)) items.push_back(parse_ax_answer(reader));
        reader.leave();
        reader.end_seq();
        return list;
    }
    if (c && *c == '{') {
        reader.enter();
        Json object = Json::object();
        auto& members = object.get_ref<Json::object_t&>();
        bool first = true;
        while (auto key = reader.map_next_key(first)) {
            reader.parse_object_colon();
            if (unread_ax_member(*key)) {
                reader.ignore_value();
                continue;
            }
            Json value = parse_ax_answer(reader);
            members.insert_or_assign(std::move(*key), std::move(value));
        }
        reader.leave();
        reader.end_map();
        return object;
    }
    return reader.parse_any();
}

// The id an answer starts with, as the browser writes it ({"id":N,...}).
std::optional<uint64_t> leading_id(std::string_view text) {
    constexpr std::string_view start = "{\"id\":";
    if (!text.starts_with(start)) return std::nullopt;
    uint64_t id = 0;
    size_t i = start.size();
    const size_t digits = i;
    for (; i < text.size() && i - digits < 19 && text[i] >= '0' && text[i] <= '9'; ++i) id = id * 10 + (text[i] - '0');
    if (i == digits || i >= text.size() || (text[i] != ',' && text[i] != '}')) return std::nullopt;
    return id;
}

}  // namespace

bool CdpConnection::answers_ax_command(std::string_view text) const {
    const auto id = leading_id(text);
    if (!id) return false;
    return wire_.with([&](const Wire& w) {
        auto it = w.pending.find(*id);
        return it != w.pending.end() && it->second.method.domain() == CdpDomain::accessibility;
    });
}

std::optional<Json> CdpConnection::Reader::parse(std::string_view text) const {
    try {
        // The browser writes unpaired surrogate escapes in page texts; a
        // message must not be lost over one, or its command waits forever.
        const json::ReaderOptions options{.lossy_surrogates = true};
        if (conn->answers_ax_command(text)) {
            json::TextReader reader(text, options);
            Json value = parse_ax_answer(reader);
            reader.end();
            return value;
        }
        return json::parse(text, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void CdpConnection::Reader::route(std::optional<Json> value) const {
    if (!value) return;
    try {
        inbound.deliver(std::move(*value));
    } catch (const std::exception&) {
    }
}

void CdpConnection::Reader::route_ended(const char*& p, const char* end, PartialMessage& message,
                                        PartialMessage& big) const {
    while (p < end) {
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
        if (!nul) {
            message.add(p, end);
            p = end;
            return;
        }
        const char* whole_start = p;
        p = nul + 1;
        if (message.empty()) {
            // Whole in this read: parsed where it lies.
            route(parse(std::string_view(whole_start, static_cast<size_t>(nul - whole_start))));
            continue;
        }
        message.add(whole_start, nul);
        if (message.size() >= kLargeMessage) {
            big = std::move(message);
            message = PartialMessage();
            return;
        }
        route(parse(message.small()));
        message.clear();
    }
}

namespace {

// Marks the reader's thread as routing one read: the answers routed meanwhile
// are held in `held` (see complete_later).
struct Holding {
    explicit Holding(std::vector<HeldAnswer>* h) { t_held_answers = h; }
    ~Holding() { t_held_answers = nullptr; }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
};

// Whether the reader, reading on in one turn of its thread, has used its
// share of it on a large message and lets the thread's other work run first.
// Only a large message read on counts: small ones are routed as they come,
// and a reader giving way to every event of a flood would fall behind it.
bool gives_way(const PartialMessage& message, std::optional<std::chrono::nanoseconds>& large_since) {
    if (message.size() < kLargeMessage) {
        large_since.reset();
        return false;
    }
    if (!large_since) {
        large_since = thread_cpu_time();
        return false;
    }
    return thread_cpu_time() - *large_since >= kReadPerTurn;
}

}  // namespace

boost::asio::awaitable<void> CdpConnection::pipe_reader(std::unique_ptr<Reader> reader) {
    CdpConnection& self = *reader->conn;
    std::vector<char> buffer(65536);
    PartialMessage message;
    std::vector<HeldAnswer> held;
    std::optional<std::chrono::nanoseconds> large_since;  // processor time when the turn's large read began
    // Reads are made here, each within a turn that also counts and stamps
    // what it took (see reader_settled()); the pipe is waited on only when
    // it is empty.
    bool woken = false;
    for (;;) {
        // Gives way to the runtime's other work between reads, as the
        // completion of an asynchronous read would (a continuation: no
        // other thread is woken for it).
        if (!woken)
            co_await boost::asio::defer(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        woken = false;
        self.read_stamp_.with([](ReadStamp& r) { ++r.turns; });
        const auto read = reader->pipe->read_now(buffer);
        const size_t n = read.bytes;
        const std::optional<Clock::time_point> now = n > 0 ? std::optional(Clock::now()) : std::nullopt;
        self.read_stamp_.with([&](ReadStamp& r) {
            if (now) r.last_received = *now;
            r.bytes += n;
            ++r.turns;
        });
        if (read.empty) {
            auto [wait_ec] =
                co_await reader->pipe->async_wait_readable(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (wait_ec) break;  // the runtime ends
            woken = true;
            continue;
        }
        const char* p = buffer.data();
        const char* end = p + n;
        while (p < end) {
            PartialMessage big;  // a large message, joined and parsed off the runtime
            {
                const NamedWork named("reading the browser's messages");
                const Holding holding(&held);
                reader->route_ended(p, end, message, big);
            }
            resume_held_answers(held);
            if (big.empty()) continue;
            // A screenshot's answer is megabytes: its parse would hold this
            // thread from every other run. The messages after it wait, in
            // order, but the thread does not.
            auto value = co_await off_runtime(heavy_pool(), [&] {
                auto parsed = reader->parse(std::move(big).join());
                big = PartialMessage();  // megabytes given back here, too
                return parsed;
            });
            {
                const Holding holding(&held);
                reader->route(std::move(value));
            }
            resume_held_answers(held);
        }
        if (read.ended) break;  // the end of the pipe, or a read error
        if (gives_way(message, large_since)) {
            co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
            large_since = thread_cpu_time();
        }
    }
    if (!message.empty()) reader->route(reader->parse(std::move(message).join()));
    // Releasing the reader closes the pipe and ends the connection.
}

bool CdpConnection::input_waiting() const { return read_probe_.input_waiting(); }

bool CdpConnection::reader_settled() const {
    // No read under way before the pipe was looked at, none begun or ended
    // while it was: everything written before the look was taken and
    // stamped by a turn that had already ended.
    const uint64_t turns = read_stamp_.with([](const ReadStamp& r) { return r.turns; });
    if (turns % 2 != 0) return false;
    if (input_waiting()) return false;
    return read_stamp_.with([](const ReadStamp& r) { return r.turns; }) == turns;
}

uint64_t CdpConnection::bytes_read_for_testing() const {
    return read_stamp_.with([](const ReadStamp& r) { return r.bytes; });
}

Clock::time_point CdpConnection::last_received() const {
    return read_stamp_.with([](const ReadStamp& r) { return r.last_received; });
}

bool CdpConnection::is_closed() const {
    return wire_.with([](const Wire& w) { return w.closed; });
}

bool CdpConnection::reader_done() const {
    return wire_.with([](const Wire& w) { return w.reader_done; });
}

void CdpConnection::on_read_end() {
    // Taken out under the lock, let go after it: the commands end with
    // Closed as their reply slots are answered, the routes' channels as
    // their last senders go.
    Wire old;
    wire_.with([&](Wire& w) {
        w.closed = true;
        std::swap(old.pending, w.pending);
        std::swap(old.routes, w.routes);
    });
    for (auto& [id, cmd] : old.pending) cmd.reply.send(CdpError::closed());
}

// ---------------------------------------------------------------------------
// Commands

std::string CdpConnection::command_text(uint64_t id, std::string_view method, const Json& params,
                                        const std::optional<std::string>& session) {
    // Members in ascending key order: id, method, params, sessionId.
    std::string out = "{\"id\":";
    out += std::to_string(id);
    out += ",\"method\":";
    json::write_string(out, method);
    out += ",\"params\":";
    json::write_to(out, params);
    if (session) {
        out += ",\"sessionId\":";
        json::write_string(out, *session);
    }
    out += '}';
    return out;
}

boost::asio::awaitable<CdpResult> CdpConnection::send(CdpMethod method, Json params,
                                                      std::optional<std::string> session) {
    const auto id = wire_.with([](Wire& w) -> std::optional<uint64_t> {
        if (w.closed) return std::nullopt;
        return w.next_id++;
    });
    if (!id) co_return CdpError::closed();
    std::string text = command_text(*id, method.name(), params, session);
    auto executor = co_await boost::asio::this_coro::executor;
    auto slot = std::make_shared<ReplySender::Slot>();
    // The reader may have ended the connection since the id was taken; the
    // entry would then never be answered.
    const bool entered = wire_.with([&](Wire& w) {
        if (w.closed) return false;
        w.pending.emplace(*id, PendingCommand{method, std::move(session), ReplySender(slot)});
        return true;
    });
    if (!entered) co_return CdpError::closed();
    if (!write_text(std::move(text))) {
        auto entry = wire_.with([&](Wire& w) { return w.pending.extract(*id); });  // released after the lock
        co_return CdpError::closed();
    }
    ParkAnswer park{std::move(slot), std::move(executor)};
    auto answer = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(CdpResult)>(
        std::move(park), boost::asio::use_awaitable);
    co_return co_await std::move(answer);
}

void CdpConnection::send_no_reply(std::optional<std::string> session, CdpMethod method, Json params) {
    const uint64_t id = wire_.with([](Wire& w) { return w.next_id++; });
    write_text(command_text(id, method.name(), params, session));
}

// ---------------------------------------------------------------------------
// Route registration

void CdpConnection::register_context(const std::string& context_id, EventSender sender) {
    EventSender replaced;  // dropped after the lock
    wire_.with([&](Wire& w) {
        replaced = std::exchange(w.routes.contexts[context_id], std::move(sender));
    });
}

void CdpConnection::register_frame(const std::string& frame_id, EventSender sender) {
    EventSender replaced;  // dropped after the lock
    wire_.with([&](Wire& w) {
        replaced = std::exchange(w.routes.frames[frame_id], std::move(sender));
    });
}

void CdpConnection::forget_context(const std::string& context_id) {
    std::vector<EventSender> released;  // dropped after the lock
    wire_.with([&](Wire& w) {
        auto it = w.routes.contexts.find(context_id);
        if (it == w.routes.contexts.end()) return;
        EventSender channel = it->second;
        for (auto* map : {&w.routes.sessions, &w.routes.contexts, &w.routes.frames, &w.routes.downloads}) {
            for (auto e = map->begin(); e != map->end();) {
                if (e->second == channel) {
                    released.push_back(std::move(e->second));
                    e = map->erase(e);
                } else {
                    ++e;
                }
            }
        }
        released.push_back(std::move(channel));
    });
}

// ---------------------------------------------------------------------------
// The router

// What routing an event leads to: the commands of a detached session, to
// end, and where the event goes; or a target no run owns, to let go of.
struct CdpConnection::Routed {
    std::vector<PendingCommand> failed;
    EventSender target;
    std::optional<std::string> unowned_session;
};

namespace {

// Enters an attached page or iframe target's id into the frame routes.
void register_target_frame(std::unordered_map<std::string, EventSender>& frames, const Json& params,
                           const EventSender& sender) {
    const Json* info = json::member(params, "targetInfo");
    if (!info) return;
    const std::string* type = json::string_member(*info, "type");
    const std::string* target = json::string_member(*info, "targetId");
    if (!type || !target || (*type != "page" && *type != "iframe")) return;
    frames[*target] = sender;
}

// Takes every command pending on the session out of the table.
std::vector<PendingCommand> take_session_commands(std::unordered_map<uint64_t, PendingCommand>& pending,
                                                  const std::string& session) {
    std::vector<PendingCommand> taken;
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.session && *it->second.session == session) {
            taken.push_back(std::move(it->second));
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// Ends each with "Target closed".
void end_session_commands(std::vector<PendingCommand>& commands) {
    for (auto& c : commands) c.reply.send(CdpError::protocol(std::string(c.method.name()), "Target closed"));
}

}  // namespace

void CdpConnection::route_message(Json message) {
    if (auto id = json::uint64_member(message, "id"))
        route_answer(*id, message);
    else
        route_event(message);
}

void CdpConnection::route_answer(uint64_t id, Json& message) {
    auto entry = wire_.with([&](Wire& w) { return w.pending.extract(id); });
    if (entry.empty()) return;
    ReplySender& reply = entry.mapped().reply;
    if (const Json* error = json::member(message, "error")) {
        const std::string* text = json::string_member(*error, "message");
        reply.send(CdpError::protocol(std::string(entry.mapped().method.name()), text ? *text : "error"));
    } else {
        Json* result = message.is_object() ? &message["result"] : nullptr;
        reply.send(result ? std::move(*result) : Json());
    }
}

void CdpConnection::route_session_event(const CdpEvent& event, Wire& wire, Routed& routed) {
    const std::string& method = event.method;
    const Json& params = event.params;
    Routes& routes = wire.routes;
    auto found = routes.sessions.find(*event.session);
    if (found == routes.sessions.end()) return;
    const EventSender target = found->second;
    if (method == Cdp::page_frame_attached || method == Cdp::page_frame_navigated) {
        const Json* frame = json::member(params, "frameId");
        if (!frame) frame = json::member_at(params, "/frame/id");
        if (frame && frame->is_string()) routes.frames[frame->get<std::string>()] = target;
    } else if (method == Cdp::target_attached_to_target) {
        if (const std::string* child = json::string_member(params, "sessionId")) routes.sessions[*child] = target;
        register_target_frame(routes.frames, params, target);
    } else if (method == Cdp::target_detached_from_target) {
        if (const std::string* child = json::string_member(params, "sessionId")) {
            routed.failed = take_session_commands(wire.pending, *child);
            routes.sessions.erase(*child);
        }
    }
    routed.target = target;
}

void CdpConnection::route_browser_event(const CdpEvent& event, Wire& wire, Routed& routed) {
    const std::string& method = event.method;
    const Json& params = event.params;
    Routes& routes = wire.routes;
    if (method == Cdp::target_attached_to_target) {
        const std::string* sid = json::string_member(params, "sessionId");
        std::string session = sid ? *sid : std::string();
        const Json* ctx = json::member_at(params, "/targetInfo/browserContextId");
        std::string context = ctx && ctx->is_string() ? ctx->get<std::string>() : std::string();
        auto found = routes.contexts.find(context);
        if (found == routes.contexts.end()) {
            routed.unowned_session = std::move(session);
            return;
        }
        routed.target = found->second;
        routes.sessions[session] = routed.target;
        register_target_frame(routes.frames, params, routed.target);
        return;
    }
    if (method == Cdp::browser_download_progress) {
        const std::string* g = json::string_member(params, "guid");
        std::string guid = g ? *g : std::string();
        const std::string* state = json::string_member(params, "state");
        auto found = routes.downloads.find(guid);
        if (found == routes.downloads.end()) return;
        routed.target = found->second;
        if (!state || *state != "inProgress") routes.downloads.erase(found);
        return;
    }
    if (method == Cdp::target_detached_from_target) {
        const std::string* s = json::string_member(params, "sessionId");
        std::string session = s ? *s : std::string();
        routed.failed = take_session_commands(wire.pending, session);
        auto found = routes.sessions.find(session);
        if (found == routes.sessions.end()) return;
        routed.target = std::move(found->second);
        routes.sessions.erase(found);
        return;
    }
    EventSender by_frame, by_context;
    if (const std::string* frame = json::string_member(params, "frameId"); frame && !routes.frames.empty()) {
        if (auto f = routes.frames.find(*frame); f != routes.frames.end()) by_frame = f->second;
    }
    const Json* ctx = json::member(params, "browserContextId");
    if (!ctx) ctx = json::member_at(params, "/targetInfo/browserContextId");
    if (ctx && ctx->is_string() && !routes.contexts.empty()) {
        if (auto c = routes.contexts.find(ctx->get<std::string>()); c != routes.contexts.end()) by_context = c->second;
    }
    routed.target = by_frame ? by_frame : by_context;
    if (!routed.target) return;
    if (method == Cdp::browser_download_will_begin) {
        if (const std::string* guid = json::string_member(params, "guid")) routes.downloads[*guid] = routed.target;
    }
}

void CdpConnection::route_event(Json& message) {
    const std::string* method = json::string_member(message, "method");
    if (!method) return;
    CdpEvent event;
    event.method = *method;
    if (const std::string* s = json::string_member(message, "sessionId")) event.session = *s;
    if (auto it = message.find("params"); it != message.end()) event.params = std::move(*it);

    Routed routed;
    wire_.with([&](Wire& w) {
        if (event.session)
            route_session_event(event, w, routed);
        else
            route_browser_event(event, w, routed);
    });
    // The commands of a detached session end before its news goes on.
    end_session_commands(routed.failed);
    if (routed.unowned_session) {
        // No run owns the target: let it run on and let go of it.
        send_no_reply(*routed.unowned_session, Cdp::runtime_run_if_waiting_for_debugger, Json::object());
        send_no_reply(std::nullopt, Cdp::target_detach_from_target, Json{{"sessionId", *routed.unowned_session}});
        return;
    }
    if (routed.target) routed.target.send(std::move(event));
}

}  // namespace mendrel::runner
