// The fixed cost of a run: the whole `mendrel-agent test run` process on a
// one-page Test without actions, from its spawn to its exit, beside a bare
// client that launches Chromium with the same switches on its two pipes,
// opens a page, navigates it to the same local page, waits for its load
// event, closes the browser, waits for its exit and removes its profile;
// and beside the same client opening its page in a browser context of its
// own, as a run does.

#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "local_page.hpp"
#include "runner/engines/browser/browser.hpp"
#include "runner/engines/browser/browser_spawn.hpp"
#include "support/chromium.hpp"
#include "support/run_exe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mendrel;
using json::Json;

// The page both open, served by this program on 127.0.0.1.
test::HttpServer& page_server() {
    static test::HttpServer server{bench::kLocalPage};
    return server;
}

struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        char tmpl[] = "/tmp/mendrel-bench-run-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void BM_TestRunEmpty(benchmark::State& state) {
    ScratchFolder dir;
    const fs::path test = dir.path / "empty.toml";
    std::ofstream(test) << "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"empty\"\nowner = \"bench\"\n\n"
                           "[spec]\ntimeout = \"60s\"\nbrowser = { startUrl = \""
                        << page_server().url("/") << "\" }\nscript = ''''''\n";
    const std::vector<std::string> args = {"test", "run", test.string(), "--chromium", test::chromium_path(),
                                           "--no-sandbox"};
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto r = test::run_exe(args, {{"MENDREL_LOG", std::nullopt}});
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (r.status != 0) {
            state.SkipWithError(("the run did not pass: " + r.out + r.err).c_str());
            return;
        }
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
    }
    bench::report_percentiles(state, std::move(ms));
}
BENCHMARK(BM_TestRunEmpty)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

// A blocking DevTools client on the two pipes of one browser: commands by
// id, and the messages read past an answer kept for the event waits.
class BareBrowser {
public:
    BareBrowser(const std::string& chromium, const std::vector<std::string>& switches)
        : spawned_(runner::spawn_chromium_with_pipes(chromium, switches, false)) {}

    // The answer's result, or nothing when the pipe broke or the browser
    // answered with an error.
    std::optional<Json> call(const std::string& method, Json params, const std::string& session = {}) {
        Json message = {{"id", next_id_}, {"method", method}, {"params", std::move(params)}};
        if (!session.empty()) message["sessionId"] = session;
        const int64_t id = next_id_++;
        std::string text = json::write(message);
        text.push_back('\0');
        for (size_t done = 0; done < text.size();) {
            ssize_t n = ::write(spawned_.devtools_write.get(), text.data() + done, text.size() - done);
            if (n <= 0) return std::nullopt;
            done += static_cast<size_t>(n);
        }
        while (auto m = next()) {
            auto it = m->find("id");
            if (it == m->end() || *it != id) continue;
            if (m->contains("error")) return std::nullopt;
            return (*m)["result"];
        }
        return std::nullopt;
    }

    // Waits for the event `method` of `session`; false when the pipe broke.
    bool wait_event(const std::string& method, const std::string& session) {
        while (auto m = next())
            if (m->value("method", "") == method && m->value("sessionId", "") == session) return true;
        return false;
    }

    // Waits until the browser has closed its pipe and its process has ended.
    void wait_exit() {
        while (next()) {
        }
        pollfd p{spawned_.process.pidfd(), POLLIN, 0};
        ::poll(&p, 1, 10000);
        spawned_.process.terminate();
    }

private:
    std::optional<Json> next() {
        for (;;) {
            if (size_t nul = pending_.find('\0'); nul != std::string::npos) {
                Json m = json::parse(pending_.substr(0, nul));
                pending_.erase(0, nul + 1);
                return m;
            }
            char buf[65536];
            ssize_t n = ::read(spawned_.devtools_read.get(), buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

    runner::ChromiumSpawn spawned_;
    std::string pending_;
    int64_t next_id_ = 1;
};

// A bound, listening loopback port that nothing answers: what the switches
// name as the browser's proxy (the page's loopback address goes direct).
struct ListeningPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    ListeningPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 16) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~ListeningPort() { ::close(fd); }
};

// One bare run; false when a step failed. With `own_context` the page opens
// in a browser context of its own, made before and disposed after, as each
// of our runs does (a new context's first page needs a renderer of its
// own, where the default context's first page finds one started).
bool bare_run(const std::string& url, bool own_context) {
    char tmpl[] = "/tmp/mendrel-bench-bare-XXXXXX";
    const fs::path profile = ::mkdtemp(tmpl);
    ListeningPort proxy;
    runner::BrowserLaunchOptions o;
    o.no_sandbox = true;
    bool ok = false;
    {
        BareBrowser b(test::chromium_path(), runner::browser_switches(o, profile, proxy.port));
        Json create = {{"url", "about:blank"}};
        std::string context;
        if (own_context) {
            auto made = b.call("Target.createBrowserContext", Json::object());
            if (made && made->contains("browserContextId")) context = (*made)["browserContextId"].get<std::string>();
            create["browserContextId"] = context;
        }
        // Without its context the run fails, rather than timing the default
        // context's page under this peer's name.
        auto target = !own_context || !context.empty() ? b.call("Target.createTarget", create) : std::nullopt;
        auto attached = target ? b.call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}})
                               : std::nullopt;
        if (attached) {
            const std::string session = (*attached)["sessionId"];
            ok = b.call("Page.enable", Json::object(), session) && b.call("Page.navigate", {{"url", url}}, session) &&
                 b.wait_event("Page.loadEventFired", session);
        }
        if (!context.empty()) {
            if (target) b.call("Target.closeTarget", {{"targetId", (*target)["targetId"]}});
            b.call("Target.disposeBrowserContext", {{"browserContextId", context}});
        }
        b.call("Browser.close", Json::object());
        b.wait_exit();
    }
    std::error_code ec;
    fs::remove_all(profile, ec);
    return ok;
}

void bare_runs(benchmark::State& state, bool own_context) {
    const std::string url = page_server().url("/");
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = bare_run(url, own_context);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!ok) {
            state.SkipWithError("the bare run failed");
            return;
        }
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
    }
    bench::report_percentiles(state, std::move(ms));
}

void BM_TestRunEmpty_barepipe(benchmark::State& state) { bare_runs(state, false); }
BENCHMARK(BM_TestRunEmpty_barepipe)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

// The bare client with the page in a context of its own.
void BM_TestRunEmpty_barecontext(benchmark::State& state) { bare_runs(state, true); }
BENCHMARK(BM_TestRunEmpty_barecontext)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace
