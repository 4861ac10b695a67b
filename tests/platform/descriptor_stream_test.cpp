// A watch on a descriptor that another owner opened and closes: it wakes
// when the descriptor turns ready, its waits end when it lets go, and the
// descriptor is still open for its owner afterwards.

#include <string>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/descriptor_stream.hpp"
#include "platform/fds.hpp"

namespace mendrel::platform {
namespace {

Pipe new_pipe() {
    auto made = make_cloexec_pipe();
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
}

// What the owner reads from the pipe now.
std::string owner_reads(const Pipe& pipe) {
    char buffer[16];
    const auto read = read_some(pipe.read, buffer, sizeof buffer);
    return read.ok() ? std::string(buffer, read.value()) : std::string("(failed)");
}

TEST(BorrowedDescriptorWatch, WakesWhenReadyAndLeavesTheDescriptorToItsOwner) {
    boost::asio::io_context io;
    Pipe pipe = new_pipe();
    {
        BorrowedDescriptorWatch watch(io.get_executor(), pipe.read.get());
        ASSERT_TRUE(write_fully(pipe.write.get(), "one", 3).ok());
        bool readable = false;
        watch.async_wait(DescriptorStream::wait_read, [&](const boost::system::error_code& ec) { readable = !ec; });
        io.run();
        EXPECT_TRUE(readable);
    }  // its end lets go, closing nothing
    EXPECT_EQ(owner_reads(pipe), "one");
    ASSERT_TRUE(write_fully(pipe.write.get(), "two", 3).ok());
    EXPECT_EQ(owner_reads(pipe), "two");
}

TEST(BorrowedDescriptorWatch, LettingGoEndsTheWaitsUnderWay) {
    boost::asio::io_context io;
    Pipe pipe = new_pipe();
    BorrowedDescriptorWatch watch(io.get_executor(), pipe.read.get());
    boost::system::error_code ended;
    bool called = false;
    watch.async_wait(DescriptorStream::wait_read, [&](const boost::system::error_code& ec) {
        called = true;
        ended = ec;
    });
    watch.let_go();
    watch.let_go();  // once gone, nothing more to let go of
    io.run();
    EXPECT_TRUE(called);
    EXPECT_EQ(ended, boost::asio::error::operation_aborted);
    ASSERT_TRUE(write_fully(pipe.write.get(), "still", 5).ok());
    EXPECT_EQ(owner_reads(pipe), "still");
}

}  // namespace
}  // namespace mendrel::platform
