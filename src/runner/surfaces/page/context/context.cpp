#include "runner/surfaces/page/context/context.hpp"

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
#include "core/locked.hpp"
#include "core/log.hpp"
#include "runner/engines/cdp/batch.hpp"
#include "runner/surfaces/page/context/dialogs.hpp"
#include "runner/surfaces/page/context/download_events.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/surfaces/page/context/first_page_setup.hpp"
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
struct ClaimState {
    bool consumed = false;
    bool abandoned = false;
    std::optional<CdpResult> answer;
};
using ContextClaim = Locked<ClaimState>;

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
        const std::optional<CdpResult> answer = claim->with([](ClaimState& c) -> std::optional<CdpResult> {
            if (c.consumed) return std::nullopt;
            c.abandoned = true;
            return c.answer;
        });
        if (answer) dispose_created(connection, *answer);
    }
};

asio::awaitable<void> create_context_task(std::shared_ptr<CdpConnection> connection, Json params,
                                          std::shared_ptr<ContextClaim> claim, OneShot<CdpResult>::Sender reply) {
    auto r = co_await connection->send(Cdp::target_create_browser_context, std::move(params));
    const bool abandoned = claim->with([&](ClaimState& c) {
        if (!c.abandoned) c.answer = r;
        return c.abandoned;
    });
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

namespace {

// The browser's user agent.
asio::awaitable<std::string> browser_user_agent(std::shared_ptr<CdpConnection> conn) {
    auto version = co_await conn->send(Cdp::browser_get_version, Json::object());
    if (!version.ok()) throw browser_failure(version.error());
    co_return json::text_member(version.value(), "userAgent");
}

// The run's guard proxy.
asio::awaitable<std::unique_ptr<GuardProxy>> open_guard_proxy(const ContextBrowser& browser,
                                                              const ContextOpenOptions& o) {
    try {
        co_return co_await start_guard_proxy(o.allow_hosts, browser.proxy, browser.local_service, o.secrets);
    } catch (const Error& e) {
        throw Error(fmt::format("guard proxy: {}", e.display()));
    }
}

// The context, its traffic through the guard (loopback included); its id.
// The command runs on in its own task, so that a context created after the
// open was given up is still disposed.
asio::awaitable<std::string> create_browser_context(std::shared_ptr<CdpConnection> conn, std::string proxy_server,
                                                    platform::Pid browser) {
    auto executor = co_await asio::this_coro::executor;
    const auto context_started = Clock::now();
    auto claim = std::make_shared<ContextClaim>();
    ClaimOnAbandon claim_guard{conn, claim};
    auto creation_reply = OneShot<CdpResult>::make();
    asio::co_spawn(executor,
                   create_context_task(conn, browser_context_params(proxy_server), claim,
                                       std::move(creation_reply.first)),
                   asio::detached);
    auto created_answer = co_await creation_reply.second.receive();
    claim->with([](ClaimState& c) { c.consumed = true; });
    CdpResult created = created_answer ? std::move(*created_answer) : CdpResult(CdpError::closed());
    if (!created.ok()) throw browser_failure(created.error());
    std::string context_id = json::text_member(created.value(), "browserContextId");
    // An empty id would address no context: every later command would fail
    // or act on the browser's default context.
    if (context_id.empty()) throw Error(std::string("browser: Target.createBrowserContext: the answer has no browserContextId"));
    log_open_time("browser context created", context_started, browser);
    co_return context_id;
}

// The run's folders, handed to the browser's account when it runs as the
// service. Throws mendrel::Error.
std::shared_ptr<RunFiles> make_run_files(const ContextBrowser& browser, const ContextOpenOptions& o) {
    auto files = create_files_dirs(browser.files_root, o.bounds.max_downloads, o.bounds.max_download_bytes,
                                   o.bounds.max_download_total, o.keep);
    files->secrets = o.secrets;
    if (browser.local_service) share_files_with_browser_account(*files);
    return files;
}

// The permissions, the cookies and the download folder go to the pipe at
// once, in this order; their answers are read in the same order, so the
// failure reported is the one a command-by-command set-up would have
// stopped at. Nothing in the context runs before them.
asio::awaitable<std::optional<Error>> apply_context_settings(std::shared_ptr<CdpConnection> conn,
                                                             const ContextOpenOptions& o,
                                                             const std::string& context_id, const RunFiles& files) {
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
        {Cdp::browser_set_download_behavior, download_behavior_params(context_id, downloads_dir(files).string())});
    auto answers = co_await send_batch(conn, std::move(commands));
    for (size_t i = 0; i < answers.size(); ++i) {
        const CdpResult& r = answers[i];
        if (r.ok()) continue;
        if (i < permissions) {
            // Only a refused grant fails the set-up.
            if (granted[i])
                co_return Error(fmt::format("browser: granting permission {}: {}", kPermissions[i].name,
                                            r.error().display()));
        } else if (cookies && i == permissions) {
            co_return Error(fmt::format("browser: setting the test's cookies: {}", r.error().display()));
        } else {
            co_return browser_failure(r.error());
        }
    }
    co_return std::nullopt;
}

// What the context keeps of its own before any page attaches: the event
// channel (registered with the connection), page 0's state, the page list
// and the signal that hands page 0's ids over. The waits and the capture
// follow the context's requests in one table.
struct ContextParts {
    std::shared_ptr<const BrowserSettings> settings;
    EventSender sender;
    EventReceiver receiver;
    std::shared_ptr<PageEvents> events;
    std::shared_ptr<RunCaptureStore> capture;
    std::shared_ptr<PageState> page0_state;
    std::shared_ptr<PageList> pages;
    OneShot<std::pair<std::string, std::string>>::Sender first_sender;
    OneShot<std::pair<std::string, std::string>>::Receiver first_receiver;
};

ContextParts make_context_parts(const std::shared_ptr<CdpConnection>& conn, const std::string& context_id,
                                const ContextOpenOptions& o, platform::Pid browser) {
    auto settings = std::make_shared<const BrowserSettings>(o.settings);
    auto [sender, receiver] = event_channel();
    conn->register_context(context_id, sender);
    auto events = std::make_shared<PageEvents>();
    std::shared_ptr<RunCaptureStore> capture;
    if (o.capture_start) {
        // Masked as recorded, before any text is cut to its bound.
        capture = std::make_shared<RunCaptureStore>(*o.capture_start, o.secrets, events->request_table());
    }
    auto page0_state = new_page_state(0, capture);
    page0_state->browser_process = browser;
    auto pages = std::make_shared<PageList>(o.bounds.max_pages);
    auto [first_sender, first_receiver] = OneShot<std::pair<std::string, std::string>>::make();
    return ContextParts{std::move(settings), std::move(sender),        std::move(receiver),
                        std::move(events),   std::move(capture),       std::move(page0_state),
                        std::move(pages),    std::move(first_sender), std::move(first_receiver)};
}

// The context's event pump, serving every page of the context, with the
// services of new and closed pages, downloads and dialogs filled in.
EventPump context_event_pump(ContextParts& parts, const std::shared_ptr<CdpConnection>& conn,
                             const std::string& context_id, ContextOpenOptions& o,
                             const std::shared_ptr<RunFiles>& files, const GuardProxy& guard,
                             const asio::any_io_executor& executor) {
    auto pctx = std::make_shared<const PagesContext>(PagesContext{
        context_id, conn, parts.page0_state, o.allow_hosts, o.run_control, parts.events, parts.pages, o.secrets,
        executor, WeakEventSender(parts.sender), guard.tunnel_notes()});
    auto dctx = std::make_shared<const DownloadContext>(
        DownloadContext{context_id, conn, parts.capture, o.run_control, parts.pages, parts.events, files, executor});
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
    services.on_javascript_dialog = [conn, events = parts.events, executor, pctx](
                                        EventPump&, const CdpEvent& e, const std::shared_ptr<PageState>& state) {
        on_javascript_dialog(conn, events, e, state, executor, pctx->secrets);
    };
    EventPump pump;
    pump.first_page_reply.emplace(std::move(parts.first_sender));
    pump.context_id = context_id;
    pump.connection = conn;
    pump.first_page = parts.page0_state;
    pump.allow_hosts = o.allow_hosts;
    pump.run_control = o.run_control;
    pump.own_sender = parts.sender;
    pump.settings = parts.settings;
    pump.events = parts.events;
    pump.services = std::move(services);
    pump.executor = executor;
    return pump;
}

// The context's record, its event pump started: from here its release
// disposes the context.
std::unique_ptr<BrowserContext> context_record(ContextParts& parts, EventPump pump,
                                               const std::shared_ptr<CdpConnection>& conn, std::string context_id,
                                               std::unique_ptr<GuardProxy> guard, std::shared_ptr<RunFiles> files,
                                               const ContextBrowser& browser, const BrowserSettings& settings,
                                               const asio::any_io_executor& executor) {
    auto ctx = std::make_unique<BrowserContext>();
    ctx->context_id = std::move(context_id);
    ctx->guard_proxy = std::move(guard);
    ctx->connection = conn;
    ctx->files = std::move(files);
    ctx->event_task = spawn_task(executor, run_event_pump(std::move(pump), std::move(parts.receiver)));
    ctx->pages = parts.pages;
    ctx->events = parts.events;
    ctx->event_sender = parts.sender;
    ctx->local_service = browser.local_service;
    ctx->viewport_width = settings.width;
    ctx->viewport_height = settings.height;
    ctx->device_scale_factor = settings.device_scale_factor;
    ctx->executor = executor;
    return ctx;
}

// Page 0 as it attached: its target and session ids, whether the creation
// of its target has answered, and that creation's outcome for its setup.
struct FirstPage {
    std::pair<std::string, std::string> ids;
    bool target_created = false;
    OneShot<TargetCreation>::Receiver creation;
};

// Creates page 0's target and waits for whichever comes first; once the
// creation answered, for the page alone. Its outcome reaches this wait and,
// once page 0 attached, the page's setup; a task that breaks off tells
// either of them why.
asio::awaitable<FirstPage> attach_first_page(std::shared_ptr<CdpConnection> conn, std::string context_id,
                                             std::shared_ptr<const BrowserSettings> settings,
                                             OneShot<std::pair<std::string, std::string>>::Receiver first,
                                             platform::Pid browser) {
    auto executor = co_await asio::this_coro::executor;
    const auto page_started = Clock::now();
    Channel<OpenSignal> signals;
    asio::co_spawn(executor, forward_first_page(std::move(first), signals), asio::detached);
    auto creation = spawn_target_creation(
        executor, create_target(conn, create_target_params(context_id, settings->width, settings->height)),
        [signals, page_started, browser](const TargetCreation& outcome) {
            if (auto* r = std::get_if<CdpResult>(&outcome)) {
                // Its answer may come after the page attached: timed here.
                if (r->ok()) log_open_time("page target created", page_started, browser);
                signals.send(OpenSignal{*r});
            } else {
                signals.send(OpenSignal{std::get<std::string>(outcome)});
            }
        });
    bool target_created = false;
    while (true) {
        auto s = co_await signals.receive();
        if (!s) throw Error(std::string("browser: the page was not attached"));
        if (auto* r = std::get_if<CdpResult>(&s->what)) {
            if (!r->ok()) throw browser_failure(r->error());
            target_created = true;
        } else if (auto* attached = std::get_if<1>(&s->what)) {
            if (!*attached) throw Error(std::string("browser: the page was not attached"));
            log_open_time("page attached", page_started, browser);
            co_return FirstPage{**attached, target_created, std::move(creation)};
        } else {
            throw Error(fmt::format("browser: {}", std::get<std::string>(s->what)));
        }
    }
}

// Page 0's handle, as the page list keeps it.
std::shared_ptr<Page> first_page(const ContextParts& parts, const BrowserContext& ctx,
                                 const std::pair<std::string, std::string>& ids, const ContextOpenOptions& o) {
    auto page0 = std::make_shared<Page>();
    page0->session_id = ids.second;
    page0->context_id = ctx.context_id;
    page0->target_id = ids.first;
    page0->connection = ctx.connection;
    page0->state = parts.page0_state;
    page0->allow_hosts = o.allow_hosts;
    page0->run_control = o.run_control;
    page0->events = parts.events;
    page0->event_sender = WeakEventSender(parts.sender);
    page0->secrets = o.secrets;
    page0->guard_tunnels = ctx.guard_proxy->tunnel_notes();
    return page0;
}

}  // namespace

asio::awaitable<std::unique_ptr<BrowserContext>> open_browser_context(ContextBrowser browser,
                                                                      ContextOpenOptions o) {
    auto executor = co_await asio::this_coro::executor;
    auto conn = browser.connection;

    o.settings.user_agent = co_await browser_user_agent(conn);
    std::unique_ptr<GuardProxy> guard = co_await open_guard_proxy(browser, o);
    const std::string context_id = co_await create_browser_context(conn, guard->server_url(), browser.process);
    DisposeOnAbandon abandon{conn, context_id, true};

    // Folders, permissions, cookies, downloads; what a failed one left is
    // undone.
    std::shared_ptr<RunFiles> files;
    std::optional<Error> failure;
    try {
        files = make_run_files(browser, o);
    } catch (const Error& e) {
        failure = Error(fmt::format("the run's directory: {}", e.display()));
    }
    if (!failure) failure = co_await apply_context_settings(conn, o, context_id, *files);
    if (failure) {
        files.reset();
        abandon.armed = false;
        co_await conn->send(Cdp::target_dispose_browser_context, dispose_params(context_id));
        guard.reset();
        throw *failure;
    }

    ContextParts parts = make_context_parts(conn, context_id, o, browser.process);
    EventPump pump = context_event_pump(parts, conn, context_id, o, files, *guard, executor);
    auto ctx = context_record(parts, std::move(pump), conn, context_id, std::move(guard), files, browser,
                              o.settings, executor);
    abandon.armed = false;

    FirstPage attached =
        co_await attach_first_page(conn, context_id, parts.settings, std::move(parts.first_receiver), browser.process);
    auto page0 = first_page(parts, *ctx, attached.ids, o);
    parts.pages->add_first(page0);

    // Its session.
    const auto setup_started = Clock::now();
    auto err = co_await init_page_session(page0, parts.settings, attached.target_created, std::move(attached.creation));
    log_open_time("page set up", setup_started, browser.process);
    if (err) {
        co_await ctx->close();
        throw Error(*err);
    }
    parts.page0_state->on_session_ready();
    co_return ctx;
}

asio::awaitable<Json> target_url_title(std::shared_ptr<CdpConnection> connection, std::shared_ptr<Page> page) {
    Json params = close_target_params(page->target_id);
    auto r = co_await connection->send(Cdp::target_get_target_info, std::move(params));
    co_return page_title_json(page->state->number, r.ok() ? r.value() : Json());
}

}  // namespace mendrel::runner
