/*
 * Turns one exploration request into one answer and has it posted. explore_session_loop gets the
 * answer from explore_request_answer, which branches on the operation word: an open adds an entry
 * to the service's table, a script run or observation works on a held session under that session's
 * lock, and a close takes the entry out. Entries leave the table first and are ended afterwards,
 * here and in the sweep, so the task that receives an entry is the one that ends it.
 */
#include "agent/explore/explore_handler.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "runner/api/masking.hpp"
#include "agent/run_engines/held_desktop_run.hpp"
#include "agent/explore/answer_post.hpp"
#include "agent/explore/explore_close.hpp"
#include "agent/explore/explore_trial.hpp"
#include "agent/explore/poll_task.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "runner/api/explore.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using json::Json;
using runner::ExploreOp;

namespace {

constexpr char kNotEnabled[] = "exploration is not enabled on this runner";
constexpr char kNotHeld[] = "this runner does not hold the session (it restarted, or the session expired)";
constexpr char kGone[] = "the page crashed, the browser stopped or the app's worker ended; open a new session";
constexpr char kBrowserOnly[] =
    "this runner explores with its browser only: desktop exploration needs explore_desktop = true, which makes its "
    "desktop untrusted (docs/tests.md §4.2)";

// A refusal in the runner's own words.
template <size_t N>
MaskedAnswer refusal(const char (&text)[N]) {
    // The parameter binds to a character array, so a std::string or a char pointer does not
    // compile here; text built at run time has to go through refusal_quoting, which masks and cuts
    // it.
    return MaskedAnswer::error(TextMasker::fixed(text));
}

// A refusal that quotes what was said before the session's secrets are
// read (the request's op word, the browser's start, the desktop's checks,
// the open itself): masked with the secret values the request carries
// (none unless given) and cut to an answer's bound.
MaskedAnswer refusal_quoting(std::string_view text, const Secrets& secrets = Secrets()) {
    return MaskedAnswer::error(TextMasker::cut(secrets, text, kRefusalBound));
}


// The end every session gets once out of the table: closed under its lock,
// then its desktop cleaned and handed back; the live registration and the
// handle go last.
asio::awaitable<void> end_entry(ExploreService& service, ExploreSessionEntry entry) {
    // Closing takes the session's lock, so this waits for a request still running on it; the
    // caller must not hold that lock itself.
    if (entry.session) co_await close_locked_session(*entry.session);
    if (entry.desktop) co_await release_session_desktop(*service.engines, std::move(*entry.desktop));
    entry.live.reset();
}

asio::awaitable<MaskedAnswer> open_session(std::shared_ptr<ExploreService> service, const ExploreRequest& request) {
    ExploreService& s = *service;
    if (s.session_limit == 0) co_return refusal(kNotEnabled);
    auto read = runner::read_open_body(request.body);
    // The reader's message may quote the body's values, its secrets' among
    // them.
    if (auto* text = std::get_if<std::string>(&read))
        co_return refusal_quoting(*text, runner::body_secrets(request.body, "secret_values"));
    documents::OpenOptions options = std::get<documents::OpenOptions>(std::move(read));

    // Lease and registration stay local until the entry is built, so each early co_return below
    // lets go of whatever was taken so far.
    std::optional<DesktopHold> lease;
    std::optional<LiveRegistration> registration;
    std::optional<runner::RunEngine> engine;
    std::shared_ptr<runner::BrowserProcess> browser;
    if (!options.app) {
        std::string failure;
        try {
            browser = co_await s.engines->browser().start();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!browser) co_return refusal_quoting(fmt::format("browser: {}", failure));
        if (s.relay)
            registration = s.relay->register_run(LiveRunKind::session(request.session), options.start_url,
                                                 runner::RunKind::session, runner::EngineKind::browser,
                                                 request.session);
        engine = runner::RunEngine::browser(*browser);
    } else {
        // A copy, since options.app is overwritten below with the app that was made ready, while
        // the live registration still shows the name the request gave.
        const std::string app = *options.app;
        if (!s.desktop_enabled) co_return refusal(kBrowserOnly);
        if (auto missing = desktop_apps_missing(*s.engines)) co_return refusal_quoting(*missing);
        RunHolder holder;
        holder.kind = RunKind::session;
        holder.name = app;
        holder.session = request.session;
        // One attempt with no waiting: an open is refused at once while the desktop is held,
        // whereas a trial waits for it.
        lease = try_take_desktop(*s.engines, std::move(holder));
        if (!lease) {
            auto current = desktop_holder(*s.engines);
            co_return refusal_quoting(fmt::format("the desktop of this runner is busy{}; try again shortly",
                                          current ? ": " + holder_text(*current) : std::string()));
        }
        auto sessions = s.engines->sessions();
        if (!sessions) {
            auto message = desktop_engine_snapshot(*s.engines).message;
            co_return refusal_quoting(fmt::format("desktop: {}", message.value_or("not available")));
        }
        auto started = co_await ready_desktop_app(*sessions, app);
        if (auto* failure = std::get_if<DesktopRunFailure>(&started)) {
            // The app check's refusal quotes the app as it stands: masked
            // with the secret values the session is given.
            const Secrets given(options.secret_values);
            if (failure->step == DesktopRunFailure::Step::app) co_return refusal_quoting(failure->text, given);
            co_return refusal_quoting(fmt::format("desktop: {}", failure->text), given);
        }
        auto& ready = std::get<DesktopAppReady>(started);
        options.app = ready.app;
        if (s.relay)
            registration = s.relay->register_run(LiveRunKind::session(request.session), app, runner::RunKind::session,
                                                 runner::EngineKind::desktop, request.session);
        engine = desktop_run_engine(std::move(ready.client));
    }

    std::shared_ptr<runner::LiveState> live = registration ? registration->state() : nullptr;
    // Copied before options is moved into the open, because the log line needs both texts
    // afterwards. app_field is empty for a browser session.
    const std::string start_url = options.start_url;
    const std::string app_field = options.app.value_or("");
    // An open that fails may quote the session's start address or app.
    Secrets::Table given = options.secret_values;
    auto opened = co_await runner::open_explore_page(std::move(*engine), std::move(options), std::move(live));
    if (auto* text = std::get_if<std::string>(&opened)) co_return refusal_quoting(*text, Secrets(std::move(given)));
    auto& got = std::get<runner::ExploreOpened>(opened);

    // The start address and the app are the session's texts: masked with
    // its secrets and cut as a live view shows them.
    log::event(log::Level::info, kExploreTarget, "exploration session opened",
               {log::id("session", request.session),
                log::text("start_url", TextMasker::cut(got.secrets, start_url)),
                log::text("app", TextMasker::cut(got.secrets, app_field))});
    ExploreSessionEntry entry;
    entry.session = got.slot;
    entry.desktop = std::move(lease);
    entry.live = std::move(registration);
    // The new entry is in the table before the old one is ended, so a request for this id that
    // arrives during that wait finds the new session.
    std::optional<ExploreSessionEntry> replaced = s.put_session(request.session, std::move(entry));
    // A session this open replaces is ended as a close ends it.
    if (replaced) co_await end_entry(s, std::move(*replaced));
    co_return MaskedAnswer::of_state(std::move(got.answer));
}

// Do and Observe share this path; Observe passes an empty script. The work runs under the
// session's own lock, so requests on one session go one after another.
asio::awaitable<MaskedAnswer> serve_session(std::shared_ptr<ExploreService> service, const ExploreRequest& request,
                                    ExploreOp op) {
    // The shared pointer keeps the session object alive even if a close or the sweep takes its
    // entry while this task waits for the lock.
    auto slot = service->find_session(request.session);
    if (!slot) co_return refusal(kNotHeld);
    auto held = co_await slot->lock();
    const bool screenshot = runner::explore_screenshot(request.body);
    std::string script = op == ExploreOp::Do ? runner::explore_script(request.body) : std::string();
    runner::ExploreAnswer answer = co_await runner::serve_explore_request(*held, std::move(script), screenshot);
    // The target is checked after serving, so a page that crashed during this very request is
    // noticed now; the answer just obtained is then dropped for the message below.
    if (!runner::run_target_gone(*held)) co_return MaskedAnswer::of_state(std::move(answer));

    // Gone: the session leaves the table and is ended as a close ends it.
    // A worker the session ended is named with why.
    MaskedText gone = held->worker_ended
                          ? TextMasker::whole(held->secrets, fmt::format("{}; open a new session", *held->worker_ended))
                          : TextMasker::fixed(kGone);
    // Must come after the masking above, which reads held->secrets, and before end_entry, which
    // locks the same session and would otherwise wait for this task forever.
    held.release();
    // Passing the slot leaves a newer session opened under the same id in place. Nothing comes
    // back when another task already took the entry; that task ends the session.
    if (auto entry = service->take_session(request.session, slot.get()))
        co_await end_entry(*service, std::move(*entry));
    co_return MaskedAnswer::error(std::move(gone));
}

// Closing an id the table does not have gives the same empty answer as a real close, so a repeated
// close succeeds. The live registration goes when entry is destroyed at the end of the coroutine.
asio::awaitable<MaskedAnswer> close_session(std::shared_ptr<ExploreService> service, const ExploreRequest& request) {
    auto entry = service->take_session(request.session);
    if (!entry) co_return MaskedAnswer::empty();
    if (entry->session) co_await close_locked_session(*entry->session);
    log::event(log::Level::info, kExploreTarget, "exploration session stopped",
               {log::id("session", request.session)});
    if (entry->desktop) co_await release_session_desktop(*service->engines, std::move(*entry->desktop));
    co_return MaskedAnswer::empty();
}

}  // namespace

std::optional<DesktopHold> try_take_desktop(const Engines& engines, RunHolder holder) {
    auto permit = engines.try_take_desktop();
    if (!permit) return std::nullopt;
    return engines.hold_desktop_with(std::move(*permit), std::move(holder));
}

// The request is taken by reference and read across waits, so the caller must keep it alive until
// the answer is there; explore_session_loop holds it by value.
asio::awaitable<MaskedAnswer> explore_request_answer(std::shared_ptr<ExploreService> service, const ExploreRequest& request) {
    const auto op = runner::parse_explore_op(request.op);
    if (!op) co_return refusal_quoting(fmt::format("unknown request {}; update Mendrel Agent", request.op));
    switch (*op) {
        case ExploreOp::Open: co_return co_await open_session(service, request);
        case ExploreOp::Do:
        case ExploreOp::Observe: co_return co_await serve_session(service, request, *op);
        case ExploreOp::Close: co_return co_await close_session(service, request);
        case ExploreOp::Try: {
            // An open makes the same check inside open_session. Do and Observe need none: with
            // opens refused the table stays empty, and they answer that the session is not held.
            if (service->session_limit == 0) co_return refusal(kNotEnabled);
            TrialServices services{service->engines, service->relay, service->desktop_enabled};
            co_return co_await run_trial(std::move(services), request.session, request.body);
        }
        case ExploreOp::Run: {
            if (!service->run_hook) co_return refusal("this runner runs no monitors");
            ExploreRequest copy = request;
            co_return co_await (*service->run_hook)(std::move(copy));
        }
    }
    co_return refusal_quoting(fmt::format("unknown request {}; update Mendrel Agent", request.op));
}

asio::awaitable<void> explore_session_loop(std::shared_ptr<ExploreService> service, ExploreRequest request) {
    MaskedAnswer answer = co_await explore_request_answer(service, request);
    // The reservation goes back before posting, whose retries can wait 1 + 2 + 4 + 8 = 15 seconds,
    // so a failed open or a finished trial does not count against the limit meanwhile. A session
    // this request opened is already in the table, so its id stays counted without a gap.
    service->release(request);
    co_await post_explore_answer_retrying(*service, request.id, std::move(answer));
}

asio::awaitable<void> end_explore_session(std::shared_ptr<ExploreService> service) {
    const Clock::time_point now = Clock::now();
    auto ended = service->take_sessions_if(
        [now](const ExploreSessionEntry& entry) { return entry.session && runner::session_due(*entry.session, now); });
    for (auto& [id, entry] : ended) {
        log::event(log::Level::info, kExploreTarget, "exploration session ended (idle, expired or crashed)",
                   {log::id("session", id)});
        // Ended one at a time after the table's lock is let go, since closing and the desktop
        // cleanup both wait.
        co_await end_entry(*service, std::move(entry));
    }
}

// Hands over the sweep and the serving step as function pointers; the one-argument
// explore_poll_task below passes them to the overload that takes steps.
ExplorePollSteps explore_poll_steps() {
    ExplorePollSteps steps;
    steps.sweep = &end_explore_session;
    steps.serve = &explore_session_loop;
    return steps;
}

asio::awaitable<void> explore_poll_task(std::shared_ptr<ExploreService> service) {
    co_await explore_poll_task(std::move(service), explore_poll_steps());
}

}  // namespace mendrel::agent
