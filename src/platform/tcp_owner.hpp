#pragma once
// Who is behind a local TCP connection: the socket's row in the kernel's
// connection tables (/proc/net/tcp, /proc/net/tcp6) gives its inode and uid,
// and the processes' descriptor tables (/proc/<pid>/fd) give the process
// holding it. Every lookup that fails answers "unknown".

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace mendrel::platform {

struct TcpSocketRow {
    uid_t uid = 0;
    uint64_t inode = 0;
};

// The first row (IPv4 table, then IPv6) whose local port is `local_port` and
// whose remote port is `remote_port`; addresses and state are not compared.
std::optional<TcpSocketRow> find_tcp_socket(uint16_t local_port, uint16_t remote_port);

// Parses one table's text (the layout of /proc/net/tcp and tcp6).
std::optional<TcpSocketRow> find_tcp_socket_in(std::string_view table, uint16_t local_port, uint16_t remote_port);

// True when this process holds a descriptor of the socket.
bool own_process_holds_socket(uint64_t inode);

// A process holding a descriptor of the socket (the first found).
std::optional<pid_t> socket_owner_pid(uint64_t inode);

// The effective uid of a process.
std::optional<uid_t> process_uid(pid_t pid);

// Whether the client end of the connection from `peer_port` to
// `listener_port` belongs to this process, or to a process running as
// `expected_uid`. Fails closed.
bool tcp_peer_is_own_account(uint16_t peer_port, uint16_t listener_port, uid_t expected_uid);

}  // namespace mendrel::platform
