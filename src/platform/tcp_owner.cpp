#include "platform/tcp_owner.hpp"

#include "core/error.hpp"
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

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
    // Each link read beside the open folder: no path walk per descriptor.
    const int at = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        ssize_t n = ::readlinkat(at, e->d_name, target, sizeof target);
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

namespace {

bool is_v4(const TcpEndpoint& e) {
    static constexpr uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(e.address.data(), prefix, sizeof prefix) == 0;
}

// Asks the kernel's socket diagnostics for the one socket with exactly these
// two IPv4 ends, instead of reading every row of the tables (which hold each
// closed connection's remnant for a minute, thousands on a busy machine).
// Answers only a live socket some process holds, its ends checked against
// the question; anything else (no answer, no such socket, a remnant)
// nothing, and the tables decide.
// One socket per thread, kept: opening it costs more than the question.
class DiagSocket {
public:
    DiagSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~DiagSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;
    // The socket with nothing left waiting on it from an earlier question.
    int ready() {
        if (fd_ < 0) return -1;
        char stale[256];
        while (::recv(fd_, stale, sizeof stale, MSG_DONTWAIT) >= 0 || errno == EINTR) {
        }
        return fd_;
    }

private:
    int fd_;
};

std::optional<TcpSocketRow> diag_find_v4(const TcpEndpoint& local, const TcpEndpoint& remote) {
    if (!is_v4(local) || !is_v4(remote)) return std::nullopt;
    thread_local DiagSocket diag;
    int fd = diag.ready();
    if (fd < 0) return std::nullopt;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST;
    ask.req.sdiag_family = AF_INET;
    ask.req.sdiag_protocol = IPPROTO_TCP;
    ask.req.idiag_states = ~0u;
    ask.req.id.idiag_sport = htons(local.port);
    ask.req.id.idiag_dport = htons(remote.port);
    std::memcpy(&ask.req.id.idiag_src[0], local.address.data() + 12, 4);
    std::memcpy(&ask.req.id.idiag_dst[0], remote.address.data() + 12, 4);
    ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<TcpSocketRow> row;
    alignas(nlmsghdr) char answer[8192];
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof ask)) {
        ssize_t n;
        do n = ::recv(fd, answer, sizeof answer, 0);
        while (n < 0 && errno == EINTR);
        auto* h = reinterpret_cast<nlmsghdr*>(answer);
        if (n > 0 && NLMSG_OK(h, static_cast<unsigned>(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            auto end = [&](const __be32* addr, __be16 port) {
                TcpEndpoint e;
                if (m->idiag_family == AF_INET) {
                    std::array<uint8_t, 4> v4;
                    std::memcpy(v4.data(), addr, 4);
                    e = TcpEndpoint::v4(v4, ntohs(port));
                } else {
                    std::memcpy(e.address.data(), addr, 16);
                    e.port = ntohs(port);
                }
                return e;
            };
            bool family_known = m->idiag_family == AF_INET || m->idiag_family == AF_INET6;
            if (family_known && end(m->id.idiag_src, m->id.idiag_sport) == local &&
                end(m->id.idiag_dst, m->id.idiag_dport) == remote && m->idiag_inode != 0)
                row = TcpSocketRow{m->idiag_uid, m->idiag_inode};
        }
    }
    return row;
}

}  // namespace

bool tcp_client_gone(const TcpEndpoint& peer, const TcpEndpoint& listener) {
    if (peer == listener) return false;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto text = read_proc_file(path);
        if (!text) return false;  // cannot tell
        if (find_tcp_socket_in(*text, peer, listener)) return false;
    }
    return true;
}

std::optional<TcpSocketRow> find_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote) {
    if (auto row = diag_find_v4(local, remote)) return row;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto text = read_proc_file(path);
        if (!text) return std::nullopt;
        if (auto row = find_tcp_socket_in(*text, local, remote)) return row;
    }
    return std::nullopt;
}

namespace {

// A small /proc file read whole into `buf` (NUL-terminated); its length, or
// nothing when it cannot be read.
std::optional<std::string_view> read_small(const char* path, char* buf, size_t size) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    size_t len = 0;
    while (len + 1 < size) {
        ssize_t n = ::read(fd, buf + len, size - 1 - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<size_t>(n);
    }
    ::close(fd);
    buf[len] = '\0';
    return std::string_view(buf, len);
}

// The value of one "Name:\t..." line of a status file.
std::string_view status_line(std::string_view status, std::string_view name) {
    size_t at = 0;
    while (at < status.size()) {
        size_t end = status.find('\n', at);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(at, end - at);
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':')
            return line.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

// The effective uid in a status text.
std::optional<uid_t> effective_uid_in(std::string_view status) {
    std::string_view uids = status_line(status, "Uid");
    size_t at = uids.find_first_not_of(" \t");
    at = uids.find_first_of(" \t", at);       // past the real uid
    at = uids.find_first_not_of(" \t", at);   // the effective one
    if (at == std::string_view::npos) return std::nullopt;
    size_t end = uids.find_first_of(" \t", at);
    return decimal<uid_t>(uids.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

// The children of every thread of `pid`, appended to `out`.
void append_children(pid_t pid, std::vector<pid_t>& out) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d) return;
    char buf[4096];
    while (dirent* e = ::readdir(d)) {
        if (!decimal<pid_t>(e->d_name)) continue;
        auto text = read_small((tasks + "/" + e->d_name + "/children").c_str(), buf, sizeof buf);
        if (!text) continue;
        std::string_view rest = *text;
        while (!rest.empty()) {
            size_t space = rest.find(' ');
            if (auto child = decimal<pid_t>(rest.substr(0, space))) out.push_back(*child);
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
    }
    ::closedir(d);
}

}  // namespace

std::optional<ReadAccess> parse_read_access(std::string_view status) {
    std::istringstream uids{std::string(status_line(status, "Uid"))};
    uid_t real = 0, effective = 0, saved = 0, fs = 0;
    if (!(uids >> real >> effective >> saved >> fs)) return std::nullopt;
    std::string_view caps = status_line(status, "CapEff");
    while (!caps.empty() && (caps.front() == ' ' || caps.front() == '\t')) caps.remove_prefix(1);
    uint64_t effective_caps = 0;
    auto [p, ec] = std::from_chars(caps.data(), caps.data() + caps.size(), effective_caps, 16);
    if (caps.empty() || ec != std::errc() || p != caps.data() + caps.size()) return std::nullopt;
    return ReadAccess{effective, fs, ((effective_caps >> CAP_SYS_PTRACE) & 1) != 0};
}

std::optional<ReadAccess> own_read_access() {
    char buf[4096];
    auto status = read_small("/proc/self/status", buf, sizeof buf);
    if (!status) return std::nullopt;
    return parse_read_access(*status);
}

bool account_maps_other_uids(std::string_view subuid, uid_t uid, std::string_view name) {
    std::string number = std::to_string(uid);
    size_t at = 0;
    while (at < subuid.size()) {
        size_t end = subuid.find('\n', at);
        if (end == std::string_view::npos) end = subuid.size();
        std::string_view line = subuid.substr(at, end - at);
        std::string_view owner = line.substr(0, line.find(':'));
        if (!owner.empty() && (owner == number || owner == name)) return true;
        at = end + 1;
    }
    return false;
}

bool readable_processes_run_as(const ReadAccess& access, uid_t expected, bool maps_other_uids) {
    return !access.cap_sys_ptrace && !maps_other_uids && access.euid == expected && access.fsuid == expected;
}

std::optional<pid_t> descendant_holding_socket(uint64_t inode, size_t limit) {
    if (inode == 0) return std::nullopt;
    std::string link = socket_link(inode);
    std::vector<pid_t> queue;
    append_children(::getpid(), queue);
    std::unordered_set<pid_t> seen;
    for (size_t next = 0; next < queue.size() && next < limit; ++next) {
        pid_t pid = queue[next];
        if (!seen.insert(pid).second) continue;
        if (fd_dir_holds("/proc/" + std::to_string(pid) + "/fd", link)) return pid;
        append_children(pid, queue);
    }
    return std::nullopt;
}

namespace {

// Whether our descriptor `fd` is the socket. Our own descriptors are asked
// directly: a stat of each is far cheaper than reading its link under
// /proc. One closed and reused meanwhile is another file, and compares
// unequal. Cached attributes only: a file of a stalled FUSE mount must not
// hold the admission.
bool own_descriptor_is(int fd, uint64_t inode) {
    struct statx st {};
    return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &st) == 0 &&
           S_ISSOCK(st.stx_mode) && st.stx_ino == inode;
}

// The descriptor that held the last own socket found. A process opening
// and closing connections gets the lowest free number each time, so its
// next connection mostly has the same one: one stat instead of the walk.
std::atomic<int> last_own_fd{-1};

}  // namespace

bool own_process_holds_socket(uint64_t inode) {
    if (inode == 0) return false;
    if (int hint = last_own_fd.load(std::memory_order_relaxed); hint >= 0 && own_descriptor_is(hint, inode))
        return true;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return false;
    const int listing = ::dirfd(d);
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        auto fd = decimal<int>(e->d_name);
        if (!fd || *fd == listing) continue;
        if (own_descriptor_is(*fd, inode)) {
            last_own_fd.store(*fd, std::memory_order_relaxed);
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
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
    char buf[4096];
    auto status = read_small(("/proc/" + std::to_string(pid) + "/status").c_str(), buf, sizeof buf);
    if (!status) return std::nullopt;
    return effective_uid_in(*status);
}

namespace {

// Whether this account may run processes under other uids of its own user
// namespaces (subordinate uids, mapped in by the system's helper): their
// descriptors would be readable to it as well.
bool own_account_maps_other_uids(uid_t uid) {
    static std::mutex mutex;
    static std::optional<std::pair<uid_t, bool>> known;  // for the uid asked last
    std::lock_guard lock(mutex);
    if (known && known->first == uid) return known->second;
    std::string name;
    passwd pw{};
    passwd* found = nullptr;
    std::string buf(4096, '\0');
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) name = pw.pw_name;
    auto text = read_proc_file("/etc/subuid");
    // There but unreadable: assume it does.
    bool maps = text ? account_maps_other_uids(*text, uid, name) : ::access("/etc/subuid", F_OK) == 0;
    known = std::make_pair(uid, maps);
    return maps;
}

// The browser's processes descend from this one, and a connection's holder
// is nearly always among them: they are searched first, when the order of
// the search cannot change the answer. The answer is the uid of the first
// holder found; a process's descriptors are readable without CAP_SYS_PTRACE
// only when its real, effective and saved uids all equal our fsuid, so when
// that is the expected uid every readable holder has it, and any holder
// will do. Otherwise (another expected account, the capability held) the
// order matters, and the walk keeps it.
// The process that held the last socket found, looked at before the
// descendants: the browser's network process holds nearly all of its
// connections, and the browser process before it in the search has the most
// descriptors. Any holder serves where a holder is asked for.
std::atomic<pid_t> last_holder{0};

std::optional<pid_t> likely_holder(uint64_t inode) {
    pid_t hint = last_holder.load(std::memory_order_relaxed);
    if (hint > 0 && fd_dir_holds("/proc/" + std::to_string(hint) + "/fd", socket_link(inode))) return hint;
    auto pid = descendant_holding_socket(inode);
    if (pid) last_holder.store(*pid, std::memory_order_relaxed);
    return pid;
}

bool any_order_answers(uid_t expected_uid) {
    auto access = own_read_access();
    return access && readable_processes_run_as(*access, expected_uid, false) &&
           !own_account_maps_other_uids(access->euid);
}

}  // namespace

PeerOwnerCheck check_tcp_peer(const TcpEndpoint& peer, const TcpEndpoint& listener, uid_t expected_uid) {
    // The listener's own end is never the client: a lookup by it would find
    // the accepted socket, which this process holds.
    if (peer == listener) return {false};
    auto row = find_tcp_socket(peer, listener);
    if (!row) {
        PeerOwnerCheck refused{false};
        refused.gone = tcp_client_gone(peer, listener);
        return refused;
    }
    if (own_process_holds_socket(row->inode)) return {true};
    // Another process's socket passes only when the expected account made
    // it: one that another account made is refused without the walk of
    // every process's descriptors.
    if (row->uid != expected_uid) return {false};
    const bool access_allows_any_order = any_order_answers(expected_uid);
    if (access_allows_any_order) {
        if (auto pid = likely_holder(row->inode)) {
            auto uid = process_uid(*pid);
            if (uid && *uid == expected_uid) return {true};
        }
    }
    return {std::nullopt, row->inode, access_allows_any_order};
}

namespace {


// Whether a process before `before` in pid order, running as another uid
// than `expected_uid` (or whose uid cannot be read), holds the socket. A
// process's uid is read from its status, which costs less than reading its
// descriptors; only those of other accounts have theirs read.
bool other_account_holds_before(uint64_t inode, pid_t before, uid_t expected_uid) {
    std::string link = socket_link(inode);
    DIR* d = ::opendir("/proc");
    if (!d) return true;
    bool held = false;
    while (dirent* e = ::readdir(d)) {
        auto pid = decimal<pid_t>(e->d_name);
        if (!pid || *pid >= before) continue;
        auto uid = process_uid(*pid);
        if (uid && *uid == expected_uid) continue;
        if (fd_dir_holds("/proc/" + std::string(e->d_name) + "/fd", link)) {
            held = true;
            break;
        }
    }
    ::closedir(d);
    return held;
}

}  // namespace

bool first_holder_runs_as(uint64_t inode, uid_t expected_uid, bool descendants_searched) {
    // When a likely holder (the last one, or one of the browser's processes,
    // which descend from this one) of the expected account holds the socket,
    // the first holder in pid order is of that account too unless a process
    // before it of another account holds it, which is cheaper to rule out
    // than to walk every descriptor. If one does, the walk decides.
    if (!descendants_searched) {
        if (auto pid = likely_holder(inode)) {
            auto uid = process_uid(*pid);
            if (uid && *uid == expected_uid && !other_account_holds_before(inode, *pid, expected_uid)) return true;
        }
    }
    auto pid = socket_owner_pid(inode);
    if (!pid) return false;
    auto uid = process_uid(*pid);
    // The process holding it must be the expected account too.
    return uid && *uid == expected_uid;
}

bool tcp_peer_is_own_account(const TcpEndpoint& peer, const TcpEndpoint& listener, uid_t expected_uid) {
    auto check = check_tcp_peer(peer, listener, expected_uid);
    return check.answer ? *check.answer
                        : first_holder_runs_as(check.inode, expected_uid, check.descendants_searched);
}

}  // namespace mendrel::platform
