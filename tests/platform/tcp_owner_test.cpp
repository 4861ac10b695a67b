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

TEST(TcpOwner, ParsesTheKernelTable) {
    const char* table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 111 1\n"
        "   1: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 222 1\n"
        "   2: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000    33        0 333 1\n";
    auto row = find_tcp_socket_in(table, 0xC350, 0x1F90);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->uid, 1000u);  // the first matching row decides
    EXPECT_EQ(row->inode, 222u);
    EXPECT_FALSE(find_tcp_socket_in(table, 0x1F90, 0xC350));
    EXPECT_FALSE(find_tcp_socket_in("", 1, 2));
}

TEST(TcpOwner, FindsThisProcessBehindALiveConnection) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    boost::asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    auto server = acceptor.accept();
    uint16_t peer = client.local_endpoint().port();
    uint16_t listener = acceptor.local_endpoint().port();
    auto row = find_tcp_socket(peer, listener);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->uid, ::geteuid());
    EXPECT_TRUE(own_process_holds_socket(row->inode));
    EXPECT_EQ(socket_owner_pid(row->inode), ::getpid());
    EXPECT_EQ(process_uid(::getpid()), ::geteuid());
    EXPECT_TRUE(tcp_peer_is_own_account(peer, listener, ::geteuid()));
    // No such connection: refused.
    EXPECT_FALSE(tcp_peer_is_own_account(1, 2, ::geteuid()));
    EXPECT_FALSE(socket_owner_pid(0));
}

}  // namespace
}  // namespace mendrel::platform
