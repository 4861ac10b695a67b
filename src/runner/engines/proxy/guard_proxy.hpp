#pragma once
// The guard proxy of a run: a local HTTP/1.1 proxy on 127.0.0.1 that serves
// only the agent's own process and processes of the browser's account, and
// lets through only CONNECT and absolute http:// requests to the run's
// allowed hosts, directly or through the agent's upstream proxy.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "runner/engines/proxy/guard_answer.hpp"
#include "runner/engines/proxy/allowed_hosts.hpp"
#include "runner/engines/proxy/upstream_settings.hpp"
#include "core/locked.hpp"
#include "core/task.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

// What every request of one guard proxy sees; never changed after start.
struct ProxyState {
    std::shared_ptr<const std::vector<std::string>> allowed_hosts;
    std::shared_ptr<const ProxySettings> upstream;
    // The tunnels this guard did not open; its connections write them.
    std::shared_ptr<GuardTunnelNotes> tunnels = std::make_shared<GuardTunnelNotes>();
    // The run's secrets: a page names any host, which the guard's log lines
    // quote masked.
    Secrets secrets;
};

// The handle of a running guard proxy; releasing it stops the proxy
// (established tunnels run on until one side closes).
class GuardProxy {
public:
    // The tasks of the admitted connections.
    using Connections = Locked<std::vector<TaskHandle>>;

    GuardProxy(boost::asio::ip::tcp::endpoint addr, TaskHandle accept_task, std::shared_ptr<Connections> connections,
               std::shared_ptr<const GuardTunnelNotes> tunnels = std::make_shared<GuardTunnelNotes>())
        : addr_(addr),
          accept_task_(std::move(accept_task)),
          connections_(std::move(connections)),
          tunnels_(std::move(tunnels)) {}
    GuardProxy(const GuardProxy&) = delete;
    GuardProxy& operator=(const GuardProxy&) = delete;
    ~GuardProxy();

    const boost::asio::ip::tcp::endpoint& addr() const { return addr_; }
    // "http://127.0.0.1:<port>", for the browser context.
    std::string server_url() const;
    size_t connection_handles() const;
    // The tunnels this guard did not open, with why.
    const std::shared_ptr<const GuardTunnelNotes>& tunnel_notes() const { return tunnels_; }

private:
    boost::asio::ip::tcp::endpoint addr_;
    TaskHandle accept_task_;
    std::shared_ptr<Connections> connections_;
    std::shared_ptr<const GuardTunnelNotes> tunnels_;
};

// Binds 127.0.0.1 port 0 and starts accepting. Throws mendrel::Error with
// the system's text.
boost::asio::awaitable<std::unique_ptr<GuardProxy>> start_guard_proxy(
    std::shared_ptr<const std::vector<std::string>> allowed_hosts, std::shared_ptr<const ProxySettings> upstream,
    bool local_service, Secrets secrets = Secrets());

// Admission: both addresses IPv4, and the client end of the connection (the
// socket bound to the peer's address and port and connected to the
// listener's) held by this process or by a process of the expected account.
bool admit_connection(const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& local,
                      bool local_service);
bool peer_process_admitted(const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& local,
                           bool local_service);

// Host and port of an authority ("host", "host:port", "[v6]:port").
std::optional<std::pair<std::string, uint16_t>> parse_authority(std::string_view authority, uint16_t default_port);
// "host:port", the host in brackets when it holds a ":".
std::string authority_text(std::string_view host, uint16_t port);

// The bodies of the guard's own answers.
inline constexpr std::string_view kBlockedBody = "blocked by the host guard: the host is outside allowHosts\n";
inline constexpr std::string_view kUnreachableBody = "the host could not be reached\n";

// Serves one accepted connection (admission, then HTTP). The body of each
// connection task; exposed for the request handling's own file.
boost::asio::awaitable<void> serve_guard_connection(boost::asio::ip::tcp::socket socket,
                                                    boost::asio::ip::tcp::endpoint peer,
                                                    boost::asio::ip::tcp::endpoint local,
                                                    std::shared_ptr<const ProxyState> state, bool local_service);

// Copies both ways between the browser's connection (after `early_bytes`,
// read behind its CONNECT) and the far end until both have finished or one
// fails: the body of an established tunnel.
boost::asio::awaitable<void> run_tunnel(boost::asio::ip::tcp::socket client, std::string early_bytes,
                                        boost::asio::ip::tcp::socket far);

// Serves the HTTP requests of an admitted connection.
boost::asio::awaitable<void> serve_http(boost::asio::ip::tcp::socket socket, std::shared_ptr<const ProxyState> state);


}  // namespace mendrel::runner
