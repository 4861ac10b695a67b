// How many hosts a pool starts: a kept pool tops itself up after a take; a
// one-run pool starts one and nothing once it is taken, yet still serves a
// take that comes after. The starter spawns nothing: each host is a socket
// pair whose far end the host itself holds, so the pool sees it alive.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <vector>

#include "core/error.hpp"
#include "runner/engines/script/host/pool.hpp"

using namespace mendrel;
using namespace mendrel::runner::host;

namespace {

std::unique_ptr<ReadyHost> idle_host(const std::string&) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw Error("socketpair");
    auto host = std::make_unique<ReadyHost>();
    host->socket = platform::UniqueFd(fds[0]);
    host->errors = platform::UniqueFd(fds[1]);
    return host;
}

struct PoolCase {
    const char* name;
    bool one_run;
    int takes;
    size_t started;
};

TEST(HostPool, StartsOnlyTheHostsItKeepsOrIsAskedFor) {
    const PoolCase cases[] = {
        {"kept, nothing taken", false, 0, kReadyHosts},
        {"kept, one taken and replaced", false, 1, kReadyHosts + 1},
        {"one run, nothing taken", true, 0, 1},
        {"one run, its host taken, no spare after it", true, 1, 1},
        {"one run, a second take still served", true, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostPool pool(idle_host);
        if (c.one_run)
            pool.start_for_one_run();
        else
            pool.start();
        std::vector<std::unique_ptr<ReadyHost>> taken;
        for (int i = 0; i < c.takes; ++i) taken.push_back(pool.take());
        pool.wait_idle();
        EXPECT_EQ(pool.started_hosts(), c.started);
        for (const auto& h : taken) EXPECT_TRUE(h && h->socket);
    }
}

}  // namespace
