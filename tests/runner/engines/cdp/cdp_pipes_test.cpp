// The connection's reader and writer over real pipes with a scripted peer:
// framing, bad pieces, the last piece without its NUL, a full pipe, the end
// of the pipes, the reader's runtime ending first, and the end of a
// connection whose browser stopped reading.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "support/pipe_commands.hpp"
#include "platform/process.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/unknown_method.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

using test::read_command;

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        ASSERT_GT(n, 0);
        text.remove_prefix(static_cast<size_t>(n));
    }
}

TEST(CdpPipes, FramesMessagesAndSurvivesBadPieces) {
    test::Runtime rt;
    auto to_agent = platform::make_pipe();
    auto to_browser = platform::make_pipe();
    auto conn = CdpConnection::create(rt.executor(), std::move(to_agent.read), std::move(to_browser.write));
    auto [tx, rx] = event_channel();
    conn->register_context("C", tx);

    auto first = rt.spawn(conn->send(UnknownCdpMethod::named("A.first"), Json{{"x", 1}}));
    EXPECT_EQ(read_command(to_browser.read.get()), R"({"id":1,"method":"A.first","params":{"x":1}})");
    auto second = rt.spawn(conn->send(UnknownCdpMethod::named("A.second"), Json::object(), "S"));
    EXPECT_EQ(read_command(to_browser.read.get()), R"({"id":2,"method":"A.second","params":{},"sessionId":"S"})");

    // An empty piece, a piece that is not JSON, one with text after its
    // value, then good messages split across writes, an unpaired surrogate
    // escape, and a last piece without its NUL.
    write_all(to_agent.write.get(), std::string("\0", 1));
    write_all(to_agent.write.get(), std::string("not json\0{\"id\":9} x\0", 20));
    write_all(to_agent.write.get(), "{\"id\":1,\"res");
    write_all(to_agent.write.get(), std::string("ult\":{\"v\":\"a\\ud83d\"}}\0", 23));
    write_all(to_agent.write.get(), R"({"method":"E.x","params":{"browserContextId":"C"}})");
    to_agent.write.reset();

    auto r1 = first.get();
    ASSERT_TRUE(r1.ok());
    EXPECT_EQ(r1.value()["v"], "a\xEF\xBF\xBD");
    auto ev = rx.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->method, "E.x");
    // The pipe ended: the waiting command and later ones end with Closed.
    EXPECT_TRUE(second.get().error().is_closed());
    EXPECT_TRUE(conn->is_closed());
    auto late = rt.spawn(conn->send(UnknownCdpMethod::named("A.late"), Json::object()));
    EXPECT_EQ(late.get().error().display(), "browser connection closed");
    EXPECT_FALSE(rx.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(1)));

    // Releasing the connection ends the writer, which closes its pipe.
    conn.reset();
    EXPECT_EQ(read_command(to_browser.read.get()), "<eof>");
}

// Accessibility answers come without the members nothing reads (name
// sources, the browser's role number, why a node is ignored, the type of
// each value), wherever they sit in the answer; the rest of it, and every
// other command's answer, is read whole.
TEST(CdpPipes, AccessibilityAnswersLeaveOutWhatNothingReads) {
    test::Runtime rt;
    auto to_agent = platform::make_pipe();
    auto to_browser = platform::make_pipe();
    auto conn = CdpConnection::create(rt.executor(), std::move(to_agent.read), std::move(to_browser.write));

    auto ax = rt.spawn(conn->send(runner::Cdp::accessibility_query_ax_tree, Json{{"backendNodeId", 5}}, "S"));
    read_command(to_browser.read.get());
    auto other = rt.spawn(conn->send(runner::Cdp::runtime_evaluate, Json::object(), "S"));
    read_command(to_browser.read.get());

    const std::string node =
        R"({"nodeId":"7","ignored":true,"ignoredReasons":[{"name":"x","value":{"type":"boolean","value":true}}],)"
        R"("chromeRole":{"type":"internalRole","value":9},"role":{"type":"role","value":"button"},)"
        R"("name":{"type":"computedString","value":"Op\u00e9n \ud83d","sources":[{"type":"contents",)"
        R"("value":{"type":"computedString","value":"x","sources":[]}}]},"childIds":["8",[1,-2,3.5]],)"
        R"("properties":[{"name":"focusable","value":{"type":"booleanOrUndefined","value":true}}],"value":null})";
    write_all(to_agent.write.get(), R"({"id":1,"result":{"nodes":[)" + node + R"(]},"sessionId":"S"})" + std::string("\0", 1));
    write_all(to_agent.write.get(), R"({"id":2,"result":{"result":{"value":)" + node + R"(}}})" + std::string("\0", 1));

    auto read_ax = ax.get();
    ASSERT_TRUE(read_ax.ok());
    const Json expected = json::parse(
        R"({"nodes":[{"nodeId":"7","ignored":true,"role":{"value":"button"},)"
        R"("name":{"value":"Op\u00e9n \ufffd"},"childIds":["8",[1,-2,3.5]],)"
        R"("properties":[{"name":"focusable","value":{"value":true}}],"value":null}]})");
    EXPECT_EQ(read_ax.value(), expected);
    auto read_other = other.get();
    ASSERT_TRUE(read_other.ok());
    EXPECT_EQ(read_other.value()["result"]["value"], json::parse(node, {.lossy_surrogates = true}));
}

TEST(CdpPipes, CommandsBeyondWhatThePipeHoldsArriveWholeAndInOrder) {
    test::Runtime rt;
    auto to_agent = platform::make_pipe();
    auto to_browser = platform::make_pipe();
    auto conn = CdpConnection::create(rt.executor(), std::move(to_agent.read), std::move(to_browser.write));
    // Nobody reads yet: the pipe fills part-way through a command, and the
    // rest of it and every later one wait for the writer thread.
    const std::string filler(10000, 'f');
    for (int i = 0; i < 40; ++i) conn->send_no_reply(std::nullopt, UnknownCdpMethod::named("A.fill"), Json{{"n", i}, {"s", filler}});
    for (int i = 0; i < 40; ++i) {
        Json sent = json::parse(read_command(to_browser.read.get()));
        EXPECT_EQ(sent["id"], i + 1);
        EXPECT_EQ(sent["params"]["n"], i);
        EXPECT_EQ(sent["params"]["s"], filler);
    }
    to_agent.write.reset();
    conn.reset();
    EXPECT_EQ(read_command(to_browser.read.get()), "<eof>");
}

// A browser that stopped reading leaves its pipe full. Releasing the
// connection neither waits for the browser nor leaves the writer thread
// behind: the writer gives up what the pipe cannot take now, closes the
// pipe and is joined before the release returns.
TEST(CdpPipes, ReleasingTheConnectionEndsTheWriterWhateverTheBrowserDoes) {
    auto to_agent = platform::make_pipe();
    auto to_browser = platform::make_pipe();
    std::optional<boost::asio::io_context> io(std::in_place);
    auto conn = CdpConnection::create(io->get_executor(), std::move(to_agent.read), std::move(to_browser.write));
    const std::string filler(10000, 'f');
    const int count = 40;  // far beyond what the pipe holds
    for (int i = 0; i < count; ++i) conn->send_no_reply(std::nullopt, UnknownCdpMethod::named("A.fill"), Json{{"n", i}, {"s", filler}});
    io.reset();    // the reader goes: the connection's last holder is this test
    conn.reset();  // a writer waiting for the browser would hold the test here
    // The pipe is closed already: reading finds its end after what it took.
    std::string taken;
    char buf[65536];
    for (ssize_t n; (n = ::read(to_browser.read.get(), buf, sizeof buf)) > 0;) taken.append(buf, size_t(n));
    EXPECT_EQ(taken.rfind(R"({"id":1,"method":"A.fill")", 0), 0u);
    EXPECT_LT(taken.size(), size_t(count) * filler.size());
}

// Answers of megabytes (a screenshot's) come whole and in order with the
// small ones around them, the pipe giving them a piece at a time. How long
// reading them holds a runtime thread is a figure of the machine's load:
// bench/scripts/runtime_holds.cpp measures it.
TEST(CdpPipes, LargeAnswersArriveWholeAndInOrder) {
    test::Runtime rt;
    auto to_agent = platform::make_pipe();
    auto to_browser = platform::make_pipe();
    auto conn = CdpConnection::create(rt.executor(), std::move(to_agent.read), std::move(to_browser.write));
    std::vector<std::future<CdpResult>> answers;
    for (int i = 0; i < 4; ++i) {
        answers.push_back(rt.spawn(conn->send(UnknownCdpMethod::named("A.shot"), Json::object())));
        read_command(to_browser.read.get());
    }
    const std::string huge(16u << 20, 'h');
    const std::string medium(300u << 10, 'm');
    std::string text;
    for (const auto& [id, data] : std::vector<std::pair<int, std::string>>{{1, huge}, {2, "s"}, {3, medium}, {4, huge}})
        text += Json{{"id", id}, {"result", {{"data", data}}}}.dump() + std::string(1, '\0');
    std::thread browser([&] { write_all(to_agent.write.get(), text); });
    EXPECT_EQ(answers[0].get().value()["data"], huge);
    EXPECT_EQ(answers[1].get().value()["data"], "s");
    EXPECT_EQ(answers[2].get().value()["data"], medium);
    EXPECT_EQ(answers[3].get().value()["data"], huge);
    browser.join();
}

TEST(CdpPipes, AFailedWriteClosesTheQueue) {
    test::Runtime rt;
    auto to_agent = platform::make_pipe();
    auto to_browser = platform::make_pipe();
    auto conn = CdpConnection::create(rt.executor(), std::move(to_agent.read), std::move(to_browser.write));
    to_browser.read.reset();  // the browser's end is gone
    auto first = rt.spawn(conn->send(UnknownCdpMethod::named("A.b"), Json::object()));
    // The write fails; later commands find the queue closed.
    bool closed_at_queue = false;
    std::vector<std::future<CdpResult>> waiting;
    for (int i = 0; i < 100 && !closed_at_queue; ++i) {
        waiting.push_back(rt.spawn(conn->send(UnknownCdpMethod::named("A.c"), Json::object())));
        if (waiting.back().wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) {
            closed_at_queue = waiting.back().get().error().is_closed();
            waiting.pop_back();
        }
    }
    EXPECT_TRUE(closed_at_queue);
    EXPECT_FALSE(conn->is_closed());  // the reader has not seen its end
    to_agent.write.reset();
    EXPECT_TRUE(first.get().error().is_closed());
    for (auto& w : waiting) EXPECT_TRUE(w.get().error().is_closed());
    // The reader may still be failing the last replies: the runtime must
    // outlive it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!conn->reader_done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(conn->reader_done());
}

// The reader's io_context goes while the reader waits on the pipe: the
// connection ends as if the pipe had, failing the command waiting on another
// runtime, and nothing is left to touch the gone io_context.
TEST(CdpPipes, TheReadersRuntimeEndingClosesTheConnection) {
    test::Runtime rt;
    auto to_agent = platform::make_pipe();
    auto to_browser = platform::make_pipe();
    std::optional<boost::asio::io_context> io(std::in_place);
    auto guard = boost::asio::make_work_guard(*io);
    std::thread runner([&] { io->run(); });
    auto conn = CdpConnection::create(io->get_executor(), std::move(to_agent.read), std::move(to_browser.write));

    auto first = rt.spawn(conn->send(UnknownCdpMethod::named("A.first"), Json::object()));
    EXPECT_EQ(read_command(to_browser.read.get()), R"({"id":1,"method":"A.first","params":{}})");
    write_all(to_agent.write.get(), std::string("{\"id\":1,\"result\":{}}\0", 22));
    EXPECT_TRUE(first.get().ok());
    auto second = rt.spawn(conn->send(UnknownCdpMethod::named("A.second"), Json::object()));
    EXPECT_EQ(read_command(to_browser.read.get()), R"({"id":2,"method":"A.second","params":{}})");
    EXPECT_FALSE(conn->reader_done());

    guard.reset();
    io->stop();
    runner.join();
    io.reset();
    EXPECT_TRUE(conn->reader_done());
    EXPECT_TRUE(conn->is_closed());
    EXPECT_TRUE(second.get().error().is_closed());
    // The read pipe is closed: the browser's writes fail.
    EXPECT_EQ(::write(to_agent.write.get(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);

    // A connection whose reader never got to run ends the same way.
    io.emplace();
    auto to_agent2 = platform::make_pipe();
    auto to_browser2 = platform::make_pipe();
    auto idle = CdpConnection::create(io->get_executor(), std::move(to_agent2.read), std::move(to_browser2.write));
    io.reset();
    EXPECT_TRUE(idle->reader_done());
    EXPECT_TRUE(idle->is_closed());
    idle.reset();
    conn.reset();
    EXPECT_EQ(read_command(to_browser2.read.get()), "<eof>");
    EXPECT_EQ(read_command(to_browser.read.get()), "<eof>");
}

}  // namespace
}  // namespace mendrel::runner
