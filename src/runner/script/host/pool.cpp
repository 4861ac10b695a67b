/*
 * Keeps started script host processes in a queue so that a run can take one at once. One detached
 * thread starts the hosts and appends them, while take() pops them from the front; both sides
 * share one mutex and one condition variable. A failed start is stored in place of a host and
 * stops further starts until take() clears it. Entry points other than configure() start the
 * thread on first use.
 */
#include "runner/script/host/pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/error.hpp"
#include "runner/script/host/limits.hpp"

namespace mendrel::runner::host {

namespace {

constexpr auto kReadyTimeout = std::chrono::seconds(30);

std::unique_ptr<ReadyHost> start_host(const std::string& program) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw Error("cannot make the script host's socket");
    // Owned from here on, so that a throw further down closes both ends.
    platform::UniqueFd ours(fds[0]), theirs(fds[1]);
    int memfd = ::memfd_create("mendrel-script-host", MFD_CLOEXEC);
    if (memfd < 0) throw Error("cannot make the script host's flags");
    auto host = std::make_unique<ReadyHost>();
    host->flags_fd = platform::UniqueFd(memfd);
    if (::ftruncate(memfd, sizeof(HostFlags)) != 0) throw Error("cannot make the script host's flags");
    void* page = ::mmap(nullptr, sizeof(HostFlags), PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (page == MAP_FAILED) throw Error("cannot map the script host's flags");
    host->flags = new (page) HostFlags();

    platform::SpawnOptions options;
    options.program = program;
    options.args = {kScriptHostCommand};
    // Both descriptors are close-on-exec, so the host gets them through this list, under the
    // numbers given here.
    options.inherit = {{kHostSocketFd, theirs.get()}, {kHostFlagsFd, memfd}};
    options.die_with_parent = true;
    options.stdout_to_null = true;
    platform::SpawnedProcess spawned;
    try {
        spawned = platform::spawn_with_pipes(options);
    } catch (const std::exception& e) {
        throw Error(std::string("cannot start the script host: ") + e.what());
    }
    // With our copy of the host's end closed, a host that exits shows as end of stream on our
    // socket instead of leaving the read below waiting.
    theirs.reset();
    host->process = std::move(spawned.process);
    host->socket = std::move(ours);
    host->errors = std::move(spawned.stderr_read);

    pollfd p{host->socket.get(), POLLIN, 0};
    // Poll takes milliseconds, so 30 s becomes 30000. It returns 0 on a timeout; a host that hung
    // up also wakes it, and then the read finds no frame.
    int rc = ::poll(&p, 1, int(std::chrono::milliseconds(kReadyTimeout).count()));
    if (rc <= 0) throw Error("the script host did not become ready");
    auto frame = read_frame(host->socket.get(), kMaxHostFrame);
    if (!frame) throw Error("the script host ended before it was ready");
    // Any other first frame counts as a failed start: two numbers are skipped to reach its text,
    // which becomes the error.
    if (frame->type != FrameType::Ready) {
        FieldReader fields(frame->body);
        fields.u32();
        fields.u32();
        throw Error(std::string(fields.text().value_or("the script host did not become ready")));
    }
    return host;
}

// The running executable's own path (a host is the same program).
std::string own_program() {
    char buf[4096];
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string("/proc/self/exe");
}

class Pool {
public:
    static Pool& get() {
        static Pool* pool = new Pool();  // lives to the end of the process
        return *pool;
    }

    // Affects later starts only: hosts already queued keep the program they were started with.
    void configure(std::string program) {
        std::lock_guard lock(mutex_);
        program_ = std::move(program);
    }

    void start() {
        std::lock_guard lock(mutex_);
        start_locked();
    }

    std::unique_ptr<ReadyHost> take() {
        std::unique_lock lock(mutex_);
        start_locked();
        bool waited = false;
        for (;;) {
            // Hosts may have died while queued, so dead ones are dropped until a live one turns
            // up. Each pop wakes the filler to replace it.
            while (!ready_.empty()) {
                auto host = std::move(ready_.front());
                ready_.pop_front();
                cv_.notify_all();
                if (alive(*host)) return host;
            }
            if (failure_) {
                // A failure from before this run asked is tried again.
                std::string text = std::move(*failure_);
                failure_.reset();
                cv_.notify_all();
                if (waited) throw Error(text);
            }
            // Counted before the wake-up, so that the filler sees the higher target: one waiting
            // run makes it kReadyHosts + 1.
            ++waiting_;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !ready_.empty() || failure_; });
            --waiting_;
            waited = true;
        }
    }

    // Also returns on a failed start, which it leaves in place for take() to clear.
    void wait_full() {
        std::unique_lock lock(mutex_);
        start_locked();
        cv_.wait(lock, [&] { return ready_.size() >= kReadyHosts || failure_; });
    }

private:
    // An idle host has nothing to say after its ready frame, so pending data, a hang-up or an
    // error all rule it out. The zero timeout keeps this from blocking under the lock.
    static bool alive(const ReadyHost& host) {
        pollfd p{host.socket.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

    // The caller holds mutex_, so two first calls cannot both start a thread.
    void start_locked() {
        if (started_) return;
        started_ = true;
        // Hosts die with this thread: it lives as long as the process.
        std::thread([this] { fill(); }).detach();
    }

    // Keeps the ready hosts topped up, plus one for each run waiting.
    void fill() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return !failure_ && ready_.size() < kReadyHosts + waiting_; });
            if (program_.empty()) program_ = own_program();
            std::string program = program_;
            // A start can take many seconds; unlocked, runs can still take queued hosts meanwhile.
            lock.unlock();
            std::unique_ptr<ReadyHost> host;
            std::optional<std::string> failed;
            try {
                host = start_host(program);
            } catch (const Error& e) {
                failed = "script engine: " + e.display();
            }
            lock.lock();
            if (host) {
                ready_.push_back(std::move(host));
            } else {
                // Told to the runs waiting now; the next run tries again.
                failure_ = std::move(failed);
            }
            cv_.notify_all();
            if (failure_) cv_.wait(lock, [&] { return !failure_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::string program_;
    bool started_ = false;
    size_t waiting_ = 0;
    std::deque<std::unique_ptr<ReadyHost>> ready_;
    std::optional<std::string> failure_;
};

}  // namespace

ReadyHost::~ReadyHost() {
    // Closing flags_fd would not undo the mapping. The pointer is null when the start failed
    // before mapping.
    if (flags) ::munmap(flags, sizeof(HostFlags));
}

void configure_script_hosts(std::string program) { Pool::get().configure(std::move(program)); }
void start_script_hosts() { Pool::get().start(); }
std::unique_ptr<ReadyHost> take_script_host() { return Pool::get().take(); }
void wait_for_ready_hosts() { Pool::get().wait_full(); }

}  // namespace mendrel::runner::host
