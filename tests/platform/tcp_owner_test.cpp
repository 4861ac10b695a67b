// The TCP owner lookup on the kernel's tables.

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "platform/tcp_owner.hpp"

namespace mendrel::platform {
namespace {

TcpEndpoint loopback(uint8_t last, uint16_t port) { return TcpEndpoint::v4({127, 0, 0, last}, port); }

// The tables as a little-endian machine writes them: 0100007F is 127.0.0.1.
TEST(TcpOwner, MatchesBothAddressesAndBothPorts) {
    const char* table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 111 1\n"
        // The listener's accepted socket: 127.0.0.1:8080 to 127.0.0.2:8080.
        "   1: 0100007F:1F90 0200007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 222 1\n"
        // A closed connection's remnant with the client's ends.
        "   2: 0200007F:1F90 0100007F:1F90 06 00000000:00000000 00:00000000 00000000     0        0 0 1\n"
        // The client bound to 127.0.0.2 on the listener's own port.
        "   3: 0200007F:1F90 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        0 333 1\n"
        "   4: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 444 1\n";
    auto row = find_tcp_socket_in(table, loopback(2, 0x1F90), loopback(1, 0x1F90));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->uid, 65534u);
    EXPECT_EQ(row->inode, 333u);
    row = find_tcp_socket_in(table, loopback(1, 0xC350), loopback(1, 0x1F90));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->inode, 444u);
    EXPECT_FALSE(find_tcp_socket_in(table, loopback(3, 0xC350), loopback(1, 0x1F90)));
    EXPECT_FALSE(find_tcp_socket_in(table, loopback(1, 0x1F90), loopback(1, 0xC350)));
    EXPECT_FALSE(find_tcp_socket_in("", loopback(1, 1), loopback(1, 2)));

    // An IPv6 socket speaking IPv4 through mapped addresses (::ffff:127.0.0.2).
    const char* table6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000200007F:1F90 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
        "00:00000000 00000000 65534        0 555 1\n"
        "   1: 00000000000000000000000001000000:1F90 00000000000000000000000001000000:C350 01 00000000:00000000 "
        "00:00000000 00000000  1000        0 666 1\n";
    row = find_tcp_socket_in(table6, loopback(2, 0x1F90), loopback(1, 0x1F90));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->inode, 555u);
    TcpEndpoint v6_loopback;
    v6_loopback.address[15] = 1;
    v6_loopback.port = 0x1F90;
    TcpEndpoint v6_peer = v6_loopback;
    v6_peer.port = 0xC350;
    row = find_tcp_socket_in(table6, v6_loopback, v6_peer);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->inode, 666u);
}

TEST(TcpOwner, FindsThisProcessBehindALiveConnection) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    boost::asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    auto server = acceptor.accept();
    TcpEndpoint peer = loopback(1, client.local_endpoint().port());
    TcpEndpoint listener = loopback(1, acceptor.local_endpoint().port());
    auto row = find_tcp_socket(peer, listener);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->uid, ::geteuid());
    EXPECT_TRUE(own_process_holds_socket(row->inode));
    EXPECT_EQ(socket_owner_pid(row->inode), ::getpid());
    EXPECT_EQ(process_uid(::getpid()), ::geteuid());
    EXPECT_TRUE(tcp_peer_is_own_account(peer, listener, ::geteuid()));
    // No such connection, or the listener's own end given as the client's:
    // refused.
    EXPECT_FALSE(tcp_peer_is_own_account(loopback(1, 1), loopback(1, 2), ::geteuid()));
    EXPECT_FALSE(tcp_peer_is_own_account(loopback(2, peer.port), listener, ::geteuid()));
    EXPECT_FALSE(tcp_peer_is_own_account(listener, listener, ::geteuid()));
    EXPECT_FALSE(socket_owner_pid(0));
}

}  // namespace
}  // namespace mendrel::platform
