// A page's frames as one snapshot: the frame trees of the page's session and
// of its out-of-process frame targets joined into one depth-first list, with
// the owner elements' title and name attributes and their document order.

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/clock.hpp"
#include "core/json_member.hpp"
#include "core/text.hpp"
#include "runner/engines/cdp/batch.hpp"
#include "runner/engines/js/embedded.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/frames/frames.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using json::Json;

namespace {

// The largest value, so a frame without a known rank sorts after every ranked sibling.
constexpr uint64_t kNoRank = std::numeric_limits<uint64_t>::max();
constexpr size_t kSearchable = 32;

// How long the frame targets of a page have to give their trees.
constexpr auto kChildFrameTreeLimit = std::chrono::seconds(2);

// A missing or non-string member gives the same empty text as a blank one, so callers only test
// for empty.
std::string trimmed_text(const Json& item, const char* name) {
    const std::string* text = json::string_member(item, name);
    return text ? std::string(trim_unicode_space(*text)) : std::string();
}

// What the owner script reports about one frame's owner element; the rank orders siblings by their
// place in the parent document.
struct OwnerDescription {
    std::string title;
    std::string name;
    uint64_t rank = kNoRank;
};

}  // namespace

// The pointer leads into this snapshot's own list, so it is valid only while the snapshot lives;
// null when the id is not listed.
const FrameRecord* FrameSnapshot::find(const std::string& frame_id) const {
    for (const auto& f : frames)
        if (f.id == frame_id) return &f;
    return nullptr;
}

// For example "/a/b?x=1#y" gives "/a/b"; with neither mark the search returns npos and the whole
// text is kept.
std::string url_without_query(std::string_view url) {
    return std::string(url.substr(0, url.find_first_of("?#")));
}

std::optional<std::string> read_frame_node(const Json& node, const std::string& session_id, FrameMap& map) {
    const Json* frame = json::member(node, "frame");
    const std::string* frame_id = frame ? json::string_member(*frame, "id") : nullptr;
    if (!frame_id) return std::nullopt;
    std::string id = *frame_id;
    // The first reading of a frame wins: its session and address stay, and the subtree under this
    // node is not read again. The id is still returned, so the caller can link the frame as a
    // child.
    if (map.contains(id)) return id;
    FrameNode fresh;
    fresh.session_id = session_id;
    if (const std::string* u = json::string_member(*frame, "url")) fresh.url = *u;
    if (const std::string* p = json::string_member(*frame, "parentId")) fresh.parent_id = *p;
    map.emplace(id, std::move(fresh));
    const Json* children = json::member(node, "childFrames");
    if (children && children->is_array()) {
        for (const auto& child : *children) {
            auto child_id = read_frame_node(child, session_id, map);
            // A child without an id is skipped together with everything below it.
            if (!child_id) continue;
            auto& kids = map[id].children;
            if (std::find(kids.begin(), kids.end(), *child_id) == kids.end()) kids.push_back(*child_id);
        }
    }
    return id;
}

asio::awaitable<FrameSnapshot> frame_tree(const Page& page, uint64_t generation) {
    // Copied out in one step under the frame state's lock, because the code below suspends and
    // events may change that state meanwhile. Each blocked entry maps a frame id to its host and
    // its address.
    std::vector<std::string> child_sessions;
    std::map<std::string, std::pair<std::string, std::string>> blocked;
    page.state->with_frames([&](const FrameState& frames) {
        for (const auto& [session, target] : frames.child_sessions) child_sessions.push_back(session);
        blocked = frames.blocked_frames;
    });
    FrameMap map;

    // Child targets first: a frame listed both there and in the page's own
    // tree belongs to the session that holds its document.
    // Each frame target answers from its own renderer: one whose script
    // never yields answers nothing, and the page's own frames are not held
    // for it. Past the bound the children's trees are left out of this
    // snapshot (kept until the frames change), and so are their frames.
    std::vector<CdpCommand> trees;
    for (const auto& s : child_sessions) trees.push_back({Cdp::page_get_frame_tree, Json::object(), s});
    std::vector<CdpResult> tree_answers;
    // The batch races the clock and index 0 means the answers came first. On a timeout the list
    // stays empty and the loop below does nothing.
    if (!trees.empty()) {
        auto raced = co_await (page_batch(page, std::move(trees)) ||
                               Clock::sleep_until(Clock::now() + kChildFrameTreeLimit));
        if (raced.index() == 0) tree_answers = std::get<0>(std::move(raced));
    }
    for (size_t i = 0; i < tree_answers.size(); ++i) {
        if (!tree_answers[i].ok()) continue;
        const Json& answer = tree_answers[i].value();
        // Answers come in the order of the commands, so answer i belongs to child session i.
        read_frame_node(json::value_at(answer, "/frameTree"), child_sessions[i], map);
    }
    auto own = co_await page_command(page, Cdp::page_get_frame_tree, Json::object());
    // If this fails, the map holds only what the child targets gave, and the walk at the end may
    // find no main frame.
    if (own.ok()) {
        const Json& answer = own.value();
        read_frame_node(json::value_at(answer, "/frameTree"), page.session_id, map);
    }

    // Joins the trees: a frame read from one session is linked to a parent read from another
    // through its parent id. Links already made while reading are not doubled.
    for (auto& [id, node] : map) {
        if (!node.parent_id) continue;
        auto parent = map.find(*node.parent_id);
        if (parent == map.end()) continue;
        auto& kids = parent->second.children;
        if (std::find(kids.begin(), kids.end(), id) == kids.end()) kids.push_back(id);
    }

    // The owner element of every frame whose parent is known.
    std::vector<std::string> owned;
    // The owner element lives in the parent's document, so the question goes to the parent's
    // session, not the frame's own. The ids are kept in a parallel list to match the answers by
    // index.
    std::vector<CdpCommand> owner_queries;
    for (const auto& [id, node] : map) {
        if (!node.parent_id) continue;
        auto parent = map.find(*node.parent_id);
        if (parent == map.end()) continue;
        Json params = Json::object();
        params["frameId"] = id;
        owned.push_back(id);
        owner_queries.push_back({Cdp::dom_get_frame_owner, std::move(params), parent->second.session_id});
    }
    std::map<std::string, int64_t> owner_nodes;
    auto owner_answers = co_await page_batch(page, std::move(owner_queries));
    for (size_t i = 0; i < owner_answers.size(); ++i) {
        // A frame whose owner is not found stays in the snapshot, only without owner node, title,
        // name or rank.
        if (!owner_answers[i].ok()) continue;
        if (auto node = json::int64_member(owner_answers[i].value(), "backendNodeId")) owner_nodes[owned[i]] = *node;
    }

    // Titles, names and document order of each parent's owner elements,
    // read in the parent's isolated world.
    std::map<std::string, OwnerDescription> descriptions;
    const std::string owner_script(embedded::js_file("frame_owners.js"));
    for (const auto& [parent_id, parent] : map) {
        std::vector<std::pair<std::string, int64_t>> owners;
        for (const auto& child : parent.children)
            if (auto it = owner_nodes.find(child); it != owner_nodes.end()) owners.emplace_back(child, it->second);
        // Parents with no known owner elements need no isolated world, so none is created for
        // them.
        if (owners.empty()) continue;
        auto world = co_await isolated_world(page, parent_id, parent.session_id);
        if (!world.ok()) continue;
        // Each owner node becomes an object in the parent's isolated world. They must all belong
        // to that one context to be passed together to a single function call.
        std::vector<CdpCommand> resolves;
        for (const auto& [child, node] : owners) {
            Json params = Json::object();
            params["backendNodeId"] = node;
            params["executionContextId"] = world.value();
            params["objectGroup"] = "frames";
            resolves.push_back({Cdp::dom_resolve_node, std::move(params), parent.session_id});
        }
        auto resolved = co_await page_batch(page, std::move(resolves));
        // Pairs keep results aligned after failures: if the second of three owners does not
        // resolve, this holds the first and third, and item 1 of the script's answer belongs to
        // the third.
        std::vector<std::pair<std::string, std::string>> kept;  // child frame id, object id
        for (size_t i = 0; i < resolved.size(); ++i) {
            if (!resolved[i].ok()) continue;
            if (const std::string* object_id = json::string_at(resolved[i].value(), "/object/objectId"))
                kept.emplace_back(owners[i].first, *object_id);
        }
        if (!kept.empty()) {
            std::vector<Json> arguments;
            for (const auto& [child, object_id] : kept) {
                Json arg = Json::object();
                arg["objectId"] = object_id;
                arguments.push_back(std::move(arg));
            }
            // One call describes all owners of this parent; the first object serves as the call's
            // target and is also among the arguments.
            auto answer = co_await call_function_on(page, parent.session_id, kept.front().second, owner_script,
                                                    std::move(arguments));
            if (answer.ok() && answer.value().is_array()) {
                const Json& items = answer.value();
                // Bounded by both lists, so a shorter or longer answer than expected is never read
                // past its end.
                for (size_t i = 0; i < items.size() && i < kept.size(); ++i) {
                    OwnerDescription d;
                    d.title = trimmed_text(items[i], "title");
                    d.name = trimmed_text(items[i], "name");
                    if (auto rank = json::uint64_member(items[i], "rank")) d.rank = *rank;
                    descriptions[kept[i].first] = std::move(d);
                }
            }
        }
        // Runs even when nothing resolved or the call failed, since objects in the group are
        // otherwise kept alive in the browser. The group belongs to the parent's session.
        Json release = Json::object();
        release["objectGroup"] = "frames";
        co_await page_send(page, Cdp::runtime_release_object_group, std::move(release), parent.session_id);
    }

    auto rank_of = [&](const std::string& id) {
        auto it = descriptions.find(id);
        return it == descriptions.end() ? kNoRank : it->second.rank;
    };
    // Siblings follow document order; equal ranks keep the order they were linked in. With ranks
    // none, 4 and 1 for a, b and c, the result is c, b, a.
    for (auto& [id, node] : map)
        std::stable_sort(node.children.begin(), node.children.end(),
                         [&](const std::string& a, const std::string& b) { return rank_of(a) < rank_of(b); });

    FrameSnapshot snapshot;
    snapshot.generation = generation;
    // The walk starts at the page's target id, which is also the id of its main frame. Frames that
    // cannot be reached from there are left out.
    std::vector<std::pair<std::string, uint32_t>> stack{{page.target_id, 0}};
    std::set<std::string> visited;
    while (!stack.empty()) {
        auto [id, depth] = stack.back();
        stack.pop_back();
        // A frame linked under two parents, or in a loop, is listed once, where the walk first
        // meets it; this also guarantees an end.
        if (!visited.insert(id).second) continue;
        auto it = map.find(id);
        if (it == map.end()) continue;
        const FrameNode& node = it->second;
        FrameRecord r;
        if (auto o = owner_nodes.find(id); o != owner_nodes.end()) r.owner_node = o->second;
        r.id = id;
        r.session_id = node.session_id;
        if (auto d = descriptions.find(id); d != descriptions.end()) {
            r.title = d->second.title;
            r.name = d->second.name;
        }
        auto b = blocked.find(id);
        // A blocked frame shows the address it was blocked on, when one was recorded, rather than
        // the one the tree reports.
        r.url = url_without_query(b != blocked.end() && !b->second.second.empty() ? b->second.second : node.url);
        // The first non-empty of title, name and address: an empty title with the name "pay" gives
        // "pay".
        if (depth > 0) r.label = !r.title.empty() ? r.title : !r.name.empty() ? r.name : r.url;
        r.parent_id = node.parent_id;
        if (b != blocked.end()) r.blocked_host = b->second.first;
        r.depth = depth;
        // False only when the parent is known and was read from the same session. The main frame
        // and a frame whose parent sits in another session keep true.
        r.own_session = true;
        if (node.parent_id)
            if (auto p = map.find(*node.parent_id); p != map.end() && p->second.session_id == node.session_id)
                r.own_session = false;
        snapshot.frames.push_back(std::move(r));
        // Pushed in reverse because the stack pops the last entry first: for children a and b, a
        // and everything below it come out before b.
        for (auto c = node.children.rbegin(); c != node.children.rend(); ++c) stack.emplace_back(*c, depth + 1);
    }
    // With no main frame read, a bare entry built from the page's own ids stands in, so the list
    // is never empty.
    if (snapshot.frames.empty()) {
        FrameRecord main;
        main.id = page.target_id;
        main.session_id = page.session_id;
        snapshot.frames.push_back(std::move(main));
    }
    // Blocked frames use up no places: with 40 frames of which the first three after the main one
    // are blocked, entries 1 and 5 to 35 are taken.
    for (const auto& f : snapshot.frames) {
        if (snapshot.searchable.size() == kSearchable) break;
        if (!f.blocked_host) snapshot.searchable.push_back(f);
    }
    co_return snapshot;
}

asio::awaitable<std::shared_ptr<const FrameSnapshot>> resolve_frame(const Page& page, bool refresh) {
    // The version is read before any command is sent and stamped on the snapshot, so a later call
    // can tell whether the frames changed since.
    const uint64_t generation = page.state->with_frames([](const FrameState& frames) { return frames.version; });
    if (!refresh) {
        auto cached = page.frame_cache();
        if (cached && cached->generation == generation) co_return cached;
    }
    // Events that arrive while this is built make it stale at once: it
    // carries the count read before.
    auto snapshot = std::make_shared<const FrameSnapshot>(co_await frame_tree(page, generation));
    // A forced refresh replaces the cached snapshot as well; callers holding the earlier one keep
    // it unchanged through their shared pointer.
    page.set_frame_cache(snapshot);
    co_return snapshot;
}

}  // namespace mendrel::runner
