#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/tool_worker.hpp"
#include "core/error.hpp"
#include "platform/process.hpp"
#include "support/env_guard.hpp"

using namespace mendrel;
using namespace mendrel::agent;
namespace asio = boost::asio;

namespace {

// A runtime on a thread of its own.
class Loop {
public:
    Loop() : work_(asio::make_work_guard(ctx_)), thread_([this] { ctx_.run(); }) {}
    ~Loop() {
        work_.reset();
        ctx_.stop();
        thread_.join();
    }
    asio::io_context& ctx() { return ctx_; }

private:
    asio::io_context ctx_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

template <class T>
T run(Loop& loop, asio::awaitable<T> op) {
    return asio::co_spawn(loop.ctx(), std::move(op), asio::use_future).get();
}

}  // namespace

TEST(ClientToolWorker, ToolRequestsOverTheWorkerLink) {
    platform::ignore_sigpipe();
    mendrel::testing::EnvGuard env{{"MENDREL_STAND_IN", R"({"ops":{
        "apps":[[{"ok":[{"name":"n","title":"t","aliases":["a"],"kind":"profile","target":"x"}]}],[{"ok":{}}]],
        "open":[[{"echo":true}],[{"fail":"no such app"}]],
        "screenshot":[[{"ok":{"data":"AA==","media_type":"image/png","width":2,"height":3}}]]}})"}};
    Loop ctx;
    auto started = run(ctx, desktop::start_worker(std::string(MENDREL_BINARY_DIR) + "/mendrel-stand-in-worker", false));
    ASSERT_TRUE(started.ok());
    ClientToolWorker worker(std::move(started).value());
    auto apps = run(ctx, worker.apps());
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].kind, "profile");
    try {
        run(ctx, worker.apps());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "desktop worker: unexpected answer: invalid type: map, expected a sequence");
    }
    auto image = run(ctx, worker.screenshot());
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.media_type, "image/png");
    try {
        run(ctx, worker.open("calc", "inspect"));
        ADD_FAILURE();
    } catch (const Error& e) {
        // the echoed request is no Window
        EXPECT_EQ(e.display(), "desktop worker: unexpected answer: missing field `title`");
    }
    try {
        run(ctx, worker.open("calc", "inspect"));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "no such app");
    }
}
