/*
 * Drags between two elements with mouse events, and finishes with drag events when the page
 * reports drag data on the way. Both end points are settled first, then a queue for the data is
 * installed on the page state and interception is switched on for the sessions involved. The
 * gesture watches that queue while it moves, and what it finds there decides how the drop is
 * delivered. The queue is removed before interception is switched off again.
 */
#include "runner/surfaces/page/input/drag.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/input/page_input.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

constexpr int kMoves = 10;
// With no drag data the moves take at least 10 x 16 = 160 ms, followed by up to 50 ms more of
// waiting for it.
constexpr auto kMovePause = std::chrono::milliseconds(16);
constexpr auto kDataWait = std::chrono::milliseconds(50);

// The page's drag-data queue for the length of one gesture: installed on
// the page (replacing any earlier one) and removed again when it ends.
class DragSink {
public:
    explicit DragSink(std::shared_ptr<PageState> state) : state_(std::move(state)) {
        state_->on_drag_started(channel_);
    }
    ~DragSink() {
        state_->on_drag_ended();
        channel_.close();
    }
    // A copy would end the drag on the page state a second time, possibly while the gesture is
    // still using the queue.
    DragSink(const DragSink&) = delete;
    DragSink& operator=(const DragSink&) = delete;

    std::optional<Json> take() const { return channel_.try_receive(); }

    asio::awaitable<std::optional<Json>> wait(Clock::duration limit) const {
        using namespace asio::experimental::awaitable_operators;
        // The first to finish cancels the other; index 0 is the receive, so the sleep winning
        // means no data within the limit.
        auto got = co_await (channel_.receive() || Clock::sleep(limit));
        if (got.index() == 0) co_return std::get<0>(std::move(got));
        co_return std::nullopt;
    }

private:
    std::shared_ptr<PageState> state_;
    Channel<Json> channel_;
};

asio::awaitable<void> set_intercept(const Page& page, const std::vector<std::string>& sessions, bool enabled) {
    for (const auto& session : sessions) {
        Json params = Json::object();
        params["enabled"] = enabled;
        // The answer is not looked at: a session that refuses does not keep the others from being
        // switched, nor does it change the outcome of the drag.
        co_await page_send(page, Cdp::input_set_intercept_drags, std::move(params), session);
    }
}

asio::awaitable<StepResult<bool>> gesture(const std::shared_ptr<Page>& page, const DragSink& sink, MousePoint s,
                                          MousePoint t) {
    PageInput input(page);
    if (auto failed = co_await mouse_move(input, "mouseMoved", s, 0)) co_return input_step_error(*failed);
    if (auto failed = co_await mouse_move(input, "mousePressed", s, 1)) co_return input_step_error(*failed);
    std::optional<Json> data;
    for (int i = 1; i <= kMoves && !data; ++i) {
        // Multiplying before dividing keeps the sum in floating point; i / kMoves alone would be 0
        // until the last step. From x = 100 to x = 300 the moves go to 120, 140 and so on up to
        // exactly 300.
        MousePoint at{s.x + (t.x - s.x) * i / kMoves, s.y + (t.y - s.y) * i / kMoves};
        if (auto failed = co_await mouse_move(input, "mouseMoved", at, 1)) co_return input_step_error(*failed);
        co_await Clock::sleep(kMovePause);
        // Data ends the moves early, perhaps well short of the target. That does no harm to the
        // drop, since the drag events below all carry the target's point.
        data = sink.take();
    }
    if (!data) data = co_await sink.wait(kDataWait);
    if (data) {
        // The order matters: a drop target declares that it accepts the data while it is entered
        // or dragged over, so the drop has to come last.
        for (const char* type : {"dragEnter", "dragOver", "drop"}) {
            Json event = Json::object();
            event["data"] = *data;
            event["modifiers"] = 0;
            event["type"] = type;
            event["x"] = t.x;
            event["y"] = t.y;
            auto sent = co_await page_command(*page, Cdp::input_dispatch_drag_event, std::move(event));
            if (!sent.ok()) co_return std::move(sent).error();
        }
    } else {
        // No data means no native drag was reported, so the page gets plain mouse events: one more
        // move on the target, and a pause to handle it before the release.
        if (auto failed = co_await mouse_move(input, "mouseMoved", t, 1)) co_return input_step_error(*failed);
        co_await Clock::sleep(kMovePause);
    }
    if (auto failed = co_await mouse_move(input, "mouseReleased", t, 1)) co_return input_step_error(*failed);
    co_return true;
}

}  // namespace

asio::awaitable<StepResult<bool>> drag_to(const ActionContext& ctx, const WaitTarget& source, const act::Drag& drag) {
    auto from = co_await ctx.waits->check_pointer_target(ctx.deadline, ctx.page, source, kOptionChecks);
    if (!from.ok()) co_return std::move(from).error();
    WaitTarget drop{drag.to, drag.to_description, std::nullopt};
    // Shares one deadline with the check of the source, so time spent there is no longer available
    // here.
    auto to = co_await ctx.waits->wait_actionable(ctx.deadline, ctx.page, drop, kOptionChecks);
    if (!to.ok()) co_return std::move(to).error();
    std::vector<std::string> sessions{from.value().element.session_id};
    // Elements in the same session give one entry, so it is switched once; elements in two
    // sessions give both.
    if (to.value().element.session_id != sessions.front()) sessions.push_back(to.value().element.session_id);
    // Declared outside the block so that it outlives the sink. A failed gesture is kept here
    // instead of returned at once, so interception is switched off after a failure too.
    StepResult<bool> outcome;
    {
        DragSink sink(ctx.page->state);
        co_await set_intercept(*ctx.page, sessions, true);
        outcome = co_await gesture(ctx.page, sink, from.value().point, to.value().point);
    }
    co_await set_intercept(*ctx.page, sessions, false);
    co_return outcome;
}

}  // namespace mendrel::runner
