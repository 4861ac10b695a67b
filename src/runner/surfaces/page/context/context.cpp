#include "runner/surfaces/page/context/context.hpp"

#include <mutex>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json_member.hpp"
#include "core/log.hpp"
#include "runner/engines/cdp/batch.hpp"
#include "runner/surfaces/page/context/dialogs.hpp"
#include "runner/surfaces/page/context/download_events.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/surfaces/page/context/session.hpp"
#include "runner/surfaces/page/context/browser_settings.hpp"
#include "platform/pid.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

Json dispose_params(const std::string& context_id) { return Json{{"browserContextId", context_id}}; }

// Disposes a created context when the open is abandoned before the context
// record takes it over (the caller's time limit cancels the open).
struct DisposeOnAbandon {
    std::shared_ptr<CdpConnection> connection;
    std::string context_id;
    bool armed = false;
    ~DisposeOnAbandon() {
        if (!armed) return;
        connection->forget_context(context_id);
        connection->send_no_reply(std::nullopt, Cdp::target_dispose_browser_context, dispose_params(context_id));
    }
};

// The answer of Target.createBrowserContext, shared between the open and
// the task that sent it.
struct ContextClaim {
    std::mutex mutex;
    bool consumed = false;
    bool abandoned = false;
    std::optional<CdpResult> answer;
};

void dispose_created(const std::shared_ptr<CdpConnection>& connection, const CdpResult& answer) {
    if (!answer.ok()) return;
    const std::string* id = json::string_member(answer.value(), "browserContextId");
    if (!id) return;
    connection->send_no_reply(std::nullopt, Cdp::target_dispose_browser_context, dispose_params(*id));
}

struct ClaimOnAbandon {
    std::shared_ptr<CdpConnection> connection;
    std::shared_ptr<ContextClaim> claim;
    ~ClaimOnAbandon() {
        std::optional<CdpResult> answer;
        {
            std::lock_guard lock(claim->mutex);
            if (claim->consumed) return;
            claim->abandoned = true;
            answer = claim->answer;
        }
        if (answer) dispose_created(connection, *answer);
    }
};

asio::awaitable<void> create_context_task(std::shared_ptr<CdpConnection> connection, Json params,
                                          std::shared_ptr<ContextClaim> claim, OneShot<CdpResult>::Sender reply) {
    auto r = co_await connection->send(Cdp::target_create_browser_context, std::move(params));
    bool abandoned;
    {
        std::lock_guard lock(claim->mutex);
        abandoned = claim->abandoned;
        if (!abandoned) claim->answer = r;
    }
    if (abandoned)
        dispose_created(connection, r);
    else
        reply.send(std::move(r));
}

// What the open waits for: the target creation's outcome, the first page
// handed over by the event pump, or the creation task breaking off.
struct OpenSignal {
    std::variant<CdpResult, std::optional<std::pair<std::string, std::string>>, std::string> what;
};

asio::awaitable<CdpResult> create_target(std::shared_ptr<CdpConnection> connection, Json params) {
    co_return co_await connection->send(Cdp::target_create_target, std::move(params));
}

asio::awaitable<void> forward_first_page(OneShot<std::pair<std::string, std::string>>::Receiver first,
                                         Channel<OpenSignal> signals) {
    auto v = co_await first.receive();
    signals.send(OpenSignal{std::move(v)});
}

// One debug line of a run's opening: how long `what` took, and in which
// browser (its process id), so a slow opening shows where its time went
// and the runs that share a browser show together.
void log_open_time(std::string_view what, Clock::time_point since, platform::Pid browser) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    log::event(log::Level::debug, "mdr_runner::open", OwnText(what),
               {log::display("ms", ms), log::display("browser", browser)});
}

// String literals stay out of coroutine bodies: g++ 12 cannot keep array
// temporaries in a coroutine frame.
Json browser_context_params(const std::string& proxy_server) {
    return Json{{"disposeOnDetach", true}, {"proxyBypassList", "<-loopback>"}, {"proxyServer", proxy_server}};
}

Json download_behavior_params(const std::string& context_id, const std::string& path) {
    return Json{{"behavior", "allowAndName"},
                {"browserContextId", context_id},
                {"downloadPath", path},
                {"eventsEnabled", true}};
}

Json create_target_params(const std::string& context_id, uint32_t width, uint32_t height) {
    return Json{{"browserContextId", context_id}, {"height", height}, {"url", "about:blank"}, {"width", width}};
}

Json cancel_download_params(const std::string& context_id, const std::string& guid) {
    return Json{{"browserContextId", context_id}, {"guid", guid}};
}

// {"targetId": id}, for closing and describing a target.
Json close_target_params(const std::string& target_id) { return Json{{"targetId", target_id}}; }

Json set_cookies_params(const std::string& context_id, Json cookies) {
    return Json{{"browserContextId", context_id}, {"cookies", std::move(cookies)}};
}

Json page_title_json(uint64_t number, const Json& answer) {
    Json info = answer.is_object() && answer.contains("targetInfo") ? answer["targetInfo"] : Json();
    return Json{{"index", number}, {"title", json::text_member(info, "title")}, {"url", json::text_member(info, "url")}};
}

Error browser_failure(const CdpError& e) { return Error(fmt::format("browser: {}", e.display())); }

// One command of the close, its answer dropped: a browser that stops
// answering holds the close up for this long at most, then the next step
// runs.
asio::awaitable<void> send_for_close(const std::shared_ptr<CdpConnection>& connection, CdpMethod method,
                                     Json params, Clock::duration limit, Clock::time_point until) {
    using namespace asio::experimental::awaitable_operators;
    const Clock::time_point now = Clock::now();
    const Clock::time_point by = until - now < limit ? until : now + limit;
    co_await (connection->send(method, std::move(params)) || Clock::sleep_until(by));
}

}  // namespace

ContextBrowser ContextBrowser::of(const BrowserProcess& browser) {
    return ContextBrowser{browser.connection,    browser.files_dir, browser.proxy,
                          browser.local_service, browser.life,      browser.process.pid()};
}

std::vector<Json> permission_params(const std::vector<std::string>& granted, const std::string& context_id) {
    std::vector<Json> out;
    for (const auto& p : kPermissions) {
        bool grant = false;
        if (p.grantable)
            for (const auto& g : granted)
                if (g == p.name) grant = true;
        out.push_back(Json{{"browserContextId", context_id},
                           {"permission", Json{{"name", p.name}}},
                           {"setting", grant ? "granted" : "denied"}});
    }
    return out;
}

std::shared_ptr<Page> BrowserContext::current_page() const { return pages->acting_page(); }

void BrowserContext::set_current_page(std::shared_ptr<Page> page) { pages->set_acting_page(std::move(page)); }

BrowserContext::~BrowserContext() {
    if (is_closed() || !connection) return;
    if (event_task) event_task->abort();
    connection->forget_context(context_id);
    connection->send_no_reply(std::nullopt, Cdp::target_dispose_browser_context, dispose_params(context_id));
}

asio::awaitable<void> BrowserContext::close(Clock::duration command_limit, Clock::time_point until) {
    std::vector<std::shared_ptr<Page>> listed;
    if (pages) listed = pages->all();
    mark_closed();
    connection->forget_context(context_id);
    if (files)
        for (const auto& guid : files->pending_download_guids())
            co_await send_for_close(connection, Cdp::browser_cancel_download, cancel_download_params(context_id, guid), command_limit, until);
    for (const auto& page : listed)
        if (!page->state->closed())
            co_await send_for_close(connection, Cdp::target_close_target, close_target_params(page->target_id), command_limit, until);
    co_await send_for_close(connection, Cdp::target_dispose_browser_context, dispose_params(context_id), command_limit, until);
    if (event_task) event_task->abort();
    if (files) {
        kept_downloads_ = keep_downloads(*files);
        co_await remove_run_folder(files->dir);
    }
}

asio::awaitable<std::unique_ptr<BrowserContext>> open_browser_context(ContextBrowser browser,
                                                                      ContextOpenOptions o) {
    auto executor = co_await asio::this_coro::executor;
    auto conn = browser.connection;

    // 1. The browser's user agent.
    auto version = co_await conn->send(Cdp::browser_get_version, Json::object());
    if (!version.ok()) throw browser_failure(version.error());
    o.settings.user_agent = json::text_member(version.value(), "userAgent");

    // 2. The run's guard proxy.
    std::unique_ptr<GuardProxy> guard;
    try {
        guard = co_await start_guard_proxy(o.allow_hosts, browser.proxy, browser.local_service, o.secrets);
    } catch (const Error& e) {
        throw Error(fmt::format("guard proxy: {}", e.display()));
    }

    // 3. The context, its traffic through the guard (loopback included).
    // The command runs on in its own task, so that a context created after
    // the open was given up is still disposed.
    const auto context_started = Clock::now();
    auto claim = std::make_shared<ContextClaim>();
    ClaimOnAbandon claim_guard{conn, claim};
    auto creation_reply = OneShot<CdpResult>::make();
    asio::co_spawn(executor,
                   create_context_task(conn, browser_context_params(guard->server_url()), claim,
                                       std::move(creation_reply.first)),
                   asio::detached);
    auto created_answer = co_await creation_reply.second.receive();
    {
        std::lock_guard lock(claim->mutex);
        claim->consumed = true;
    }
    CdpResult created = created_answer ? std::move(*created_answer) : CdpResult(CdpError::closed());
    if (!created.ok()) throw browser_failure(created.error());
    std::string context_id = json::text_member(created.value(), "browserContextId");
    // An empty id would address no context: every later command would fail
    // or act on the browser's default context.
    if (context_id.empty()) throw Error(std::string("browser: Target.createBrowserContext: the answer has no browserContextId"));
    log_open_time("browser context created", context_started, browser.process);
    DisposeOnAbandon abandon{conn, context_id, true};

    // 4 to 7. Folders, permissions, cookies, downloads.
    std::shared_ptr<RunFiles> files;
    std::optional<Error> failure;
    try {
        files = create_files_dirs(browser.files_root, o.bounds.max_downloads, o.bounds.max_download_bytes,
                                  o.bounds.max_download_total, o.keep);
        files->secrets = o.secrets;
        if (browser.local_service) share_files_with_browser_account(*files);
    } catch (const Error& e) {
        failure = Error(fmt::format("the run's directory: {}", e.display()));
    }
    if (!failure) {
        // The permissions, the cookies and the download folder go to the pipe
        // at once, in this order; their answers are read in the same order,
        // so the failure reported is the one a command-by-command set-up
        // would have stopped at. Nothing in the context runs before them.
        std::vector<CdpCommand> commands;
        std::vector<bool> granted;
        for (auto& params : permission_params(o.permissions, context_id)) {
            granted.push_back(params["setting"].get<std::string>() == std::string("granted"));
            commands.push_back({Cdp::browser_set_permission, std::move(params)});
        }
        const size_t permissions = commands.size();
        const bool cookies = !o.settings.cookies.empty();
        if (cookies)
            commands.push_back(
                {Cdp::storage_set_cookies, set_cookies_params(context_id, cookie_params(o.settings.cookies, o.settings))});
        commands.push_back(
            {Cdp::browser_set_download_behavior, download_behavior_params(context_id, downloads_dir(*files).string())});
        auto answers = co_await send_batch(conn, std::move(commands));
        for (size_t i = 0; i < answers.size() && !failure; ++i) {
            const CdpResult& r = answers[i];
            if (r.ok()) continue;
            if (i < permissions) {
                // Only a refused grant fails the set-up.
                if (granted[i])
                    failure = Error(fmt::format("browser: granting permission {}: {}", kPermissions[i].name,
                                                r.error().display()));
            } else if (cookies && i == permissions) {
                failure = Error(fmt::format("browser: setting the test's cookies: {}", r.error().display()));
            } else {
                failure = browser_failure(r.error());
            }
        }
    }
    // 8. Undo what a failed step left.
    if (failure) {
        files.reset();
        abandon.armed = false;
        co_await conn->send(Cdp::target_dispose_browser_context, dispose_params(context_id));
        guard.reset();
        throw *failure;
    }

    // 9. The event channel, registered before any page can attach.
    auto settings = std::make_shared<const BrowserSettings>(o.settings);
    auto channel = event_channel();
    EventSender sender = channel.first;
    conn->register_context(context_id, sender);

    // 10. Page 0's state, the page list and the first-page signal. The
    // waits and the capture follow the context's requests in one table.
    auto events = std::make_shared<PageEvents>();
    std::shared_ptr<RunCaptureStore> capture;
    if (o.capture_start) {
        // Masked as recorded, before any text is cut to its bound.
        capture = std::make_shared<RunCaptureStore>(*o.capture_start, o.secrets, events->request_table());
    }
    auto page0_state = new_page_state(0, capture);
    page0_state->browser_process = browser.process;
    auto pages = std::make_shared<PageList>(o.bounds.max_pages);
    auto first_signal = OneShot<std::pair<std::string, std::string>>::make();

    // 11. The context's event pump, serving every page of the context.
    auto pctx = std::make_shared<const PagesContext>(PagesContext{context_id, conn, page0_state, o.allow_hosts,
                                                                  o.run_control, events, pages, o.secrets, executor,
                                                                  WeakEventSender(sender), guard->tunnel_notes()});
    auto dctx = std::make_shared<const DownloadContext>(
        DownloadContext{context_id, conn, capture, o.run_control, pages, events, files, executor});
    PumpServices services = std::move(o.services);
    services.on_target_created = [pctx](EventPump& pump, const CdpEvent& e, const std::string& target_id,
                                        const std::string& session_id) {
        return on_target_created(*pctx, pump.sessions, e, target_id, session_id);
    };
    services.on_all_pages_closed = [pctx](EventPump&, const std::string& target_id) {
        on_page_closed(*pctx, target_id);
    };
    services.on_download_event = [pctx, dctx](EventPump& pump, const CdpEvent& e) {
        on_download_event(*dctx, e, [&](const std::string& frame) { return page_of_target(*pctx, pump.sessions, frame); });
    };
    services.on_javascript_dialog = [conn, events, executor, pctx](EventPump&, const CdpEvent& e,
                                                                    const std::shared_ptr<PageState>& state) {
        on_javascript_dialog(conn, events, e, state, executor, pctx->secrets);
    };
    EventPump pump;
    pump.first_page_reply.emplace(std::move(first_signal.first));
    pump.context_id = context_id;
    pump.connection = conn;
    pump.first_page = page0_state;
    pump.allow_hosts = o.allow_hosts;
    pump.run_control = o.run_control;
    pump.own_sender = sender;
    pump.settings = settings;
    pump.events = events;
    pump.services = std::move(services);
    pump.executor = executor;

    // 12. From here the record's release disposes the context.
    auto ctx = std::make_unique<BrowserContext>();
    ctx->context_id = context_id;
    ctx->guard_proxy = std::move(guard);
    ctx->connection = conn;
    ctx->files = files;
    ctx->event_task = spawn_task(executor, run_event_pump(std::move(pump), std::move(channel.second)));
    ctx->pages = pages;
    ctx->events = events;
    ctx->event_sender = sender;
    ctx->local_service = browser.local_service;
    ctx->viewport_width = o.settings.width;
    ctx->viewport_height = o.settings.height;
    ctx->device_scale_factor = o.settings.device_scale_factor;
    ctx->executor = executor;
    abandon.armed = false;

    // 13. Page 0.
    const auto page_started = Clock::now();
    Channel<OpenSignal> signals;
    asio::co_spawn(executor, forward_first_page(std::move(first_signal.second), signals), asio::detached);
    // Its outcome reaches this wait and, once page 0 attached, the page's
    // setup; a task that breaks off tells either of them why.
    auto creation = spawn_target_creation(
        executor, create_target(conn, create_target_params(context_id, o.settings.width, o.settings.height)),
        [signals, page_started, pid = browser.process](const TargetCreation& outcome) {
            if (auto* r = std::get_if<CdpResult>(&outcome)) {
                // Its answer may come after the page attached: timed here.
                if (r->ok()) log_open_time("page target created", page_started, pid);
                signals.send(OpenSignal{*r});
            } else {
                signals.send(OpenSignal{std::get<std::string>(outcome)});
            }
        });

    // 14. Whichever comes first; once the creation answered, the page alone.
    bool target_created = false;
    std::pair<std::string, std::string> ids;
    while (true) {
        auto s = co_await signals.receive();
        if (!s) throw Error(std::string("browser: the page was not attached"));
        if (auto* r = std::get_if<CdpResult>(&s->what)) {
            if (!r->ok()) throw browser_failure(r->error());
            target_created = true;
        } else if (auto* first = std::get_if<1>(&s->what)) {
            if (!*first) throw Error(std::string("browser: the page was not attached"));
            ids = **first;
            log_open_time("page attached", page_started, browser.process);
            break;
        } else {
            throw Error(fmt::format("browser: {}", std::get<std::string>(s->what)));
        }
    }

    // 15. Page 0 joins the list.
    auto page0 = std::make_shared<Page>();
    page0->session_id = ids.second;
    page0->context_id = context_id;
    page0->target_id = ids.first;
    page0->connection = conn;
    page0->state = page0_state;
    page0->allow_hosts = o.allow_hosts;
    page0->run_control = o.run_control;
    page0->events = events;
    page0->event_sender = WeakEventSender(sender);
    page0->secrets = o.secrets;
    page0->guard_tunnels = ctx->guard_proxy->tunnel_notes();
    pages->add_first(page0);

    // 16 and 17. Its session.
    const auto setup_started = Clock::now();
    auto err = co_await init_page_session(page0, settings, target_created, std::move(creation));
    log_open_time("page set up", setup_started, browser.process);
    if (err) {
        co_await ctx->close();
        throw Error(*err);
    }
    page0_state->on_session_ready();
    co_return ctx;
}

asio::awaitable<Json> target_url_title(std::shared_ptr<CdpConnection> connection, std::shared_ptr<Page> page) {
    Json params = close_target_params(page->target_id);
    auto r = co_await connection->send(Cdp::target_get_target_info, std::move(params));
    co_return page_title_json(page->state->number, r.ok() ? r.value() : Json());
}

}  // namespace mendrel::runner
