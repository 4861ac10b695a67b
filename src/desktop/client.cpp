#include "desktop/client.hpp"

#include <array>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "core/heavy_pool.hpp"
#include "core/locked.hpp"
#include "core/log.hpp"
#include "core/off_runtime.hpp"
#include "core/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/path.hpp"
#include "platform/simulated/processes.hpp"

namespace mendrel::desktop {

namespace asio = boost::asio;
using platform::DescriptorStream;
using json::Json;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kClientTarget = "mdr_desktop::client";
// An answer line at least this long is read on the heavy pool.
constexpr size_t kLargeAnswer = 256 * 1024;
constexpr std::string_view kStopped = "the worker has stopped";
// An answer line this long without its end ends the worker.
constexpr size_t kMaxAnswerLine = size_t{64} << 20;
constexpr size_t kReadChunk = 8192;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

std::string link_failure_text(const CallError& error) {
    if (error.kind == CallError::Kind::Failed) return error.failure.message;
    return "desktop worker: " + error.message;
}

namespace detail {

struct Queued {
    uint64_t id = 0;
    Op op;
};

struct PendingAnswer {
    std::string_view op;
    Clock::time_point since;
    OneShot<CallResult<Json>>::Sender slot;
};

// What the client shares with its writer and answer reader: the queue of
// requests, and the rest behind one lock, so that a call enters its answer
// slot only while the link is open and a link's end takes every slot.
struct Link {
    using Sender = OneShot<CallResult<Json>>::Sender;

    Channel<Queued> queue;

    bool open() const {
        return wire_.with([](const Wire& w) { return w.open; });
    }
    void close() {
        wire_.with([](Wire& w) { w.open = false; });
    }
    // A new call's id, with its answer slot waiting; none once the link is
    // closed.
    std::optional<uint64_t> enter(std::string_view op, Sender& slot) {
        return wire_.with([&](Wire& w) -> std::optional<uint64_t> {
            if (!w.open) return std::nullopt;
            const uint64_t id = w.next_id++;
            w.pending.emplace(id, PendingAnswer{op, Clock::now(), std::move(slot)});
            return id;
        });
    }
    // Takes the call's slot out again (its request never went out).
    std::optional<PendingAnswer> withdraw(uint64_t id) {
        return wire_.with([&](Wire& w) -> std::optional<PendingAnswer> {
            auto it = w.pending.find(id);
            if (it == w.pending.end()) return std::nullopt;
            PendingAnswer removed = std::move(it->second);
            w.pending.erase(it);
            return removed;
        });
    }
    // The request of `id` goes to the worker now.
    void wrote(uint64_t id) {
        wire_.with([&](Wire& w) { w.written.push_back(id); });
    }
    // The slot an answer goes to: its id's, or for an unreadable-request
    // answer (id 0 with an error) the oldest written call's.
    std::optional<Sender> answered(uint64_t id, bool unreadable_request) {
        return wire_.with([&](Wire& w) -> std::optional<Sender> {
            std::optional<Sender> slot;
            if (unreadable_request) {
                while (!w.written.empty()) {
                    const uint64_t oldest = w.written.front();
                    w.written.pop_front();
                    auto it = w.pending.find(oldest);
                    if (it == w.pending.end()) continue;
                    slot = std::move(it->second.slot);
                    w.pending.erase(it);
                    break;
                }
                return slot;
            }
            auto it = w.pending.find(id);
            if (it != w.pending.end()) {
                slot = std::move(it->second.slot);
                w.pending.erase(it);
            }
            auto written = std::find(w.written.begin(), w.written.end(), id);
            if (written != w.written.end()) w.written.erase(written);
            return slot;
        });
    }
    // Closes the link and takes every waiting call out.
    std::unordered_map<uint64_t, PendingAnswer> close_and_take() {
        return wire_.with([](Wire& w) {
            w.open = false;
            w.written.clear();
            return std::exchange(w.pending, {});
        });
    }
    // The call waiting longest, and for how long.
    std::optional<WorkerStatus> oldest_call() const {
        return wire_.with([](const Wire& w) -> std::optional<WorkerStatus> {
            const PendingAnswer* first = nullptr;
            for (const auto& [id, entry] : w.pending)
                if (!first || entry.since < first->since) first = &entry;
            if (!first) return std::nullopt;
            return WorkerStatus{first->op, std::max(Clock::duration::zero(), Clock::now() - first->since)};
        });
    }

private:
    struct Wire {
        bool open = true;
        uint64_t next_id = 1;
        std::unordered_map<uint64_t, PendingAnswer> pending;
        // Ids written to the worker and not yet answered, oldest first: the
        // worker answers in order, so an unreadable-request answer (id 0)
        // is the oldest of them.
        std::deque<uint64_t> written;
    };
    Locked<Wire> wire_;
};

// The worker's process while the client keeps it.
struct ProcessSlot {
    explicit ProcessSlot(std::unique_ptr<ProcessHolder> holder) { holder_.set(std::move(holder)); }
    // Lets the process go (outside the lock: ending it may wait).
    void release() { std::unique_ptr<ProcessHolder> h = holder_.take(); }
    // The worker's process id while it is a child of ours.
    std::optional<platform::Pid> pid() const {
        return holder_.with([](const std::unique_ptr<ProcessHolder>& holder) -> std::optional<platform::Pid> {
            const auto* child = dynamic_cast<const ChildHolder*>(holder.get());
            if (!child || !child->child()) return std::nullopt;
            return child->child().pid();
        });
    }

private:
    Locked<std::unique_ptr<ProcessHolder>> holder_;
};

}  // namespace detail

using detail::Link;
using detail::ProcessSlot;

namespace {

void end_link(Link& link, ProcessSlot* process) {
    link.close();
    if (process) process->release();
    auto taken = link.close_and_take();
    for (auto& [id, entry] : taken)
        entry.slot.send(CallError::failed(Failure::error("the desktop worker was ended")));
}

asio::awaitable<void> write_worker_requests(DescriptorStream in, std::shared_ptr<Link> link) {
    std::string line;
    line.reserve(128);
    for (;;) {
        auto item = co_await link->queue.receive();
        if (!item) break;
        line.clear();
        serialize_desktop_request(line, item->id, item->op);
        line.push_back('\n');
        link->wrote(item->id);
        auto [ec, n] = co_await asio::async_write(in, asio::buffer(line), kTuple);
        if (ec) break;
    }
    link->close();
    link->queue.close();
    while (link->queue.try_receive()) {
    }
    boost::system::error_code ignored;
    in.close(ignored);
}

// One answer line: false when the link must end.
bool take_answer(Link& link, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!utf8::valid(line)) return false;
    Response response;
    try {
        response = parse_worker_response(line);
    } catch (const json::ReadError& e) {
        log::warn(kClientTarget, "desktop worker: unreadable answer: {}", OwnText(e.display()));
        return true;
    }
    CallResult<Json> outcome = response.err ? CallResult<Json>(CallError::failed(std::move(*response.err)))
                                            : CallResult<Json>(response.ok ? std::move(*response.ok) : Json());
    auto slot = link.answered(response.id, response.id == 0 && response.err.has_value());
    if (slot) slot->send(std::move(outcome));
    return true;
}

asio::awaitable<void> read_worker_answers(DescriptorStream out, std::shared_ptr<Link> link,
                                          std::weak_ptr<ProcessSlot> process) {
    std::string data;
    std::array<char, kReadChunk> chunk;
    size_t searched = 0;
    bool ended = false;
    for (;;) {
        size_t nl = data.find('\n', searched);
        if (nl != std::string::npos) {
            std::string line = data.substr(0, nl);
            data.erase(0, nl + 1);
            searched = 0;
            // A picture's answer is megabytes to check and parse: off the
            // runtime, in order.
            auto take = [&] { return take_answer(*link, std::move(line)); };
            const bool go_on = line.size() < kLargeAnswer ? take() : co_await off_runtime(heavy_pool(), take);
            if (!go_on) break;
            continue;
        }
        searched = data.size();
        if (ended) {
            // A last line without its line feed still counts.
            auto take = [&] { return take_answer(*link, std::move(data)); };
            if (!data.empty()) co_await off_runtime(heavy_pool(), take);
            break;
        }
        if (data.size() > kMaxAnswerLine) {
            log::warn(kClientTarget, "desktop worker: an answer line passed {} bytes; ending the worker",
                      kMaxAnswerLine);
            auto p = process.lock();
            end_link(*link, p.get());
            break;
        }
        auto [ec, n] = co_await out.async_read_some(asio::buffer(chunk), kTuple);
        if (n > 0) data.append(chunk.data(), n);
        if (ec) ended = true;
    }
    link->close_and_take();  // each waiting call fails with "the worker has stopped"
    boost::system::error_code ignored;
    out.close(ignored);
}

}  // namespace

WorkerClient::~WorkerClient() {
    if (link_) link_->queue.close();
    if (process_) process_->release();
}

bool worker_link_open(const WorkerClient& client) { return client.link_ && client.link_->open(); }

std::optional<WorkerStatus> worker_status(const WorkerClient& client) { return client.link_->oldest_call(); }

void end_worker(WorkerClient& client) { end_link(*client.link_, client.process_.get()); }

std::optional<platform::Pid> worker_process_id(const WorkerClient& client) {
    if (!client.process_) return std::nullopt;
    return client.process_->pid();
}

std::optional<Usable> WorkerClient::desktop_state() const {
    return desktop_state_->get();
}

void WorkerClient::share_with_stderr(const StderrShares& shares) {
    if (shares.stop_sharing) stop_sharing_ = shares.stop_sharing;
    if (shares.console_detach) console_detach_ = shares.console_detach;
    if (shares.desktop_state) desktop_state_ = shares.desktop_state;
    if (shares.line_mask) line_mask_ = shares.line_mask;
}

void WorkerClient::mask_lines(LineMask mask) {
    kept_mask_->set(mask);
    line_mask_->set(std::move(mask));
}

std::shared_ptr<LineMaskCell> first_line_mask(const KeptLineMask& kept) {
    auto cell = std::make_shared<LineMaskCell>();
    cell->set(kept.get());
    return cell;
}

std::string WorkerClient::masked_as_lines(std::string_view text) const {
    LineMask mask = line_mask_->get();
    return mask ? mask(text).str() : std::string(text);
}

asio::awaitable<CallResult<Json>> WorkerClient::call(Op op) {
    auto [sender, receiver] = OneShot<CallResult<Json>>::make();
    const auto id = link_->enter(op.word(), sender);
    if (!id) co_return CallError::worker(std::string(kStopped));
    if (!link_->queue.send(detail::Queued{*id, std::move(op)})) {
        // Dropped here, not under the link's lock.
        auto removed = link_->withdraw(*id);
        co_return CallError::worker(std::string(kStopped));
    }
    auto outcome = co_await receiver.receive();
    if (!outcome) co_return CallError::worker(std::string(kStopped));
    co_return std::move(*outcome);
}

asio::awaitable<CallResult<Json>> WorkerClient::request(Op op, Clock::duration deadline) {
    auto first = co_await (call(std::move(op)) || Clock::sleep(deadline));
    if (first.index() == 0) co_return std::get<0>(std::move(first));
    auto status = worker_status(*this);
    end_worker(*this);
    std::string what = status ? std::string(status->op) : std::string("a request");
    auto waited = status ? status->waiting : deadline;
    double seconds = std::chrono::duration<double>(waited).count();
    co_return CallError::worker(fmt::format("the worker did not answer {} for {:.0f}s and was ended", what, seconds));
}

asio::awaitable<CallResult<std::monostate>> WorkerClient::set_profiles(ProfileMap profiles) {
    // (locals rather than temporaries inside co_await: GCC 12 may destroy
    // such temporaries twice)
    Op op = Op::SetProfiles{std::move(profiles)};
    auto answer = co_await request(std::move(op), kSetProfilesDeadline);
    if (!answer.ok()) co_return std::move(answer).error();
    co_return std::monostate{};
}

namespace {

Hello hello_from(Json v) { return from_content<Hello>(std::move(v)); }
DesktopNow desktop_now_from(Json v) { return from_content<DesktopNow>(std::move(v)); }

}  // namespace

asio::awaitable<CallResult<Hello>> decode_hello(WorkerClient& client) {
    Op op = Op::Hello{};
    co_return co_await client.call_as<Hello>(std::move(op), &hello_from);
}

asio::awaitable<CallResult<DesktopNow>> decode_desktop_now(WorkerClient& client) {
    Op op = Op::State{};
    co_return co_await client.call_as<DesktopNow>(std::move(op), &desktop_now_from);
}

asio::awaitable<CallResult<std::shared_ptr<WorkerClient>>> WorkerClient::connect(platform::UniqueFd stdin_write,
                                                                                 platform::UniqueFd stdout_read,
                                                                                 std::unique_ptr<ProcessHolder> holder,
                                                                                 std::shared_ptr<KeptLineMask> kept) {
    // A worker that exits must fail the writes to its input, not end the agent.
    platform::ignore_sigpipe();
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<WorkerClient> client(new WorkerClient());
    if (kept) client->kept_mask_ = std::move(kept);
    client->line_mask_ = first_line_mask(*client->kept_mask_);
    client->link_ = std::make_shared<Link>();
    client->process_ = std::make_shared<ProcessSlot>(std::move(holder));
    asio::co_spawn(ex, write_worker_requests(platform::descriptor_stream(ex, std::move(stdin_write)), client->link_),
                   asio::detached);
    asio::co_spawn(ex,
                   read_worker_answers(platform::descriptor_stream(ex, std::move(stdout_read)), client->link_, client->process_),
                   asio::detached);
    auto greeting = co_await (decode_hello(*client) || Clock::sleep(kHelloDeadline));
    if (greeting.index() == 1) co_return CallError::worker("the worker did not answer");
    auto hello = std::get<0>(std::move(greeting));
    if (!hello.ok()) co_return std::move(hello).error();
    if (hello.value().protocol != kProtocol)
        co_return CallError::worker(
            fmt::format("the worker speaks protocol {}, this binary {}", hello.value().protocol, kProtocol));
    client->hello_ = std::move(hello).value();
    co_return client;
}

asio::awaitable<CallResult<std::shared_ptr<WorkerClient>>> start_worker(const platform::Path& exe, bool paired,
                                                                       std::shared_ptr<KeptLineMask> kept) {
    if (!kept) kept = std::make_shared<KeptLineMask>();
    platform::SpawnOptions options;
    options.program = exe.string();
    options.args = {"desktop-worker"};
    if (paired) options.args.push_back("--paired");
    platform::SpawnedProcess spawned;
    try {
        spawned = platform::spawn_with_pipes(options);
    } catch (const std::system_error& e) {
        co_return CallError::worker(
            fmt::format("starting {}: {}", exe.string(), platform::os_error_text(e.code())));
    }
    StderrShares shares{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<DesktopStateCell>(), nullptr, first_line_mask(*kept)};
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, read_worker_stderr(std::move(spawned.stderr_read), shares), asio::detached);
    std::unique_ptr<ProcessHolder> holder = std::make_unique<ChildHolder>(std::move(spawned.process));
    auto connected = co_await WorkerClient::connect(std::move(spawned.stdin_write), std::move(spawned.stdout_read),
                                                    std::move(holder), std::move(kept));
    if (!connected.ok()) co_return std::move(connected).error();
    auto client = std::move(connected).value();
    client->share_with_stderr(shares);
    co_return client;
}

// ---------------------------------------------------------------------------
// The error stream

namespace {

constexpr std::string_view kStatePrefix = "mendrel-agent: desktop ";
constexpr std::string_view kStopLine = "mendrel-agent: stop sharing this desktop";
constexpr std::string_view kDetachLine = "mendrel-agent: detach safely to console";

// What a control line sets, where `line` is one.
void take_control_line(std::string_view line, const StderrShares& shares) {
    if (line.size() >= kStatePrefix.size() && line.substr(0, kStatePrefix.size()) == kStatePrefix) {
        auto state = parse_desktop_state(line.substr(kStatePrefix.size()));
        if (state && shares.desktop_state) shares.desktop_state->set(state);
    }
    if (line == kStopLine && shares.stop_sharing) shares.stop_sharing->store(true);
    if (line == kDetachLine) {
        if (shares.console_detach) shares.console_detach->store(true);
        if (shares.console_handoff) shares.console_handoff();
    }
}

// The longest line masked where it is read: a longer one is masked off
// the runtime, as any matching of a long text is.
constexpr size_t kMaskedInPlace = 1024;

// The worker's own log line, as the worker wrote it, within the bound;
// masked with the secrets of the run it serves, whose app's texts it may
// name.
asio::awaitable<void> log_stderr_line(std::string_view line, const StderrShares& shares) {
    const LineMask mask = shares.line_mask ? shares.line_mask->get() : LineMask();
    std::string text;
    if (!mask) {
        text = std::string(line);
    } else if (line.size() <= kMaskedInPlace) {
        text = mask(line).str();
    } else {
        auto masked = [&] { return mask(line).str(); };
        text = co_await off_runtime(heavy_pool(), masked);
    }
    log::event(log::Level::info, "desktop_worker", log::process_line(text));
}

}  // namespace

std::optional<Usable> parse_desktop_state(std::string_view word) { return json::match_word<Usable>(word); }

namespace {

// The most of one line of the error stream held at once. A longer line is
// logged cut there (no control line is near as long), and the rest of it
// is read past up to its line feed, checked as UTF-8 but not kept.
constexpr size_t kMostErrorLine = 64 * 1024;

// How much of `bytes` may be checked as UTF-8 now: all but a last
// character that the bytes after them may still go on with.
size_t whole_characters(std::string_view bytes) {
    size_t i = bytes.size();
    for (int back = 0; back < 4 && i > 0; ++back) {
        const auto b = static_cast<unsigned char>(bytes[i - 1]);
        if (b < 0x80) return bytes.size();
        --i;
        if (b >= 0xC0) return i;
    }
    return bytes.size();
}

}  // namespace

asio::awaitable<void> read_worker_stderr(platform::UniqueFd stderr_read, StderrShares shares) {
    auto ex = co_await asio::this_coro::executor;
    DescriptorStream err = platform::descriptor_stream(ex, std::move(stderr_read));
    std::string data;
    std::array<char, kReadChunk> chunk;
    bool ended = false;
    bool cut = false;  // the line under way was logged cut: the rest of it is read past
    while (!ended) {
        auto [ec, n] = co_await err.async_read_some(asio::buffer(chunk), kTuple);
        if (n > 0) data.append(chunk.data(), n);
        if (ec) ended = true;
        size_t start = 0;
        for (;;) {
            size_t nl = data.find('\n', start);
            bool last = nl == std::string::npos && ended && start < data.size();
            if (nl == std::string::npos && !last) break;
            std::string_view line(data.data() + start, (last ? data.size() : nl) - start);
            start = last ? data.size() : nl + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!utf8::valid(line)) co_return;
            if (cut) {
                cut = false;
                continue;
            }
            // What a control line sets is set before its line is logged.
            take_control_line(line, shares);
            co_await log_stderr_line(line, shares);
        }
        data.erase(0, start);
        if (data.size() <= kMostErrorLine) continue;
        if (!cut) {
            const std::string_view kept(data.data(), utf8::floor_boundary(data, kMostErrorLine));
            if (!utf8::valid(kept)) co_return;
            const std::string cut_line = std::string(kept) + "\u2026";
            co_await log_stderr_line(cut_line, shares);
            data.erase(0, kept.size());
            cut = true;
        }
        const std::string_view past(data.data(), whole_characters(data));
        if (!utf8::valid(past)) co_return;
        data.erase(0, past.size());
    }
}

std::function<void()> spawn_console_detach(uint32_t session) {
    auto running = std::make_shared<std::atomic<bool>>(false);
    return [session, running] {
        if (running->exchange(true)) {
            log::event(log::Level::info, "mdr_desktop::session",
                       "a console detach is already under way; this request is only logged",
                       {log::display("session", session)});
            return;
        }
        log::event(log::Level::info, "mdr_desktop::session",
                   "worker requested console detach; transferring session to console",
                   {log::display("session", session)});
        boost::asio::post(work_pools().lane(WorkKind::background), [session, running] {
            platform::run_console_detach(session);
            running->store(false);
        });
    };
}

}  // namespace mendrel::desktop
