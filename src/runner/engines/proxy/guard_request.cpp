// The guard proxy's request handling: form and host checks, CONNECT
// tunnels (directly or through the upstream proxy) and plain requests
// forwarded over a fresh connection, bodies streamed both ways.


#include <array>
#include <cstring>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log_event.hpp"
#include "core/task.hpp"
#include "platform/fds.hpp"
#include "platform/sockets.hpp"
#include "runner/engines/proxy/guard_request.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* kGuardRequestLog = "mdr_runner::proxy";
constexpr auto kConnectLimit = std::chrono::seconds(30);
constexpr auto kConnectAnswerLimit = std::chrono::seconds(30);
constexpr size_t kHeadBound = 16384;
// Bounds of a request head read from the browser, well below what the HTTP
// layer can hold in one field (it throws past 64 KiB).
constexpr size_t kFieldLimit = 60 * 1024;
constexpr size_t kHeadLimit = 256 * 1024;
// What is read and dropped after a 431 answer, so that closing does not
// reset the connection before the client has the answer.
constexpr size_t kDrainLimit = 1 << 20;
// The most one splice from a tunnel's sender takes at once.
constexpr size_t kTunnelChunk = 1 << 20;
// A new pipe's capacity, and a bulk transfer's.
constexpr size_t kPlainPipe = 64 * 1024;
constexpr size_t kBulkPipe = 256 * 1024;

// A message parser whose fields (head and chunk trailers) are bounded: a
// field too large ends the read with `header_limit` instead of an exception
// from the field store.
template <bool isRequest>
class BoundedParser : public http::parser<isRequest, http::buffer_body> {
    void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                       beast::error_code& ec) override {
        if (name_string.size() > kFieldLimit || value.size() > kFieldLimit) {
            ec = http::error::header_limit;
            return;
        }
        this->get().insert(name, name_string, value);
    }
};

enum class Next { Continue, Close, TakenOver };

// A connected stream, or the error text.
using Connected = std::variant<std::string, tcp::socket>;

asio::awaitable<boost::system::error_code> resolve_and_connect(tcp::resolver& resolver, tcp::socket& socket,
                                                               std::string host, uint16_t port) {
    auto [ec, results] =
        co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return ec;
    if (results.empty()) co_return asio::error::not_found;
    auto [cec, ep] = co_await asio::async_connect(socket, results, asio::as_tuple(asio::use_awaitable));
    co_return cec;
}

boost::system::error_code socket_error(tcp::socket& socket) {
    const auto err = platform::pending_socket_error(socket.native_handle());
    return err ? boost::system::error_code(err->code, boost::system::system_category()) : boost::system::error_code();
}

// Starts a connection to an address and, when it is made or has failed by
// the time connect(2) returns (as a loopback one is), says so in `ec`; false
// while it is still under way.
bool connect_at_once(tcp::socket& socket, const tcp::endpoint& to, boost::system::error_code& ec) {
    socket.open(to.protocol(), ec);
    if (!ec) socket.non_blocking(true, ec);
    if (ec) return true;
    const auto connected = platform::connect_socket(socket.native_handle(), to.data(), to.size());
    if (!connected.ok()) {
        ec = boost::system::error_code(connected.error().code, boost::system::system_category());
        return true;
    }
    if (connected.value()) return true;
    if (const auto ready = platform::poll_fd(socket.native_handle(), 0, true); !ready.ok() || !ready.value().ready)
        return false;
    ec = socket_error(socket);
    return true;
}

// Opens a TCP connection, trying the resolver's addresses in order, within
// 30 s (name resolution included). An address is connected to without the
// resolver, whose lookup runs on a thread of its own.
asio::awaitable<Connected> connect_target(std::string host, uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    tcp::socket socket(ex);
    boost::system::error_code not_address;
    auto address = asio::ip::make_address(host, not_address);
    if (!not_address) {
        boost::system::error_code ec;
        if (!connect_at_once(socket, tcp::endpoint(address, port), ec)) {
            auto outcome = co_await (socket.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable)) ||
                                     Clock::sleep(kConnectLimit));
            if (outcome.index() == 1) co_return fmt::format("connecting to {}:{} timed out", host, port);
            ec = std::get<0>(std::get<0>(outcome));
            if (!ec) ec = socket_error(socket);
        }
        if (ec) co_return ec.message();
        socket.non_blocking(false, ec);
        co_return std::move(socket);
    }
    tcp::resolver resolver(ex);
    auto outcome = co_await (resolve_and_connect(resolver, socket, host, port) || Clock::sleep(kConnectLimit));
    if (outcome.index() == 1) co_return fmt::format("connecting to {}:{} timed out", host, port);
    auto ec = std::get<0>(outcome);
    if (ec) co_return ec == asio::error::not_found ? std::string("could not resolve to any address") : ec.message();
    co_return std::move(socket);
}

// Reads the upstream proxy's answer head one byte at a time, so that no byte
// of the tunnel behind it is consumed.
asio::awaitable<std::optional<std::string>> read_connect_answer(tcp::socket& stream, std::string& head) {
    for (;;) {
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) co_return std::nullopt;
        char byte;
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::eof) co_return std::string("upstream proxy closed the connection");
        if (ec) co_return ec.message();
        if (n == 0 || head.size() > kHeadBound) co_return std::string("upstream proxy closed the connection");
        head.push_back(byte);
    }
}

asio::awaitable<Connected> open_tunnel(const ProxySettings& upstream, std::string host, uint16_t port) {
    const ProxyEndpoint* p = upstream.proxy_for(host, true);
    if (!p) co_return co_await connect_target(host, port);
    ProxyEndpoint proxy = *p;
    Connected c = co_await connect_target(proxy.host, proxy.port);
    if (auto* e = std::get_if<std::string>(&c)) co_return fmt::format("upstream proxy {}:{}: {}", proxy.host, proxy.port, *e);
    tcp::socket stream = std::move(std::get<tcp::socket>(c));
    std::string a = authority_text(host, port);
    std::string text = "CONNECT " + a + " HTTP/1.1\r\nHost: " + a + "\r\n";
    if (proxy.authorization) text += "Proxy-Authorization: " + *proxy.authorization + "\r\n";
    text += "\r\n";
    auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    if (wec) co_return wec.message();
    std::string head;
    head.reserve(256);
    auto answer = co_await (read_connect_answer(stream, head) || Clock::sleep(kConnectAnswerLimit));
    if (answer.index() == 1) co_return std::string("upstream proxy did not answer CONNECT");
    if (auto err = std::get<0>(answer)) co_return *err;
    // The status code is the head's second word.
    std::string word;
    size_t i = 0, words = 0;
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v'; };
    while (i < head.size() && words < 2) {
        while (i < head.size() && space(head[i])) ++i;
        size_t start = i;
        while (i < head.size() && !space(head[i])) ++i;
        if (i > start && ++words == 2) word = head.substr(start, i - start);
    }
    if (word != "200") co_return fmt::format("upstream proxy answered CONNECT {} with {}", a, word);
    co_return std::move(stream);
}

// A kernel pipe between two sockets: splice(2) moves the bytes from one
// socket's buffers through it to the other's without copying them through
// ours. Both ends are non-blocking.
struct SplicePipe {
    platform::Pipe ends;
    SplicePipe() {
        auto made = platform::make_nonblocking_pipe();
        if (made.ok()) ends = std::move(made).value();
    }
    SplicePipe(const SplicePipe&) = delete;
    SplicePipe& operator=(const SplicePipe&) = delete;
    explicit operator bool() const { return bool(ends.read); }
    // Widens the pipe once a transfer shows itself to be bulk: a splice
    // then takes what the socket holds in one call instead of 64 KiB a time.
    // Only then, since every pipe of the account counts against its limit
    // (past which the account's new pipes, the browser's too, get two
    // pages); a refusal leaves it as it was.
    void widen() {
        if (widened) return;
        widened = true;
        platform::set_pipe_size(ends.write, static_cast<int>(kBulkPipe));
    }
    bool widened = false;
};

// One pass of a copy that cannot block: `moved` when bytes went, `blocked`
// when the other side would have to wait, `end` at the sender's end of
// stream, `failed` otherwise.
enum class Step { Moved, Blocked, End, Failed };

template <class Call>
Step step(Call call) {
    const platform::OsResult<size_t> n = call();
    if (!n.ok()) return n.error().would_block() ? Step::Blocked : Step::Failed;
    return n.value() > 0 ? Step::Moved : Step::End;
}

// Reads and writes go straight to the sockets while they take them, and the
// task waits only when one would block: a bulk copy then costs a system call
// or two per buffer, not trips through the runtime's queue. The bytes go
// through a pipe by splice(2), or, when no pipe can be had, through a
// buffer. Every 16 passes the task lets the others run.
asio::awaitable<void> copy_one_way(tcp::socket& from, tcp::socket& to) {
    boost::system::error_code ec;
    auto fail = [&] {
        boost::system::error_code ignored;
        from.close(ignored);
        to.close(ignored);
    };
    from.non_blocking(true, ec);
    if (!ec) to.non_blocking(true, ec);
    if (ec) {
        fail();
        co_return;
    }
    SplicePipe pipe;
    std::vector<char> buf;  // without a pipe only
    if (!pipe) buf.resize(65536);
    size_t held = 0;  // read and not yet written, in the pipe or at the buffer's start
    bool ended = false;
    auto ex = co_await asio::this_coro::executor;
    for (unsigned round = 1;; ++round) {
        // Take what the sender has, as far as there is room.
        Step in = Step::Blocked;
        if (!ended && (pipe || held == 0)) {
            size_t n = 0;
            in = step([&] {
                auto got = pipe ? platform::splice_some(from.native_handle(), pipe.ends.write, kTunnelChunk)
                                : platform::receive_some(from.native_handle(), buf.data(), buf.size());
                if (got.ok()) n = got.value();
                return got;
            });
            if (in == Step::Moved) {
                held += n;
                if (pipe && held >= kPlainPipe) pipe.widen();
            }
            if (in == Step::End) ended = true;
            if (in == Step::Failed) break;
        }
        // Hand on what is held. A closed receiver fails the write with
        // EPIPE, never with a signal (the guard ignores SIGPIPE).
        Step out = Step::Blocked;
        while (held > 0) {
            size_t n = 0;
            out = step([&] {
                auto put = pipe ? platform::splice_some(pipe.ends.read, to.native_handle(), held)
                                : platform::send_some(to.native_handle(), buf.data(), held);
                if (put.ok()) n = put.value();
                return put;
            });
            if (out != Step::Moved) break;
            held -= n;
            if (!pipe) std::memmove(buf.data(), buf.data() + n, held);
        }
        if (out == Step::Failed || out == Step::End) break;
        if (ended && held == 0) {
            boost::system::error_code ignored;
            to.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        if (in != Step::Moved && out != Step::Moved) {
            // Nothing moved: wait for the receiver while bytes are held
            // (the pipe or the buffer is the bound), else for the sender.
            auto [wec] = held > 0
                             ? co_await to.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable))
                             : co_await from.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
            if (wec) break;
            continue;
        }
        if (round % 16 == 0) co_await asio::post(ex, asio::use_awaitable);
    }
    fail();
}

// Writes a few bytes straight into the socket, which takes them at once
// unless its buffer is full; only the rest waits on the runtime.
asio::awaitable<boost::system::error_code> write_small(tcp::socket& socket, std::string_view text) {
    const auto n = platform::send_some(socket.native_handle(), text.data(), text.size(), true);
    if (!n.ok() && !n.error().would_block())
        co_return boost::system::error_code(n.error().code, boost::system::system_category());
    if (n.ok()) text.remove_prefix(n.value());
    if (text.empty()) co_return boost::system::error_code();
    auto [ec, written] = co_await asio::async_write(socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    co_return ec;
}

// "host[:port]" of a plain http target as it leaves for the upstream proxy,
// the port only when it is not the default.
std::string http_authority(std::string_view host, uint16_t port) {
    std::string a = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
    if (port != 80) a += ":" + std::to_string(port);
    return a;
}

// An authority read the same way by the guard and by whatever reads the
// target after it: no user information ("@"), no backslash (a path
// separator to URL parsers), brackets only around the whole host, and after
// them only ":port".
bool plain_authority(std::string_view authority) {
    if (authority.find_first_of("@\\") != std::string_view::npos) return false;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        if (authority.substr(1, close - 1).find('[') != std::string_view::npos) return false;
        auto rest = authority.substr(close + 1);
        return rest.empty() || (rest.front() == ':' && rest.find_first_of("[]") == std::string_view::npos);
    }
    return authority.find_first_of("[]") == std::string_view::npos;
}

// Streams a message's body from `in` to `out` behind its header.
template <bool isRequest>
asio::awaitable<boost::system::error_code> relay(tcp::socket& out, tcp::socket& in, beast::flat_buffer& in_buffer,
                                                 http::parser<isRequest, http::buffer_body>& p) {
    http::serializer<isRequest, http::buffer_body> sr{p.get()};
    std::array<char, 8192> buf;
    do {
        if (!p.is_done()) {
            p.get().body().data = buf.data();
            p.get().body().size = buf.size();
            auto [ec, n] = co_await http::async_read(in, in_buffer, p, asio::as_tuple(asio::use_awaitable));
            if (ec == http::error::need_buffer) ec = {};
            if (ec) co_return ec;
            p.get().body().size = buf.size() - p.get().body().size;
            p.get().body().data = buf.data();
            p.get().body().more = !p.is_done();
        } else {
            p.get().body().data = nullptr;
            p.get().body().size = 0;
            p.get().body().more = false;
        }
        auto [wec, wn] = co_await http::async_write(out, sr, asio::as_tuple(asio::use_awaitable));
        if (wec == http::error::need_buffer) wec = {};
        if (wec) co_return wec;
    } while (!sr.is_done());
    co_return boost::system::error_code();
}

bool valid_header_value(std::string_view v) {
    for (unsigned char c : v)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E) || c >= 0x80)) return false;
    return true;
}

bool valid_origin_target(std::string_view t) {
    if (t.empty() || t.front() != '/') return false;
    for (unsigned char c : t)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

struct Forwarded {
    Next next = Next::Close;
    std::optional<std::string> error;  // failed before any answer was written
};

asio::awaitable<Forwarded> forward_request(tcp::socket& client, beast::flat_buffer& client_buffer,
                                           BoundedParser<true>& parser,
                                           const ProxySettings& upstream, std::string host, uint16_t port,
                                           std::string origin) {
    auto& req = parser.get();
    bool client_keep_alive = req.keep_alive();
    req.erase("proxy-connection");
    req.erase("proxy-authorization");
    const ProxyEndpoint* p = upstream.proxy_for(host, false);
    Connected c;
    if (p) {
        if (p->authorization) {
            if (!valid_header_value(*p->authorization)) co_return Forwarded{Next::Close, "bad proxy credentials"};
            req.set("proxy-authorization", *p->authorization);
        }
        // The target leaves rebuilt from the host and port that passed the
        // check, with a Host header naming the same, so that the upstream
        // proxy cannot read another host out of it.
        std::string authority = http_authority(host, port);
        std::string path = origin.empty() || origin.front() != '/' ? "/" + origin : origin;
        req.target("http://" + authority + path);
        req.set(http::field::host, authority);
        ProxyEndpoint proxy = *p;
        c = co_await connect_target(proxy.host, proxy.port);
        if (auto* e = std::get_if<std::string>(&c))
            co_return Forwarded{Next::Close, fmt::format("upstream proxy {}:{}: {}", proxy.host, proxy.port, *e)};
    } else {
        if (origin.empty()) origin = "/";
        if (!valid_origin_target(origin)) co_return Forwarded{Next::Close, "bad path"};
        req.target(origin);
        c = co_await connect_target(host, port);
        if (auto* e = std::get_if<std::string>(&c)) co_return Forwarded{Next::Close, *e};
    }
    tcp::socket far = std::move(std::get<tcp::socket>(c));

    // The request, its body streamed as the browser sends it.
    if (auto ec = co_await relay<true>(far, client, client_buffer, parser)) co_return Forwarded{Next::Close, ec.message()};

    beast::flat_buffer far_buffer;
    BoundedParser<false> answer;
    answer.body_limit(boost::none);
    if (req.method() == http::verb::head) answer.skip(true);
    auto [ec, n] = co_await http::async_read_header(far, far_buffer, answer, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Forwarded{Next::Close, ec.message()};

    // The guard's mark is the guard's alone: a site's answer never bears it.
    answer.get().erase(kGuardMarkHeader);
    answer.get().erase(kGuardCauseHeader);

    // From here the answer belongs to the browser; a failure only closes.
    bool keep = client_keep_alive && !answer.get().need_eof();
    if (co_await relay<false>(client, far, far_buffer, answer)) co_return Forwarded{Next::Close, std::nullopt};
    co_return Forwarded{keep ? Next::Continue : Next::Close, std::nullopt};
}

asio::awaitable<Next> answer_with(tcp::socket& socket, TextResponse res, bool keep_alive) {
    res.keep_alive(keep_alive);
    auto [ec, n] = co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
    co_return !ec && keep_alive ? Next::Continue : Next::Close;
}

// Reads and drops what the client still sends after the guard answered and
// stopped writing, until it closes or the bound is reached.
asio::awaitable<void> drain(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    std::array<char, 8192> buf;
    for (size_t total = 0; total < kDrainLimit;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        total += n;
    }
}

bool starts_with_http_scheme(std::string_view t) {
    if (t.size() < 7) return false;
    static constexpr std::string_view scheme = "http://";
    for (size_t i = 0; i < 7; ++i)
        if (std::tolower(static_cast<unsigned char>(t[i])) != scheme[i]) return false;
    return true;
}

asio::awaitable<Next> handle_request(tcp::socket& socket, beast::flat_buffer& buffer, BoundedParser<true>& parser,
                                     const ProxyState& state) {
    auto& req = parser.get();
    // A body we do not read would be taken for the next request.
    bool keep_alive = req.keep_alive() && parser.is_done();

    if (req.method() == http::verb::connect) {
        std::string authority(req.target());
        auto hp = !authority.empty() && plain_authority(authority) ? parse_authority(authority, 443) : std::nullopt;
        if (!hp) co_return co_await answer_with(socket, text_response(400, "CONNECT needs host:port\n"), keep_alive);
        auto [host, port] = *hp;
        if (!host_allowed(*state.allowed_hosts, host)) {
            state.tunnels->note(host, port, GuardAnswer{GuardAnswer::Kind::Blocked, {}});
            co_return co_await answer_with(socket, refuse_host(host, "CONNECT", state.secrets), keep_alive);
        }
        Connected c = co_await open_tunnel(*state.upstream, host, port);
        if (auto* e = std::get_if<std::string>(&c)) {
            log_event(spdlog::level::debug, kGuardRequestLog, TextMasker::cut(state.secrets, "guard proxy: " + *e),
                      {{"host", TextMasker::cut(state.secrets, host)}, {"port", port}});
            state.tunnels->note(host, port, GuardAnswer{GuardAnswer::Kind::Unreachable, *e});
            co_return co_await answer_with(socket, unreachable_response(*e), keep_alive);
        }
        auto ec = co_await write_small(socket, "HTTP/1.1 200 OK\r\n\r\n");
        if (ec) co_return Next::Close;
        // Bytes the browser sent behind its CONNECT belong to the tunnel.
        std::string early(static_cast<const char*>(buffer.data().data()), buffer.size());
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(asio::make_strand(ex), run_tunnel(std::move(socket), std::move(early), std::move(std::get<tcp::socket>(c))),
                       log_task_failure);
        co_return Next::TakenOver;
    }

    std::string_view target = req.target();
    std::string_view authority, origin;
    if (starts_with_http_scheme(target)) {
        auto rest = target.substr(7);
        auto end = rest.find_first_of("/?#");
        authority = rest.substr(0, end);
        if (end != std::string_view::npos) origin = rest.substr(end);
        if (auto hash = origin.find('#'); hash != std::string_view::npos) origin = origin.substr(0, hash);
    }
    if (authority.empty())
        co_return co_await answer_with(socket, text_response(400, "only CONNECT and absolute http:// requests\n"),
                                       keep_alive);
    auto hp = plain_authority(authority) ? parse_authority(authority, 80) : std::nullopt;
    if (!hp) co_return co_await answer_with(socket, text_response(400, "bad host\n"), keep_alive);
    auto [host, port] = *hp;
    if (!host_allowed(*state.allowed_hosts, host))
        co_return co_await answer_with(socket, refuse_host(host, "a request", state.secrets), keep_alive);
    Forwarded f = co_await forward_request(socket, buffer, parser, *state.upstream, host, port, std::string(origin));
    if (f.error) {
        log_event(spdlog::level::debug, kGuardRequestLog, TextMasker::cut(state.secrets, "guard proxy: " + *f.error),
                  {{"host", TextMasker::cut(state.secrets, host)}, {"port", port}});
        co_return co_await answer_with(socket, unreachable_response(*f.error), false);
    }
    co_return f.next;
}

}  // namespace

asio::awaitable<void> run_tunnel(tcp::socket client, std::string early_bytes, tcp::socket far) {
    if (!early_bytes.empty()) {
        auto [ec, n] = co_await asio::async_write(far, asio::buffer(early_bytes), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
    }
    co_await (copy_one_way(client, far) && copy_one_way(far, client));
}

TextResponse text_response(unsigned status, std::string_view text) {
    TextResponse res{static_cast<http::status>(status), 11};
    res.body() = std::string(text);
    res.prepare_payload();
    return res;
}

TextResponse refuse_host(std::string_view host, std::string_view what, const Secrets& secrets) {
    log_event(spdlog::level::debug, kGuardRequestLog, OwnText(fmt::format("guard proxy refused {}", what)),
              {{"host", TextMasker::cut(secrets, host)}});
    TextResponse res = text_response(403, kBlockedBody);
    res.set(kGuardMarkHeader, kGuardBlocked);
    return res;
}

TextResponse unreachable_response(std::string_view cause) {
    TextResponse res = text_response(502, kUnreachableBody);
    res.set(kGuardMarkHeader, kGuardUnreachable);
    if (std::string value = guard_cause_header_value(cause); !value.empty()) res.set(kGuardCauseHeader, value);
    return res;
}

asio::awaitable<void> serve_http(tcp::socket socket, std::shared_ptr<const ProxyState> state) {
    beast::flat_buffer buffer;
    for (;;) {
        BoundedParser<true> parser;
        parser.body_limit(boost::none);
        parser.header_limit(kHeadLimit);
        auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (ec == http::error::header_limit) {
            co_await answer_with(socket, text_response(431, "request header fields too large\n"), false);
            co_await drain(socket);
            co_return;
        }
        if (ec) co_return;
        auto request_state = state;  // held while the request is handled
        Next next = co_await handle_request(socket, buffer, parser, *request_state);
        if (next != Next::Continue) co_return;
    }
}

}  // namespace mendrel::runner
