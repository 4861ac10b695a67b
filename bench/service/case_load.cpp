// Suite cases under load: the built `mendrel-agent run` as a child against
// the listener stand-in, which hands out a queue of identical small browser
// cases (navigate, 3 clicks, 2 fills, readText, screenshot) on a page this
// program serves, as fast as the runner offers capacity. One iteration runs
// the whole queue at the case concurrency of the argument. Counters: cases
// per minute (first case handed out to last result stored), the failures by
// message, the agent's peak resident memory, and the browsers' memory: the
// proportional set size (each shared page split among its sharers) of all
// the agent's browser processes together, sampled twice a second, at its
// peak.
//
// Long: run it on its own, pinned (taskset -c 2-7), with the machine's load
// noted beside the figures.
//
// Faults, for a run under trouble (each off unless set):
//   MENDREL_BENCH_CASES=N        the queue's length (48)
//   MENDREL_BENCH_POLL_FAULT=N   every Nth poll is answered 503
//   MENDREL_BENCH_SIGSTOP_AT=N   after N results one of the agent's browsers
//                                is stopped (SIGSTOP) and left so
//   MENDREL_BENCH_KEEP=1         the agent logs at debug and its folder (with
//                                agent.log) is kept; its path goes to stderr
// and MENDREL_BENCH_EVIDENCE=MODE gives the cases that evidence mode instead
// of "always" (off: the peer's PEER_EVIDENCE=plain; always: its traced run).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/service/agent_child.hpp"
#include "rss_soak.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"
#include "support/chromium.hpp"
#include "support/fake_listener.hpp"
#include "support/held_process.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mendrel;
using json::Json;
using Clock = std::chrono::steady_clock;

size_t bench_setting(const char* name, size_t otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::stoul(v) : otherwise;
}

const size_t kCases = bench_setting("MENDREL_BENCH_CASES", 48);

std::string evidence_mode() {
    const char* v = std::getenv("MENDREL_BENCH_EVIDENCE");
    return v && *v ? v : "always";
}

const char* kPage = R"(<html><body>
<button id="more" onclick="document.getElementById('n').textContent = +document.getElementById('n').textContent + 1">more</button>
<span id="n">0</span>
<input id="name"><input id="mail">
<p id="out">ready</p>
</body></html>)";

const char* kScript = R"(app.step('work');
app.click('#more');
app.click('#more');
app.click('#more');
app.fill('#name', 'Ada');
app.fill('#mail', 'ada@example.com');
const n = app.readText('#n');
app.screenshot('done');
if (n !== '3') throw new Error('counted ' + n);
)";

// Hands out the queue: a poll offering browser capacity gets that many cases
// at once; a poll that holds a case not yet reported as started is a start
// report and is answered at once; any other poll is held a little while, as
// the service's long poll is, so an idle runner does not spin.
class CaseQueue {
public:
    explicit CaseQueue(std::string start_url, size_t cases = kCases)
        : start_url_(std::move(start_url)), cases_(cases) {}

    test::HttpReply answer(const test::HttpRequest& r) {
        Json body = json::parse(r.body);
        const uint64_t capacity = body["capacity"]["browser"].get<uint64_t>();
        std::unique_lock lock(mutex_);
        bool report = false;
        for (const auto& h : body["held"]) {
            const std::string id = h["case"].get<std::string>();
            if (h["started"].get<bool>() && dispatched_.count(id) && !started_.count(id)) {
                started_.insert(id);
                report = true;
            }
        }
        std::vector<Json> cases;
        while (!report && cases.size() < capacity && handed_ < cases_) {
            const std::string id = Uuid::v4().text();
            dispatched_.insert(id);
            if (handed_++ == 0) first_ = Clock::now();
            cases.push_back(case_json(id));
        }
        if (!report && cases.empty()) {
            changed_.wait_for(lock, std::chrono::milliseconds(500));
        }
        Json answer = {{"cases", cases}, {"cancel", Json::array()}};
        return test::plain(200, answer.dump(), {{"Content-Type", "application/json"}});
    }

    Clock::time_point first() {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    Json case_json(const std::string& id) const {
        Json test = {{"name", "small"},
                     {"timeout", "60s"},
                     {"browser", {{"startUrl", start_url_}}},
                     {"script", kScript},
                     {"script_hash", "h"},
                     {"evidence", evidence_mode()}};
        return Json{{"case", id},
                    {"attempt", 1},
                    {"run", Uuid::v7().text()},
                    {"revision", 1},
                    {"test", test},
                    {"bounds",
                     {{"timeout_ms", 60000},
                      {"max_actions", 50},
                      {"max_wait_ms", 30000},
                      {"max_output", 10000},
                      {"max_evidence", 50000000}}}};
    }

    std::string start_url_;
    size_t cases_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> dispatched_, started_;
    size_t handed_ = 0;
    Clock::time_point first_{};
};

// The peak resident memory of a process in MiB, from /proc.
double peak_rss_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// A process's parent, from /proc; none once it has gone.
std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (!(fields >> state >> parent)) return std::nullopt;
    return parent;
}

// The agent's descendants whose executable is a Chromium-family browser.
std::vector<pid_t> browser_descendants(pid_t agent) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] < '1' || name[0] > '9') continue;
        const pid_t pid = std::stoi(name);
        if (const auto parent = parent_of(pid)) children[*parent].push_back(pid);
    }
    std::vector<pid_t> out, todo{agent};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        for (pid_t child : children[pid]) {
            todo.push_back(child);
            std::error_code ec;
            const std::string exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec).filename().string();
            if (!ec && (exe.find("chrom") != std::string::npos || exe.find("msedge") != std::string::npos ||
                        exe.find("headless_shell") != std::string::npos))
                out.push_back(child);
        }
    }
    return out;
}

// The sum of the processes' Pss in MiB.
double pss_mib(const std::vector<pid_t>& pids) {
    double kib = 0;
    for (pid_t pid : pids) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);)
            if (line.rfind("Pss:", 0) == 0) {
                kib += std::stod(line.substr(4));
                break;
            }
    }
    return kib / 1024.0;
}

// Samples the agent's browsers' memory until stopped; keeps the peak.
class BrowserMemory {
public:
    explicit BrowserMemory(pid_t agent)
        : thread_([this, agent] {
              while (!stop_.load()) {
                  const auto pids = browser_descendants(agent);
                  const double now = pss_mib(pids);
                  if (now > peak_.load()) {
                      peak_.store(now);
                      browsers_.store(count_browsers(agent, pids));
                  }
                  std::unique_lock lock(mutex_);
                  wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_.load(); });
              }
          }) {}
    ~BrowserMemory() { stop(); }
    void stop() {
        stop_.store(true);
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    double peak() const { return peak_.load(); }
    // How many browsers ran at the peak (the agent's own browser children).
    double browsers() const { return browsers_.load(); }

private:
    static double count_browsers(pid_t agent, const std::vector<pid_t>& pids) {
        double n = 0;
        for (pid_t pid : pids)
            if (parent_of(pid) == agent) n += 1;
        return n;
    }
    std::atomic<bool> stop_{false};
    std::atomic<double> peak_{0}, browsers_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// Stops one browser the agent started (a child of the agent's), as a
// browser that hangs whole.
void stop_one_browser(pid_t agent) {
    for (const pid_t pid : browser_descendants(agent)) {
        if (parent_of(pid) != agent) continue;
        // Through a pidfd: the id found a moment ago may name another
        // process by now.
        const auto browser = test::HeldProcess::find(pid, "--user-data-dir=");
        if (!browser || !browser->stop()) continue;
        std::fprintf(stderr, "stopped browser %d\n", static_cast<int>(pid));
        return;
    }
}

std::vector<std::string> case_agent_args(const test::FakeListener& listener, const fs::path& dir,
                                         uint32_t concurrency) {
    std::vector<std::string> args = {"run",
                                     "--server-url",
                                     listener.url(),
                                     "--state-dir",
                                     (dir / "state").string(),
                                     "--enrollment-token",
                                     "enroll-secret",
                                     "--chromium",
                                     test::chromium_path(),
                                     "--case-concurrency",
                                     std::to_string(concurrency)};
    if (::geteuid() != 0) args.push_back("--no-sandbox");
    return args;
}

void BM_CaseLoad(benchmark::State& state) {
    const auto concurrency = static_cast<uint32_t>(state.range(0));
    test::HttpServer page{kPage};
    std::map<std::string, double> failures;
    double per_minute = 0, rss = 0, browser_pss = 0, browsers = 0;
    for (auto _ : state) {
        char tmpl[] = "/tmp/mendrel-bench-cases-XXXXXX";
        const fs::path dir = ::mkdtemp(tmpl);
        test::FakeListener listener;
        CaseQueue queue(page.url("/"));
        listener.route("cases/poll",
                                [&queue, every = bench_setting("MENDREL_BENCH_POLL_FAULT", 0),
                                 polls = std::make_shared<std::atomic<size_t>>(0)](const test::HttpRequest& r) {
                                    if (every && ++*polls % every == 0) return test::plain(503, "busy");
                                    return queue.answer(r);
                                });
        const auto args = case_agent_args(listener, dir, concurrency);
        {
            const bool keep = bench_setting("MENDREL_BENCH_KEEP", 0) != 0;
            agent::AgentChild agent(args, dir / "agent.log", dir,
                                    keep ? std::optional<std::string>("debug") : std::nullopt);
            BrowserMemory memory(agent.pid());
            if (const size_t at = bench_setting("MENDREL_BENCH_SIGSTOP_AT", 0)) {
                listener.wait_exchanges("results", at, std::chrono::minutes(20));
                stop_one_browser(agent.pid());
            }
            if (!listener.wait_exchanges("results", kCases, std::chrono::minutes(20))) {
                state.SkipWithError("the queue did not finish within 20 minutes");
                break;
            }
            const auto last = Clock::now();
            rss = peak_rss_mib(agent.pid());
            memory.stop();
            browser_pss = memory.peak();
            browsers = memory.browsers();
            const double minutes = std::chrono::duration<double, std::ratio<60>>(last - queue.first()).count();
            per_minute = minutes > 0 ? kCases / minutes : 0;
            agent.stop();
        }
        for (const auto& r : listener.exchanges("results")) {
            auto ct = r.headers.count("content-type") ? r.headers.at("content-type") : std::string();
            auto parts = test::form_parts(ct, r.body);
            if (!parts) continue;
            for (const auto& p : *parts) {
                if (p.name != "results") continue;
                for (const auto& result : json::parse(p.data)) {
                    if (result["result"] == "passed") continue;
                    std::string message = result.value("message", std::string("(no message)"));
                    if (message.size() > 80) message.resize(80);
                    failures["failed: " + message] += 1;
                }
            }
        }
        std::error_code ec;
        if (bench_setting("MENDREL_BENCH_KEEP", 0)) std::fprintf(stderr, "kept %s\n", dir.c_str());
        else fs::remove_all(dir, ec);
    }
    state.counters["cases_per_min"] = per_minute;
    state.counters["agent_rss_mib"] = rss;
    state.counters["browser_pss_mib"] = browser_pss;
    state.counters["browsers"] = browsers;
    for (const auto& [message, n] : failures) state.counters[message] = n / static_cast<double>(state.iterations());
}

BENCHMARK(BM_CaseLoad)->Arg(1)->Arg(4)->Arg(8)->Arg(12)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The agent's memory over a long soak of suite cases: the queue above, of
// MENDREL_BENCH_SOAK_CASES (5000) cases, run at the case concurrency of the
// argument, the agent's resident memory read every 5 seconds until the
// listener has stored them all (rss_soak.hpp gives the lines and counters).
// Long (minutes): run it on its own, pinned, with the machine's load noted.
void BM_CaseSoakMemory(benchmark::State& state) {
    const auto concurrency = static_cast<uint32_t>(state.range(0));
    const size_t cases = bench::soak_setting("MENDREL_BENCH_SOAK_CASES", 5000);
    test::HttpServer page{kPage};
    for (auto _ : state) {
        char tmpl[] = "/tmp/mendrel-bench-case-soak-XXXXXX";
        const fs::path dir = ::mkdtemp(tmpl);
        test::FakeListener listener;
        CaseQueue queue(page.url("/"), cases);
        listener.route("cases/poll", [&queue](const test::HttpRequest& r) { return queue.answer(r); });
        bench::soak_agent(state, case_agent_args(listener, dir, concurrency), dir, listener, cases);
    }
}

BENCHMARK(BM_CaseSoakMemory)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
