/*
 * Switching replaces the context's current page first and then sends Page.bringToFront to the
 * session of the page that see_opened returns.
 */
#include "runner/surfaces/page/context/page_switch.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

asio::awaitable<void> select_page(BrowserContext& context, uint64_t number) {
    std::shared_ptr<Page> page = context.pages->select(number);
    if (!page) co_return;
    context.set_current_page(std::move(page));
    co_await bring_to_front_inner(context);
}

asio::awaitable<void> bring_to_front_inner(BrowserContext& context) {
    std::shared_ptr<Page> page = context.pages->see_opened();
    if (!page) co_return;
    co_await context.connection->send(Cdp::page_bring_to_front, Json::object(), page->session_id);
}

asio::awaitable<void> bring_to_front(BrowserContext& context) {
    // Must be read before bring_to_front_inner, whose see_opened call marks all openings so far as
    // seen and would hide them from this check.
    PageList::FrontChange change = context.pages->front_change();
    if (change.switch_to)
        context.set_current_page(std::move(change.switch_to));
    else if (!change.opened_since)
        co_return;
    co_await bring_to_front_inner(context);
}

}  // namespace mendrel::runner
