// 1 MiB from a loopback server through a CONNECT tunnel of the guard proxy,
// beside the same copy straight from the server: what the guard adds to a
// browser's transfer. Then its two parts apart: the admission of one
// connection (held by this process, or by a child as the browser's are)
// beside a bare accept, and the tunnel's copy of 1 MiB over established
// connections beside one connection's.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "agent/runtime.hpp"
#include "runner/engines/proxy/guard_proxy.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;
namespace asio = boost::asio;
using asio::ip::tcp;

constexpr size_t kPayload = 1 << 20;

// Sends 1 MiB to each connection it accepts, then closes it.
class SourceServer {
public:
    SourceServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}), payload_(kPayload, 'x') {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~SourceServer() {
        stopping_ = true;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    void serve() {
        while (!stopping_) {
            boost::system::error_code ec;
            tcp::socket s(io_);
            acceptor_.accept(s, ec);
            if (ec) return;
            asio::write(s, asio::buffer(payload_), ec);
            s.shutdown(tcp::socket::shutdown_send, ec);
            char c;
            s.read_some(asio::buffer(&c, 1), ec);  // until the client closes
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::string payload_;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The guard on the agent's own runtime, started from a task on a strand of
// its own, as a run starts it.
struct TunnelSetup {
    SourceServer source;
    agent::Runtime rt;
    std::unique_ptr<GuardProxy> proxy;
    asio::io_context io;

    TunnelSetup() {
        auto hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
        proxy = asio::co_spawn(asio::make_strand(rt.io()),
                               start_guard_proxy(hosts, std::make_shared<const ProxySettings>(ProxySettings::direct()),
                                                 false),
                               asio::use_future)
                    .get();
    }
};

TunnelSetup& tunnel_setup() {
    static TunnelSetup s;
    return s;
}

// Reads to the end; the count of bytes.
size_t drain(tcp::socket& s, asio::streambuf& early) {
    size_t total = early.size();
    std::vector<char> buf(65536);
    boost::system::error_code ec;
    for (;;) {
        size_t n = s.read_some(asio::buffer(buf), ec);
        total += n;
        if (ec) return total;
    }
}

void BM_GuardTunnel(benchmark::State& state) {
    auto& s = tunnel_setup();
    const std::string authority = "127.0.0.1:" + std::to_string(s.source.port());
    for (auto _ : state) {
        tcp::socket sock(s.io);
        sock.connect({asio::ip::make_address("127.0.0.1"), s.proxy->addr().port()});
        asio::write(sock, asio::buffer("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
        asio::streambuf buf;
        size_t head = asio::read_until(sock, buf, "\r\n\r\n");
        std::string status(static_cast<const char*>(buf.data().data()), 12);
        if (status != "HTTP/1.1 200") {
            state.SkipWithError("the tunnel was refused");
            return;
        }
        buf.consume(head);
        if (drain(sock, buf) != kPayload) {
            state.SkipWithError("the copy came short");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_GuardTunnel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GuardTunnel_direct(benchmark::State& state) {
    auto& s = tunnel_setup();
    for (auto _ : state) {
        tcp::socket sock(s.io);
        sock.connect({asio::ip::make_address("127.0.0.1"), s.source.port()});
        asio::streambuf none;
        if (drain(sock, none) != kPayload) {
            state.SkipWithError("the copy came short");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_GuardTunnel_direct)->Unit(benchmark::kMillisecond)->UseRealTime();

// A child process that opens a connection to `port` each time it is told
// (a byte on its pipe) and holds it until the next: the browser's side of
// the guard's connections.
class ConnectingChild {
public:
    explicit ConnectingChild(uint16_t port) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int held = -1;
            char c;
            while (::read(fds[0], &c, 1) == 1) {
                if (held >= 0) ::close(held);
                held = ::socket(AF_INET, SOCK_STREAM, 0);
                if (held < 0 || ::connect(held, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        go_ = fds[1];
    }
    ~ConnectingChild() {
        if (go_ >= 0) ::close(go_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    void connect() {
        char c = 1;
        if (::write(go_, &c, 1) != 1) return;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
};

// A loopback listener and one connection to it per iteration, from this
// process or from a child: the guard's admission of the accepted end,
// beside the accept alone.
enum class Holder { Own, Child };

template <bool admit, Holder holder>
void admit_connections(benchmark::State& state) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::optional<ConnectingChild> child;
    if constexpr (holder == Holder::Child) child.emplace(acceptor.local_endpoint().port());
    for (auto _ : state) {
        tcp::socket own(io);
        if constexpr (holder == Holder::Child)
            child->connect();
        else
            own.connect(acceptor.local_endpoint());
        tcp::endpoint peer;
        tcp::socket accepted = acceptor.accept(peer);
        if constexpr (admit) {
            if (!admit_connection(peer, accepted.local_endpoint(), false)) {
                state.SkipWithError("an own account's connection was refused");
                return;
            }
        }
    }
}

void BM_GuardAdmit(benchmark::State& state) { admit_connections<true, Holder::Own>(state); }
BENCHMARK(BM_GuardAdmit)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GuardAdmit_accept(benchmark::State& state) { admit_connections<false, Holder::Own>(state); }
BENCHMARK(BM_GuardAdmit_accept)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The browser's case: the connection is held by another process of the
// account, whose descriptors the admission has to find.
void BM_GuardAdmitChild(benchmark::State& state) { admit_connections<true, Holder::Child>(state); }
BENCHMARK(BM_GuardAdmitChild)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GuardAdmitChild_accept(benchmark::State& state) { admit_connections<false, Holder::Child>(state); }
BENCHMARK(BM_GuardAdmitChild_accept)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Two ends of one loopback connection.
std::pair<tcp::socket, tcp::socket> connected_pair(asio::io_context& io) {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket a(io);
    a.connect(acceptor.local_endpoint());
    return {std::move(a), acceptor.accept()};
}

// A thread writing into `sink` without end until it fails; the reader takes
// 1 MiB each iteration.
struct Writer {
    tcp::socket& to;
    std::thread thread;
    explicit Writer(tcp::socket& s) : to(s) {
        thread = std::thread([this] {
            std::string chunk(65536, 'x');
            boost::system::error_code ec;
            while (!ec) asio::write(to, asio::buffer(chunk), ec);
        });
    }
    ~Writer() {
        boost::system::error_code ec;
        to.shutdown(tcp::socket::shutdown_both, ec);
        thread.join();
    }
};

bool read_mib(tcp::socket& from, std::vector<char>& buf) {
    boost::system::error_code ec;
    for (size_t total = 0; total < kPayload;) {
        size_t n = from.read_some(asio::buffer(buf.data(), std::min(buf.size(), kPayload - total)), ec);
        if (ec) return false;
        total += n;
    }
    return true;
}

// 1 MiB at a time through a tunnel of the guard between two established
// connections: the copy alone.
void BM_GuardCopy(benchmark::State& state) {
    auto& s = tunnel_setup();
    asio::io_context io;
    auto [source, browser_side] = connected_pair(io);
    auto [far_side, sink] = connected_pair(io);
    // The guard's ends move to its runtime.
    tcp::socket client(s.rt.io(), tcp::v4(), browser_side.release());
    tcp::socket far(s.rt.io(), tcp::v4(), far_side.release());
    asio::co_spawn(asio::make_strand(s.rt.io()), run_tunnel(std::move(client), std::string(), std::move(far)), asio::detached);
    std::vector<char> buf(65536);
    {
        Writer writer(source);
        for (auto _ : state) {
            if (!read_mib(sink, buf)) {
                state.SkipWithError("the tunnel broke");
                break;
            }
        }
        boost::system::error_code ec;
        sink.shutdown(tcp::socket::shutdown_both, ec);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_GuardCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same over one connection.
void BM_GuardCopy_direct(benchmark::State& state) {
    asio::io_context io;
    auto [source, sink] = connected_pair(io);
    std::vector<char> buf(65536);
    {
        Writer writer(source);
        for (auto _ : state) {
            if (!read_mib(sink, buf)) {
                state.SkipWithError("the copy broke");
                break;
            }
        }
        boost::system::error_code ec;
        sink.shutdown(tcp::socket::shutdown_both, ec);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_GuardCopy_direct)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
