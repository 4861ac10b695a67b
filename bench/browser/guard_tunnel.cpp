// 1 MiB from a loopback server through a CONNECT tunnel of the guard proxy,
// beside the same copy straight from the server: what the guard adds to a
// browser's transfer.

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "runner/proxy/guard_proxy.hpp"
#include "runner/support/browser_support.hpp"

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

struct Setup {
    SourceServer source;
    test::Runtime rt{2};
    std::unique_ptr<GuardProxy> proxy;
    asio::io_context io;

    Setup() {
        auto hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
        proxy = rt.run(start_guard_proxy(hosts, std::make_shared<const ProxySettings>(ProxySettings::direct()), false));
    }
};

Setup& setup() {
    static Setup s;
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
    auto& s = setup();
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
    auto& s = setup();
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

}  // namespace
