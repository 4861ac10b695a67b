#pragma once
// Who is behind a local TCP connection: the socket's row in the kernel's
// connection tables (/proc/net/tcp, /proc/net/tcp6) gives its inode and uid,
// and the processes' descriptor tables (/proc/<pid>/fd) give the process
// holding it. Every lookup that fails answers "unknown".

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mendrel::platform {

struct TcpSocketRow {
    uid_t uid = 0;
    uint64_t inode = 0;
};

// One end of a TCP connection. Addresses are kept in their IPv6 form, an
// IPv4 address as ::ffff:a.b.c.d, so that a socket of the IPv6 table
// speaking IPv4 through a mapped address compares equal to the IPv4 end.
struct TcpEndpoint {
    std::array<uint8_t, 16> address{};  // network byte order
    uint16_t port = 0;

    static TcpEndpoint v4(std::array<uint8_t, 4> address, uint16_t port);
    bool operator==(const TcpEndpoint&) const = default;
};

// The socket whose local end is `local` and whose remote end is `remote`,
// searched in the IPv4 table, then the IPv6 one. Rows that no process holds
// (a closed connection's remnant) are passed over.
std::optional<TcpSocketRow> find_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote);

// Parses one table's text (the layout of /proc/net/tcp and tcp6).
std::optional<TcpSocketRow> find_tcp_socket_in(std::string_view table, const TcpEndpoint& local,
                                               const TcpEndpoint& remote);

// True when this process holds a descriptor of the socket.
bool own_process_holds_socket(uint64_t inode);

// A process holding a descriptor of the socket (the first found).
std::optional<pid_t> socket_owner_pid(uint64_t inode);

// What decides whose descriptors this process may read.
struct ReadAccess {
    uid_t euid = 0;
    uid_t fsuid = 0;
    bool cap_sys_ptrace = false;  // in the effective set
};

// From the text of a /proc/<pid>/status file.
std::optional<ReadAccess> parse_read_access(std::string_view status);
// This process's, now.
std::optional<ReadAccess> own_read_access();

// Whether the account (`uid`, or its `name`) has a range in the text of
// /etc/subuid.
bool account_maps_other_uids(std::string_view subuid, uid_t uid, std::string_view name);

// True when every process whose descriptors this process can read runs as
// `expected`: it lacks CAP_SYS_PTRACE, runs as `expected` (effective and
// filesystem uid) and its account maps no other uids.
bool readable_processes_run_as(const ReadAccess& access, uid_t expected, bool maps_other_uids);

// A process among this one's descendants (children of any of its threads,
// theirs, and so on, at most `limit` of them) holding a descriptor of the
// socket; this process itself is not searched.
std::optional<pid_t> descendant_holding_socket(uint64_t inode, size_t limit = 4096);

// The effective uid of a process.
std::optional<uid_t> process_uid(pid_t pid);

// The admission up to the walk of every process's descriptors: its answer,
// or, when only that walk can give it, the socket to walk for.
struct PeerOwnerCheck {
    std::optional<bool> answer;
    uint64_t inode = 0;
    bool descendants_searched = false;  // and none of them holds it
    // Refused because nothing holds the client's end any more: the tables
    // were read and hold no live row of the connection (closed, or its
    // process ended, before it was looked up).
    bool gone = false;
};

// True when the tables can be read and no process holds the client's end
// of the connection from `peer` to `listener` any more.
bool tcp_client_gone(const TcpEndpoint& peer, const TcpEndpoint& listener);
PeerOwnerCheck check_tcp_peer(const TcpEndpoint& peer, const TcpEndpoint& listener, uid_t expected_uid);

// The walk: whether the first process in pid order holding a descriptor of
// the socket runs as `expected_uid`. Takes milliseconds on a busy machine.
// Unless `descendants_searched`, a holder among this process's descendants
// is looked for first.
bool first_holder_runs_as(uint64_t inode, uid_t expected_uid, bool descendants_searched = false);

// Whether the client end of the connection from `peer` to `listener` (both
// addresses and both ports) belongs to this process, or to a process running
// as `expected_uid`. Fails closed.
bool tcp_peer_is_own_account(const TcpEndpoint& peer, const TcpEndpoint& listener, uid_t expected_uid);

}  // namespace mendrel::platform
