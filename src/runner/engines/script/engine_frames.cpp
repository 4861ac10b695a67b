// Reading what the engine holds: its strings as text and its saved stack
// frames as sources and lines, and the job queue that keeps where a
// script's first promise job was made.

#include "runner/engines/script/engine_parts.hpp"
#include "runner/engines/script/engine.hpp"

#include <js/CharacterEncoding.h>
#include <js/SavedFrameAPI.h>
#include <js/Stack.h>
#include <js/String.h>
#include <jsapi.h>

namespace mendrel::runner::engine_parts {


// Writes unpaired surrogates as U+FFFD. Nothing when the engine has no
// memory to lay the string out flat.
std::optional<std::string> try_encode_utf8(JSContext* cx, JSString* str, size_t max_units) {
    JS::Rooted<JSString*> rooted(cx, str);
    if (JS_GetStringLength(str) > max_units) {
        rooted = JS_NewDependentString(cx, rooted, 0, max_units);
        if (!rooted) {
            JS_ClearPendingException(cx);
            return std::nullopt;
        }
    }
    JSLinearString* linear = JS_EnsureLinearString(cx, rooted);
    if (!linear) {
        JS_ClearPendingException(cx);
        return std::nullopt;
    }
    size_t len = JS::GetDeflatedUTF8StringLength(linear);
    std::string out(len, '\0');
    JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), out.size()));
    return out;
}

std::string encode_utf8(JSContext* cx, JSString* str, size_t max_units) {
    return try_encode_utf8(cx, str, max_units).value_or(std::string());
}

namespace {

// Walks a saved stack from its newest frame, giving `visit` each frame's
// source and line (none where the line cannot be read) until `visit`
// answers false. A frame whose source cannot be read is passed over.
template <typename Visit>
void for_each_saved_frame(JSContext* cx, JS::HandleObject stack, Visit&& visit) {
    JS::Rooted<JSObject*> frame(cx, stack);
    JS::Rooted<JSString*> source(cx);
    JS::Rooted<JSObject*> parent(cx);
    while (frame) {
        if (JS::GetSavedFrameSource(cx, nullptr, frame, &source, JS::SavedFrameSelfHosted::Exclude) ==
                JS::SavedFrameResult::Ok &&
            source) {
            uint32_t line = 0;
            std::optional<uint32_t> known;
            if (JS::GetSavedFrameLine(cx, nullptr, frame, &line, JS::SavedFrameSelfHosted::Exclude) ==
                JS::SavedFrameResult::Ok)
                known = line;
            if (!visit(JS::HandleString(source), known)) break;
        }
        if (JS::GetSavedFrameParent(cx, nullptr, frame, &parent, JS::SavedFrameSelfHosted::Exclude) !=
            JS::SavedFrameResult::Ok)
            break;
        frame = parent;
    }
    JS_ClearPendingException(cx);
}

}  // namespace

// The line of the newest frame on a saved stack whose source is `file`.
std::optional<uint32_t> saved_frame_line(JSContext* cx, JS::HandleObject stack, const char* file) {
    std::optional<uint32_t> out;
    for_each_saved_frame(cx, stack, [&](JS::HandleString source, std::optional<uint32_t> line) {
        bool same = false;
        if (!JS_StringEqualsAscii(cx, source, file, &same) || !same) return true;
        if (line && *line > 0) out = line;
        return false;
    });
    JS_ClearPendingException(cx);
    return out;
}

namespace {

// The sources and lines of the newest frames of the running code.
std::vector<std::pair<std::string, uint32_t>> current_frames(JSContext* cx, uint32_t max_frames) {
    std::vector<std::pair<std::string, uint32_t>> out;
    JS::Rooted<JSObject*> stack(cx);
    if (JS::CaptureCurrentStack(cx, &stack, JS::StackCapture(JS::MaxFrames(max_frames))))
        for_each_saved_frame(cx, stack, [&](JS::HandleString source, std::optional<uint32_t> line) {
            if (line) out.emplace_back(encode_utf8(cx, source, 1024), *line);
            return true;
        });
    JS_ClearPendingException(cx);
    return out;
}

}  // namespace

bool HeldJobQueue::enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject, JS::HandleObject,
                                     JS::HandleObject) {
    if (!queued_) {
        queued_ = true;
        first_frames_ = current_frames(cx, kCallerFrames);
    }
    return true;
}

}  // namespace mendrel::runner::engine_parts
