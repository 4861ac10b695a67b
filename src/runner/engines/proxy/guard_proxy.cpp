// The guard proxy's listener, admission and the small texts it answers with.

#include "runner/engines/proxy/guard_proxy.hpp"

#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/error.hpp"
#include "platform/process.hpp"
#include "platform/tcp_owner.hpp"
#include "core/log_event.hpp"
#include "core/off_runtime.hpp"
#include "core/work_pools.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr const char* kTarget = "mdr_runner::proxy";

std::optional<uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || p != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string endpoint_text(const tcp::endpoint& e) {
    return authority_text(e.address().to_string(), e.port());
}

asio::awaitable<void> run_accept_loop(tcp::acceptor acceptor, tcp::endpoint local,
                                      std::shared_ptr<const ProxyState> state,
                                      std::shared_ptr<GuardProxy::Connections> connections, bool local_service) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        tcp::endpoint peer;
        auto [ec, socket] = co_await acceptor.async_accept(peer, asio::as_tuple(asio::use_awaitable));
        // Any accept error ends the proxy's listening; admitted connections
        // go on.
        if (ec) co_return;
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        TaskHandle task = spawn_task(ex,
                                     serve_guard_connection(std::move(socket), peer, local, state, local_service));
        connections->with([&](std::vector<TaskHandle>& tasks) {
            std::erase_if(tasks, [](const TaskHandle& t) { return t.finished(); });
            tasks.push_back(std::move(task));
        });
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

std::optional<std::pair<std::string, uint16_t>> parse_authority(std::string_view text, uint16_t default_port) {
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        std::string host(text.substr(1, close - 1));
        auto rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() == ':') {
            auto port = parse_port(rest.substr(1));
            if (!port) return std::nullopt;
            return std::make_pair(host, *port);
        }
        return std::make_pair(host, default_port);
    }
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::make_pair(std::string(text), default_port);
    auto port = parse_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    return std::make_pair(std::string(text.substr(0, colon)), *port);
}

std::string authority_text(std::string_view host, uint16_t port) {
    if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

// ---------------------------------------------------------------------------
// Admission

namespace {

struct Admission {
    platform::TcpEndpoint peer, listener;
    uid_t expected = 0;
};

std::optional<Admission> admission_of(const tcp::endpoint& peer, const tcp::endpoint& local, bool local_service) {
    if (!peer.address().is_v4() || !local.address().is_v4()) return std::nullopt;
    uid_t expected = platform::effective_user_id();
    if (local_service) {
        auto account = platform::local_service_account();
        if (!account) return std::nullopt;
        expected = account->first;
    }
    // Matched on both addresses as well as both ports: a client may bind
    // another loopback address to the guard's own port, and a match by the
    // ports alone would then find the guard's accepted socket.
    auto end = [](const tcp::endpoint& e) {
        return platform::TcpEndpoint::v4(e.address().to_v4().to_bytes(), e.port());
    };
    return Admission{end(peer), end(local), expected};
}

// The lane that walks every process's descriptors when an admission needs
// it: the walk takes milliseconds on a busy machine, which the runtime's
// threads must not spend.
asio::thread_pool& walkers() { return work_pools().lane(WorkKind::guard); }

enum class Verdict { admitted, refused, gone };

// The admission on the runtime up to the walk, the walk off it. A client
// that closed its end before it was looked up (a run's browser context
// closing as the run stops) is refused as well, but is nobody's foreign
// process.
asio::awaitable<Verdict> admitted(tcp::endpoint peer, tcp::endpoint local, bool local_service) {
    auto a = admission_of(peer, local, local_service);
    if (!a) co_return Verdict::refused;
    auto check = platform::check_tcp_peer(a->peer, a->listener, a->expected);
    if (check.answer) co_return *check.answer ? Verdict::admitted : check.gone ? Verdict::gone : Verdict::refused;
    co_return co_await off_runtime(walkers(), [&check, &a] {
        if (platform::first_holder_runs_as(check.inode, a->expected, check.descendants_searched))
            return Verdict::admitted;
        return platform::tcp_client_gone(a->peer, a->listener) ? Verdict::gone : Verdict::refused;
    });
}

}  // namespace

bool peer_process_admitted(const tcp::endpoint& peer, const tcp::endpoint& local, bool local_service) {
    auto a = admission_of(peer, local, local_service);
    return a && platform::tcp_peer_is_own_account(a->peer, a->listener, a->expected);
}

bool admit_connection(const tcp::endpoint& peer, const tcp::endpoint& local, bool local_service) {
    if (!peer.address().is_v4() || !local.address().is_v4()) return false;
    return peer_process_admitted(peer, local, local_service);
}

asio::awaitable<void> serve_guard_connection(tcp::socket socket, tcp::endpoint peer, tcp::endpoint local,
                                             std::shared_ptr<const ProxyState> state, bool local_service) {
    const Verdict verdict = co_await admitted(peer, local, local_service);
    if (verdict == Verdict::gone) {
        log_event(spdlog::level::debug, kTarget, "guard proxy: a connection closed before its process was known",
                  {{"peer", OwnText(endpoint_text(peer))}});
        co_return;
    }
    if (verdict != Verdict::admitted) {
        log_event(spdlog::level::warn, kTarget,
                  "guard proxy: refused a connection of another account's process (the runner and its browser "
                  "connect)",
                  {{"peer", OwnText(endpoint_text(peer))}});
        co_return;  // the socket closes unanswered
    }
    co_await serve_http(std::move(socket), std::move(state));
}

// ---------------------------------------------------------------------------
// The proxy

GuardProxy::~GuardProxy() {
    accept_task_.abort();
    std::vector<TaskHandle> tasks;
    connections_->with([&](std::vector<TaskHandle>& held) {
        tasks.swap(held);
        for (auto& t : tasks) t.abort();
    });
}

std::string GuardProxy::server_url() const { return "http://" + endpoint_text(addr_); }

size_t GuardProxy::connection_handles() const {
    return connections_->with([](const std::vector<TaskHandle>& tasks) { return tasks.size(); });
}

asio::awaitable<std::unique_ptr<GuardProxy>> start_guard_proxy(std::shared_ptr<const std::vector<std::string>> allowed,
                                                               std::shared_ptr<const ProxySettings> upstream,
                                                               bool local_service, Secrets secrets) {
    // A tunnel splices into a socket whose peer may be gone: that write must
    // fail, not kill us.
    platform::ignore_sigpipe();
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(ex);
    tcp::endpoint bind_to(asio::ip::make_address_v4("127.0.0.1"), 0);
    boost::system::error_code ec;
    acceptor.open(bind_to.protocol(), ec);
    if (!ec) acceptor.bind(bind_to, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw Error(ec.message());
    tcp::endpoint addr = acceptor.local_endpoint(ec);
    if (ec) throw Error(ec.message());
    auto tunnels = std::make_shared<GuardTunnelNotes>();
    auto state = std::make_shared<const ProxyState>(ProxyState{std::move(allowed), std::move(upstream), tunnels, std::move(secrets)});
    auto connections = std::make_shared<GuardProxy::Connections>();
    TaskHandle accept = spawn_task(ex, run_accept_loop(std::move(acceptor), addr, state, connections, local_service));
    co_return std::make_unique<GuardProxy>(addr, std::move(accept), std::move(connections), std::move(tunnels));
}

}  // namespace mendrel::runner
