#include "runner/surfaces/http/transfer.hpp"

#include <curl/curl.h>

#include <clocale>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include "platform/descriptor_stream.hpp"
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/error.hpp"
#include "core/locked.hpp"
#include "core/no_destructor.hpp"
#include "core/text.hpp"
#include "platform/fds.hpp"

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

// One waiting transfer. `finished` and `added` belong to the core's lock.
struct Job {
    CURL* easy = nullptr;
    asio::any_io_executor executor;
    asio::executor_work_guard<asio::any_io_executor> work;
    std::unique_ptr<Waiter> waiter;
    asio::cancellation_slot slot;
    bool added = false;
    bool finished = false;

    Job(CURL* e, asio::any_io_executor ex) : easy(e), executor(ex), work(ex) {}
};

// One socket curl wants watched. The socket stays curl's: the watch lets go
// of it before curl closes it.
struct Watch {
    platform::BorrowedDescriptorWatch descriptor;
    curl_socket_t fd;
    int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
    bool removed = false;

    Watch(const asio::any_io_executor& ex, curl_socket_t s) : descriptor(ex, s), fd(s) {}
    void drop() {
        removed = true;
        descriptor.let_go();
    }
};

}  // namespace

// Everything below that touches the multi handle, the watches or the timer
// holds `mutex`. Their handlers run on one strand, so the lock is only ever
// contended by a cancellation, the end of the `Transfers` or the end of the
// execution context it is bound to. It is held across the curl calls, since
// curl calls back into the core (its sockets, its timer) from inside them;
// the results those calls finish are handed over once it is let go.
struct Transfers::Core : std::enable_shared_from_this<Core> {
    std::mutex mutex;
    CURLM* multi = nullptr;
    bool closed = false;

    // The executor the multi handle is driven from: the first caller's, or
    // the next caller's once the old one's context has ended or sits idle.
    asio::execution_context* context = nullptr;
    std::optional<asio::strand<asio::any_io_executor>> strand;
    std::optional<asio::steady_timer> timer;
    std::uint64_t timer_round = 0;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;

    std::unordered_set<std::shared_ptr<Job>> jobs;  // started and not finished
    std::unordered_map<CURL*, std::shared_ptr<Job>> active;  // in the multi handle

    // Results held back until the lock is let go (see `Hold`); null when
    // results are posted at once.
    std::vector<std::pair<std::shared_ptr<Job>, int>>* held = nullptr;
    // A transfer being added asked for curl to be run at once.
    bool adding = false;
    bool kick = false;

    ~Core() { close(); }

    static void complete(const std::shared_ptr<Job>& job, int code) {
        if (job->slot.is_connected()) job->slot.clear();
        auto waiter = std::move(job->waiter);
        job->work.reset();
        waiter->complete(code);
    }

    // Hands the result to the waiting coroutine on its own executor: held
    // back while a `Hold` is held, else posted.
    void finish(const std::shared_ptr<Job>& job, int code) {
        job->finished = true;
        jobs.erase(job);
        if (held) {
            held->emplace_back(job, code);
            return;
        }
        auto ex = job->executor;
        asio::post(ex, [job, code]() mutable { complete(job, code); });
    }

    // The lock for a readiness or an expiry: the results finished under it
    // are handed over once it is let go, so a waiter whose executor runs on
    // this thread resumes at once, with no trip through the queue. (A
    // transfer's start and its cancellation post theirs instead: they run
    // inside the wait's own initiation or cancellation handler.)
    struct Hold {
        Core& core;
        std::vector<std::pair<std::shared_ptr<Job>, int>> results;
        std::unique_lock<std::mutex> lock;
        explicit Hold(Core& c) : core(c), lock(c.mutex) { core.held = &results; }
        ~Hold() {
            core.held = nullptr;
            lock.unlock();
            for (auto& [job, code] : results) {
                auto ex = job->executor;
                asio::dispatch(ex, [job = std::move(job), code = code]() mutable { complete(job, code); });
            }
        }
    };

    void drop_watches() {
        for (auto& [fd, w] : watches) w->drop();
        watches.clear();
    }

    // Leaves the bound executor: every asio object made on it goes.
    void unbind() {
        drop_watches();
        timer.reset();
        ++timer_round;
        strand.reset();
        context = nullptr;
    }

    // Ends every transfer of `jobs` as aborted, curl letting go of each first.
    void abort_all() {
        auto all = jobs;
        for (auto& job : all) {
            if (job->added) {
                curl_multi_remove_handle(multi, job->easy);
                active.erase(job->easy);
            }
            finish(job, CURLE_ABORTED_BY_CALLBACK);
        }
    }

    void close() {
        std::lock_guard lock(mutex);
        if (closed) return;
        closed = true;
        abort_all();
        unbind();
        if (multi) curl_multi_cleanup(multi);
        multi = nullptr;
    }

    // The execution context `ctx` is ending: its handlers will never run.
    void detach(asio::execution_context* ctx) {
        std::lock_guard lock(mutex);
        if (closed || context != ctx) return;
        abort_all();
        unbind();
    }

    void bind(const asio::any_io_executor& ex);

    // --- curl's callbacks, called inside curl calls made under the lock.

    static int on_socket(CURL*, curl_socket_t s, int what, void* user, void*) {
        auto* core = static_cast<Core*>(user);
        if (what == CURL_POLL_REMOVE) {
            auto it = core->watches.find(s);
            if (it != core->watches.end()) {
                it->second->drop();
                core->watches.erase(it);
            }
            return 0;
        }
        if (!core->strand) return 0;  // unbound: no transfer is running
        auto& w = core->watches[s];
        if (!w) {
            try {
                w = std::make_shared<Watch>(*core->strand, s);
            } catch (const std::exception&) {
                core->watches.erase(s);
                return -1;
            }
        }
        w->wanted = what;
        core->arm(w);
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto* core = static_cast<Core*>(user);
        if (!core->timer) return 0;  // unbound: no transfer is running
        auto round = ++core->timer_round;
        std::weak_ptr<Core> weak = core->weak_from_this();
        if (timeout_ms < 0) {
            core->timer->cancel();
        } else if (timeout_ms == 0) {
            // curl may not be called back from inside its own callback.
            core->timer->cancel();
            if (core->adding) {
                // The transfer being added is started right after.
                core->kick = true;
                return 0;
            }
            asio::post(*core->strand, [weak, round] {
                if (auto c = weak.lock()) c->on_timeout(round);
            });
        } else {
            core->timer->expires_after(std::chrono::milliseconds(timeout_ms));
            core->timer->async_wait([weak, round](boost::system::error_code ec) {
                if (ec) return;
                if (auto c = weak.lock()) c->on_timeout(round);
            });
        }
        return 0;
    }

    static int on_close_socket(void* user, curl_socket_t s) {
        // Called under the lock, inside a curl call; the descriptor lets go of
        // the socket before it is closed, so no stale registration remains.
        auto* core = static_cast<Core*>(user);
        auto it = core->watches.find(s);
        if (it != core->watches.end()) {
            it->second->drop();
            core->watches.erase(it);
        }
        return platform::close_fd(platform::UniqueFd(s)).ok() ? 0 : -1;
    }

    // --- readiness, expiry and completion, on the strand.

    void arm(const std::shared_ptr<Watch>& w) {
        std::weak_ptr<Core> weak = weak_from_this();
        if ((w->wanted & CURL_POLL_IN) && !w->reading) {
            w->reading = true;
            w->descriptor.async_wait(platform::DescriptorStream::wait_read,
                                     [weak, w](boost::system::error_code ec) {
                                         if (auto c = weak.lock()) c->on_ready(w, CURL_POLL_IN, ec);
                                     });
        }
        if ((w->wanted & CURL_POLL_OUT) && !w->writing) {
            w->writing = true;
            w->descriptor.async_wait(platform::DescriptorStream::wait_write,
                                     [weak, w](boost::system::error_code ec) {
                                         if (auto c = weak.lock()) c->on_ready(w, CURL_POLL_OUT, ec);
                                     });
        }
    }

    void on_ready(const std::shared_ptr<Watch>& w, int direction, boost::system::error_code ec) {
        Hold hold(*this);
        (direction == CURL_POLL_IN ? w->reading : w->writing) = false;
        if (closed || w->removed || ec == asio::error::operation_aborted) return;
        if (!(w->wanted & direction)) return;
        int running = 0;
        int mask = ec ? CURL_CSELECT_ERR : (direction == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
        curl_multi_socket_action(multi, w->fd, mask, &running);
        if (!w->removed) arm(w);
        collect();
    }

    void on_timeout(std::uint64_t round) {
        Hold hold(*this);
        if (closed || round != timer_round) return;
        int running = 0;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        collect();
    }

    // Completes every transfer curl has finished.
    void collect() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            CURLcode result = msg->data.result;
            curl_multi_remove_handle(multi, easy);
            auto it = active.find(easy);
            if (it == active.end()) continue;
            auto job = std::move(it->second);
            active.erase(it);
            finish(job, result);
        }
    }

    void add(const std::shared_ptr<Job>& job) {
        std::lock_guard lock(mutex);
        if (job->finished) return;  // cancelled or aborted before it began
        curl_easy_setopt(job->easy, CURLOPT_CLOSESOCKETFUNCTION, &Core::on_close_socket);
        curl_easy_setopt(job->easy, CURLOPT_CLOSESOCKETDATA, this);
        adding = true;
        kick = false;
        auto added = curl_multi_add_handle(multi, job->easy);
        adding = false;
        if (added != CURLM_OK) {
            finish(job, CURLE_FAILED_INIT);
            return;
        }
        job->added = true;
        active.emplace(job->easy, job);
        if (kick && !closed) {
            // curl asked to be run now: the transfer starts here rather than
            // from a handler queued behind this one.
            kick = false;
            int running = 0;
            curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
            collect();
        }
    }

    void remove(const std::shared_ptr<Job>& job) {
        std::lock_guard lock(mutex);
        if (job->finished) return;  // the transfer ended first
        if (job->added) {
            curl_multi_remove_handle(multi, job->easy);
            active.erase(job->easy);
            collect();
        }
        finish(job, CURLE_ABORTED_BY_CALLBACK);
    }

    void start(const std::shared_ptr<Job>& job) {
        std::optional<asio::strand<asio::any_io_executor>> on;
        {
            std::lock_guard lock(mutex);
            if (closed) {
                finish(job, CURLE_ABORTED_BY_CALLBACK);
                return;
            }
            bind(job->executor);
            jobs.insert(job);
            on = strand;
        }
        asio::dispatch(*on, [self = shared_from_this(), job] { self->add(job); });
    }

    void cancel(const std::shared_ptr<Job>& job) {
        std::optional<asio::strand<asio::any_io_executor>> on;
        {
            std::lock_guard lock(mutex);
            if (job->finished || !strand) return;
            on = strand;
        }
        asio::dispatch(*on, [self = shared_from_this(), job] { self->remove(job); });
    }
};

namespace {

// Lets every `Transfers` bound to an execution context know when it ends, so
// none keeps a timer or a watch on a context that is gone.
struct ContextEnd : asio::execution_context::service {
    using key_type = ContextEnd;
    static inline asio::execution_context::id id;

    explicit ContextEnd(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

    void add(const std::shared_ptr<Transfers::Core>& core) {
        cores_.with([&](Cores& cores) {
            std::erase_if(cores, [](const auto& w) { return w.expired(); });
            for (const auto& w : cores)
                if (w.lock() == core) return;
            cores.push_back(core);
        });
    }

    void shutdown() override {
        for (auto& w : cores_.take())
            if (auto core = w.lock()) core->detach(&context());
    }

private:
    using Cores = std::vector<std::weak_ptr<Transfers::Core>>;
    Locked<Cores> cores_;
};

}  // namespace

void Transfers::Core::bind(const asio::any_io_executor& ex) {
    auto& ctx = asio::query(ex, asio::execution::context);
    // A busy multi handle stays where it is: a caller on another context
    // has its transfer run there and only its completion comes back.
    if (strand && (context == &ctx || !jobs.empty())) return;
    unbind();
    context = &ctx;
    strand.emplace(asio::make_strand(ex));
    timer.emplace(*strand);
    asio::use_service<ContextEnd>(ctx).add(shared_from_this());
}

Transfers::Transfers() : core_(std::make_shared<Core>()) {
    curl_global_once();
    core_->multi = curl_multi_init();
    if (!core_->multi) throw Error("the HTTP client could not be created");
    // One connection pool for every transfer; HTTP/1.1 only, so no
    // multiplexing.
    curl_multi_setopt(core_->multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    curl_multi_setopt(core_->multi, CURLMOPT_SOCKETFUNCTION, &Core::on_socket);
    curl_multi_setopt(core_->multi, CURLMOPT_SOCKETDATA, core_.get());
    curl_multi_setopt(core_->multi, CURLMOPT_TIMERFUNCTION, &Core::on_timer);
    curl_multi_setopt(core_->multi, CURLMOPT_TIMERDATA, core_.get());
}

Transfers::~Transfers() { core_->close(); }

std::shared_ptr<Transfers> Transfers::shared() {
    // Never destroyed: transfers may still run while the process ends.
    static NoDestructor<std::shared_ptr<Transfers>> instance(std::make_shared<Transfers>());
    return *instance;
}

asio::awaitable<int> Transfers::perform(CURL* easy) {
    auto ex = co_await asio::this_coro::executor;
    std::weak_ptr<Core> weak = core_;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(int)>(
        [&](auto handler) {
            auto job = std::make_shared<Job>(easy, ex);
            auto slot = asio::get_associated_cancellation_slot(handler);
            job->waiter = std::make_unique<WaiterOf<decltype(handler)>>(std::move(handler));
            if (slot.is_connected()) {
                job->slot = slot;
                std::weak_ptr<Job> wjob = job;
                slot.assign([weak, wjob](asio::cancellation_type) {
                    auto core = weak.lock();
                    auto j = wjob.lock();
                    if (core && j) core->cancel(j);
                });
            }
            core_->start(job);
        },
        asio::use_awaitable);
}

HeaderLine take_header_line(ReceivedHeaders& into, std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        into.headers.clear();
        into.status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            unsigned v = 0;
            for (size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
                v = v * 10 + static_cast<unsigned>(line[i] - '0');
            into.status = static_cast<uint16_t>(v);
        }
        return HeaderLine::status;
    }
    if (line.empty()) return HeaderLine::end;
    if ((line.front() == ' ' || line.front() == '\t') && !into.headers.empty()) {
        into.headers.back().second += " " + std::string(trim_ascii_space(line));
        return HeaderLine::other;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return HeaderLine::other;
    into.headers.emplace_back(std::string(line.substr(0, colon)),
                              std::string(trim_ascii_space(line.substr(colon + 1))));
    return HeaderLine::field;
}

}  // namespace mendrel::runner
