// The two ends of a pipe a peer program talks over: what a read that never
// waits finds, the wait for input, the probe another thread asks, and a
// write end that takes what a full pipe holds and no more.

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "platform/fds.hpp"
#include "platform/pipe_streams.hpp"

namespace mendrel::platform {
namespace {

TEST(PipeReadEnd, TellsWaitingInputFromAnEmptyPipeAndFromItsEnd) {
    boost::asio::io_context io;
    auto made = make_cloexec_pipe();
    ASSERT_TRUE(made.ok());
    Pipe pipe = std::move(made).value();
    PipeReadEnd reading(io.get_executor(), std::move(pipe.read));
    const InputProbe probe = reading.probe();
    std::vector<char> buffer(16);

    ReadNow first = reading.read_now(buffer);
    EXPECT_TRUE(first.empty);
    EXPECT_FALSE(first.ended);
    EXPECT_FALSE(probe.input_waiting());

    ASSERT_TRUE(write_fully(pipe.write.get(), "hello", 5).ok());
    EXPECT_TRUE(probe.input_waiting());
    bool woke = false;
    reading.async_wait_readable([&](const boost::system::error_code& ec) { woke = !ec; });
    io.run();
    EXPECT_TRUE(woke);
    ReadNow got = reading.read_now(buffer);
    EXPECT_EQ(std::string(buffer.data(), got.bytes), "hello");
    EXPECT_FALSE(got.empty);
    EXPECT_FALSE(got.ended);

    pipe.write.reset();
    ReadNow end = reading.read_now(buffer);
    EXPECT_EQ(end.bytes, 0u);
    EXPECT_TRUE(end.ended);

    reading.close();
    EXPECT_FALSE(probe.input_waiting());
    EXPECT_FALSE(InputProbe().input_waiting());
}

TEST(PipeReadEnd, ADescriptorTheRuntimeCannotWatchIsRefused) {
    boost::asio::io_context io;
    EXPECT_THROW(PipeReadEnd(io.get_executor(), UniqueFd(-1)), Error);
}

TEST(PipeWriteEnd, TakesWhatAFullPipeHoldsAndFailsOnceTheReaderIsGone) {
    auto made = make_cloexec_pipe();
    ASSERT_TRUE(made.ok());
    Pipe pipe = std::move(made).value();
    set_pipe_size(pipe.write.get(), 4096);
    PipeWriteEnd writing(std::move(pipe.write));
    const std::string big(1 << 20, 'x');

    // Never waits: a pipe that fills takes part of it.
    const auto first = writing.write_now(big.data(), big.size());
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(*first, 0u);
    EXPECT_LT(*first, big.size());
    const auto full = writing.write_now(big.data(), big.size());
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, 0u);

    // A wake-up ends the wait for room while the pipe stays full.
    auto waker = make_cloexec_pipe();
    ASSERT_TRUE(waker.ok());
    Pipe wake = std::move(waker).value();
    wake.write.reset();
    writing.wait_for_room(wake.read);

    ignore_sigpipe();
    pipe.read.reset();
    EXPECT_FALSE(writing.write_now("y", 1).has_value());
}

}  // namespace
}  // namespace mendrel::platform
