#pragma once
// What the engine's own files share (engine.cpp, engine_process.cpp,
// engine_frames.cpp): the process-wide part a context is made from, the
// job queue a context holds, and the readers of texts and stack frames.
// Nothing outside the engine includes it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <js/Initialization.h>
#include <js/Promise.h>
#include <jsapi.h>

namespace mendrel::runner::engine_parts {

// The engine's process-wide part (engine_process.cpp).
// Whether engine_init has run and engine_shutdown has not begun.
bool engine_running();
// The first runtime, every context's parent; set while the engine runs.
JSRuntime* parent_runtime();
JS::SelfHostedCache self_hosted_cache();
// The watchdog asks a watched context's interrupt callback to run every
// few milliseconds; once unwatched, it no longer touches the context.
void watch_context(JSContext* cx);
void unwatch_context(JSContext* cx);

// The text of a string, with unpaired surrogates as U+FFFD, cut to
// `max_units` UTF-16 units; nothing when the engine has no memory to lay
// it out flat (encode_utf8: empty then).
std::optional<std::string> try_encode_utf8(JSContext* cx, JSString* str, size_t max_units = size_t(-1));
std::string encode_utf8(JSContext* cx, JSString* str, size_t max_units = size_t(-1));

// The line of the newest frame on a saved stack whose source is `file`.
std::optional<uint32_t> saved_frame_line(JSContext* cx, JS::HandleObject stack, const char* file);

// The job queue of a test script's context. A script's code runs to its end
// and is not called back: promise jobs are held, never run, and the first
// one's place is kept so that the run can name it.
class HeldJobQueue final : public JS::JobQueue {
public:
    JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }
    bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject, JS::HandleObject,
                           JS::HandleObject) override;
    void runJobs(JSContext*) override {}
    bool empty() const override { return !queued_; }

    bool queued() const { return queued_; }
    std::optional<uint32_t> first_line(const char* file) const {
        for (const auto& [source, line] : first_frames_)
            if (source == file && line > 0) return line;
        return std::nullopt;
    }

private:
    struct Saved final : SavedJobQueue {};
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override {
        return js::UniquePtr<SavedJobQueue>(js_new<Saved>());
    }

    bool queued_ = false;
    std::vector<std::pair<std::string, uint32_t>> first_frames_;
};

}  // namespace mendrel::runner::engine_parts
