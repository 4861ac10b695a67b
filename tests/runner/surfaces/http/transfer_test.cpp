// Transfers driven from the callers' executor: many transfers at once on one
// thread or two, results back on the waiting coroutine, cancellation that
// removes the transfer (also when it races the answer), connections reused,
// an ending Transfers or execution context that lets every waiter go.

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>
#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "runner/surfaces/http/transfer.hpp"
#include "runner/support/browser_support.hpp"
#include "support/http_server.hpp"

namespace mendrel::runner {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
namespace asio = boost::asio;
using test::HttpServer;
using test::plain;

size_t keep_body(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

struct Easy {
    CURL* h = curl_easy_init();
    std::string body;
    explicit Easy(const std::string& url) {
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    ~Easy() { curl_easy_cleanup(h); }
    long status() {
        long s = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &s);
        return s;
    }
};

asio::awaitable<std::pair<int, std::string>> fetch(Transfers& t, std::string url) {
    Easy e(url);
    int rc = co_await t.perform(e.h);
    co_return std::pair{rc, e.body};
}

TEST(Transfers, ManyHeldTransfersRunAtOnceOnOneThread) {
    // Sixteen answers held until all sixteen requests have arrived: they can
    // only all finish if they wait side by side, with no thread each.
    HttpServer server;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    server.fallback([&](const test::HttpRequest& r) {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        cv.wait(lock, [&] { return arrived >= 16; });
        return plain(200, r.target);
    });
    test::Runtime rt(1);
    Transfers transfers;
    std::vector<std::future<std::pair<int, std::string>>> got;
    for (int i = 0; i < 16; ++i)
        got.push_back(rt.spawn(fetch(transfers, server.url("/p" + std::to_string(i)))));
    for (int i = 0; i < 16; ++i) {
        auto [rc, body] = got[i].get();
        EXPECT_EQ(rc, CURLE_OK);
        EXPECT_EQ(body, "/p" + std::to_string(i));
    }
}

TEST(Transfers, CancellingTheWaitRemovesTheTransfer) {
    HttpServer server(test::hang_reply());
    test::Runtime rt;
    Transfers transfers;
    // The wait is cancelled once the server holds the request, so the
    // transfer was under way when it was removed.
    asio::steady_timer stop(rt.executor(), asio::steady_timer::time_point::max());
    std::atomic<bool> held{false};
    std::thread stopper([&] {
        held = server.wait_request("/held", 10s);
        asio::post(stop.get_executor(), [&] { stop.cancel(); });
    });
    auto result = rt.run([&]() -> asio::awaitable<std::pair<bool, int>> {
        Easy e(server.url("/held"));
        auto first = co_await (transfers.perform(e.h) ||
                               stop.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        co_return std::pair{first.index() == 1, first.index() == 0 ? std::get<0>(first) : -1};
    }());
    stopper.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(result.first) << "the held transfer ended by itself: " << result.second;
    // The thread is free for the next transfer at once.
    server.route("/next", plain(200, "next"));
    auto [rc, body] = rt.run(fetch(transfers, server.url("/next")));
    EXPECT_EQ(rc, CURLE_OK);
    EXPECT_EQ(body, "next");
}

TEST(Transfers, ConnectionsAreReused) {
    HttpServer server(plain(200, "x"), {.keep_alive = true});
    server.fallback([](const test::HttpRequest&) {
        return test::raw_reply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
    });
    test::Runtime rt;
    Transfers transfers;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rt.run(fetch(transfers, server.url("/"))).first, CURLE_OK);
    EXPECT_EQ(server.connections_accepted(), 1);
}

TEST(Transfers, EndingTheTransfersReleasesEveryWaiter) {
    HttpServer server(test::hang_reply());
    test::Runtime rt;
    auto transfers = std::make_unique<Transfers>();
    auto pending = rt.spawn(fetch(*transfers, server.url("/held")));
    ASSERT_TRUE(server.wait_request("/held", 5s));
    transfers.reset();
    EXPECT_EQ(pending.get().first, CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace
}  // namespace mendrel::runner

namespace mendrel::runner {
namespace {

asio::awaitable<void> yield_times(int n) {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < n; ++i) co_await asio::post(ex, asio::use_awaitable);
}

asio::awaitable<void> perform_into(Transfers& t, CURL* h, int& code) { code = co_await t.perform(h); }

TEST(Transfers, ManyTransfersFromTwoThreadsOfOneContextEachGetTheirOwnAnswer) {
    HttpServer server([](const test::HttpRequest& r) { return plain(200, r.target); }, {.keep_alive = true});
    test::Runtime rt(2);
    Transfers transfers;
    std::vector<std::future<std::pair<int, std::string>>> got;
    for (int i = 0; i < 64; ++i)
        got.push_back(rt.spawn(fetch(transfers, server.url("/q" + std::to_string(i)))));
    for (int i = 0; i < 64; ++i) {
        auto [rc, body] = got[i].get();
        EXPECT_EQ(rc, CURLE_OK) << i;
        EXPECT_EQ(body, "/q" + std::to_string(i));
    }
}

TEST(Transfers, ACancelRacingTheCompletionEndsItOneWayAndLetsGoOfTheHandle) {
    // The cancel comes after a varying number of turns of the runtime, so it
    // lands before, during and after the answer; either way the transfer
    // ends once, and the same handle runs again at once (curl refuses a
    // handle it still holds).
    HttpServer server(plain(200, "x"), {.keep_alive = true});
    test::Runtime rt(2);
    Transfers transfers;
    auto strand = asio::make_strand(rt.ctx());
    int finished = 0, cancelled = 0;
    auto outcome = asio::co_spawn(strand, [&]() -> asio::awaitable<std::string> {
        Easy e(server.url("/r"));
        for (int i = 0; i < 200; ++i) {
            e.body.clear();
            int code = -1;
            co_await (perform_into(transfers, e.h, code) || yield_times(i % 40));
            if (code == CURLE_OK && e.body == "x")
                ++finished;
            else if (code == CURLE_ABORTED_BY_CALLBACK)
                ++cancelled;
            else
                co_return "round " + std::to_string(i) + ": code " + std::to_string(code) + ", body " + e.body;
        }
        e.body.clear();
        int code = co_await transfers.perform(e.h);
        co_return code == CURLE_OK && e.body == "x" ? "" : "the last round failed: " + std::to_string(code);
    }, asio::use_future);
    EXPECT_EQ(outcome.get(), "");
    EXPECT_EQ(finished + cancelled, 200);
}

TEST(Transfers, EndingTheTransfersOnTheRuntimeAbortsEveryPendingTransfer) {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    HttpServer server([&](const test::HttpRequest&) {
        std::lock_guard lock(m);
        ++arrived;
        cv.notify_all();
        return test::hang_reply();
    });
    test::Runtime rt(2);
    auto transfers = std::make_unique<Transfers>();
    std::vector<std::future<std::pair<int, std::string>>> pending;
    for (int i = 0; i < 8; ++i)
        pending.push_back(rt.spawn(fetch(*transfers, server.url("/held"))));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return arrived == 8; }));
    }
    // Ended from a thread of the runtime that drives it.
    rt.run([&]() -> asio::awaitable<void> {
        transfers.reset();
        co_return;
    }());
    for (auto& p : pending) EXPECT_EQ(p.get().first, CURLE_ABORTED_BY_CALLBACK);
}

TEST(Transfers, OutlivesTheExecutionContextsItRanOn) {
    // As the shared instance does, one `Transfers` serves one runtime after
    // another: a context that ends, even with a transfer held on it, leaves
    // nothing behind, and the pooled connection is still reused.
    HttpServer server(test::raw_reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), {.keep_alive = true});
    server.route("/held", test::hang_reply());
    Transfers transfers;
    {
        test::Runtime rt;
        EXPECT_EQ(rt.run(fetch(transfers, server.url("/a"))), std::pair(int(CURLE_OK), std::string("ok")));
    }
    {
        test::Runtime rt;
        EXPECT_EQ(rt.run(fetch(transfers, server.url("/b"))), std::pair(int(CURLE_OK), std::string("ok")));
        EXPECT_EQ(server.connections_accepted(), 1);
        // The held transfer takes the pooled connection; its end closes it.
        auto held = rt.spawn(fetch(transfers, server.url("/held")));
        ASSERT_TRUE(server.wait_request("/held", 10s));
    }
    {
        test::Runtime rt;
        EXPECT_EQ(rt.run(fetch(transfers, server.url("/c"))), std::pair(int(CURLE_OK), std::string("ok")));
    }
    EXPECT_EQ(server.connections_accepted(), 2);
}

TEST(Transfers, ACallerOnAnotherContextIsServedWhileTransfersRunElsewhere) {
    HttpServer server(plain(200, "ok"), {.keep_alive = true});
    server.route("/held", test::hang_reply());
    Transfers transfers;
    test::Runtime first, second;
    auto held = asio::co_spawn(first.ctx(), fetch(transfers, server.url("/held")), asio::use_future);
    ASSERT_TRUE(server.wait_request("/held", 10s));
    EXPECT_EQ(second.run(fetch(transfers, server.url("/other"))), std::pair(int(CURLE_OK), std::string("ok")));
}

}  // namespace
}  // namespace mendrel::runner
