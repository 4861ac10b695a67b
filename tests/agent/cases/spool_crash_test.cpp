// A runner killed (kill -9) at each step of spooling and of uploading: after
// a restart nothing half-written is read, and the listener stores every
// result exactly once (a re-post after a kill between the answer and the
// removal is answered "duplicate" and removed).

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "agent/cases/uploader.hpp"
#include "agent/support/case_result.hpp"
#include "agent/support/no_proxy_env.hpp"
#include "core/task.hpp"
#include "support/fake_listener.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Forks a child for each step, lets a hook raise SIGKILL in it when that step is reached, and then
// looks from the parent at what is left on disk. The child picks its step by setting one of the
// two globals here, which the hooks compare with the step they are called with. Parent and
// children share the state folder and the listener, which lives in the parent and so outlasts the
// kills. Both tests end with an upload without a hook and compare the run ids the listener stored.
int g_spool_stop = -1;
// -1 equals no step of the loops, which count from 0. Only a forked child sets a value, in its own
// copy of the memory, so the parent's uploads run through.
int g_upload_stop = -1;

// SIGKILL cannot be caught: no destructor, flush or exit handler runs between this step and the
// end of the process.
void stop_spooling(SpoolWriteStep step) {
    if (static_cast<int>(step) == g_spool_stop) ::raise(SIGKILL);
}
void stop_uploading(UploadStep step) {
    if (static_cast<int>(step) == g_upload_stop) ::raise(SIGKILL);
}

runner::RunResult result_with_evidence() {
    runner::RunResult r = test::case_run_result();
    for (int i = 0; i < 3; ++i)
        test::add_evidence(r, "shot-" + std::to_string(i), "image/png",
                           std::string(1000 * (i + 1), static_cast<char>('a' + i)));
    return r;
}

// Runs the uploader over the spool in `state` until the spool is empty.
void upload_all(const fs::path& state, const std::string& url, const std::string& token, UploadHook steps = {}) {
    asio::io_context io;
    // The guard keeps run() from returning before the uploader has been started on this context.
    auto guard = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    asio::thread_pool pool(1);
    auto engines = Engines::create({});
    auto api = build_api_client(url, std::nullopt, std::nullopt, std::nullopt);
    auto worker = std::make_shared<CaseWorker>(api, token, engines, resume_spool(state), 1, pool);
    {
        // The inner scope ends the task handle while the io thread still runs, before the context
        // and the pool are stopped.
        AbortOnDrop task(spawn_task(io.get_executor(), upload_case_results(worker, std::move(steps))));
        // The uploader wakes the case loop after every applied receipt.
        while (!worker->with_spool([](CaseSpool& s) { return s.entries.empty(); }))
            worker->changed.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    }
    guard.reset();
    io.stop();
    runner.join();
    pool.join();
}

class SpoolCrash : public ::testing::Test {
protected:
    test::NoProxyEnv no_proxy;
    test::FakeListener listener;
    test::TempFolder folder{"spool-crash-"};
    const fs::path state = folder.path;
};

TEST_F(SpoolCrash, AKillAtAnyStepOfSpoolingLosesTheEntryOrKeepsItWhole) {
    std::vector<std::string> kept;
    for (int step = 0; step <= static_cast<int>(SpoolWriteStep::DirSynced); ++step) {
        auto r = result_with_evidence();
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            g_spool_stop = step;
            auto spool = resume_spool(state);
            spool.write_steps = stop_spooling;
            // A child that gets past this call exits with 0, and the parent's WIFSIGNALED check
            // fails: a step whose hook is never called is noticed.
            spool.spool_result(test::masked(r));
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << step;
        auto spool = resume_spool(state);
        EXPECT_EQ(spool.unreadable, 0u) << step;
        // The rename is the commit point: after a kill at an earlier step the entry is gone, from
        // this step on it is there whole.
        const bool renamed = step >= static_cast<int>(SpoolWriteStep::Renamed);
        EXPECT_EQ(spool.entries.count(r.run_id), renamed ? 1u : 0u) << step;
        if (renamed) {
            auto loaded = spool.load_for_upload(r.run_id);
            ASSERT_TRUE(loaded) << step;
            EXPECT_EQ((*loaded)->evidence[2].bytes, r.evidence[2].bytes);
            kept.push_back(r.run_id.text());
        }
        for (auto& p : fs::directory_iterator(state / "cases"))
            EXPECT_FALSE(p.path().native().ends_with(".tmp")) << step;
    }
    upload_all(state, listener.url(), listener.options().runner_token);
    // Whole vectors are compared, so the results must also arrive in the order they were spooled.
    EXPECT_EQ(listener.stored(), kept);
}

TEST_F(SpoolCrash, AKillAtAnyStepOfUploadingStoresEachResultOnce) {
    std::vector<std::string> all;
    {
        auto spool = resume_spool(state);
        for (int i = 0; i < 3; ++i) {
            auto r = result_with_evidence();
            all.push_back(r.run_id.text());
            spool.spool_result(test::masked(r));
        }
    }
    for (int step = 0; step <= static_cast<int>(UploadStep::Settled); ++step) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            g_upload_stop = step;
            upload_all(state, listener.url(), listener.options().runner_token, stop_uploading);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << step;
        auto spool = resume_spool(state);
        EXPECT_EQ(spool.unreadable, 0u);
    }
    // Drains what the killed rounds left. Three results with one of them posted twice make 3 + 1 =
    // 4 posts in all.
    upload_all(state, listener.url(), listener.options().runner_token);
    EXPECT_EQ(listener.stored(), all);
    // The first kill came between the answer and the removal: that result
    // was posted again and answered "duplicate".
    EXPECT_EQ(listener.exchanges("results").size(), all.size() + 1);
    EXPECT_TRUE(fs::is_empty(state / "cases"));
}

}  // namespace
}  // namespace mendrel::agent
