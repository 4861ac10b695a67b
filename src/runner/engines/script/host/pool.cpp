#include "runner/engines/script/host/pool.hpp"

#include <chrono>
#include <utility>

#include "core/error.hpp"
#include "core/no_destructor.hpp"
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
    pool_.with_notify([](Pool& p) { p.stopping = true; });
    if (thread_.joinable()) thread_.join();
}

void HostPool::configure(std::string program) {
    pool_.with([&](Pool& p) { p.program = std::move(program); });
}

void HostPool::start() {
    start_thread(pool_.with([](Pool& p) { return !std::exchange(p.started, true); }));
}

void HostPool::start_for_one_run() {
    start_thread(pool_.with_notify([](Pool& p) {
        p.keep = 1;
        p.one_run = true;
        return !std::exchange(p.started, true);
    }));
}

std::unique_ptr<ReadyHost> HostPool::take() {
    start_thread(pool_.with([](Pool& p) {
        // The one run's host is being taken: nothing is kept for a later one
        // (a process on its way out would only start a host to kill it).
        if (p.one_run) p.keep = 0;
        return !std::exchange(p.started, true);
    }));
    bool waited = false;
    for (;;) {
        // A ready host, else a failure from before (taken, so that it is told
        // once), and the run counted as waiting unless it ends with it.
        std::unique_ptr<ReadyHost> host;
        std::optional<std::string> failed;
        pool_.with([&](Pool& p) {
            if (!p.ready.empty()) {
                host = std::move(p.ready.front());
                p.ready.pop_front();
                return;
            }
            failed = std::exchange(p.failure, std::nullopt);
            if (!failed || !waited) ++p.waiting;
        });
        pool_.notify_all();
        if (host) {
            if (alive(*host)) return host;
            continue;  // a host that died while it waited is dropped, here
        }
        // A failure from before this run asked is tried again.
        if (failed && waited) throw Error(*failed);
        pool_.wait([](const Pool& p) { return !p.ready.empty() || p.failure; }, [](Pool& p) { --p.waiting; });
        waited = true;
    }
}

void HostPool::wait_full() {
    start();
    pool_.wait([](const Pool& p) { return p.ready.size() >= p.keep || p.failure; });
}

void HostPool::wait_idle() {
    pool_.wait([](const Pool& p) { return !p.started || (p.idle && !p.wants_host()); });
}

size_t HostPool::started_hosts() const {
    return pool_.with([](const Pool& p) { return p.starts; });
}

bool HostPool::alive(const ReadyHost& host) {
    const auto ready = platform::poll_fd(host.socket, 0);
    return ready.ok() && !ready.value().ready;
}

void HostPool::start_thread(bool first) {
    if (first) thread_ = std::thread([this] { fill(); });
}

void HostPool::fill() {
    for (;;) {
        pool_.with_notify([](Pool& p) { p.idle = true; });
        const std::optional<std::string> wanted =
            pool_.wait([](const Pool& p) { return p.stopping || p.wants_host(); },
                       [](Pool& p) -> std::optional<std::string> {
                           p.idle = false;
                           if (p.stopping) return std::nullopt;
                           ++p.starts;
                           return p.program;
                       });
        if (!wanted) return;
        const std::string program = wanted->empty() ? own_program() : *wanted;
        std::unique_ptr<ReadyHost> host;
        std::optional<std::string> failed;
        try {
            host = starter_(program);
        } catch (const Error& e) {
            failed = "script engine: " + e.display();
        }
        const bool failing = pool_.with_notify([&](Pool& p) {
            if (host) {
                p.ready.push_back(std::move(host));
            } else {
                // Told to the runs waiting now; the next run tries again.
                p.failure = std::move(failed);
            }
            return p.failure.has_value();
        });
        if (failing) pool_.wait([](const Pool& p) { return p.stopping || !p.failure; });
    }
}

namespace {

// The process's pool; its thread lives as long as the process, and the
// hosts it starts die with that thread.
HostPool& process_pool() {
    static NoDestructor<HostPool> pool(start_host);
    return *pool;
}

}  // namespace

void configure_script_hosts(std::string program) { process_pool().configure(std::move(program)); }
void start_script_hosts() { process_pool().start(); }
void start_script_host_for_one_run() { process_pool().start_for_one_run(); }
std::unique_ptr<ReadyHost> take_script_host() { return process_pool().take(); }
void wait_for_ready_hosts() { process_pool().wait_full(); }

}  // namespace mendrel::runner::host
