#include "runner/explore/explore_session.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/heavy_pool.hpp"
#include "core/json_member.hpp"
#include "core/off_runtime.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/mask/text_masker.hpp"
#include "core/uuid.hpp"
#include "core/log.hpp"
#include "runner/surfaces/desktop/desktop_state.hpp"
#include "runner/surfaces/live/live_state.hpp"
#include "runner/surfaces/page/context/page_switch.hpp"
#include "runner/vocabulary/result/run_helpers.hpp"
#include "runner/vocabulary/result/snapshot_masking.hpp"
#include "runner/orchestration/browser_end.hpp"
#include "runner/orchestration/run_entry.hpp"
#include "runner/orchestration/run_setup.hpp"
#include "runner/engines/script/check/checker.hpp"
#include "runner/surfaces/common/screenshot.hpp"
#include "runner/engines/script/console_value.hpp"
#include "runner/vocabulary/api_text/snapshot_text.hpp"
#include "runner/vocabulary/result/trace.hpp"
#include "runner/operations/run_context/prepared_builder.hpp"
#include "runner/operations/run_context/run_secrets.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using json::Json;

Json ExploreAnswer::to_value() && {
    auto text_or_null = [](std::optional<MaskedText>& v) { return v ? Json(std::move(*v).take()) : Json(nullptr); };
    Json out = Json::object();
    if (app) out["app"] = std::move(*app).take();
    out["line"] = line ? Json(*line) : Json(nullptr);
    out["message"] = text_or_null(message);
    out["output"] = text_or_null(output);
    out["result"] = std::string(outcome_word(result));
    out["screenshot"] = screenshot ? Json(std::move(*screenshot)) : Json(nullptr);
    out["snapshot"] = std::move(snapshot).take();
    out["title"] = std::move(title).take();
    out["url"] = std::move(url).take();
    return out;
}

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += "; ";
        out += p;
    }
    return out;
}

}  // namespace

Result<std::shared_ptr<const PreparedTest>, std::string> session_prepared_test(const documents::OpenOptions& options) {
    return build_prepared_test({
        .name = "explore",
        .timeout = kExploreScriptBudget,
        .target = SessionTarget{.options = &options},
        .script_hash = std::string(),
        .bounds = run_bounds(RunKind::session),
        .secrets = SessionSecrets{.options = &options},
    });
}

asio::awaitable<void> ExploreSession::close(Clock::duration command_limit) {
    if (closed) co_return;
    closed = true;
    if (live) {
        const std::optional<std::string> message = std::string("the session ended");
        live->finish(static_cast<RunOutcome>(outcome), message);
    }
    if (surface.desktop) {
        // A worker ended for not answering is logged there; the rest is
        // of no use to anyone once the session is over.
        (void)co_await surface.desktop->close();
    } else if (surface.context) {
        co_await surface.context->close(command_limit);
    }
}

bool run_target_gone(const ExploreSession& session) {
    if (session.closed) return true;
    if (session.surface.desktop) return !session.surface.desktop->worker().is_open();
    const auto& context = session.surface.context;
    if (!context || !context->connection || context->connection->is_closed()) return true;
    auto page = context->current_page();
    return page && page->state && page->state->crashed();
}

asio::awaitable<void> check_session_worker(ExploreSession& session) {
    if (!session.surface.desktop || session.worker_ended) co_return;
    WorkerLink& link = session.surface.desktop->worker();
    if (!link.is_open()) co_return;
    desktop::Op state = desktop::Op::State{};
    auto answer = co_await link.request(std::move(state), kStateDeadline);
    if (answer.ok() || link.is_open()) co_return;
    const auto& error = answer.error();
    if (error.kind != desktop::CallError::Kind::Worker || error.message.find("was ended") == std::string::npos)
        co_return;
    log::event(log::Level::warn, "mdr_runner::desktop", TextMasker::whole(session.secrets, fmt::format("desktop worker: {}", error.message)),
               {log::text("app", TextMasker::cut(session.secrets, session.surface.desktop->app_name()))});
    session.worker_ended = fmt::format("desktop: {}", error.message);
}

Clock::time_point session_deadline(const ExploreSession& session) {
    return std::min(session.last_used + kExploreIdleLimit, session.opened_at + kExploreAgeLimit);
}

bool session_due(ExploreSessionSlot& slot, Clock::time_point now) {
    auto held = slot.try_lock();
    if (!held) return false;
    return now >= session_deadline(**held) || run_target_gone(**held);
}

namespace {

// The session's application on the desktop, started as a run starts its
// own; the text of the start's failure.
asio::awaitable<std::variant<RunSession, std::string>> start_explore_app(const DesktopEngine& desk,
                                                                         const documents::OpenOptions& options,
                                                                         const Secrets& secrets,
                                                                         std::shared_ptr<RunControl> control) {
    using Out = std::variant<RunSession, std::string>;
    auto now = co_await query_desktop_now(*desk.worker);
    if (!now.ok()) co_return Out(outcome_message_or_aborted(now.error()));
    DesktopAppStart start;
    start.worker = desk.worker;
    start.app = *options.app;
    start.args = options.args;
    start.label = "exploration session";
    start.hosts = options.allow_hosts;
    start.control = std::move(control);
    start.line_mask = worker_line_mask(secrets);
    const Clock::time_point deadline = Clock::now() + kExploreAppStartLimit;
    auto started = co_await start_desktop_app_until(desk, std::move(start), deadline);
    if (!started) co_return Out(fmt::format("start: {} did not open within 45s", *options.app));
    if (!started->ok()) co_return Out(fmt::format("start: {}", outcome_message_or_aborted(started->error())));
    RunSession surface;
    surface.desktop = std::move(*started).value();
    co_return Out(std::move(surface));
}

// The session's page, or its application; the text of the failure.
asio::awaitable<std::variant<RunSession, std::string>> open_explore_surface(
    const ExploreEngine& engine, const documents::OpenOptions& options, std::shared_ptr<const PreparedTest> test,
    const Secrets& secrets, std::shared_ptr<RunControl> control) {
    using Out = std::variant<RunSession, std::string>;
    if (options.app) co_return co_await start_explore_app(*engine.desktop(), options, secrets, std::move(control));
    auto run_options = std::make_shared<RunOptions>();
    RunResult failed = RunResult::start(*test, std::string());
    std::optional<desktop::DesktopNow> unused;
    auto opened = co_await open_run_session(engine, test, run_options, secrets, control, Clock::now(), failed, unused);
    if (!opened) co_return Out(failed.message.value_or("browser: aborted"));
    co_return Out(std::move(*opened));
}

}  // namespace

asio::awaitable<std::variant<ExploreOpened, std::string>> open_explore_page(ExploreEngine engine,
                                                                          documents::OpenOptions options,
                                                                          std::shared_ptr<LiveState> live) {
    using Out = std::variant<ExploreOpened, std::string>;
    // The run control of the whole session and its test record.
    auto control = RunControl::make(kExploreScriptBudget);
    auto prepared = session_prepared_test(options);
    if (!prepared.ok()) co_return Out(std::move(prepared).error());
    std::shared_ptr<const PreparedTest> test = std::move(prepared).value();
    // The session's one table of its secrets' forms, shared by all it runs,
    // made off the runtime's threads: many long values take a while.
    const Secrets secrets = co_await off_runtime(heavy_pool(), [&test] { return test_secrets(*test); });

    // The target must fit the engine.
    const bool wants_app = options.app.has_value();
    if (wants_app != (engine.desktop() != nullptr)) co_return Out("runner: the session's target does not match the engine");

    auto surface = co_await open_explore_surface(engine, options, test, secrets, control);
    if (auto* failure = std::get_if<std::string>(&surface)) co_return Out(std::move(*failure));

    ExploreSession session;
    session.prepared = test;
    session.secrets = secrets;
    session.surface = std::move(std::get<RunSession>(surface));
    if (const ContextBrowser* browser = engine.browser(); browser && !wants_app) session.browser = *browser;
    session.opened_at = Clock::now();
    session.last_used = session.opened_at;
    session.control = control;
    session.live = live;
    auto slot = std::make_shared<ExploreSessionSlot>(std::move(session));
    // Nobody else has the new session yet: its lock is held until the first
    // answer is ready.
    auto held = slot->try_lock();
    ExploreSession& s = **held;

    // The live view follows the session from here.
    if (live) {
        live->start_run(Uuid::v4(), Clock::system_now(), s.secrets);
        live->attach(SessionHandle::clone(s.current_surface()));
    }

    // The first, empty script: the first navigation.
    RunResult first = co_await run_explore_script(s, std::string(), true);
    ExploreAnswer answer = co_await answer_explore_request(std::move(first), s, options.screenshot);
    held.reset();
    co_return Out(ExploreOpened{std::move(slot), std::move(answer), secrets});
}

asio::awaitable<ExploreAnswer> serve_explore_request(ExploreSession& session, std::string script, bool screenshot) {
    session.last_used = Clock::now();
    if (session.closed) {
        ExploreAnswer closed;
        closed.message = TextMasker::fixed("the session is closed");
        closed.result = RunOutcome::Error;
        co_return closed;
    }
    auto findings = check_script(script, session.is_desktop());
    RunResult result;
    if (!findings.empty()) {
        result = RunResult::start(*session.prepared, fmt::format("script check: {}", joined(findings)));
    } else {
        result = co_await run_explore_script(session, std::move(script), false);
    }
    co_return co_await answer_explore_request(std::move(result), session, screenshot);
}

asio::awaitable<RunResult> run_explore_script(ExploreSession& session, std::string script, bool first_navigation) {
    session.control->reset_for_exploration(kExploreScriptBudget);
    auto copy = build_prepared_test(*session.prepared, {.script = std::move(script)});
    RunResult result = RunResult::start(*copy, std::string());
    result.run_id = Uuid::v4();
    result.started_at = Clock::system_now();
    const Clock::time_point run_started = Clock::now();
    auto options = std::make_shared<RunOptions>();
    options->live = session.live;
    // Watched as every run on a browser is: its end or silence ends the
    // script at once rather than at the script's budget.
    const RunBrowserWatch browser_watch =
        co_await watch_run_browser(session.browser ? &*session.browser : nullptr, session.control);
    RunSetupServices services;
    if (session.browser) services.browser_life = session.browser->life;
    result = co_await run_setup(std::move(result), run_started, session.current_surface(), session.control, copy,
                                options, session.secrets, first_navigation, std::move(services));
    session.outcome = static_cast<uint8_t>(result.result);
    co_return result;
}

namespace {

// Where the page or app is: its address, title and application, masked and
// cut; the facts themselves, for the pages list of the snapshot.
asio::awaitable<Json> where_it_is(const Surface& surface, const Secrets& secrets, ExploreAnswer& answer) {
    Json facts = nullptr;
    auto raced = co_await (surface.pages() || Clock::sleep(kExploreAnswerStepLimit));
    if (raced.index() == 0) facts = std::move(std::get<0>(raced));
    answer.url = TextMasker::cut(secrets, json::text_member(facts, "url"));
    answer.title = TextMasker::cut(secrets, json::text_member(facts, "title"));
    if (const std::string* app = json::string_member(facts, "app")) answer.app = TextMasker::cut(secrets, *app);
    co_return facts;
}

// What it shows, as the printed tree of its pages.
asio::awaitable<MaskedText> what_it_shows(const Surface& surface, const Secrets& secrets, const Json& facts) {
    auto raced = co_await (surface.snapshot() || Clock::sleep(kExploreAnswerStepLimit));
    if (raced.index() != 0 || !std::get<0>(raced).ok()) co_return TextMasker::fixed(kExploreNoSnapshot);
    const Json& tree = std::get<0>(raced).value();
    // The tree's texts are masked before the lines cut them, off the
    // runtime. Bounded by the tree's own cut ("… snapshot cut").
    co_return co_await off_runtime(heavy_pool(), [&] {
        return TextMasker::whole(secrets, render_pages_list(facts) + print_ui_tree(redact_snapshot(secrets, tree)));
    });
}

// The picture, after the pause that lets the page settle; none when it
// could not be taken.
asio::awaitable<std::optional<std::string>> explore_picture(const Surface& surface) {
    co_await Clock::sleep(kExploreScreenshotPause);
    auto raced = co_await (capture_page_screenshot(surface, std::nullopt) || Clock::sleep(kExploreAnswerStepLimit));
    if (raced.index() == 0 && std::get<0>(raced).ok() && !std::get<0>(raced).value().empty())
        co_return encode_base64(std::get<0>(raced).value());
    co_return std::nullopt;
}

// The script's part of the answer: the line of the latest step that has
// one, the output with the guard's hint, the message and the outcome (a
// worker ended meanwhile is the session's error).
asio::awaitable<void> answer_run(const RunResult& result, ExploreSession& session, ExploreAnswer& answer) {
    const Secrets& secrets = session.secrets;
    for (auto it = result.steps.rbegin(); it != result.steps.rend(); ++it)
        if (it->line) {
            answer.line = it->line;
            break;
        }
    // The output and the message, masked off the runtime.
    co_await off_runtime(heavy_pool(), [&] {
        if (result.output) {
            // Bounded by the run's output limit; the hint joins it before the
            // masking, so the masks are of the text as it is sent.
            std::string output = *result.output;
            if (output.find("host guard blocked requests to:") != std::string::npos) output += kExploreHostHint;
            answer.output = TextMasker::whole(secrets, output);
        }
        if (result.message) answer.message = TextMasker::whole(secrets, *result.message);
    });
    answer.result = result.result;
    if (session.worker_ended) {
        answer.message = TextMasker::whole(secrets, *session.worker_ended);
        answer.result = RunOutcome::Error;
        session.outcome = static_cast<uint8_t>(RunOutcome::Error);
    }
}

}  // namespace

asio::awaitable<ExploreAnswer> answer_explore_request(RunResult result, ExploreSession& session, bool screenshot) {
    session.control->reset_for_exploration(kExploreAnswerBudget);
    const Secrets& secrets = session.secrets;

    // A browser known ended or not answering is asked nothing more: each
    // question would only wait out its limit.
    const auto& life = session.browser ? session.browser->life : nullptr;
    const bool browser_lost = life && (life->ended() || life->not_answering());

    // The current page to the front; whatever it gives.
    if (BrowserContext* context = session.surface.context.get(); context && !browser_lost)
        co_await (bring_to_front_inner(*context) || Clock::sleep(kExploreAnswerStepLimit));

    // A desktop worker that went silent is ended before anything is asked
    // of it; what is asked after fails at once.
    co_await check_session_worker(session);

    const Surface surface = session.current_surface();
    ExploreAnswer answer;
    if (browser_lost) {
        answer.url = TextMasker::cut(secrets, std::string());
        answer.title = TextMasker::cut(secrets, std::string());
        answer.snapshot = TextMasker::fixed(kExploreNoSnapshot);
    } else {
        const Json facts = co_await where_it_is(surface, secrets, answer);
        answer.snapshot = co_await what_it_shows(surface, secrets, facts);
        if (screenshot) answer.screenshot = co_await explore_picture(surface);
    }
    co_await answer_run(result, session, answer);
    co_return answer;
}

}  // namespace mendrel::runner
