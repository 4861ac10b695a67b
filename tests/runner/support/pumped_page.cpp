/*
 * Starts an event pump on the fixture's first page, then runs the page setup while that pump
 * handles the context's events. Page, pump and fixture share the page state and the settings, and
 * the event receiver moves from the fixture into the pump. start has to come before eval_until,
 * which evaluates on the page it leaves behind.
 */
#include "runner/support/pumped_page.hpp"

namespace mendrel::test {

std::shared_ptr<runner::Page> PumpedPage::start_local() {
    auto s = std::make_shared<runner::BrowserSettings>();
    s->allow_hosts = {"127.0.0.1"};
    return start(std::move(s));
}

std::shared_ptr<runner::Page> PumpedPage::start(std::shared_ptr<runner::BrowserSettings> s, bool capture,
                                    runner::PumpServices services) {
    settings = std::move(s);
    page = open_page(capture);
    if (!page) return nullptr;
    // Page and pump share this one copy, so later changes to settings->allow_hosts reach neither.
    page->allow_hosts = std::make_shared<const std::vector<std::string>>(settings->allow_hosts);
    page->events = std::make_shared<runner::PageEvents>();
    page->event_sender = runner::WeakEventSender(sender);
    runner::EventPump pump;
    pump.context_id = context_id;
    pump.connection = conn;
    pump.first_page = page->state;
    pump.allow_hosts = page->allow_hosts;
    pump.run_control = page->run_control;
    pump.settings = settings;
    pump.events = page->events;
    pump.own_sender = sender;
    pump.services = std::move(services);
    // The fixture has already taken the page's attachment.
    page->state->target.set(page->target_id, page->session_id);
    pump.page_targets.insert(page->target_id);
    pump.sessions[page->session_id] = page->state;
    conn->register_frame(page->target_id, sender);
    // The pump ends with the test's runtime.
    boost::asio::co_spawn(boost::asio::make_strand(rt.ctx()), runner::run_event_pump(std::move(pump), std::move(*events)),
                          boost::asio::detached);
    // The receiver now belongs to the pump, so the fixture can no longer read events itself.
    events.reset();
    auto [tx, rx] = OneShot<runner::TargetCreation>::make();
    auto err = rt.run(runner::init_page_session(page, settings, true, std::move(rx)));
    EXPECT_EQ(err, std::nullopt);
    // After a failed setup the member `page` stays set; the null result is what tells the caller.
    return err ? nullptr : page;
}

json::Json PumpedPage::eval_until(const std::string& expression, const json::Json& want) {
    json::Json got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        got = eval(*page, expression);
        if (got == want) break;
        // A load ends the wait early; a value that changes without one is still polled for every
        // 50 ms or so.
        page->state->load_count.wait_changed_until(page->state->load_count.version(),
                                                   std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    }
    return got;
}

}  // namespace mendrel::test
