#include "runner/engines/script/host/pool.hpp"

#include <chrono>

#include "core/error.hpp"
#include "platform/fds.hpp"
#include "platform/paths.hpp"
#include "platform/shared_memory.hpp"
#include "runner/engines/script/host/limits.hpp"

namespace mendrel::runner::host {

namespace {

constexpr auto kReadyTimeout = std::chrono::seconds(30);

std::unique_ptr<ReadyHost> start_host(const std::string& program) {
    auto pair = platform::make_socket_pair();
    if (!pair.ok()) throw Error("cannot make the script host's socket");
    platform::UniqueFd ours = std::move(pair.value().first), theirs = std::move(pair.value().second);
    platform::UniqueFd memory = platform::make_memory_file("mendrel-script-host");
    if (!memory) throw Error("cannot make the script host's flags");
    auto host = std::make_unique<ReadyHost>();
    host->flags_fd = std::move(memory);
    if (!platform::set_file_size(host->flags_fd, sizeof(HostFlags))) throw Error("cannot make the script host's flags");
    void* page = platform::map_shared(host->flags_fd, sizeof(HostFlags));
    if (page == nullptr) throw Error("cannot map the script host's flags");
    host->flags = new (page) HostFlags();

    platform::SpawnOptions options;
    options.program = program;
    options.args = {kScriptHostCommand};
    options.inherit = {{kHostSocketFd, theirs.get()}, {kHostFlagsFd, host->flags_fd.get()}};
    options.die_with_parent = true;
    options.stdout_to_null = true;
    platform::SpawnedProcess spawned;
    try {
        spawned = platform::spawn_with_pipes(options);
    } catch (const std::exception& e) {
        throw Error(std::string("cannot start the script host: ") + e.what());
    }
    theirs.reset();
    host->process = std::move(spawned.process);
    host->socket = std::move(ours);
    host->errors = std::move(spawned.stderr_read);

    const auto ready = platform::poll_fd(host->socket, int(std::chrono::milliseconds(kReadyTimeout).count()));
    if (!ready.ok() || !ready.value().ready) throw Error("the script host did not become ready");
    auto frame = read_frame(host->socket, kMaxHostFrame);
    if (!frame) throw Error("the script host ended before it was ready");
    if (frame->type != FrameType::Ready) {
        FieldReader fields(frame->body);
        fields.u32();
        fields.u32();
        throw Error(std::string(fields.text().value_or("the script host did not become ready")));
    }
    return host;
}

// The running executable's own path (a host is the same program).
std::string own_program() { return platform::own_executable_path(); }

}  // namespace

ReadyHost::~ReadyHost() {
    if (flags) platform::unmap_shared(flags, sizeof(HostFlags));
}

HostPool::HostPool(Starter starter) : starter_(std::move(starter)) {}

HostPool::~HostPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void HostPool::configure(std::string program) {
    std::lock_guard lock(mutex_);
    program_ = std::move(program);
}

void HostPool::start() {
    std::lock_guard lock(mutex_);
    start_locked();
}

void HostPool::start_for_one_run() {
    std::lock_guard lock(mutex_);
    keep_ = 1;
    one_run_ = true;
    start_locked();
    cv_.notify_all();
}

std::unique_ptr<ReadyHost> HostPool::take() {
    std::unique_lock lock(mutex_);
    start_locked();
    // The one run's host is being taken: nothing is kept for a later one
    // (a process on its way out would only start a host to kill it).
    if (one_run_) keep_ = 0;
    bool waited = false;
    for (;;) {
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
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !ready_.empty() || failure_; });
        --waiting_;
        waited = true;
    }
}

void HostPool::wait_full() {
    std::unique_lock lock(mutex_);
    start_locked();
    cv_.wait(lock, [&] { return ready_.size() >= keep_ || failure_; });
}

void HostPool::wait_idle() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !started_ || (idle_ && !wants_host()); });
}

size_t HostPool::started_hosts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

bool HostPool::alive(const ReadyHost& host) {
    const auto ready = platform::poll_fd(host.socket, 0);
    return ready.ok() && !ready.value().ready;
}

bool HostPool::wants_host() const { return !failure_ && ready_.size() < keep_ + waiting_; }

void HostPool::start_locked() {
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { fill(); });
}

void HostPool::fill() {
    std::unique_lock lock(mutex_);
    for (;;) {
        idle_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return stopping_ || wants_host(); });
        idle_ = false;
        if (stopping_) return;
        if (program_.empty()) program_ = own_program();
        std::string program = program_;
        ++starts_;
        lock.unlock();
        std::unique_ptr<ReadyHost> host;
        std::optional<std::string> failed;
        try {
            host = starter_(program);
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
        if (failure_) cv_.wait(lock, [&] { return stopping_ || !failure_; });
    }
}

namespace {

// The process's pool; its thread lives as long as the process, and the
// hosts it starts die with that thread.
HostPool& process_pool() {
    static HostPool* pool = new HostPool(start_host);
    return *pool;
}

}  // namespace

void configure_script_hosts(std::string program) { process_pool().configure(std::move(program)); }
void start_script_hosts() { process_pool().start(); }
void start_script_host_for_one_run() { process_pool().start_for_one_run(); }
std::unique_ptr<ReadyHost> take_script_host() { return process_pool().take(); }
void wait_for_ready_hosts() { process_pool().wait_full(); }

}  // namespace mendrel::runner::host
