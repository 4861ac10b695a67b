#pragma once
// Usage runtimes on a small io_context, a TCP client for the metrics port,
// and promtool's check of metrics texts.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "agent/usage/usage.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/runtime.hpp"

namespace mendrel::agent::usage_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;

class UsageFixture {
public:
    UsageFixture() {
        // No live SRUM folder and no registry: collections fail plainly.
        env.set("MENDREL_SYSTEM_ROOT", (dir / "system").string());
    }
    ~UsageFixture() {
        // The runtime goes first, with the tasks it holds and the worker
        // processes they started, which may still be writing into the folder.
        rt_.reset();
    }

    UsageRuntime start(documents::UsageConfig config) { return rt_->run(start_usage(std::move(config), dir / "state")); }
    asio::io_context& io() { return rt_->ctx(); }

    mendrel::test::TempFolder folder{"mendrel-usage-"};
    const fs::path dir = folder.path;
    mendrel::test::EnvGuard env;

private:
    std::optional<mendrel::test::Runtime> rt_{std::in_place};
};

inline documents::UsageConfig config(uint16_t port = 0) {
    documents::UsageConfig c;
    c.object = "usage-main";
    c.interval = "1h";
    c.port = port;
    return c;
}

// Sends `request` (nothing when empty) and reads the answer to its end.
inline std::string fetch(uint16_t port, const std::string& request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n") {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    if (!request.empty()) asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

inline std::string body_of(const std::string& answer) {
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// promtool's verdict on a metrics text: its output, and whether it passed.
inline std::pair<bool, std::string> promtool_check(const std::string& text) {
    char tmpl[] = "/tmp/mendrel-metrics-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ::close(fd);
    std::ofstream(tmpl, std::ios::binary) << text;
    std::string cmd = std::string("promtool check metrics < ") + tmpl + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = p ? ::pclose(p) : -1;
    ::unlink(tmpl);
    return {status == 0, out};
}

}  // namespace mendrel::agent::usage_test
