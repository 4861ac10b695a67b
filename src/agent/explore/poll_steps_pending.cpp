// The exploration poll's sweep and request handler until the session
// handler is part of this binary: no session is held, so nothing is swept,
// and every request is answered with an error naming what is missing.

#include "agent/explore/answer_post.hpp"
#include "agent/explore/poll_task.hpp"
#include "runner/explore/records.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> sweep_nothing(std::shared_ptr<ExploreService>) { co_return; }

asio::awaitable<void> refuse_request(std::shared_ptr<ExploreService> service, ExploreRequest request) {
    service->release(request);
    json::Json answer = runner::explore_error_answer("exploration requests are not available in this build");
    co_await post_explore_answer_retrying(*service, request.id, std::move(answer));
}

}  // namespace

ExplorePollSteps explore_poll_steps() {
    ExplorePollSteps steps;
    steps.sweep = &sweep_nothing;
    steps.serve = &refuse_request;
    return steps;
}

asio::awaitable<void> explore_poll_task(std::shared_ptr<ExploreService> service) {
    co_await explore_poll_task(std::move(service), explore_poll_steps());
}

}  // namespace mendrel::agent
