// A page's state as the pump and the steps share it: a mark and its lift
// wake the waits on them, a wait reads the mark itself (a mark lifted before
// the wait ran leaves it waiting), and drag data goes to the queue
// installed at the moment it is handed over.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "runner/surfaces/page/page.hpp"

namespace mendrel::runner {
namespace {

namespace asio = boost::asio;

TEST(PageState, AMarkAndItsLiftWakeTheirWaits) {
    asio::io_context io;
    PageState state;
    bool marked = false;
    bool answering = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await state.wait_not_answering();
        marked = true;
        co_await state.wait_answering();
        answering = true;
    }, asio::detached);
    io.poll();
    EXPECT_FALSE(marked);

    EXPECT_TRUE(state.on_not_answering("the page does not answer"));
    EXPECT_FALSE(state.on_not_answering("a later finding")) << "the first finding stays";
    io.poll();
    EXPECT_TRUE(marked);
    EXPECT_FALSE(answering);
    EXPECT_EQ(state.not_answering(), "the page does not answer");

    EXPECT_FALSE(state.last_answered());
    EXPECT_TRUE(state.on_answered_again());
    io.poll();
    EXPECT_TRUE(answering);
    EXPECT_FALSE(state.not_answering());
    EXPECT_TRUE(state.last_answered());
    EXPECT_FALSE(state.on_answered_again()) << "not marked any more";
}

TEST(PageState, AMarkLiftedBeforeTheWaitSawItLeavesTheWaitWaiting) {
    asio::io_context io;
    PageState state;
    bool marked = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await state.wait_not_answering();
        marked = true;
    }, asio::detached);
    io.poll();
    ASSERT_TRUE(state.on_not_answering("first"));
    ASSERT_TRUE(state.on_answered_again());
    io.poll();
    EXPECT_FALSE(marked);

    ASSERT_TRUE(state.on_not_answering("second"));
    io.poll();
    EXPECT_TRUE(marked);
}

TEST(PageState, DragDataGoesToTheQueueInstalledWhenItIsHandedOver) {
    PageState state;
    Channel<json::Json> sink;
    state.send_drag_data(json::Json(1));  // no queue: dropped
    state.on_drag_started(sink);
    EXPECT_TRUE(state.has_drag_sink());
    state.send_drag_data(json::Json(2));
    state.on_drag_ended();
    EXPECT_FALSE(state.has_drag_sink());
    state.send_drag_data(json::Json(3));
    EXPECT_EQ(sink.try_receive(), json::Json(2));
    EXPECT_FALSE(sink.try_receive());
}

}  // namespace
}  // namespace mendrel::runner
