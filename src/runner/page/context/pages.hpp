#pragma once
// The pages of one browser run: which attached targets become pages, the
// page bound, who opened whom, the current page and how it moves when pages
// close, and bringing the current page to the front.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/cdp/connection.hpp"
#include "runner/page/page.hpp"

namespace mendrel::runner {


struct ListedPage {
    std::shared_ptr<Page> page;
    // The page that opened it, when that is a page of the run.
    std::optional<uint64_t> opener;
};

// Every page of the run in order of opening; a page's index is its number.
// Closed pages stay listed, so numbers never shift nor come back.
struct PageList {
    mutable std::mutex mutex;
    std::vector<ListedPage> pages;
    uint64_t current = 0;
    // The most pages open at once (0 from the case counts as 1).
    uint64_t max_pages = 1;
    // Pages added after page 0.
    uint64_t opened = 0;

    explicit PageList(uint64_t max) : max_pages(max == 0 ? 1 : max) {}
    // Open pages; the caller holds `mutex`.
    uint64_t open_count_locked() const;
};

// Whether page `index` is listed and not closed; the caller holds the
// list's mutex.
bool page_is_open(const PageList& list, uint64_t index);
// The page that becomes current after page `closed` closed: its opener
// while that is open, else page 0 while it is open, else the open page with
// the highest index; none when no page is open. The caller holds the list's
// mutex.
std::optional<uint64_t> next_open_page(const PageList& list, uint64_t closed);

// What the handlers of new and closed pages need of the run, as the
// context's event pump holds it.
struct PagesContext {
    std::string context_id;
    std::shared_ptr<CdpConnection> connection;
    std::shared_ptr<PageState> first_page;
    std::shared_ptr<const std::vector<std::string>> allow_hosts;
    std::shared_ptr<RunControl> run_control;
    std::shared_ptr<PageEvents> events;
    std::shared_ptr<PageList> pages;
    Secrets secrets;
    // Where the detached closing commands run.
    boost::asio::any_io_executor executor;
    // The context's event channel, for the pages made here.
    WeakEventSender event_sender;
};

// The pump's page states by session id.
using SessionPages = std::map<std::string, std::shared_ptr<PageState>>;

// A fresh page state; the page's ids are set by whoever attached it.
std::shared_ptr<PageState> new_page_state(uint64_t number, std::shared_ptr<PageCapture> capture);

// A page target attached in the context after page 0: numbered and listed
// when the page bound allows it, otherwise refused (the run fails with the
// bound and the target is closed). Nothing for a prerender target.
std::shared_ptr<PageState> on_target_created(const PagesContext& ctx, const SessionPages& sessions,
                                             const CdpEvent& event, const std::string& target_id,
                                             const std::string& session_id);

// The number of the page whose target, or one of whose child targets, has
// this id.
std::optional<uint64_t> page_of_target(const PagesContext& ctx, const SessionPages& sessions, const std::string& id);

// A page target went away: marks it closed once, moves the current page
// when it was the current one, and fails the run when no page is left.
void on_page_closed(const PagesContext& ctx, const std::string& target_id);

struct OpenPage {
    std::shared_ptr<Page> page;
    uint32_t number = 0;
    uint32_t open_count = 0;
};
// The current page while it is open.
std::optional<OpenPage> current_open_page(const PageList& list);

// Where a run is: the current page's address, its number (closed pages
// counted) and how many pages are open.
struct PageLocation {
    std::string url;
    uint32_t number = 0;
    uint32_t open_count = 0;
};
// None when the current page is closed or the target query fails.
boost::asio::awaitable<std::optional<PageLocation>> current_page_location(std::shared_ptr<CdpConnection> connection,
                                                                std::shared_ptr<PageList> list);

// Waits (at most 5 s, and not past the run's end) until the page's session
// is prepared.
boost::asio::awaitable<void> wait_page_ready(std::shared_ptr<Page> page);

// A runner line in the run's console capture, under the page's number
// (none for page 0); nothing without a capture.
void record_runner_note(const PageState& state, std::string_view text);

// Detached closing commands whose answers nobody reads.
// A target refused while it waits for the debugger is resumed first: until
// then the browser holds its opener's script as well, and the close.
boost::asio::awaitable<void> close_target_task(std::shared_ptr<CdpConnection> connection, std::string target_id,
                                               std::optional<std::string> session_id = std::nullopt);

}  // namespace mendrel::runner
