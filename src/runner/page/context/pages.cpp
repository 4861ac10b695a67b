#include "runner/page/context/pages.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/text.hpp"
#include "runner/page/page_capture.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

bool is_open(const ListedPage& p) { return !p.page->state->closed.load(); }

void fail_run(const std::shared_ptr<RunControl>& control, std::string message) {
    if (control) control->record_failure(RunFailure{std::move(message), std::nullopt, false, RunOutcome::Error});
}

bool has_child_target(PageState& state, const std::string& target_id) {
    std::lock_guard lock(state.frames_mutex);
    for (const auto& [session, target] : state.frames.child_sessions)
        if (target == target_id) return true;
    return false;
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
    for (const auto& p : pages)
        if (is_open(p)) ++n;
    return n;
}

std::shared_ptr<PageState> new_page_state(uint64_t number, std::shared_ptr<PageCapture> capture) {
    auto state = std::make_shared<PageState>();
    state->number = number;
    state->capture = std::move(capture);
    return state;
}

void record_runner_note(const PageState& state, std::string_view text) {
    if (!state.capture) return;
    std::lock_guard lock(state.capture->mutex);
    record_console_entry(*state.capture, state.number == 0 ? std::nullopt : std::optional<uint64_t>(state.number),
                         "info", text, std::string("runner"));
}

std::optional<uint64_t> page_of_target(const PagesContext& ctx, const SessionPages& sessions, const std::string& id) {
    {
        std::lock_guard lock(ctx.pages->mutex);
        for (const auto& p : ctx.pages->pages)
            if (p.page->target_id == id || has_child_target(*p.page->state, id)) return p.page->state->number;
    }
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
    uint64_t limit;
    {
        std::lock_guard lock(ctx.pages->mutex);
        auto& list = *ctx.pages;
        limit = list.max_pages;
        if (list.open_count_locked() < list.max_pages) {
            uint64_t number = list.pages.size();
            ++list.opened;
            state = new_page_state(number, ctx.first_page ? ctx.first_page->capture : nullptr);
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
            list.pages.push_back(ListedPage{std::move(page), opener});
        }
    }
    if (!state) {
        fail_run(ctx.run_control, fmt::format("bounds: more than {} pages open", limit));
        if (ctx.connection && ctx.executor)
            asio::co_spawn(ctx.executor, close_target_task(ctx.connection, target_id, session_id), asio::detached);
        return nullptr;
    }
    std::string by = opener ? fmt::format(" by page {}", *opener) : std::string();
    record_runner_note(*state, fmt::format("page {} opened{}: {}", state->number, by,
                                           cut_text(redact_text(ctx.secrets, url))));
    return state;
}

bool page_is_open(const PageList& list, uint64_t index) {
    return index < list.pages.size() && is_open(list.pages[index]);
}

std::optional<uint64_t> next_open_page(const PageList& list, uint64_t closed) {
    if (closed < list.pages.size()) {
        const auto& opener = list.pages[closed].opener;
        if (opener && page_is_open(list, *opener)) return *opener;
    }
    if (list.pages.empty()) return std::nullopt;
    if (page_is_open(list, 0)) return 0;
    for (size_t i = list.pages.size(); i-- > 0;)
        if (is_open(list.pages[i])) return i;
    return std::nullopt;
}

void on_page_closed(const PagesContext& ctx, const std::string& target_id) {
    std::shared_ptr<PageState> closed;
    bool none_left = false;
    {
        std::lock_guard lock(ctx.pages->mutex);
        auto& list = *ctx.pages;
        const ListedPage* found = nullptr;
        for (const auto& p : list.pages)
            if (p.page->target_id == target_id) {
                found = &p;
                break;
            }
        if (!found) return;
        if (found->page->state->closed.exchange(true)) return;
        closed = found->page->state;
        const uint64_t number = closed->number;
        const std::optional<uint64_t> choice = next_open_page(list, number);
        if (list.current == number) {
            if (choice)
                list.current = *choice;
            else
                none_left = true;
        }
    }
    if (none_left) fail_run(ctx.run_control, "every page of the run closed");
    record_runner_note(*closed, fmt::format("page {} closed", closed->number));
}

std::optional<OpenPage> current_open_page(const PageList& list) {
    std::lock_guard lock(list.mutex);
    if (list.current >= list.pages.size() || !is_open(list.pages[list.current])) return std::nullopt;
    return OpenPage{list.pages[list.current].page, static_cast<uint32_t>(list.current),
                    static_cast<uint32_t>(list.open_count_locked())};
}

asio::awaitable<std::optional<PageLocation>> current_page_location(std::shared_ptr<CdpConnection> connection,
                                                         std::shared_ptr<PageList> list) {
    auto open = current_open_page(*list);
    if (!open) co_return std::nullopt;
    Json params = target_params(open->page->target_id);
    auto r = co_await connection->send(std::string("Target.getTargetInfo"), std::move(params));
    if (!r.ok()) co_return std::nullopt;
    co_return PageLocation{target_url(r.value()), open->number, open->open_count};
}

asio::awaitable<void> wait_page_ready(std::shared_ptr<Page> page) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (true) {
        if (page->state->ready.load()) co_return;
        if (Clock::now() >= deadline) co_return;
        if (page->run_control && page->run_control->check_deadline()) co_return;
        co_await Clock::sleep(std::chrono::milliseconds(20));
    }
}

asio::awaitable<void> close_target_task(std::shared_ptr<CdpConnection> connection, std::string target_id,
                                        std::optional<std::string> session_id) {
    if (session_id)
        co_await connection->send(std::string("Runtime.runIfWaitingForDebugger"), Json::object(), *session_id);
    Json params = target_params(target_id);
    co_await connection->send(std::string("Target.closeTarget"), std::move(params));
}

}  // namespace mendrel::runner
