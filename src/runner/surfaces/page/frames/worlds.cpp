// The runner's isolated world in each frame, created on first use and kept
// per frame, and evaluation there with one retry in a fresh world.

#include "runner/surfaces/page/frames/frames.hpp"

#include "core/json_member.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

asio::awaitable<FrameResult<int64_t>> isolated_world(const Page& page, std::string frame_id, std::string session_id) {
    // An entry made on another session does not answer for this one.
    const std::optional<int64_t> known = page.state->with_frames([&](const FrameState& frames) -> std::optional<int64_t> {
        if (auto it = frames.worlds.find(frame_id); it != frames.worlds.end() && it->second.first == session_id)
            return it->second.second;
        return std::nullopt;
    });
    if (known) co_return *known;
    Json params = Json::object();
    params["frameId"] = frame_id;
    params["worldName"] = kWorldName;
    auto r = co_await page_send(page, Cdp::page_create_isolated_world, std::move(params), session_id);
    if (!r.ok()) co_return map_cdp_error(r.error());
    auto context = json::int64_member(r.value(), "executionContextId");
    if (!context) co_return FrameError::gone();
    page.state->with_frames([&](FrameState& frames) { frames.worlds[frame_id] = {session_id, *context}; });
    co_return *context;
}

void forget_world(const Page& page, const std::string& frame_id) {
    page.state->with_frames([&](FrameState& frames) { frames.worlds.erase(frame_id); });
}

asio::awaitable<FrameResult<Json>> frame_evaluate(const Page& page, const FrameRecord& frame, std::string expression,
                                                  bool by_value) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto world = co_await isolated_world(page, frame.id, frame.session_id);
        if (!world.ok()) co_return std::move(world).error();
        Json params = Json::object();
        params["contextId"] = world.value();
        params["expression"] = expression;
        params["returnByValue"] = by_value;
        auto r = co_await page_send(page, Cdp::runtime_evaluate, std::move(params), frame.session_id);
        if (r.ok()) co_return std::move(r).value();
        if (!is_stale_error(r.error())) co_return map_cdp_error(r.error());
        // The world went with its document: the next attempt makes a new one.
        forget_world(page, frame.id);
    }
    co_return FrameError::gone();
}

ElementHandle make_element_handle(const FrameRecord& frame, std::string object_id, bool visible) {
    ElementHandle h;
    h.object_id = std::move(object_id);
    h.session_id = frame.session_id;
    h.frame_id = frame.id;
    if (frame.depth > 0) h.frame_label = frame.label;
    h.visible = visible;
    return h;
}

}  // namespace mendrel::runner
