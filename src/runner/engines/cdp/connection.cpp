#include "runner/engines/cdp/connection.hpp"

#include <chrono>
#include <condition_variable>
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
    std::mutex mutex;
    bool done = false;                  // answered, released or given up
    std::optional<CdpResult> early;     // an outcome that came before the wait
    std::optional<AnswerHandler> waiter;
    boost::asio::any_io_executor executor;  // the waiter's
    boost::asio::any_io_executor work;      // keeps the waiter's context running

    // Any thread.
    void answer(CdpResult outcome) {
        std::unique_lock lock(mutex);
        if (done) return;
        done = true;
        if (!waiter) {
            early.emplace(std::move(outcome));
            return;
        }
        resume(std::move(lock), std::move(outcome));
    }

    // The waiter's cancellation (its own thread).
    void cancel() {
        std::unique_lock lock(mutex);
        if (done || !waiter) return;
        done = true;
        resume(std::move(lock), CdpError::closed());
    }

    void resume(std::unique_lock<std::mutex> lock, CdpResult outcome) {
        AnswerHandler handler = std::move(*waiter);
        waiter.reset();
        auto on = std::move(executor);
        auto keep = std::move(work);
        lock.unlock();
        // Straight onto the waiter's own executor, which resumes the
        // command; the work guard goes once the hand-off is made.
        complete_later(on, std::move(handler), std::move(outcome), std::move(keep));
    }
};

namespace {

// Parks the command's wait on its slot (the runtime thread, as the wait
// starts).
struct ParkAnswer {
    std::shared_ptr<ReplySender::Slot> slot;
    boost::asio::any_io_executor executor;

    template <class Handler>
    void operator()(Handler&& handler) const {
        AnswerHandler waiter(std::forward<Handler>(handler));
        std::unique_lock lock(slot->mutex);
        if (slot->done) {
            CdpResult outcome = slot->early ? std::move(*slot->early) : CdpResult(CdpError::closed());
            slot->early.reset();
            lock.unlock();
            complete_later(executor, std::move(waiter), std::move(outcome));
            return;
        }
        // The type-erased handler installs its own forwarder in the
        // caller's slot, so the cancellation hook goes on the erased one.
        auto cancellation = boost::asio::get_associated_cancellation_slot(waiter);
        if (cancellation.is_connected()) {
            std::weak_ptr<ReplySender::Slot> weak = slot;
            cancellation.assign([weak](boost::asio::cancellation_type) {
                if (auto s = weak.lock()) s->cancel();
            });
        }
        slot->executor = executor;
        slot->work = boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
        slot->waiter.emplace(std::move(waiter));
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
    std::mutex mutex;
    std::condition_variable wake;   // the writer thread's only wake-up
    std::deque<std::string> queue;  // texts (NUL included) waiting for the pipe
    size_t offset = 0;              // of the front text, already written
    bool busy = false;
    bool stopping = false;  // the connection is gone: write what the pipe takes now, then close
    bool failed = false;    // the pipe is closed or broken

    // A sender's text: written now when nobody else is writing and nothing
    // waits, else queued for the writer thread.
    bool write(std::string text) override {
        text.push_back('\0');
        std::unique_lock lock(mutex);
        if (failed || stopping) return false;
        if (busy || !queue.empty()) {
            queue.push_back(std::move(text));
            if (!busy) wake.notify_one();
            return true;
        }
        busy = true;
        lock.unlock();
        auto written = pipe.write_now(text.data(), text.size());
        lock.lock();
        busy = false;
        if (!written) {
            failed = true;
            wake.notify_one();
            return true;  // the reader meets the end and ends the command
        }
        if (*written < text.size()) {
            // The rest goes first, before anything queued meanwhile.
            queue.push_front(std::move(text));
            offset = *written;
        }
        if (!queue.empty() || stopping) wake.notify_one();
        return true;
    }

    // The writer thread: writes what senders could not, waiting for the
    // pipe to take it; closes the pipe once drained after the connection
    // ended (or, the pipe full then, at once), or broken.
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return failed || (!busy && (!queue.empty() || stopping)); });
            if (failed || queue.empty()) break;
            busy = true;
            const bool last = stopping;
            std::string& text = queue.front();
            const char* data = text.data() + offset;
            size_t left = text.size() - offset;
            lock.unlock();
            auto written = pipe.write_now(data, left);
            const bool full = written && *written < left;
            if (full && !last) pipe.wait_for_room(waker.read);  // or the connection ends
            lock.lock();
            busy = false;
            if (!written) {
                failed = true;
                break;
            }
            offset += *written;
            if (offset == queue.front().size()) {
                queue.pop_front();
                offset = 0;
            }
            if (full && last) break;
        }
        // No sender writes once failed or stopping is set and busy is clear.
        wake.wait(lock, [&] { return !busy; });
        failed = true;
        queue.clear();
        pipe.close();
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
        conn->reader_done_.store(true);
    }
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
    if (pipe_writer_) {
        {
            std::lock_guard lock(pipe_writer_->mutex);
            pipe_writer_->stopping = true;
            pipe_writer_->wake.notify_one();
        }
        // Wakes a writer waiting for room: it takes no more than the pipe
        // holds now, so the join is never held by the browser.
        pipe_writer_->waker.write.reset();
    }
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

boost::asio::awaitable<void> CdpConnection::pipe_reader(std::unique_ptr<Reader> reader) {
    CdpConnection& self = *reader->conn;
    std::vector<char> buffer(65536);
    PartialMessage message;
    // Whether the text answers an accessibility command still pending.
    auto answers_ax_command = [&self](std::string_view text) {
        const auto id = leading_id(text);
        if (!id) return false;
        std::lock_guard lock(self.pending_mutex_);
        auto it = self.pending_.find(*id);
        return it != self.pending_.end() && it->second.method.starts_with("Accessibility.");
    };
    auto parse = [&answers_ax_command](std::string_view text) -> std::optional<Json> {
        try {
            // The browser writes unpaired surrogate escapes in page texts; a
            // message must not be lost over one, or its command waits forever.
            const json::ReaderOptions options{.lossy_surrogates = true};
            if (answers_ax_command(text)) {
                json::TextReader reader(text, options);
                Json value = parse_ax_answer(reader);
                reader.end();
                return value;
            }
            return json::parse(text, options);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    auto route = [&](std::optional<Json> value) {
        if (!value) return;
        try {
            reader->inbound.deliver(std::move(*value));
        } catch (const std::exception&) {
        }
    };
    std::vector<HeldAnswer> held;
    std::optional<std::chrono::nanoseconds> large_since;  // processor time when the turn's large read began
    struct Holding {
        explicit Holding(std::vector<HeldAnswer>* h) { t_held_answers = h; }
        ~Holding() { t_held_answers = nullptr; }
        Holding(const Holding&) = delete;
        Holding& operator=(const Holding&) = delete;
    };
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
        self.read_turns_.fetch_add(1);
        const auto read = reader->pipe->read_now(buffer);
        const size_t n = read.bytes;
        // Stamped before counted: whoever sees the count grow sees the
        // stamp of what it counts.
        if (n > 0) self.last_received_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        self.bytes_read_.fetch_add(n, std::memory_order_release);
        self.read_turns_.fetch_add(1);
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
                while (p < end) {
                    const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
                    if (!nul) {
                        message.add(p, end);
                        p = end;
                        break;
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
                        break;
                    }
                    route(parse(message.small()));
                    message.clear();
                }
            }
            resume_held_answers(held);
            if (big.empty()) continue;
            // A screenshot's answer is megabytes: its parse would hold this
            // thread from every other run. The messages after it wait, in
            // order, but the thread does not.
            auto value = co_await off_runtime(heavy_pool(), [&] {
                auto parsed = parse(std::move(big).join());
                big = PartialMessage();  // megabytes given back here, too
                return parsed;
            });
            {
                const Holding holding(&held);
                route(std::move(value));
            }
            resume_held_answers(held);
        }
        if (read.ended) break;  // the end of the pipe, or a read error
        // Only a large message read on: small ones are routed as they come,
        // and a reader giving way to every event of a flood would fall
        // behind it.
        if (message.size() < kLargeMessage) {
            large_since.reset();
        } else if (!large_since) {
            large_since = thread_cpu_time();
        } else if (thread_cpu_time() - *large_since >= kReadPerTurn) {
            co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
            large_since = thread_cpu_time();
        }
    }
    if (!message.empty()) route(parse(std::move(message).join()));
    // Releasing the reader closes the pipe and ends the connection.
}

bool CdpConnection::input_waiting() const { return read_probe_.input_waiting(); }

bool CdpConnection::reader_settled() const {
    // No read under way before the pipe was looked at, none begun or ended
    // while it was: everything written before the look was taken and
    // stamped by a turn that had already ended.
    const uint64_t turns = read_turns_.load();
    if (turns % 2 != 0) return false;
    if (input_waiting()) return false;
    return read_turns_.load() == turns;
}

void CdpConnection::on_read_end() {
    closed_.exchange(true);
    std::unordered_map<uint64_t, PendingCommand> pending;
    {
        std::lock_guard lock(pending_mutex_);
        pending.swap(pending_);
    }
    for (auto& [id, cmd] : pending) cmd.reply.send(CdpError::closed());
    Routes old;
    {
        std::lock_guard lock(routes_mutex_);
        std::swap(old, routes_);
    }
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
    if (closed_.load()) co_return CdpError::closed();
    uint64_t id = next_id_.fetch_add(1);
    std::string text = command_text(id, method.name(), params, session);
    auto executor = co_await boost::asio::this_coro::executor;
    auto slot = std::make_shared<ReplySender::Slot>();
    {
        std::lock_guard lock(pending_mutex_);
        pending_.emplace(id, PendingCommand{std::string(method.name()), std::move(session), ReplySender(slot)});
    }
    auto remove_entry = [this, id = id] {
        std::lock_guard lock(pending_mutex_);
        pending_.erase(id);
    };
    // The reader may have emptied the table between the first check and the
    // insertion; the entry would then never be answered.
    if (closed_.load()) {
        remove_entry();
        co_return CdpError::closed();
    }
    if (!write_text(std::move(text))) {
        remove_entry();
        co_return CdpError::closed();
    }
    ParkAnswer park{std::move(slot), std::move(executor)};
    auto answer = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(CdpResult)>(
        std::move(park), boost::asio::use_awaitable);
    co_return co_await std::move(answer);
}

void CdpConnection::send_no_reply(std::optional<std::string> session, CdpMethod method, Json params) {
    uint64_t id = next_id_.fetch_add(1);
    write_text(command_text(id, method.name(), params, session));
}

// ---------------------------------------------------------------------------
// Route registration

void CdpConnection::register_context(const std::string& context_id, EventSender sender) {
    std::lock_guard lock(routes_mutex_);
    routes_.contexts[context_id] = std::move(sender);
}

void CdpConnection::register_frame(const std::string& frame_id, EventSender sender) {
    std::lock_guard lock(routes_mutex_);
    routes_.frames[frame_id] = std::move(sender);
}

void CdpConnection::forget_context(const std::string& context_id) {
    std::vector<EventSender> released;  // dropped after the lock
    std::lock_guard lock(routes_mutex_);
    auto it = routes_.contexts.find(context_id);
    if (it == routes_.contexts.end()) return;
    EventSender channel = it->second;
    for (auto* map : {&routes_.sessions, &routes_.contexts, &routes_.frames, &routes_.downloads}) {
        for (auto e = map->begin(); e != map->end();) {
            if (e->second == channel) {
                released.push_back(std::move(e->second));
                e = map->erase(e);
            } else {
                ++e;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The router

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

}  // namespace

void CdpConnection::fail_session_commands(const std::string& session) {
    std::lock_guard lock(pending_mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.session && *it->second.session == session) {
            it->second.reply.send(CdpError::protocol(it->second.method, "Target closed"));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

void CdpConnection::route_message(Json message) {
    if (auto id = json::uint64_member(message, "id")) {
        std::optional<PendingCommand> entry;
        {
            std::lock_guard lock(pending_mutex_);
            auto it = pending_.find(*id);
            if (it == pending_.end()) return;
            entry.emplace(std::move(it->second));
            pending_.erase(it);
        }
        if (const Json* error = json::member(message, "error")) {
            const std::string* text = json::string_member(*error, "message");
            entry->reply.send(CdpError::protocol(entry->method, text ? *text : "error"));
        } else {
            Json* result = message.is_object() ? &message["result"] : nullptr;
            entry->reply.send(result ? std::move(*result) : Json());
        }
        return;
    }

    const std::string* method_ptr = json::string_member(message, "method");
    if (!method_ptr) return;
    CdpEvent event;
    event.method = *method_ptr;
    if (const std::string* s = json::string_member(message, "sessionId")) event.session = *s;
    if (auto it = message.find("params"); it != message.end()) event.params = std::move(*it);
    const std::string& method = event.method;
    const Json& params = event.params;

    EventSender target;
    std::unique_lock lock(routes_mutex_);
    if (event.session) {
        auto found = routes_.sessions.find(*event.session);
        if (found == routes_.sessions.end()) return;
        target = found->second;
        if (method == Cdp::page_frame_attached || method == Cdp::page_frame_navigated) {
            const Json* frame = json::member(params, "frameId");
            if (!frame) frame = json::member_at(params, "/frame/id");
            if (frame && frame->is_string()) routes_.frames[frame->get<std::string>()] = target;
        } else if (method == Cdp::target_attached_to_target) {
            if (const std::string* child = json::string_member(params, "sessionId")) routes_.sessions[*child] = target;
            register_target_frame(routes_.frames, params, target);
        } else if (method == Cdp::target_detached_from_target) {
            if (const std::string* child = json::string_member(params, "sessionId")) {
                fail_session_commands(*child);
                routes_.sessions.erase(*child);
            }
        }
        lock.unlock();
        target.send(std::move(event));
        return;
    }

    if (method == Cdp::target_attached_to_target) {
        const std::string* sid = json::string_member(params, "sessionId");
        std::string session = sid ? *sid : std::string();
        const Json* ctx = json::member_at(params, "/targetInfo/browserContextId");
        std::string context = ctx && ctx->is_string() ? ctx->get<std::string>() : std::string();
        auto found = routes_.contexts.find(context);
        if (found != routes_.contexts.end()) {
            target = found->second;
            routes_.sessions[session] = target;
            register_target_frame(routes_.frames, params, target);
            lock.unlock();
            target.send(std::move(event));
            return;
        }
        lock.unlock();
        // No run owns the target: let it run on and let go of it.
        send_no_reply(session, Cdp::runtime_run_if_waiting_for_debugger, Json::object());
        send_no_reply(std::nullopt, Cdp::target_detach_from_target, Json{{"sessionId", session}});
        return;
    }

    if (method == Cdp::browser_download_progress) {
        const std::string* g = json::string_member(params, "guid");
        std::string guid = g ? *g : std::string();
        const std::string* state = json::string_member(params, "state");
        auto found = routes_.downloads.find(guid);
        if (found == routes_.downloads.end()) return;
        target = found->second;
        if (!state || *state != "inProgress") routes_.downloads.erase(found);
        lock.unlock();
        target.send(std::move(event));
        return;
    }

    if (method == Cdp::target_detached_from_target) {
        const std::string* s = json::string_member(params, "sessionId");
        std::string session = s ? *s : std::string();
        fail_session_commands(session);
        auto found = routes_.sessions.find(session);
        if (found == routes_.sessions.end()) return;
        target = std::move(found->second);
        routes_.sessions.erase(found);
        lock.unlock();
        target.send(std::move(event));
        return;
    }

    EventSender by_frame, by_context;
    if (const std::string* frame = json::string_member(params, "frameId"); frame && !routes_.frames.empty()) {
        if (auto f = routes_.frames.find(*frame); f != routes_.frames.end()) by_frame = f->second;
    }
    const Json* ctx = json::member(params, "browserContextId");
    if (!ctx) ctx = json::member_at(params, "/targetInfo/browserContextId");
    if (ctx && ctx->is_string() && !routes_.contexts.empty()) {
        if (auto c = routes_.contexts.find(ctx->get<std::string>()); c != routes_.contexts.end()) by_context = c->second;
    }
    target = by_frame ? by_frame : by_context;
    if (!target) return;
    if (method == Cdp::browser_download_will_begin) {
        if (const std::string* guid = json::string_member(params, "guid")) routes_.downloads[*guid] = target;
    }
    lock.unlock();
    target.send(std::move(event));
}

}  // namespace mendrel::runner
