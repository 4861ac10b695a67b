/*
 * Builds the live view of a run as a series of frames, handing each to a caller-supplied post
 * function. The loop waits for the run to start, then on each pass gets a picture or a note,
 * snapshots the shared state and posts only what differs from the last accepted frame. Pictures
 * are taken in a separate task that reports through a one-shot slot, so a slow capture holds up a
 * frame only until its timeout. That task asks either the desktop worker or the browser page, and
 * writes a desktop title back into the same state the loop snapshots afterwards.
 */
#include "runner/surfaces/live/live_picture.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/heavy_pool.hpp"
#include "core/off_runtime.hpp"
#include "core/task.hpp"
#include "core/text.hpp"
#include "desktop/worker_records.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/engines/image/jpeg.hpp"
#include "runner/surfaces/page/context/pages.hpp"
#include "runner/surfaces/common/screenshot.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The lane the page pictures are shrunk on.
asio::thread_pool& live_scaling_pool() { return work_pools().lane(WorkKind::live); }

// Truncates rather than rounds: 3.9 s gives 3. The repeat check in the loop depends on this.
template <class Rep, class Period>
long long whole_seconds(std::chrono::duration<Rep, Period> d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Races the capture against a time limit; index 1 means the sleep finished first, and the capture
// is then cancelled. Failures come back as note text, not as exceptions.
asio::awaitable<LivePictureOrNote> browser_picture(SessionHandle handle, uint8_t quality) {
    auto raced = co_await (capture_live_jpeg(std::move(handle), kLivePictureWidth, quality) ||
                           Clock::sleep(kLiveBrowserPictureLimit));
    if (raced.index() == 1)
        co_return fmt::format("no picture: the browser took none within {} s", whole_seconds(kLiveBrowserPictureLimit));
    auto shot = std::get<0>(std::move(raced));
    if (!shot.ok()) {
        const std::string& message = shot.error().message;
        co_return "no picture: " + (message.empty() ? std::string("aborted") : message);
    }
    const auto size = jpeg_size(shot.value());
    if (!size) co_return std::string("no picture: the browser's picture is no JPEG");
    co_return LivePicture{std::move(shot).value(), size->first, size->second};
}

asio::awaitable<LivePictureOrNote> desktop_picture(LiveState& state, SessionHandle handle, uint8_t quality) {
    desktop::Op op = desktop::Op::Frame{kLivePictureWidth, quality};
    auto answer = co_await handle.desktop->worker().call(std::move(op));
    if (!answer.ok()) {
        const auto& e = answer.error();
        // A worker failure that already starts with "no picture" is passed on as it is, so the
        // prefix is not doubled.
        if (e.kind == desktop::CallError::Kind::Failed && e.failure.message.starts_with("no picture"))
            co_return e.failure.message;
        co_return "no picture: " + desktop::link_failure_text(e);
    }
    desktop::Image image;
    try {
        image = desktop::image_from_value(std::move(answer).value());
    } catch (const Error& e) {
        co_return "no picture: unexpected answer: " + e.display();
    }
    // Set before the bytes are decoded, so the location is updated even when the picture turns out
    // to be unusable.
    if (image.title) state.set_location(*image.title);
    // The decoding lambda refers to `image` in this coroutine's frame, so `image` must not be
    // moved or changed until the await is over.
    auto bytes = co_await off_runtime(heavy_pool(), [&] { return decode_base64(image.data); });
    if (!bytes.ok()) co_return "no picture: " + bytes.error->text();
    co_return LivePicture{std::move(bytes.bytes), image.width, image.height};
}

// What a picture task leaves: its picture or note, or why it failed.
struct PictureTaskResult {
    // Empty when the task threw; `failure` then holds the exception's text.
    std::optional<LivePictureOrNote> value;
    std::string failure;
};
using PictureSlot = OneShot<PictureTaskResult>;

// Turns an exception into a result, so the waiting loop gets a reason instead of a closed slot.
// Holding `state` by shared pointer keeps it alive even if the loop returns while a capture is
// still running.
asio::awaitable<void> picture_task(std::shared_ptr<LiveState> state, PictureSlot::Sender done) {
    PictureTaskResult result;
    try {
        result.value = co_await take_live_picture(state);
    } catch (const std::exception& e) {
        result.failure = e.what();
    }
    done.send(std::move(result));
}

// A clock before 1970 counts as 0. Cast directly, -1 would become the largest 64-bit value and
// spoil the frame numbering.
uint64_t wall_ms_now() {
    const int64_t ms = Clock::unix_ms();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

asio::awaitable<StepResult<std::string>> capture_live_jpeg(SessionHandle handle, uint32_t max_width,
                                                           uint8_t quality) {
    // Stays null when the handle has no pages or none is open; the capture call is made either
    // way.
    std::shared_ptr<Page> page;
    if (handle.pages)
        if (auto open = current_open_page(*handle.pages)) page = open->page;
    co_return co_await capture_live_frame(std::move(page), handle.width, handle.device_scale_factor, max_width,
                                          quality, live_scaling_pool());
}

// Tries at most twice, both times on the target read at the start: once at the normal quality and,
// if that is too large, once at the retake quality.
asio::awaitable<LivePictureOrNote> take_live_picture(std::shared_ptr<LiveState> state) {
    const auto target = state->target();
    if (!target) co_return std::string("no picture: the run has no page or app open");
    uint8_t quality = kLivePictureQuality;
    for (;;) {
        LivePictureOrNote got;
        if (target->desktop)
            got = co_await desktop_picture(*state, *target, quality);
        else
            got = co_await browser_picture(*target, quality);
        const auto* picture = std::get_if<LivePicture>(&got);
        // Notes leave here too. The limit applies to the raw JPEG bytes, before base64 makes them
        // a third larger.
        if (!picture || picture->data.size() <= kLivePictureLimit) co_return got;
        if (quality != kLivePictureRetakeQuality) {
            // A new picture, not the old one encoded again.
            quality = kLivePictureRetakeQuality;
            continue;
        }
        co_return fmt::format("no picture: larger than {} KiB at JPEG quality {}", kLivePictureLimit / 1024,
                              kLivePictureRetakeQuality);
    }
}

// Returns true only when the post answers Stop; false means the run ended or its state could no
// longer be snapshotted.
asio::awaitable<bool> live_picture_loop(LivePost post, Uuid view, std::shared_ptr<LiveState> state,
                                        std::shared_ptr<uint64_t> seq, LiveLoopTimes times, bool pictures) {
    co_await state->wait_started();

    const auto executor = co_await asio::this_coro::executor;
    std::optional<LiveStateRecord> last_record;
    std::optional<std::pair<std::string, Clock::time_point>> last_picture;
    uint32_t failures = 0;
    // The running picture task; a late one is waited for again by the next
    // frame instead of starting another.
    std::optional<PictureSlot::Receiver> task;

    for (;;) {
        const Clock::time_point frame_start = Clock::now();
        // Read before the state: a change while this frame is made and
        // posted ends the wait after it at once.
        const uint64_t seen = state->changes().version();
        // Read once per pass. A run that ends while this frame is being made gets another pass,
        // which takes no new picture but posts the final state.
        const bool ended = state->is_ended();
        std::optional<std::string> note;
        std::optional<LivePicture> picture;

        if (!pictures) {
            note = "no picture: the test keeps no screenshots (evidence = \"off\")";
        } else if (!ended && (task || state->has_target())) {
            if (!task) {
                auto [sender, receiver] = PictureSlot::make();
                task.emplace(std::move(receiver));
                asio::co_spawn(executor, picture_task(state, std::move(sender)), log_task_failure);
            }
            // The timeout cancels only this wait, not the picture task. `task` stays set, so a
            // later pass can still collect the result.
            auto raced = co_await (task->receive() || Clock::sleep(times.picture_timeout));
            if (raced.index() == 0) {
                auto got = std::get<0>(std::move(raced));
                task.reset();
                if (!got) {
                    note = "no picture: the picture task ended without a picture";
                } else if (!got->value) {
                    note = "no picture: " + got->failure;
                } else if (auto* p = std::get_if<LivePicture>(&*got->value)) {
                    picture = std::move(*p);
                } else {
                    note = std::get<std::string>(std::move(*got->value));
                }
            } else {
                note = state->busy_note();
                if (!note)
                    note = fmt::format("no picture: taking it takes longer than {} s",
                                       whole_seconds(times.picture_timeout));
            }
        }

        // Taken after the picture step, so a title the desktop worker just reported is already in
        // the record.
        auto record = state->snapshot();
        if (!record) co_return false;

        const auto target = state->target();
        // Browser runs only. If the lookup times out or finds nothing, the snapshot's own location
        // stays.
        if (target && !target->desktop && target->connection && target->pages) {
            auto raced = co_await (current_page_location(target->connection, target->pages) ||
                                   Clock::sleep(kLiveLocationLimit));
            if (raced.index() == 0)
                if (auto& at = std::get<0>(raced)) {
                    record->location = TextMasker::cut(state->secrets(), at->url);
                    record->page = at->number;
                    record->pages = at->open_count;
                }
        }
        // A note may quote a failure's text, which may quote the page.
        if (note) record->note = TextMasker::cut(state->secrets(), *note);

        // An unchanged picture is left out until four whole seconds have passed since it was last
        // accepted: at 3.9 s it is dropped, at 4.0 s sent again. Dropping it does not restart the
        // count.
        if (picture && last_picture && last_picture->first == picture->data &&
            whole_seconds(Clock::now() - last_picture->second) < 4)
            picture.reset();

        *seq = std::max(*seq + 1, wall_ms_now());
        LiveFrame frame;
        // Numbers always rise, even if the clock steps back: after 5000, a clock reading 4000
        // gives 5001, and one reading 6000 gives 6000.
        frame.seq = *seq;
        if (!(last_record && *last_record == *record)) frame.state = *record;
        if (picture)
            frame.frame = FramePicture{"image/jpeg", picture->width, picture->height, encode_base64(picture->data)};

        const LivePostOutcome outcome = co_await post(view, std::move(frame));
        switch (outcome) {
            case LivePostOutcome::Stop:
                co_return true;
            case LivePostOutcome::Watching: {
                failures = 0;
                // Only an accepted frame becomes the base for later comparisons.
                last_record = std::move(*record);
                if (picture) last_picture.emplace(std::move(picture->data), Clock::now());
                if (ended) co_return false;
                auto woke = co_await (state->changes().changed(seen) ||
                                      Clock::sleep_until(frame_start + times.frame_interval));
                // After a change, still waits until `state_interval` from the frame's start, so a
                // burst of changes shares one frame. The end of the run skips this wait.
                if (woke.index() == 0 && !state->is_ended()) co_await Clock::sleep_until(frame_start + times.state_interval);
                break;
            }
            case LivePostOutcome::Retry: {
                ++failures;
                // The next frame is complete again.
                last_record.reset();
                last_picture.reset();
                // While the run goes on, retries have no limit; once it has ended, the fourth
                // failure in a row gives up.
                if (failures >= 4 && ended) co_return false;
                // Waits 1, 2, 4, then 8 seconds for each further failure; the cap also keeps the
                // shift small.
                const auto wait = std::chrono::seconds(1LL << (std::min<uint32_t>(failures, 4) - 1));
                co_await Clock::sleep(wait);
                break;
            }
        }
    }
}

}  // namespace mendrel::runner
