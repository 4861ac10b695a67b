#pragma once
// The pages of one browser run: which attached targets become pages, the
// page bound, who opened whom, the current page and how it moves when pages
// close, and bringing the current page to the front.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "core/locked.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/surfaces/page/page.hpp"

namespace mendrel::runner {


struct ListedPage {
    std::shared_ptr<Page> page;
    // The page that opened it, when that is a page of the run.
    std::optional<uint64_t> opener;
};

struct OpenPage {
    std::shared_ptr<Page> page;
    uint32_t number = 0;
    uint32_t open_count = 0;
};

// Every page of the run in order of opening; a page's index is its number.
// Closed pages stay listed, so numbers never shift nor come back. The list
// also holds the page the run's operations act on and what a bring-to-front
// last saw. Its state is its own: the event pump (new and closed targets),
// the steps and the live view reach it only through these methods, each
// one step under the list's lock.
class PageList {
public:
    explicit PageList(uint64_t max) : max_pages_(max == 0 ? 1 : max) {}
    PageList(const PageList&) = delete;
    PageList& operator=(const PageList&) = delete;

    // The most pages open at once (0 from the case counts as 1).
    uint64_t max_pages() const { return max_pages_; }
    // Pages listed, closed ones included.
    uint64_t size() const;
    // Pages added after page 0.
    uint64_t opened() const;
    // The number of the page the list holds current (it moves when the
    // current page closes).
    uint64_t current() const;
    void set_current(uint64_t number);

    // Lists a page under the next number.
    void add(ListedPage page);
    // Lists a page opened after page 0 under the next number.
    void add_opened(ListedPage page);
    // Lists page 0 and makes it the page acted on.
    void add_first(std::shared_ptr<Page> page);
    // A page opened after page 0: when the bound allows one more open page,
    // `make` builds it under the next number and it is listed; none when
    // the bound is reached. `make` runs under the list's lock, so it only
    // builds the page in memory.
    std::shared_ptr<Page> open_next(std::optional<uint64_t> opener,
                                    const std::function<std::shared_ptr<Page>(uint64_t number)>& make);

    // Page `number`; none when it is not listed.
    std::shared_ptr<Page> page(uint64_t number) const;
    std::optional<uint64_t> opener(uint64_t number) const;
    // Every listed page, closed ones included.
    std::vector<std::shared_ptr<Page>> all() const;
    // The open pages in order.
    std::vector<std::shared_ptr<Page>> open_pages() const;
    // The open pages other than page `number`, in order.
    std::vector<std::shared_ptr<Page>> open_pages_except(uint64_t number) const;
    // The open pages other than the current one, in order.
    std::vector<std::shared_ptr<Page>> other_open_pages() const;

    // Page `number` as a wait for it sees it, all at one moment.
    struct Lookup {
        uint64_t count = 0;  // pages listed
        std::shared_ptr<Page> page;
        bool open = false;
    };
    Lookup lookup(uint64_t number) const;
    // The current page while it is open.
    std::optional<OpenPage> current_open() const;
    // The number of the page whose target, or one of whose child targets,
    // has this id.
    std::optional<uint64_t> number_of_target(const std::string& id) const;

    // A page's target went away. None when no listed page has that target
    // or it was already closed; else the page's state, and whether no page
    // is left open (the current page moves to the next open page).
    struct ClosedPage {
        std::shared_ptr<PageState> state;
        bool none_left = false;
    };
    std::optional<ClosedPage> close_target(const std::string& target_id);
    // A page the run closed: marked closed, the current page moved off it
    // when it was current; the current page when that is another one.
    std::optional<uint64_t> close_page(const Page& page);
    // Makes page `number` current; the page, none when it is not listed.
    std::shared_ptr<Page> select(uint64_t number);

    // The page the run's operations act on.
    std::shared_ptr<Page> acting_page() const;
    void set_acting_page(std::shared_ptr<Page> page);
    // The page acted on, the pages opened so far now counted as seen by a
    // bring-to-front.
    std::shared_ptr<Page> see_opened();
    // What a bring-to-front changes: the current page, when the page acted
    // on is not it, and whether pages opened since the last one.
    struct FrontChange {
        std::shared_ptr<Page> switch_to;
        bool opened_since = false;
    };
    FrontChange front_change() const;

private:
    struct State {
        std::vector<ListedPage> pages;
        uint64_t current = 0;
        uint64_t opened = 0;
        std::shared_ptr<Page> acting;
        uint64_t seen_opened = 0;

        uint64_t open_count() const;
        bool is_open(uint64_t index) const;
        // The page that becomes current after page `closed` closed: its
        // opener while that is open, else page 0 while it is open, else
        // the open page with the highest index; none when no page is open.
        std::optional<uint64_t> next_open(uint64_t closed) const;
    };

    Locked<State> state_;
    const uint64_t max_pages_;
};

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
    // The tunnels the run's guard did not open.
    std::shared_ptr<const GuardTunnelNotes> guard_tunnels;
};

// The pump's page states by session id.
using SessionPages = std::map<std::string, std::shared_ptr<PageState>>;

// A fresh page state; the page's ids are set by whoever attached it.
std::shared_ptr<PageState> new_page_state(uint64_t number, std::shared_ptr<RunCaptureStore> capture);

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
