/*
 * Keeps the numbered list of a run's pages and reacts to targets opening and closing. A page's
 * number is its index in the list; closing marks the page's state and leaves the entry in place,
 * so later numbers don't shift. The list tracks a current page, which a close may move, and an
 * acting page, which changes only when set; front_change reports when they differ. A created
 * target enters through on_target_created and open_next, and leaves through on_page_closed and
 * close_target.
 */
#include "runner/surfaces/page/context/pages.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/text.hpp"
#include "runner/surfaces/page/page_capture.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

// Needs a non-null page with a non-null state.
bool is_open(const ListedPage& p) { return !p.page->state->closed(); }

// Without a run control the message is dropped.
void fail_run(const std::shared_ptr<RunControl>& control, std::string message) {
    if (control) control->record_failure(RunFailure{std::move(message), std::nullopt, false, RunOutcome::Error});
}

// Child sessions are keyed by session, so finding a target means scanning the values.
bool has_child_target(PageState& state, const std::string& target_id) {
    return state.with_frames([&](const FrameState& frames) {
        for (const auto& [session, target] : frames.child_sessions)
            if (target == target_id) return true;
        return false;
    });
}

// Parameter objects are built outside coroutine bodies: g++ 12 cannot keep
// the array temporaries of their string literals in a coroutine frame.
Json target_params(const std::string& target_id) { return Json{{"targetId", target_id}}; }

std::string target_url(const Json& answer) {
    return json::text_at(answer, "/targetInfo/url");
}

}  // namespace

uint64_t PageList::State::open_count() const {
    uint64_t n = 0;
    for (const auto& p : pages)
        if (runner::is_open(p)) ++n;
    return n;
}

// The bounds test comes first, so any number may be passed, including one that was never given
// out.
bool PageList::State::is_open(uint64_t index) const { return index < pages.size() && runner::is_open(pages[index]); }

// Picks the page to become current after `closed` goes: its opener if open, else page 0, else the
// open page with the highest number. If page 3 closes with opener 1 while 1 and 2 are open, the
// answer is 1; if 0 and 1 are closed too, it is 2. Only the direct opener is tried, not the
// opener's own opener. The closing page must already be marked closed, or it could be picked
// itself.
std::optional<uint64_t> PageList::State::next_open(uint64_t closed) const {
    if (closed < pages.size()) {
        const auto& opener = pages[closed].opener;
        if (opener && is_open(*opener)) return *opener;
    }
    if (pages.empty()) return std::nullopt;
    if (is_open(0)) return 0;
    for (size_t i = pages.size(); i-- > 0;)
        if (runner::is_open(pages[i])) return i;
    return std::nullopt;
}

uint64_t PageList::size() const {
    return state_.with([](const State& s) -> uint64_t { return s.pages.size(); });
}

uint64_t PageList::opened() const {
    return state_.with([](const State& s) { return s.opened; });
}

uint64_t PageList::current() const {
    return state_.with([](const State& s) { return s.current; });
}

// Leaves the acting page alone; front_change then reports the difference.
void PageList::set_current(uint64_t number) {
    state_.with([&](State& s) { s.current = number; });
}

// Doesn't count as an opening, so front_change won't report it. The page's state must carry the
// index it gets here, because the close methods use that number to find the entry.
void PageList::add(ListedPage page) {
    state_.with([&](State& s) { s.pages.push_back(std::move(page)); });
}

void PageList::add_opened(ListedPage page) {
    state_.with([&](State& s) {
        ++s.opened;
        s.pages.push_back(std::move(page));
    });
}

// Lists the page without an opener and makes it the acting one. The list takes a copy of the
// pointer before the move into `acting`; the other order would list a null page.
void PageList::add_first(std::shared_ptr<Page> page) {
    state_.with([&](State& s) {
        s.pages.push_back(ListedPage{page, std::nullopt});
        s.acting = std::move(page);
    });
}

// The cap applies to open pages, but the number comes from all listed ones: with three listed and
// one of them closed, two count towards the cap and the new page is number 3. Check, numbering and
// insertion share one state_.with call, so the number given to `make` is the index the page gets.
// At the cap `make` is not called and null is returned.
std::shared_ptr<Page> PageList::open_next(std::optional<uint64_t> opener,
                                          const std::function<std::shared_ptr<Page>(uint64_t number)>& make) {
    return state_.with([&](State& s) -> std::shared_ptr<Page> {
        if (s.open_count() >= max_pages_) return nullptr;
        const uint64_t number = s.pages.size();
        ++s.opened;
        auto page = make(number);
        s.pages.push_back(ListedPage{page, opener});
        return page;
    });
}

// Null means an unknown number; a closed page is still returned.
std::shared_ptr<Page> PageList::page(uint64_t number) const {
    return state_.with([&](const State& s) { return number < s.pages.size() ? s.pages[number].page : nullptr; });
}

std::optional<uint64_t> PageList::opener(uint64_t number) const {
    return state_.with([&](const State& s) { return number < s.pages.size() ? s.pages[number].opener : std::nullopt; });
}

std::vector<std::shared_ptr<Page>> PageList::all() const {
    return state_.with([](const State& s) {
        std::vector<std::shared_ptr<Page>> out;
        for (const auto& p : s.pages) out.push_back(p.page);
        return out;
    });
}

std::vector<std::shared_ptr<Page>> PageList::open_pages() const {
    return state_.with([](const State& s) {
        std::vector<std::shared_ptr<Page>> out;
        for (const auto& listed : s.pages)
            if (listed.page && !listed.page->state->closed()) out.push_back(listed.page);
        return out;
    });
}

namespace {

// Compares the number in the page's state, not the position in the list.
std::vector<std::shared_ptr<Page>> open_except(const std::vector<ListedPage>& pages, uint64_t number) {
    std::vector<std::shared_ptr<Page>> out;
    for (const auto& listed : pages)
        if (listed.page && !listed.page->state->closed() && listed.page->state->number != number)
            out.push_back(listed.page);
    return out;
}

}  // namespace

std::vector<std::shared_ptr<Page>> PageList::open_pages_except(uint64_t number) const {
    return state_.with([&](const State& s) { return open_except(s.pages, number); });
}

std::vector<std::shared_ptr<Page>> PageList::other_open_pages() const {
    return state_.with([](const State& s) { return open_except(s.pages, s.current); });
}

// `count` and `open` let a caller tell a number that was never given out from a page that has
// closed.
PageList::Lookup PageList::lookup(uint64_t number) const {
    return state_.with([&](const State& s) {
        Lookup out;
        out.count = s.pages.size();
        if (number < s.pages.size()) {
            out.page = s.pages[number].page;
            out.open = s.is_open(number);
        }
        return out;
    });
}

// Page, number and count come from one state_.with call, so they belong together. With page 1 of
// three closed and page 2 current, the number is 2 and the count 2.
std::optional<OpenPage> PageList::current_open() const {
    return state_.with([](const State& s) -> std::optional<OpenPage> {
        if (!s.is_open(s.current)) return std::nullopt;
        return OpenPage{s.pages[s.current].page, static_cast<uint32_t>(s.current),
                        static_cast<uint32_t>(s.open_count())};
    });
}

// Matches a page's own target or one of its child targets. Closed pages are searched too.
std::optional<uint64_t> PageList::number_of_target(const std::string& id) const {
    return state_.with([&](const State& s) -> std::optional<uint64_t> {
        for (const auto& p : s.pages)
            if (p.page->target_id == id || has_child_target(*p.page->state, id)) return p.page->state->number;
        return std::nullopt;
    });
}

// Returns a value only for the first close of a listed page, so a repeated event has no further
// effect. Child targets are not matched here.
std::optional<PageList::ClosedPage> PageList::close_target(const std::string& target_id) {
    return state_.with([&](State& s) -> std::optional<ClosedPage> {
        const ListedPage* found = nullptr;
        for (const auto& p : s.pages)
            if (p.page->target_id == target_id) {
                found = &p;
                break;
            }
        if (!found) return std::nullopt;
        // Runs before next_open, which reads the closed marks. A true result ends the call with
        // nothing changed.
        if (found->page->state->on_closed()) return std::nullopt;
        ClosedPage out{found->page->state, false};
        const uint64_t number = out.state->number;
        const std::optional<uint64_t> choice = s.next_open(number);
        // Closing a page in the background leaves the current one as it is. `none_left` is set
        // only if the current page closed and no open page remains to replace it.
        if (s.current == number) {
            if (choice)
                s.current = *choice;
            else
                out.none_left = true;
        }
        return out;
    });
}

// Returns the current page's number when it is another page than the closed one. An empty result
// means that no open page was found and `current` still points at the closed page.
std::optional<uint64_t> PageList::close_page(const Page& page) {
    return state_.with([&](State& s) -> std::optional<uint64_t> {
        const uint64_t number = page.state->number;
        page.state->on_closed();
        if (s.current == number)
            if (auto other = s.next_open(number)) s.current = *other;
        if (s.current != number) return s.current;
        return std::nullopt;
    });
}

// Refuses only unknown numbers; a closed page can be selected. The acting page is not changed.
std::shared_ptr<Page> PageList::select(uint64_t number) {
    return state_.with([&](State& s) -> std::shared_ptr<Page> {
        if (number >= s.pages.size()) return nullptr;
        s.current = number;
        return s.pages[number].page;
    });
}

std::shared_ptr<Page> PageList::acting_page() const {
    return state_.with([](const State& s) { return s.acting; });
}

void PageList::set_acting_page(std::shared_ptr<Page> page) {
    state_.with([&](State& s) { s.acting = std::move(page); });
}

// Marks all openings so far as seen and hands back the acting page, which may be null.
std::shared_ptr<Page> PageList::see_opened() {
    return state_.with([](State& s) {
        s.seen_opened = s.opened;
        return s.acting;
    });
}

// Only reads: the openings stay unseen until see_opened runs. If `opened` is 3 and `seen_opened`
// is 2, `opened_since` is true.
PageList::FrontChange PageList::front_change() const {
    return state_.with([](const State& s) {
        FrontChange out;
        // With no acting page, the current page is the one to switch to. An index past the end
        // yields no switch.
        if ((!s.acting || s.current != s.acting->state->number) && s.current < s.pages.size())
            out.switch_to = s.pages[s.current].page;
        out.opened_since = s.opened != s.seen_opened;
        return out;
    });
}

std::shared_ptr<PageState> new_page_state(uint64_t number, std::shared_ptr<RunCaptureStore> capture) {
    auto state = std::make_shared<PageState>();
    state->number = number;
    state->capture = std::move(capture);
    return state;
}

// Page 0 is recorded without a page number; later pages carry theirs.
void record_runner_note(const PageState& state, std::string_view text) {
    if (!state.capture) return;
    record_console_entry(*state.capture, state.number == 0 ? std::nullopt : std::optional<uint64_t>(state.number),
                         "info", text, std::string("runner"));
}

// Asks the list first, then the states held by session, which can know child targets of pages that
// are not in the list. Null states are skipped.
std::optional<uint64_t> page_of_target(const PagesContext& ctx, const SessionPages& sessions, const std::string& id) {
    if (auto number = ctx.pages->number_of_target(id)) return number;
    for (const auto& [session, state] : sessions)
        if (state && has_child_target(*state, id)) return state->number;
    return std::nullopt;
}

// Returns the new page's state, or null if the target is a prerender or the page cap is reached.
// Only the second case fails the run and closes the target.
std::shared_ptr<PageState> on_target_created(const PagesContext& ctx, const SessionPages& sessions,
                                             const CdpEvent& event, const std::string& target_id,
                                             const std::string& session_id) {
    // A missing targetInfo gives a null value, which makes each `text` lookup below come back
    // empty.
    Json info = event.params.is_object() && event.params.contains("targetInfo") ? event.params["targetInfo"] : Json();
    auto text = [&](const char* name) -> std::optional<std::string> {
        if (info.is_object() && info.contains(name) && info[name].is_string()) return info[name].get<std::string>();
        return std::nullopt;
    };
    if (text("subtype") == "prerender") return nullptr;
    std::optional<uint64_t> opener;
    if (auto id = text("openerId")) opener = page_of_target(ctx, sessions, *id);
    std::string url = text("url").value_or("");
    if (url.empty()) url = "about:blank";

    std::shared_ptr<PageState> state;
    const uint64_t limit = ctx.pages->max_pages();
    // The return value isn't needed: `state` is set only inside the callback, so it stays null
    // exactly when the cap kept open_next from calling it.
    ctx.pages->open_next(opener, [&](uint64_t number) {
        state = new_page_state(number, ctx.first_page ? ctx.first_page->capture : nullptr);
        if (ctx.first_page) state->browser_process = ctx.first_page->browser_process;
        state->target.set(target_id, session_id);
        auto page = std::make_shared<Page>();
        page->session_id = session_id;
        page->context_id = ctx.context_id;
        page->target_id = target_id;
        page->connection = ctx.connection;
        page->state = state;
        page->allow_hosts = ctx.allow_hosts;
        page->run_control = ctx.run_control;
        page->events = ctx.events;
        page->event_sender = ctx.event_sender;
        page->secrets = ctx.secrets;
        page->guard_tunnels = ctx.guard_tunnels;
        return page;
    });
    if (!state) {
        fail_run(ctx.run_control, fmt::format("bounds: more than {} pages open", limit));
        // Detached, because this function is not a coroutine and can't await the close. The task
        // takes its arguments by value and so doesn't depend on this call's variables.
        if (ctx.connection && ctx.executor)
            asio::co_spawn(ctx.executor, close_target_task(ctx.connection, target_id, session_id), asio::detached);
        return nullptr;
    }
    std::string by = opener ? fmt::format(" by page {}", *opener) : std::string();
    // The URL passes through TextMasker::cut with the run's secrets before it enters the note.
    record_runner_note(*state, fmt::format("page {} opened{}: {}", state->number, by,
                                           TextMasker::cut(ctx.secrets, url).take()));
    return state;
}

// Unlisted targets and repeated closes stop at the first check, so each page gets one closing
// note.
void on_page_closed(const PagesContext& ctx, const std::string& target_id) {
    auto closed = ctx.pages->close_target(target_id);
    if (!closed) return;
    if (closed->none_left) fail_run(ctx.run_control, "every page of the run closed");
    record_runner_note(*closed->state, fmt::format("page {} closed", closed->state->number));
}

std::optional<OpenPage> current_open_page(const PageList& list) { return list.current_open(); }

// Empty if the current page is closed or the browser's answer is an error. Number and count are
// taken before the request and may be out of date once the answer arrives.
asio::awaitable<std::optional<PageLocation>> current_page_location(std::shared_ptr<CdpConnection> connection,
                                                         std::shared_ptr<PageList> list) {
    auto open = current_open_page(*list);
    if (!open) co_return std::nullopt;
    Json params = target_params(open->page->target_id);
    auto r = co_await connection->send(Cdp::target_get_target_info, std::move(params));
    if (!r.ok()) co_return std::nullopt;
    co_return PageLocation{target_url(r.value()), open->number, open->open_count};
}

// Polls every 20 ms for up to 5 seconds, or until the run's own deadline check stops it. It
// returns nothing either way, so a caller that must know whether the page is ready has to ask its
// state. A page that is already ready returns without sleeping.
asio::awaitable<void> wait_page_ready(std::shared_ptr<Page> page) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (true) {
        if (page->state->ready()) co_return;
        if (Clock::now() >= deadline) co_return;
        if (page->run_control && page->run_control->check_deadline()) co_return;
        co_await Clock::sleep(std::chrono::milliseconds(20));
    }
}

// Given a session, first resumes the target, which may be held paused at its start, and then
// closes it. Both replies are ignored. The strings are taken by value because the task can outlive
// its caller.
asio::awaitable<void> close_target_task(std::shared_ptr<CdpConnection> connection, std::string target_id,
                                        std::optional<std::string> session_id) {
    if (session_id)
        co_await connection->send(Cdp::runtime_run_if_waiting_for_debugger, Json::object(), *session_id);
    Json params = target_params(target_id);
    co_await connection->send(Cdp::target_close_target, std::move(params));
}

}  // namespace mendrel::runner
