// The least of frame resolution: the main frame only, its isolated world,
// and CSS location there. Stands in until the full frame walk and selector
// engines replace it.

#include <fmt/format.h>

#include "runner/page/frames.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

const FrameRecord* FrameSnapshot::find(const std::string& frame_id) const {
    for (const auto& f : frames)
        if (f.id == frame_id) return &f;
    return nullptr;
}

asio::awaitable<std::shared_ptr<const FrameSnapshot>> resolve_frame(const Page& page, bool refresh) {
    uint64_t generation;
    {
        std::lock_guard lock(page.state->frames_mutex);
        generation = page.state->frames.version;
    }
    {
        std::lock_guard lock(page.frame_cache_mutex);
        if (!refresh && page.frame_cache && page.frame_cache->generation == generation) co_return page.frame_cache;
    }
    auto snapshot = std::make_shared<FrameSnapshot>();
    FrameRecord main;
    main.id = page.target_id;
    main.session_id = page.session_id;
    snapshot->frames.push_back(main);
    snapshot->searchable.push_back(main);
    snapshot->generation = generation;
    std::lock_guard lock(page.frame_cache_mutex);
    page.frame_cache = snapshot;
    co_return snapshot;
}

asio::awaitable<FrameResult<int64_t>> isolated_world(const Page& page, std::string frame_id, std::string session_id) {
    {
        std::lock_guard lock(page.state->frames_mutex);
        auto& worlds = page.state->frames.worlds;
        if (auto it = worlds.find(frame_id); it != worlds.end() && it->second.first == session_id)
            co_return it->second.second;
    }
    Json params = Json::object();
    params["frameId"] = frame_id;
    params["worldName"] = kWorldName;
    auto r = co_await page.connection->send(std::string("Page.createIsolatedWorld"), std::move(params), session_id);
    if (!r.ok()) co_return map_cdp_error(r.error());
    const Json& id = r.value().is_object() ? r.value().value("executionContextId", Json()) : Json();
    if (!id.is_number_integer()) co_return FrameError::gone();
    int64_t context = id.get<int64_t>();
    std::lock_guard lock(page.state->frames_mutex);
    page.state->frames.worlds[frame_id] = {session_id, context};
    co_return context;
}

void forget_world(const Page& page, const std::string& frame_id) {
    std::lock_guard lock(page.state->frames_mutex);
    page.state->frames.worlds.erase(frame_id);
}

asio::awaitable<FrameResult<Json>> frame_evaluate(const Page& page, const FrameRecord& frame, std::string expression,
                                                  bool by_value) {
    auto world = co_await isolated_world(page, frame.id, frame.session_id);
    if (!world.ok()) co_return std::move(world).error();
    Json params = Json::object();
    params["contextId"] = world.value();
    params["expression"] = std::move(expression);
    params["returnByValue"] = by_value;
    auto r = co_await page.connection->send(std::string("Runtime.evaluate"), std::move(params), frame.session_id);
    if (!r.ok()) co_return map_cdp_error(r.error());
    co_return std::move(r).value();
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

asio::awaitable<StepResult<std::optional<ElementHandle>>> locate_element(const Page& page, const Selector& selector) {
    const auto* css = selector.as<sel::Css>();
    if (!css) co_return StepError::error("only css selectors can be located in this build");
    auto snapshot = co_await resolve_frame(page, false);
    const FrameRecord& main = snapshot->frames.front();
    auto r = co_await frame_evaluate(page, main, fmt::format("document.querySelector({})", json::write(Json(css->css))),
                                     false);
    if (!r.ok()) co_return frame_went_away_error(std::move(r).error());
    const Json& answer = r.value();
    if (answer.contains("exceptionDetails")) co_return StepError::error("page script: invalid css selector");
    auto id = answer.contains(Json::json_pointer("/result/objectId")) ? answer.at(Json::json_pointer("/result/objectId"))
                                                                      : Json();
    if (!id.is_string()) co_return std::optional<ElementHandle>();
    co_return std::optional<ElementHandle>(make_element_handle(main, id.get<std::string>(), true));
}

}  // namespace mendrel::runner
