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

bool is_open(const ListedPage& p) { return !p.page->state->closed(); }

void fail_run(const std::shared_ptr<RunControl>& control, std::string message) {
    if (control) control->record_failure(RunFailure{std::move(message), std::nullopt, false, RunOutcome::Error});
}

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

uint64_t PageList::open_count_locked() const {
    uint64_t n = 0;
    for (const auto& p : pages_)
        if (is_open(p)) ++n;
    return n;
}

bool PageList::is_open_locked(uint64_t index) const { return index < pages_.size() && is_open(pages_[index]); }

std::optional<uint64_t> PageList::next_open_locked(uint64_t closed) const {
    if (closed < pages_.size()) {
        const auto& opener = pages_[closed].opener;
        if (opener && is_open_locked(*opener)) return *opener;
    }
    if (pages_.empty()) return std::nullopt;
    if (is_open_locked(0)) return 0;
    for (size_t i = pages_.size(); i-- > 0;)
        if (is_open(pages_[i])) return i;
    return std::nullopt;
}

uint64_t PageList::size() const {
    std::lock_guard lock(mutex_);
    return pages_.size();
}

uint64_t PageList::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

uint64_t PageList::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void PageList::set_current(uint64_t number) {
    std::lock_guard lock(mutex_);
    current_ = number;
}

void PageList::add(ListedPage page) {
    std::lock_guard lock(mutex_);
    pages_.push_back(std::move(page));
}

void PageList::add_opened(ListedPage page) {
    std::lock_guard lock(mutex_);
    ++opened_;
    pages_.push_back(std::move(page));
}

void PageList::add_first(std::shared_ptr<Page> page) {
    std::lock_guard lock(mutex_);
    pages_.push_back(ListedPage{page, std::nullopt});
    acting_ = std::move(page);
}

std::shared_ptr<Page> PageList::open_next(std::optional<uint64_t> opener,
                                          const std::function<std::shared_ptr<Page>(uint64_t number)>& make) {
    std::lock_guard lock(mutex_);
    if (open_count_locked() >= max_pages_) return nullptr;
    const uint64_t number = pages_.size();
    ++opened_;
    auto page = make(number);
    pages_.push_back(ListedPage{page, opener});
    return page;
}

std::shared_ptr<Page> PageList::page(uint64_t number) const {
    std::lock_guard lock(mutex_);
    return number < pages_.size() ? pages_[number].page : nullptr;
}

std::optional<uint64_t> PageList::opener(uint64_t number) const {
    std::lock_guard lock(mutex_);
    return number < pages_.size() ? pages_[number].opener : std::nullopt;
}

std::vector<std::shared_ptr<Page>> PageList::all() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Page>> out;
    for (const auto& p : pages_) out.push_back(p.page);
    return out;
}

std::vector<std::shared_ptr<Page>> PageList::open_pages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Page>> out;
    for (const auto& listed : pages_)
        if (listed.page && !listed.page->state->closed()) out.push_back(listed.page);
    return out;
}

namespace {

std::vector<std::shared_ptr<Page>> open_except(const std::vector<ListedPage>& pages, uint64_t number) {
    std::vector<std::shared_ptr<Page>> out;
    for (const auto& listed : pages)
        if (listed.page && !listed.page->state->closed() && listed.page->state->number != number)
            out.push_back(listed.page);
    return out;
}

}  // namespace

std::vector<std::shared_ptr<Page>> PageList::open_pages_except(uint64_t number) const {
    std::lock_guard lock(mutex_);
    return open_except(pages_, number);
}

std::vector<std::shared_ptr<Page>> PageList::other_open_pages() const {
    std::lock_guard lock(mutex_);
    return open_except(pages_, current_);
}

PageList::Lookup PageList::lookup(uint64_t number) const {
    std::lock_guard lock(mutex_);
    Lookup out;
    out.count = pages_.size();
    if (number < pages_.size()) {
        out.page = pages_[number].page;
        out.open = is_open_locked(number);
    }
    return out;
}

std::optional<OpenPage> PageList::current_open() const {
    std::lock_guard lock(mutex_);
    if (current_ >= pages_.size() || !is_open(pages_[current_])) return std::nullopt;
    return OpenPage{pages_[current_].page, static_cast<uint32_t>(current_),
                    static_cast<uint32_t>(open_count_locked())};
}

std::optional<uint64_t> PageList::number_of_target(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& p : pages_)
        if (p.page->target_id == id || has_child_target(*p.page->state, id)) return p.page->state->number;
    return std::nullopt;
}

std::optional<PageList::ClosedPage> PageList::close_target(const std::string& target_id) {
    std::lock_guard lock(mutex_);
    const ListedPage* found = nullptr;
    for (const auto& p : pages_)
        if (p.page->target_id == target_id) {
            found = &p;
            break;
        }
    if (!found) return std::nullopt;
    if (found->page->state->on_closed()) return std::nullopt;
    ClosedPage out{found->page->state, false};
    const uint64_t number = out.state->number;
    const std::optional<uint64_t> choice = next_open_locked(number);
    if (current_ == number) {
        if (choice)
            current_ = *choice;
        else
            out.none_left = true;
    }
    return out;
}

std::optional<uint64_t> PageList::close_page(const Page& page) {
    std::lock_guard lock(mutex_);
    const uint64_t number = page.state->number;
    page.state->on_closed();
    if (current_ == number)
        if (auto other = next_open_locked(number)) current_ = *other;
    if (current_ != number) return current_;
    return std::nullopt;
}

std::shared_ptr<Page> PageList::select(uint64_t number) {
    std::lock_guard lock(mutex_);
    if (number >= pages_.size()) return nullptr;
    current_ = number;
    return pages_[number].page;
}

std::shared_ptr<Page> PageList::acting_page() const {
    std::lock_guard lock(mutex_);
    return acting_;
}

void PageList::set_acting_page(std::shared_ptr<Page> page) {
    std::lock_guard lock(mutex_);
    acting_ = std::move(page);
}

std::shared_ptr<Page> PageList::see_opened() {
    std::lock_guard lock(mutex_);
    seen_opened_ = opened_;
    return acting_;
}

PageList::FrontChange PageList::front_change() const {
    std::lock_guard lock(mutex_);
    FrontChange out;
    if ((!acting_ || current_ != acting_->state->number) && current_ < pages_.size())
        out.switch_to = pages_[current_].page;
    out.opened_since = opened_ != seen_opened_;
    return out;
}

std::shared_ptr<PageState> new_page_state(uint64_t number, std::shared_ptr<RunCaptureStore> capture) {
    auto state = std::make_shared<PageState>();
    state->number = number;
    state->capture = std::move(capture);
    return state;
}

void record_runner_note(const PageState& state, std::string_view text) {
    if (!state.capture) return;
    record_console_entry(*state.capture, state.number == 0 ? std::nullopt : std::optional<uint64_t>(state.number),
                         "info", text, std::string("runner"));
}

std::optional<uint64_t> page_of_target(const PagesContext& ctx, const SessionPages& sessions, const std::string& id) {
    if (auto number = ctx.pages->number_of_target(id)) return number;
    for (const auto& [session, state] : sessions)
        if (state && has_child_target(*state, id)) return state->number;
    return std::nullopt;
}

std::shared_ptr<PageState> on_target_created(const PagesContext& ctx, const SessionPages& sessions,
                                             const CdpEvent& event, const std::string& target_id,
                                             const std::string& session_id) {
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
        if (ctx.connection && ctx.executor)
            asio::co_spawn(ctx.executor, close_target_task(ctx.connection, target_id, session_id), asio::detached);
        return nullptr;
    }
    std::string by = opener ? fmt::format(" by page {}", *opener) : std::string();
    record_runner_note(*state, fmt::format("page {} opened{}: {}", state->number, by,
                                           TextMasker::cut(ctx.secrets, url).take()));
    return state;
}

void on_page_closed(const PagesContext& ctx, const std::string& target_id) {
    auto closed = ctx.pages->close_target(target_id);
    if (!closed) return;
    if (closed->none_left) fail_run(ctx.run_control, "every page of the run closed");
    record_runner_note(*closed->state, fmt::format("page {} closed", closed->state->number));
}

std::optional<OpenPage> current_open_page(const PageList& list) { return list.current_open(); }

asio::awaitable<std::optional<PageLocation>> current_page_location(std::shared_ptr<CdpConnection> connection,
                                                         std::shared_ptr<PageList> list) {
    auto open = current_open_page(*list);
    if (!open) co_return std::nullopt;
    Json params = target_params(open->page->target_id);
    auto r = co_await connection->send(Cdp::target_get_target_info, std::move(params));
    if (!r.ok()) co_return std::nullopt;
    co_return PageLocation{target_url(r.value()), open->number, open->open_count};
}

asio::awaitable<void> wait_page_ready(std::shared_ptr<Page> page) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (true) {
        if (page->state->ready()) co_return;
        if (Clock::now() >= deadline) co_return;
        if (page->run_control && page->run_control->check_deadline()) co_return;
        co_await Clock::sleep(std::chrono::milliseconds(20));
    }
}

asio::awaitable<void> close_target_task(std::shared_ptr<CdpConnection> connection, std::string target_id,
                                        std::optional<std::string> session_id) {
    if (session_id)
        co_await connection->send(Cdp::runtime_run_if_waiting_for_debugger, Json::object(), *session_id);
    Json params = target_params(target_id);
    co_await connection->send(Cdp::target_close_target, std::move(params));
}

}  // namespace mendrel::runner
