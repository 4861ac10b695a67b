#include "platform/tcp_owner.hpp"

#include "core/error.hpp"
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace mendrel::platform {

namespace {

std::optional<std::string> read_proc_file(const char* path) {
    try {
        return platform::read_file(path);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<uint32_t> hex_word(std::string_view hex) {
    uint32_t value = 0;
    if (hex.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (ec != std::errc() || p != hex.data() + hex.size()) return std::nullopt;
    return value;
}

// "ADDR:PORT" as the kernel writes it: the address as 32-bit words in the
// machine's byte order (one for IPv4, four for IPv6), each as eight
// hexadecimal digits, and the port in hexadecimal.
std::optional<TcpEndpoint> endpoint_of(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto addr = text.substr(0, colon);
    auto port = hex_word(text.substr(colon + 1));
    if (!port || *port > 0xFFFF || (addr.size() != 8 && addr.size() != 32)) return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    for (size_t w = 0; w < addr.size() / 8; ++w) {
        auto word = hex_word(addr.substr(w * 8, 8));
        if (!word) return std::nullopt;
        std::memcpy(bytes.data() + w * 4, &*word, 4);
    }
    if (addr.size() == 8) {
        std::array<uint8_t, 4> v4;
        std::memcpy(v4.data(), bytes.data(), 4);
        return TcpEndpoint::v4(v4, static_cast<uint16_t>(*port));
    }
    return TcpEndpoint{bytes, static_cast<uint16_t>(*port)};
}

template <class T>
std::optional<T> decimal(std::string_view text) {
    T value{};
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string socket_link(uint64_t inode) { return "socket:[" + std::to_string(inode) + "]"; }

bool fd_dir_holds(const std::string& dir, const std::string& link) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    char target[128];
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = dir + "/" + e->d_name;
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == link) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

TcpEndpoint TcpEndpoint::v4(std::array<uint8_t, 4> address, uint16_t port) {
    TcpEndpoint e;
    e.address[10] = 0xFF;
    e.address[11] = 0xFF;
    std::memcpy(e.address.data() + 12, address.data(), 4);
    e.port = port;
    return e;
}

std::optional<TcpSocketRow> find_tcp_socket_in(std::string_view table, const TcpEndpoint& local,
                                               const TcpEndpoint& remote) {
    size_t pos = table.find('\n');  // header line
    while (pos != std::string_view::npos && pos + 1 < table.size()) {
        size_t end = table.find('\n', pos + 1);
        std::string_view line = table.substr(pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1);
        pos = end;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        std::string_view fields[10];
        size_t n = 0, i = 0;
        while (n < 10 && i < line.size()) {
            while (i < line.size() && line[i] == ' ') ++i;
            size_t start = i;
            while (i < line.size() && line[i] != ' ') ++i;
            if (i > start) fields[n++] = line.substr(start, i - start);
        }
        if (n < 10) continue;
        auto l = endpoint_of(fields[1]);
        auto r = endpoint_of(fields[2]);
        if (!l || !r || *l != local || *r != remote) continue;
        auto uid = decimal<uid_t>(fields[7]);
        auto inode = decimal<uint64_t>(fields[9]);
        if (!uid || !inode) return std::nullopt;
        if (*inode == 0) continue;  // no process holds it
        return TcpSocketRow{*uid, *inode};
    }
    return std::nullopt;
}

std::optional<TcpSocketRow> find_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote) {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto text = read_proc_file(path);
        if (!text) return std::nullopt;
        if (auto row = find_tcp_socket_in(*text, local, remote)) return row;
    }
    return std::nullopt;
}

bool own_process_holds_socket(uint64_t inode) {
    if (inode == 0) return false;
    return fd_dir_holds("/proc/self/fd", socket_link(inode));
}

std::optional<pid_t> socket_owner_pid(uint64_t inode) {
    if (inode == 0) return std::nullopt;
    std::string link = socket_link(inode);
    DIR* d = ::opendir("/proc");
    if (!d) return std::nullopt;
    std::optional<pid_t> owner;
    while (dirent* e = ::readdir(d)) {
        auto pid = decimal<pid_t>(e->d_name);
        if (!pid) continue;
        if (fd_dir_holds("/proc/" + std::string(e->d_name) + "/fd", link)) {
            owner = *pid;
            break;
        }
    }
    ::closedir(d);
    return owner;
}

std::optional<uid_t> process_uid(pid_t pid) {
    auto status = read_proc_file(("/proc/" + std::to_string(pid) + "/status").c_str());
    if (!status) return std::nullopt;
    std::string_view s = *status;
    auto at = s.find("\nUid:");
    if (at == std::string_view::npos) return std::nullopt;
    std::istringstream in(std::string(s.substr(at + 5, s.find('\n', at + 1) - at - 5)));
    uid_t real = 0, effective = 0;
    if (!(in >> real >> effective)) return std::nullopt;
    return effective;
}

bool tcp_peer_is_own_account(const TcpEndpoint& peer, const TcpEndpoint& listener, uid_t expected_uid) {
    // The listener's own end is never the client: a lookup by it would find
    // the accepted socket, which this process holds.
    if (peer == listener) return false;
    auto row = find_tcp_socket(peer, listener);
    if (!row) return false;
    if (own_process_holds_socket(row->inode)) return true;
    auto pid = socket_owner_pid(row->inode);
    if (!pid) return false;
    auto uid = process_uid(*pid);
    // The socket's creator and the process holding it must both be the
    // expected account.
    return uid && *uid == expected_uid && row->uid == expected_uid;
}

}  // namespace mendrel::platform
