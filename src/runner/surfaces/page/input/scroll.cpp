/*
 * Scrolls an element into view across process boundaries and carries a point of its frame outward
 * to the main frame. Both walks climb the parent_id links of the tree that resolve_frame gives.
 * The scroll gathers owner nodes on the way up and sends them in reverse, while the point moves
 * one frame at a time, each round starting from the coordinates the last one answered. Script
 * answers pass through parse_probe_state, and the point walk goes on only while the state is Ok.
 */
#include "runner/surfaces/page/input/scroll.hpp"

#include <map>
#include <utility>
#include <vector>

#include "core/json_member.hpp"
#include "runner/engines/js/element_script.hpp"
#include "runner/surfaces/page/commands.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

// One-member object; kept out of the coroutines, whose frames g++ 12 cannot
// build from braced literals.
Json one_member(const char* key, Json value) {
    Json o = Json::object();
    o[key] = std::move(value);
    return o;
}

Json resolve_params(int64_t node, int64_t context) {
    Json o = Json::object();
    o["backendNodeId"] = node;
    o["executionContextId"] = context;
    return o;
}

}  // namespace

std::string covering_element_name(const Json& answer) {
    const std::string* by = json::string_member(answer, "by");
    return by ? *by : "another element";
}

// A missing state is treated like an unknown word. With "ok", a missing coordinate counts as 0, so
// an answer with x 12 and no y gives the point (12, 0).
ProbeState parse_probe_state(const Json& answer) {
    using K = ProbeState::Kind;
    const std::string* found = json::string_member(answer, "state");
    if (!found) return ProbeState::of(K::Detached);
    const std::string& state = *found;
    if (state == "ok")
        return ProbeState::ok(json::number_member(answer, "x").value_or(0), json::number_member(answer, "y").value_or(0));
    if (state == "hidden") return ProbeState::of(K::Hidden);
    if (state == "moving") return ProbeState::of(K::Moving);
    if (state == "covered") return ProbeState::of(K::Covered, covering_element_name(answer));
    if (state == "outside") return ProbeState::of(K::Outside);
    if (state == "disabled") return ProbeState::of(K::Disabled);
    if (state == "readonly") return ProbeState::of(K::ReadOnly);
    if (state == "nopointer") return ProbeState::of(K::NoPointer, covering_element_name(answer));
    if (state == "unrendered") return ProbeState::of(K::Unrendered);
    if (state == "not-editable") return ProbeState::of(K::NotEditable, "the element is not editable");
    return ProbeState::of(K::Detached);
}

asio::awaitable<std::optional<FrameError>> scroll_owners_into_view(const Page& page, const ElementHandle& element) {
    if (element.session_id != page.session_id) {
        auto tree = co_await resolve_frame(page, false);
        // The tree is asked for again, with the flag set, only when the first one lacks the
        // element's frame. This has to happen before by_id is filled, because the map points into
        // the tree's own records.
        if (!tree->find(element.frame_id)) tree = co_await resolve_frame(page, true);
        std::map<std::string_view, const FrameRecord*> by_id;
        for (const auto& f : tree->frames) by_id.emplace(f.id, &f);
        auto found = by_id.find(element.frame_id);
        if (found == by_id.end()) co_return FrameError::other(StepError::fail("the element's frame is gone"));
        // (session of the parent frame, owner node) at each process boundary,
        // innermost first.
        std::vector<std::pair<std::string, int64_t>> owners;
        const FrameRecord* current = found->second;
        // Only a change of session between child and parent adds an owner. Take main (session A) >
        // f1 (B) > f2 (B) > f3 (C) with the element in f3: the walk stores f3's owner on B, skips
        // f2, then stores f1's owner on A. Sent in reverse, A scrolls f1 into view before B
        // scrolls f3.
        while (current->parent_id) {
            auto parent = by_id.find(*current->parent_id);
            if (parent == by_id.end()) break;
            if (parent->second->session_id != current->session_id) {
                // Nothing has been scrolled when this fails, since sending starts only after the
                // whole walk.
                if (!current->owner_node) co_return FrameError::other(StepError::fail("the element's frame is gone"));
                owners.emplace_back(parent->second->session_id, *current->owner_node);
            }
            current = parent->second;
        }
        for (auto it = owners.rbegin(); it != owners.rend(); ++it)
            co_await page_send(page, Cdp::dom_scroll_into_view_if_needed,
                                           one_member("backendNodeId", it->second), it->first);
    }
    co_return std::nullopt;
}

CdpCommand scroll_command(const ElementHandle& element) {
    return CdpCommand{Cdp::dom_scroll_into_view_if_needed, one_member("objectId", element.object_id), element.session_id};
}

asio::awaitable<std::optional<FrameError>> scroll_into_view(const Page& page, const ElementHandle& element) {
    if (auto failed = co_await scroll_owners_into_view(page, element)) co_return failed;
    CdpCommand scroll = scroll_command(element);
    // Errors are dropped: a box left out of view shows in the later checks.
    co_await page_send(page, std::move(scroll.method), std::move(scroll.params), std::move(scroll.session));
    co_return std::nullopt;
}

asio::awaitable<FrameResult<ProbeState>> map_point_to_page(const Page& page, const ElementHandle& element, double x,
                                                           double y, bool hit) {
    // Asked for once, without the second attempt that the scroll makes: a frame absent from this
    // tree is reported as gone.
    auto tree = co_await resolve_frame(page, false);
    const FrameRecord* current = tree->find(element.frame_id);
    if (!current) co_return FrameError::gone();
    for (;;) {
        if (!current->parent_id) co_return ProbeState::ok(x, y);
        const FrameRecord* parent = tree->find(*current->parent_id);
        if (!parent) co_return ProbeState::ok(x, y);
        if (!current->owner_node) co_return FrameError::gone();
        // The owner element belongs to the parent's document and is known here only by its backend
        // node id. A script needs an object id, so the node is first resolved in an isolated world
        // of the parent frame, on the parent's session.
        auto world = co_await isolated_world(page, parent->id, parent->session_id);
        if (!world.ok()) co_return std::move(world).error();
        auto owner = co_await page_send(page, 
            Cdp::dom_resolve_node,
            resolve_params(*current->owner_node, world.value()), parent->session_id);
        if (!owner.ok()) co_return map_cdp_error(owner.error());
        const std::string* owner_id = json::string_at(owner.value(), "/object/objectId");
        if (!owner_id) co_return FrameError::gone();
        std::vector<Json> arguments;
        arguments.push_back(one_member("value", x));
        arguments.push_back(one_member("value", y));
        arguments.push_back(one_member("value", hit));
        auto answer = co_await call_function_on(page, parent->session_id, *owner_id,
                                                element_script("frame_point.js"), std::move(arguments));
        if (!answer.ok()) co_return std::move(answer).error();
        ProbeState state = parse_probe_state(answer.value());
        // Turned into a gone frame, so that callers do not get a text field state as the result
        // for a point.
        if (state.kind == ProbeState::Kind::NotEditable) co_return FrameError::gone();
        if (state.kind != ProbeState::Kind::Ok) co_return state;
        // The answer becomes the next round's input. If the script maps (10, 20) to (110, 70), the
        // parent's own owner is then asked about (110, 70).
        x = state.x;
        y = state.y;
        current = parent;
    }
}

}  // namespace mendrel::runner
