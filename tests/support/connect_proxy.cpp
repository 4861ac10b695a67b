/*
 * Accepts connections on one thread and gives each client a tunnel thread, which reads the request
 * head, connects to the named target and starts a second thread for the way back. The threads use
 * blocking calls, so stopping works by shutting the sockets down, which ends those calls, and then
 * joining. One mutex guards the stopped flag and the lists of sockets, threads and requests.
 */
#include "support/connect_proxy.hpp"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace mendrel::test {

// Port 0 lets the system pick a free port. The acceptor already listens when the thread starts, so
// a client may connect as soon as the constructor returns.
ConnectProxy::ConnectProxy() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
}

void ConnectProxy::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        boost::system::error_code ec;
        // Wakes the blocked accept (closing would not).
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        for (auto& s : sockets_) s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
    // Joined without the lock, which the accept loop itself takes. Once it has ended no thread is
    // added, so the swap below gets them all.
    accept_thread_.join();
    boost::system::error_code ec;
    acceptor_.close(ec);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

std::shared_ptr<ConnectProxy::Socket> ConnectProxy::track(Socket s) {
    auto p = std::make_shared<Socket>(std::move(s));
    std::lock_guard lock(mutex_);
    // A socket that arrives after stop() went through the list is shut down here, or its tunnel
    // could block in a read and hold up the join.
    if (stopped_) {
        boost::system::error_code ec;
        p->shutdown(Socket::shutdown_both, ec);
    }
    sockets_.push_back(p);
    return p;
}

void ConnectProxy::accept_loop() {
    for (;;) {
        boost::system::error_code ec;
        Socket s(io_);
        acceptor_.accept(s, ec);
        if (ec) return;
        auto client = track(std::move(s));
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        threads_.emplace_back([this, client] { tunnel(client); });
    }
}

void ConnectProxy::pump(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to) {
    char buf[16384];
    boost::system::error_code ec;
    for (;;) {
        size_t n = from->read_some(boost::asio::buffer(buf), ec);
        if (ec || n == 0) break;
        boost::asio::write(*to, boost::asio::buffer(buf, n), ec);
        if (ec) break;
    }
    // Closes only the sending side: the receiver sees the end of the data, while the other
    // direction can still deliver its answer.
    to->shutdown(Socket::shutdown_send, ec);
}

void ConnectProxy::tunnel(std::shared_ptr<Socket> client) {
    boost::system::error_code ec;
    std::string head;
    size_t end = boost::asio::read_until(*client, boost::asio::dynamic_buffer(head), "\r\n\r\n", ec);
    if (ec) return;
    std::string line = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
    }
    auto refuse = [&] {
        boost::asio::write(*client, boost::asio::buffer(std::string(
                                        "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")),
                           ec);
        client->shutdown(Socket::shutdown_both, ec);
    };
    if (line.rfind("CONNECT ", 0) != 0) return refuse();
    std::string authority = line.substr(8, line.find(' ', 8) - 8);
    auto colon = authority.rfind(':');
    if (colon == std::string::npos) return refuse();
    boost::asio::ip::tcp::resolver resolver(io_);
    auto found = resolver.resolve(authority.substr(0, colon), authority.substr(colon + 1), ec);
    if (ec) return refuse();
    Socket raw(io_);
    boost::asio::connect(raw, found, ec);
    if (ec) return refuse();
    auto upstream = track(std::move(raw));
    boost::asio::write(*client, boost::asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    if (ec) return;
    // Bytes that came after the head belong to the tunnel.
    if (head.size() > end) boost::asio::write(*upstream, boost::asio::buffer(head.data() + end, head.size() - end), ec);
    std::thread back([client, upstream] { pump(upstream, client); });
    pump(client, upstream);
    // Joining here means that whoever joins the tunnel thread has waited for both directions.
    back.join();
}

}  // namespace mendrel::test
