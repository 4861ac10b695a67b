#include "runner/page/context/page_switch.hpp"

#include <mutex>

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

asio::awaitable<void> select_page(BrowserContext& context, uint64_t number) {
    std::shared_ptr<Page> page;
    {
        std::lock_guard lock(context.pages->mutex);
        if (number >= context.pages->pages.size()) co_return;
        context.pages->current = number;
        page = context.pages->pages[number].page;
    }
    context.set_current_page(std::move(page));
    co_await bring_to_front_inner(context);
}

asio::awaitable<void> bring_to_front_inner(BrowserContext& context) {
    std::shared_ptr<Page> page;
    {
        std::lock_guard lock(context.pages->mutex);
        context.seen_opened = context.pages->opened;
        page = context.current_page_;
    }
    if (!page) co_return;
    co_await context.connection->send(std::string("Page.bringToFront"), Json::object(), page->session_id);
}

asio::awaitable<void> bring_to_front(BrowserContext& context) {
    std::shared_ptr<Page> switch_to;
    uint64_t opened;
    uint64_t seen;
    {
        std::lock_guard lock(context.pages->mutex);
        auto& list = *context.pages;
        const auto& cur = context.current_page_;
        if ((!cur || list.current != cur->state->number) && list.current < list.pages.size())
            switch_to = list.pages[list.current].page;
        opened = list.opened;
        seen = context.seen_opened;
    }
    if (switch_to)
        context.set_current_page(std::move(switch_to));
    else if (opened == seen)
        co_return;
    co_await bring_to_front_inner(context);
}

}  // namespace mendrel::runner
