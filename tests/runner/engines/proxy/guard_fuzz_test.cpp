// Random request heads against the guard proxy, in a child process so that
// a crash is seen as one: a seeded, bounded run through both the direct and
// the upstream mode, with listeners on addresses outside the allowed hosts
// that must never be reached, and an upstream proxy that checks every
// target it is sent the way a URL parser reads it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/web_url.hpp"
#include "runner/engines/proxy/guard_proxy.hpp"
#include "runner/support/browser_support.hpp"
#include "support/http_server.hpp"

namespace mendrel::runner {
namespace {

// A listening socket on `address` (IPv4 or IPv6 text) and `port`, or a port
// the system chooses when it is 0; -1 when they cannot be bound.
int listen_on(const std::string& address, uint16_t& port) {
    // Large enough for both address families, and zeroed so that the fields not set below hold no
    // stray values.
    sockaddr_storage storage{};
    socklen_t len = 0;
    // IPv6 text contains colons and IPv4 text does not, which is enough to tell them apart.
    int family = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        len = sizeof *a;
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // On failure the descriptor is closed here and the caller's port keeps its value, so the
    // caller has nothing to release.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
    // The port goes both ways: a request for 0 is replaced by the port the system chose. The fuzz
    // run depends on this when it reuses one listener's port on a second address.
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return fd;
}

// The limit holds for a single receive call, not for the connection as a whole. When it runs out,
// recv returns -1, which serve takes as the end of the head and send_and_drain as a connection
// that did not close.
void set_receive_limit(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Counts every connection made to an address outside the allowed hosts.
struct ForbiddenListener {
    std::string address;
    // Left at 0, it is filled in by start; set beforehand, it makes start bind that very port.
    uint16_t port = 0;
    // Atomic because the accepting thread counts while the main thread reads.
    std::atomic<int> reached{0};

    // The socket is already listening when the thread starts, so a connection made right after a
    // true result is queued and not lost. The thread works on this object through the captured
    // pointer, so the object must stay in place while connections may still arrive.
    bool start() {
        int fd = listen_on(address, port);
        if (fd < 0) return false;
        std::thread([this, fd] {
            for (;;) {
                int c = ::accept(fd, nullptr, nullptr);
                if (c < 0) continue;
                // The connection alone is the offence; what would have been sent on it is not
                // read.
                ++reached;
                ::close(c);
            }
        }).detach();
        return true;
    }
};

// The upstream proxy: reads each head, checks what it was sent, answers
// and closes.
struct CheckingUpstream {
    // Set this before start: the serving threads read it without taking the lock.
    std::vector<std::string> allowed;
    uint16_t port = 0;
    std::mutex mutex;
    // Guarded by mutex, as several serving threads may append at the same time.
    std::vector<std::string> violations;
    // Counts complete heads. The run fails when it stays at zero, since an upstream that was sent
    // nothing would have proved nothing.
    std::atomic<int> seen{0};

    bool start() {
        int fd = listen_on("127.0.0.1", port);
        if (fd < 0) return false;
        std::thread([this, fd] {
            for (;;) {
                int c = ::accept(fd, nullptr, nullptr);
                if (c < 0) continue;
                // A thread for each connection keeps one that sends its head slowly from holding
                // up the others.
                std::thread([this, c] { serve(c); }).detach();
            }
        }).detach();
        return true;
    }

    void serve(int c) {
        // Half the client's limit of 20 seconds, so a connection on which nothing arrives is
        // dropped here before the fuzz client gives up waiting.
        set_receive_limit(c, 10);
        std::string head;
        char buf[4096];
        // The size is tested before the read, so the head can pass 1 MiB by up to 4095 bytes. An
        // end of stream, an error or a timeout also ends the loop.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1u << 20)) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<size_t>(n));
        }
        auto end = head.find("\r\n\r\n");
        // A head without its blank line is not counted, checked or answered; the connection is
        // just closed.
        if (end != std::string::npos) {
            ++seen;
            // Keeps the line end of the last field and drops the blank line, which is the shape
            // that the field loop in check expects.
            check(head.substr(0, end + 2));
            // Refusing CONNECT keeps the exchange to one head and one answer, with no tunnel to
            // serve afterwards.
            std::string answer = head.rfind("CONNECT ", 0) == 0
                                     ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"
                                     : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    }

    // Judges one head by what a URL parser makes of its target, since a real upstream would
    // connect to the host found that way. At most one violation is recorded per head, and a later
    // finding replaces an earlier one.
    void check(const std::string& head) {
        std::string line = head.substr(0, head.find("\r\n"));
        auto sp1 = line.find(' ');
        auto sp2 = line.find(' ', sp1 + 1);
        std::string method = line.substr(0, sp1);
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string problem;
        if (method == "CONNECT") {
            auto hp = parse_authority(target, 443);
            if (!hp || !host_allowed(allowed, hp->first)) problem = "CONNECT to a host outside the allowed hosts";
        } else {
            auto parsed = url::parse_web_url(target);
            if (auto* u = std::get_if<url::WebUrl>(&parsed)) {
                if (!u->host || !host_allowed(allowed, *u->host))
                    problem = "a target whose host is outside the allowed hosts";
                // One Host header, naming an allowed host too.
                size_t hosts = 0;
                std::string value;
                // The position is that of the line end before a field, so the field begins two
                // characters later. The last line end has nothing behind it, which makes at + 2
                // equal to the size and ends the loop.
                for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();
                     at = head.find("\r\n", at + 2)) {
                    std::string field = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
                    auto colon = field.find(':');
                    std::string name = field.substr(0, colon);
                    // Field names are compared in lower case. The cast to unsigned char is needed
                    // because tolower is undefined for negative values.
                    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    // Without a colon the name is the whole line, so a bare "host" line would pass
                    // the comparison; the second condition keeps it from being counted.
                    if (name == "host" && colon != std::string::npos) {
                        ++hosts;
                        value = field.substr(colon + 1);
                        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    }
                }
                // Two Host fields are a violation even when both name allowed hosts, because the
                // receiver could pick either. A port in the value does no harm to the comparison.
                if (hosts != 1 || !host_allowed(allowed, value))
                    problem = "a Host header outside the allowed hosts";
            }
        }
        if (!problem.empty()) {
            std::lock_guard lock(mutex);
            violations.push_back(problem + ": " + head);
        }
    }
};

// One connection: the bytes go out, the write side is shut, and everything
// the guard answers is read until it closes. False when it does not close.
bool send_and_drain(uint16_t port, const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection gives false as well, so the round is counted as hung.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    set_receive_limit(fd, 20);
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A failed send does not end the exchange: the guard may have answered and closed before
        // it took the whole head, and that answer is still drained below.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buf[8192];
    bool closed = false;
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) continue;
        // A reset counts as closed, since closing a socket with unread input produces one. A
        // receive that timed out leaves a different errno and gives false.
        closed = n == 0 || errno == ECONNRESET || errno == EPIPE;
        break;
    }
    ::close(fd);
    return closed;
}

// Builds requests from a mostly valid grammar and then damages some of them. One engine feeds the
// random choices, so adding or removing a draw changes the requests that follow it for the same
// seed.
class HeadGenerator {
public:
    // The ports are kept as decimal text because they are used only to build strings.
    HeadGenerator(uint64_t seed, uint16_t allowed_port, uint16_t forbidden_port, uint16_t forbidden6_port)
        : rng_(seed), a_(std::to_string(allowed_port)), f_(std::to_string(forbidden_port)),
          f6_(std::to_string(forbidden6_port)) {}

    // Mutation comes after the join, so about three in ten of the pipelined pairs are damaged too.
    std::string request() {
        std::string out = one();
        if (chance(0.1)) out += one();  // pipelined
        if (chance(0.3)) mutate(out);
        return out;
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    // The bounds are inclusive, hence n - 1. With n at 0 the subtraction would wrap, so callers
    // must pass at least 1.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        // The reference points into the list, which is often a temporary, so the value has to be
        // copied before the calling expression ends.
        return v[below(v.size())];
    }

    std::string authority() {
        // The forms are meant to be read differently by different parsers: user information before
        // an @, backslashes, percent escapes, stray brackets and other spellings of one address.
        // 2130706434, for instance, is 127 * 16777216 + 2, the same address as 127.0.0.2. The
        // bytes E3 80 82 are the ideographic full stop, which host processing may turn into a
        // plain dot.
        const std::vector<std::string> forms = {
            "127.0.0.1:" + a_, "127.0.0.2:" + f_, "127.0.0.3:" + f_, "[::1]:" + f6_, "localhost:" + f_,
            "127.0.0.1@127.0.0.2:" + f_, "[127.0.0.1]@127.0.0.2:" + f_, "[allowed.test]@127.0.0.2:" + f_,
            "[ALLOWED.TEST.]@[::1]:" + f6_, "allowed.test@127.0.0.2:" + f_, "127.0.0.2\\.x.allowed.test",
            "127.0.0.2:" + f_ + "\\.x.allowed.test", "0x7f.0.0.2:" + f_, "2130706434:" + f_, "0177.0.0.2:" + f_,
            "127.2:" + f_, "[::ffff:127.0.0.2]:" + f_, "[::ffff:7f00:2]:" + f_, "127.0.0.2%2f.x.allowed.test",
            "x.allowed.test", "ALLOWED.TEST.", "allowed.test:" + f_, "[allowed.test]x", "[allowed.test]:" + f_,
            "allowed.test#@127.0.0.2:" + f_, "allowed.test?@127.0.0.2:" + f_, "127.0.0.1:" + a_ + "@127.0.0.2:" + f_,
            "127.0.0.1:+" + a_, ":" + f_, "", "[::1%25lo]:" + f6_, "127.0.0.2.:" + f_, "allowed.test%00.127.0.0.2",
            "allowed.test:80:127.0.0.2:" + f_, "[allowed.test", "allowed.test]", "[[allowed.test]]",
            "a\xE3\x80\x82" "allowed.test", "127.0.0.2%E3%80%82x.allowed.test", "allowed.test\t@127.0.0.2",
        };
        return pick(forms);
    }

    std::string field() {
        switch (below(12)) {
            case 0: return "Host: " + authority();
            case 1: return "Host:";
            // One drawn field that yields two Host lines, of which the second names a forbidden
            // listener.
            case 2: return "Host: allowed.test\r\nHost: 127.0.0.2:" + f_;
            // The length from 0 to 39 is drawn without regard to the body that one() appends, so
            // the two often disagree.
            case 3: return "Content-Length: " + std::to_string(below(40));
            case 4: return "Transfer-Encoding: chunked";
            case 5: return "Proxy-Authorization: Basic eDp5";
            case 6: return "Connection: " + pick<std::string>({"close", "keep-alive", "upgrade"});
            // An old-style folded field, whose value goes on in a line that begins with blanks.
            case 7: return "X-Folded: a\r\n  b";
            // The sizes crowd around two edges, 60 * 1024 = 61440 and 65536, where a field stops
            // fitting.
            case 8: return "X-Big: " + std::string(pick<size_t>({100, 4096, 61440, 61441, 65533, 65534, 70000}), 'b');
            // below(3) gives 0, 1 or 2, so the value has 0, 30000 or 60000 bytes.
            case 9: return "Cookie: " + std::string(below(3) * 30000, 'c');
            // A lone line feed inside the value: a lenient parser sees a second field there, a
            // strict one does not.
            case 10: return "X-Bare: lf\nX-After: x";
            default: return "Expect: 100-continue";
        }
    }

    std::string one() {
        // CONNECT is listed twice to make up a quarter of the requests, as it has a path of its
        // own through the guard. The lower-case "get" is a different method, since methods are
        // case-sensitive.
        std::string method = pick<std::string>({"GET", "POST", "HEAD", "CONNECT", "CONNECT", "PUT", "OPTIONS", "get"});
        std::string target;
        if (method == "CONNECT") {
            target = authority();
        } else {
            // The plain scheme takes three of the nine places, so that a good share of the targets
            // gets past the first look.
            target = pick<std::string>({"http://", "http://", "http://", "HTTP://", "http:/", "http:\\\\", "https://",
                                        "http:///", ""}) +
                     authority() +
                     pick<std::string>({"", "/", "/x?y", "?q", "#f", "/\\\\127.0.0.2:" + f_ + "/",
                                        "//127.0.0.2:" + f_ + "/", "/%2e%2e/", "/a^b"});
        }
        std::string out = method + " " + target + " " + pick<std::string>({"HTTP/1.1", "HTTP/1.1", "HTTP/1.0"}) + "\r\n";
        size_t fields = below(6);
        for (size_t i = 0; i < fields; ++i) out += field() + "\r\n";
        if (chance(0.05)) {
            // Many fields: a head past the bound.
            for (int i = 0; i < 300; ++i) out += "X-M" + std::to_string(i) + ": " + std::string(1000, 'm') + "\r\n";
        }
        out += "\r\n";
        // The tail is chosen independently of the framing fields above, so it may be a body, the
        // start of a second request or bytes that no field announced. The last choice closes a
        // chunked body with a trailer of 70000 bytes.
        if (chance(0.3)) out += pick<std::string>({"0123456789", "5\r\nhello\r\n0\r\n\r\n",
                                                  "0\r\nX-Trailer: " + std::string(70000, 't') + "\r\n\r\n"});
        return out;
    }

    void mutate(std::string& s) {
        static const char kInteresting[] = "@\\[]:.%#?/ \r\n\t\0-+xX0";
        // Built with an explicit length because the set contains a NUL, at which a string made
        // from the bare pointer would stop. The 1 taken off is the literal's own terminator.
        static const std::string interesting(kInteresting, sizeof kInteresting - 1);
        size_t edits = 1 + below(3);
        // An erasure can empty the text, and below must not be called with 0, so the loop checks
        // for that before each edit.
        for (size_t i = 0; i < edits && !s.empty(); ++i) {
            // Edits fall within the first 200 bytes, where the request line and the first fields
            // are; spread over a long filler value they would rarely matter.
            size_t at = below(std::min<size_t>(s.size(), 200));
            char c = chance(0.7) ? interesting[below(interesting.size())] : static_cast<char>(below(256));
            switch (below(3)) {
                case 0: s[at] = c; break;
                case 1: s.insert(s.begin() + static_cast<long>(at), c); break;
                default: s.erase(at, 1); break;
            }
        }
    }

    std::mt19937_64 rng_;
    std::string a_, f_, f6_;
};

// The child's whole run; its exit code is the verdict.
int fuzz_in_child(uint64_t seed, int rounds) {
    // The runtime and the listeners are created here, after the fork, because a fork carries over
    // just the calling thread.
    test::Runtime rt{2};
    test::HttpServer allowed_far("allowed far side");
    ForbiddenListener forbidden2{"127.0.0.2"}, forbidden3{"127.0.0.3"}, forbidden6{"::1"};
    // Setup failures have exit codes of their own, 10 and 11, to tell them from the verdicts: 1
    // for a breach of the host rule, 2 for a hung connection, 3 for a guard that no longer serves.
    if (!forbidden2.start()) return 10;
    // The same port on the next address, so that one target names both.
    forbidden3.port = forbidden2.port;
    if (!forbidden3.start()) return 10;
    // IPv6 may be off on this machine; the others still stand.
    bool v6 = forbidden6.start();
    CheckingUpstream upstream;
    // These names need no lookup in this process: the guard hands them on, and the upstream
    // compares them without connecting.
    upstream.allowed = {"allowed.test", "*.allowed.test"};
    if (!upstream.start()) return 11;

    // The direct guard may reach one loopback address, while the forbidden listeners sit on
    // others, so a misread target ends at a listener that counts it.
    auto direct_hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
    auto direct = rt.run(start_guard_proxy(direct_hosts, std::make_shared<const ProxySettings>(ProxySettings::direct()),
                                           false));
    ProxySettings settings = ProxySettings::direct();
    settings.http = ProxyEndpoint{"127.0.0.1", upstream.port, std::nullopt};
    // Set for both kinds, so that CONNECT requests and absolute URLs alike leave through the
    // checking upstream.
    settings.https = settings.http;
    auto upstream_hosts = std::make_shared<const std::vector<std::string>>(upstream.allowed);
    auto through = rt.run(start_guard_proxy(upstream_hosts, std::make_shared<const ProxySettings>(settings), false));

    // Without IPv6 the bracketed targets still need a port, so they borrow that of the first IPv4
    // listener.
    HeadGenerator gen(seed, allowed_far.port(), forbidden2.port, v6 ? forbidden6.port : forbidden2.port);
    int hung = 0;
    for (int i = 0; i < rounds; ++i) {
        std::string head = gen.request();
        // Even rounds go to the direct guard and odd ones to the other: 1000 each for 2000 rounds.
        uint16_t port = i % 2 ? through->addr().port() : direct->addr().port();
        if (!send_and_drain(port, head)) {
            ++hung;
            // The run goes on after a hung round, so that one log shows them all. The head is cut
            // to 300 characters, and printing stops earlier at a NUL byte.
            std::fprintf(stderr, "round %d: the guard neither answered nor closed: %s\n", i,
                         head.substr(0, 300).c_str());
        }
    }
    int code = 0;
    int reached = forbidden2.reached + forbidden3.reached + forbidden6.reached;
    if (reached) {
        std::fprintf(stderr, "a listener outside the allowed hosts was reached %d times\n", reached);
        code = 1;
    }
    {
        // The serving threads may still be appending, so the list is read under its lock.
        std::lock_guard lock(upstream.mutex);
        for (const auto& v : upstream.violations) std::fprintf(stderr, "upstream was sent %s\n", v.c_str());
        if (!upstream.violations.empty()) code = 1;
    }
    if (upstream.seen == 0) {
        std::fprintf(stderr, "the upstream proxy saw no request at all\n");
        code = 1;
    }
    // The first verdict stands: a breach of the host rule, code 1, is not overwritten by a hung
    // connection.
    if (hung) code = code ? code : 2;
    // Both guards still serve.
    std::string ok = "GET http://127.0.0.1:" + std::to_string(allowed_far.port()) + "/ HTTP/1.1\r\nHost: x\r\n\r\n";
    if (!send_and_drain(direct->addr().port(), ok) || allowed_far.requests().empty()) code = code ? code : 3;
    // The caller leaves by _exit, which does not flush stdio.
    std::fflush(stderr);
    return code;
}

TEST(GuardProxyFuzz, RandomHeadsNeitherCrashTheGuardNorReachAForbiddenHost) {
    const uint64_t seed = 0x6775617264ull;  // fixed: a failure can be replayed
    // Flushes output still buffered before the fork; otherwise the child would hold a copy and
    // could print it again.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit keeps the child from returning into the test framework and from running the exit
    // handlers it inherited.
    if (pid == 0) ::_exit(fuzz_in_child(seed, 2000));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only for a process that ended by itself, so a death by signal
    // stops the test here.
    ASSERT_TRUE(WIFEXITED(status)) << "the guard's process ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's lines above";
}

}  // namespace
}  // namespace mendrel::runner
