// The TCP owner lookup on the kernel's tables.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

// A client that closed its end before it was looked up (a browser context
// closing as its run stops) is refused as gone, not as another account's;
// a live one is not.
TEST(TcpOwner, AClientThatClosedItsEndIsGoneNotForeign) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const TcpEndpoint listener = loopback(1, acceptor.local_endpoint().port());
    boost::asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    auto server = acceptor.accept();
    const TcpEndpoint peer = loopback(1, client.local_endpoint().port());
    EXPECT_FALSE(tcp_client_gone(peer, listener));
    EXPECT_FALSE(check_tcp_peer(peer, listener, ::geteuid()).gone);
    client.close();
    EXPECT_TRUE(tcp_client_gone(peer, listener));
    auto check = check_tcp_peer(peer, listener, ::geteuid());
    EXPECT_EQ(check.answer, false);
    EXPECT_TRUE(check.gone);
    EXPECT_FALSE(tcp_client_gone(listener, listener));
}

// The descriptor that held the last socket found is asked first; once it
// holds another socket, it answers for that one only, and a socket held
// elsewhere is still found by the walk.
TEST(TcpOwner, ADescriptorNumberReusedAnswersForItsNewSocketOnly) {
    namespace asio = boost::asio;
    using asio::ip::tcp;
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const TcpEndpoint listener = loopback(1, acceptor.local_endpoint().port());
    auto inode_of = [&](tcp::socket& client) {
        auto row = find_tcp_socket(loopback(1, client.local_endpoint().port()), listener);
        return row ? row->inode : 0;
    };
    tcp::socket first(io);
    first.connect(acceptor.local_endpoint());
    auto first_server = acceptor.accept();
    const int number = first.native_handle();
    const uint64_t first_inode = inode_of(first);
    ASSERT_NE(first_inode, 0u);
    EXPECT_TRUE(own_process_holds_socket(first_inode));  // remembered: `number`

    // Another socket of ours, under another number.
    tcp::socket other(io);
    other.connect(acceptor.local_endpoint());
    auto other_server = acceptor.accept();
    ASSERT_NE(other.native_handle(), number);
    const uint64_t other_inode = inode_of(other);
    ASSERT_NE(other_inode, 0u);
    EXPECT_TRUE(own_process_holds_socket(other_inode));

    // The remembered number now holds a third socket.
    EXPECT_TRUE(own_process_holds_socket(first_inode));
    first.close();
    tcp::socket reuse(io);
    reuse.connect(acceptor.local_endpoint());
    auto reuse_server = acceptor.accept();
    const uint64_t reuse_inode = inode_of(reuse);
    ASSERT_NE(reuse_inode, 0u);
    ASSERT_EQ(::dup2(reuse.native_handle(), number), number);
    EXPECT_FALSE(own_process_holds_socket(first_inode));
    EXPECT_TRUE(own_process_holds_socket(reuse_inode));
    EXPECT_TRUE(own_process_holds_socket(other_inode));
    ::close(number);
}

TEST(TcpOwner, ReadAccessFromTheStatusText) {
    const char* status =
        "Name:\tmendrel-agent\nUmask:\t0022\nState:\tS (sleeping)\n"
        "Uid:\t1000\t1001\t1002\t1003\nGid:\t1000\t1000\t1000\t1000\n"
        "CapInh:\t0000000000000000\nCapPrm:\t0000000000080000\nCapEff:\t%s\nCapBnd:\t000001ffffffffff\n";
    struct Case {
        const char* cap_eff;
        bool ptrace;
    } cases[] = {
        {"0000000000000000", false},
        {"0000000000080000", true},   // CAP_SYS_PTRACE alone
        {"000001fffff7ffff", false},  // every capability but that one
        {"000001fffeffffff", true},
    };
    for (const auto& c : cases) {
        char text[512];
        std::snprintf(text, sizeof text, status, c.cap_eff);
        auto access = parse_read_access(text);
        ASSERT_TRUE(access) << c.cap_eff;
        EXPECT_EQ(access->euid, 1001u);
        EXPECT_EQ(access->fsuid, 1003u);
        EXPECT_EQ(access->cap_sys_ptrace, c.ptrace) << c.cap_eff;
    }
    EXPECT_FALSE(parse_read_access("Uid:\t1\t2\t3\t4\n"));         // no capability line
    EXPECT_FALSE(parse_read_access("Uid:\t1\t2\nCapEff:\t0\n"));  // no filesystem uid
    EXPECT_FALSE(parse_read_access("Uid:\t1\t2\t3\t4\nCapEff:\tzz\n"));
    auto own = own_read_access();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->euid, ::geteuid());
}

// Holders may be searched in any order only when every process whose
// descriptors can be read runs as the expected account.
TEST(TcpOwner, HoldersMaySkipThePidOrderOnlyWhenEveryReadableProcessIsTheExpectedAccount) {
    struct Case {
        uid_t euid, fsuid;
        bool ptrace, maps_other_uids;
        bool any_order;
    } cases[] = {
        {1000, 1000, false, false, true},
        {1000, 1000, true, false, false},   // the capability reads every process
        {1000, 1000, false, true, false},   // its user namespaces may hold other uids
        {0, 0, false, false, false},        // another expected account
        {1000, 0, false, false, false},     // files are read as another uid
        {0, 1000, false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readable_processes_run_as(ReadAccess{c.euid, c.fsuid, c.ptrace}, 1000, c.maps_other_uids),
                  c.any_order)
            << c.euid << " " << c.fsuid << " " << c.ptrace << " " << c.maps_other_uids;

    const char* subuid = "alice:100000:65536\n1001:165536:65536\n\nbob\n";
    EXPECT_TRUE(account_maps_other_uids(subuid, 1000, "alice"));
    EXPECT_TRUE(account_maps_other_uids(subuid, 1001, "carol"));
    EXPECT_TRUE(account_maps_other_uids(subuid, 1002, "bob"));
    EXPECT_FALSE(account_maps_other_uids(subuid, 1000, "ali"));
    EXPECT_FALSE(account_maps_other_uids(subuid, 100, ""));
    EXPECT_FALSE(account_maps_other_uids("", 1000, "alice"));
}

// A child that connects to `port` and holds the connection until its pipe
// closes.
struct HoldingChild {
    pid_t pid = -1;
    int hold = -1;
    explicit HoldingChild(uint16_t port) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[1]);
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket held(io);
            boost::system::error_code ec;
            held.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
            if (ec) ::_exit(1);
            char c;
            (void)::read(fds[0], &c, 1);
            ::_exit(0);
        }
        ::close(fds[0]);
        hold = fds[1];
    }
    ~HoldingChild() {
        if (hold >= 0) ::close(hold);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
};

TEST(TcpOwner, FindsTheDescendantHoldingAConnection) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    HoldingChild child(acceptor.local_endpoint().port());
    ASSERT_GT(child.pid, 0);
    boost::asio::ip::tcp::endpoint from;
    auto accepted = acceptor.accept(from);
    TcpEndpoint listener = loopback(1, acceptor.local_endpoint().port());
    auto row = find_tcp_socket(loopback(1, from.port()), listener);
    ASSERT_TRUE(row);
    EXPECT_EQ(descendant_holding_socket(row->inode), child.pid);
    EXPECT_FALSE(descendant_holding_socket(row->inode, 0));
    EXPECT_TRUE(tcp_peer_is_own_account(loopback(1, from.port()), listener, ::geteuid()));

    // This process's own socket is not a descendant's.
    boost::asio::ip::tcp::socket own(io);
    own.connect(acceptor.local_endpoint());
    auto own_row = find_tcp_socket(loopback(1, own.local_endpoint().port()), listener);
    ASSERT_TRUE(own_row);
    EXPECT_FALSE(descendant_holding_socket(own_row->inode));
}

// The admission as an account without CAP_SYS_PTRACE, which searches its
// descendants first: a grandchild's connection passes, and one that root
// made does not. As root, the check runs in a child that becomes "nobody".
TEST(TcpOwner, AnAccountWithoutThePtraceCapabilityAdmitsItsDescendants) {
    boost::asio::io_context io;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        const bool dropped = ::geteuid() == 0;
        if (dropped && ::setuid(65534) != 0) ::_exit(20);
        // A change of account makes the process undumpable, its descriptors
        // hidden even from its own account; a browser is dumpable.
        ::prctl(PR_SET_DUMPABLE, 1);
        auto access = own_read_access();
        if (!access || access->cap_sys_ptrace) ::_exit(21);
        boost::asio::io_context child_io;
        boost::asio::ip::tcp::acceptor acceptor(child_io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        uint16_t port = acceptor.local_endpoint().port();
        TcpEndpoint listener = loopback(1, port);
        int failures = 0;
        {
            HoldingChild grandchild(port);
            boost::asio::ip::tcp::endpoint from;
            auto accepted = acceptor.accept(from);
            if (!tcp_peer_is_own_account(loopback(1, from.port()), listener, ::geteuid())) failures |= 1;
        }
        // Now the parent's connection: another account's when it is root.
        (void)::write(ready[1], &port, sizeof port);
        boost::asio::ip::tcp::endpoint from;
        auto accepted = acceptor.accept(from);
        if (tcp_peer_is_own_account(loopback(1, from.port()), listener, ::geteuid()) == dropped) failures |= 2;
        ::_exit(failures);
    }
    ::close(ready[1]);
    uint16_t port = 0;
    ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(ready[0]);
    boost::asio::ip::tcp::socket parent(io);
    parent.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// As root, the first process in pid order holding the socket decides. A
// connection this process made, then handed to a descendant and to an
// earlier process of another account that is not a descendant: refused,
// though the descendant would pass on its own.
TEST(TcpOwner, AnEarlierHolderOfAnotherAccountDecidesBeforeADescendant) {
    ASSERT_EQ(::geteuid(), 0u) << "the other account is made by setuid";
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    TcpEndpoint listener = loopback(1, acceptor.local_endpoint().port());
    for (bool other_account_too : {false, true}) {
        boost::asio::ip::tcp::socket shared(io);
        shared.connect(acceptor.local_endpoint());
        boost::asio::ip::tcp::endpoint from;
        auto accepted = acceptor.accept(from);
        int hold[2], ready[2];
        ASSERT_EQ(::pipe(hold), 0);
        ASSERT_EQ(::pipe(ready), 0);
        auto wait_and_exit = [&] {
            ::close(hold[1]);
            char c;
            (void)::read(hold[0], &c, 1);
            ::_exit(0);
        };
        pid_t earlier = -1;
        if (other_account_too) {
            // Its parent leaves at once: it is no descendant of ours.
            pid_t parent = ::fork();
            if (parent == 0) {
                if (::fork() == 0) {
                    if (::setuid(65534) != 0) ::_exit(1);
                    ::prctl(PR_SET_DUMPABLE, 1);
                    pid_t self = ::getpid();
                    (void)::write(ready[1], &self, sizeof self);
                    wait_and_exit();
                }
                ::_exit(0);
            }
            ::waitpid(parent, nullptr, 0);
            ASSERT_EQ(::read(ready[0], &earlier, sizeof earlier), static_cast<ssize_t>(sizeof earlier));
        }
        pid_t descendant = ::fork();
        if (descendant == 0) wait_and_exit();
        shared.close();
        if (other_account_too) {
            ASSERT_LT(earlier, descendant);
        }
        EXPECT_EQ(tcp_peer_is_own_account(loopback(1, from.port()), listener, 0), !other_account_too)
            << other_account_too;
        for (int fd : {hold[0], hold[1], ready[0], ready[1]}) ::close(fd);
        ::waitpid(descendant, nullptr, 0);
    }
}

}  // namespace
}  // namespace mendrel::platform
