#include "platform/tcp_owner.hpp"

#include "core/error.hpp"
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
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

// "ADDR:PORT" with the port in hexadecimal.
std::optional<uint16_t> port_of(std::string_view endpoint) {
    auto colon = endpoint.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto hex = endpoint.substr(colon + 1);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (ec != std::errc() || p != hex.data() + hex.size() || value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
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

std::optional<TcpSocketRow> find_tcp_socket_in(std::string_view table, uint16_t local_port, uint16_t remote_port) {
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
        auto lp = port_of(fields[1]);
        auto rp = port_of(fields[2]);
        if (!lp || !rp || *lp != local_port || *rp != remote_port) continue;
        auto uid = decimal<uid_t>(fields[7]);
        auto inode = decimal<uint64_t>(fields[9]);
        if (!uid || !inode) return std::nullopt;
        return TcpSocketRow{*uid, *inode};
    }
    return std::nullopt;
}

std::optional<TcpSocketRow> find_tcp_socket(uint16_t local_port, uint16_t remote_port) {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto text = read_proc_file(path);
        if (!text) return std::nullopt;
        if (auto row = find_tcp_socket_in(*text, local_port, remote_port)) return row;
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

bool tcp_peer_is_own_account(uint16_t peer_port, uint16_t listener_port, uid_t expected_uid) {
    auto row = find_tcp_socket(peer_port, listener_port);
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
