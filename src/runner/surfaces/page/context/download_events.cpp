/*
 * Enters the browser's download events in the run's files and acts on a refusal. Both branches end
 * in an optional message: none means the event was accepted and the function returns, while a text
 * fails the run with it and cancels that download in the browser.
 */
#include "runner/surfaces/page/context/download_events.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/json_member.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/surfaces/page/context/pages.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;

void on_download_event(const DownloadContext& ctx, const CdpEvent& event,
                       const std::function<std::optional<uint64_t>(const std::string&)>& page_of_frame) {
    const std::string guid = json::text_member(event.params, "guid");
    std::optional<std::string> message;
    if (event.method == Cdp::browser_download_will_begin) {
        std::string suggested = json::text_member(event.params, "suggestedFilename");
        std::string url = json::text_member(event.params, "url");
        std::optional<uint64_t> page;
        if (const std::string* frame = json::string_member(event.params, "frameId"); frame && page_of_frame)
            page = page_of_frame(*frame);
        // An unknown frame falls back to the current page, and to page 0 if there is none either.
        if (!page && ctx.pages) page = ctx.pages->current();
        // Marked before the bounds are checked, so a refused download is marked in the capture
        // too.
        if (ctx.capture) ctx.capture->mark_download(url);
        message = ctx.files->begin_download(guid, suggested);
        if (!message) {
            // Only an accepted download reaches the event log.
            if (ctx.events) ctx.events->push_download(DownloadEvent{guid, std::move(suggested), std::move(url), page.value_or(0)});
            return;
        }
    } else {
        const uint64_t received = json::uint64_member(event.params, "receivedBytes").value_or(0);
        message = ctx.files->update_download_progress(guid, received, json::text_member(event.params, "state"));
        if (!message) return;
    }
    // The failure is recorded here at once; the cancel runs later as its own task.
    if (ctx.run_control) ctx.run_control->record_failure(RunFailure{*message, std::nullopt, false, RunOutcome::Error});
    if (ctx.connection && ctx.executor)
        asio::co_spawn(ctx.executor, cancel_download(ctx.connection, ctx.context_id, guid), asio::detached);
}

}  // namespace mendrel::runner
