// Elements by accessible role and name, read from the browser's
// accessibility tree, and the visibility probe shared by every engine.

#include <algorithm>
#include <chrono>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_member.hpp"
#include "core/unicode_text.hpp"
#include "runner/engines/js/embedded.hpp"
#include "runner/surfaces/page/locate/element_search.hpp"
#include "runner/surfaces/page/locate/frame_part.hpp"
#include "runner/surfaces/page/commands.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using json::Json;

namespace {

constexpr unsigned kBudget = 50;
constexpr auto kQueryLimit = std::chrono::seconds(5);
// A role query below a root of at least this many elements is narrowed to
// the root's candidates where that gives the same nodes: the browser's own
// query computes a role and a name for every node below the root, which on
// a large page (300,000 rows) takes longer than an action's wait, while
// smaller roots cost it little.
constexpr unsigned kNarrowFrom = 2000;
// At most this many candidates are asked one by one (in one batch); a root
// with more is asked whole.
constexpr unsigned kNarrowMost = 100;
// The object group the candidates are held in until they are asked.
constexpr const char* kCandidateGroup = "mendrel-role-candidates";

// The answer's nodes, moved out of it: a large tree is not copied.
std::vector<Json> nodes_of(Json&& answer) {
    if (!answer.is_object()) return {};
    auto nodes = answer.find("nodes");
    if (nodes == answer.end() || !nodes->is_array()) return {};
    std::vector<Json> out;
    out.reserve(nodes->size());
    for (auto& node : *nodes) out.push_back(std::move(node));
    return out;
}

bool usable(const Json& node) {
    if (!node.is_object()) return false;
    if (json::true_member(node, "ignored")) return false;
    return node.contains("backendDOMNodeId");
}

std::string node_name(const Json& node) {
    return json::text_at(node, "/name/value");
}

using AxNodes = std::optional<std::vector<Json>>;

}  // namespace

asio::awaitable<FrameResult<ElementVisibility>> probe_element(const Page& page, const FrameRecord& frame,
                                                         std::string object_id, std::optional<std::string> root) {
    Json params = Json::object();
    params["objectId"] = std::move(object_id);
    params["functionDeclaration"] = std::string(embedded::js_file("visibility_probe.js"));
    params["arguments"] = Json::array();
    if (root) {
        Json arg = Json::object();
        arg["objectId"] = *root;
        params["arguments"].push_back(std::move(arg));
    }
    params["returnByValue"] = true;
    params["awaitPromise"] = true;
    auto r = co_await page_send(page, Cdp::runtime_call_function_on, std::move(params), frame.session_id);
    if (!r.ok()) co_return map_cdp_error(r.error());
    const Json& answer = r.value();
    if (answer.is_object() && answer.contains("exceptionDetails"))
        co_return FrameError::other(
            StepError::error(fmt::format("page script: {}", page_script_error(answer["exceptionDetails"]))));
    Json value = json::value_at(answer, "/result/value");
    if (value == Json(true)) co_return ElementVisibility::Visible;
    if (value == Json(false)) co_return ElementVisibility::Hidden;
    co_return ElementVisibility::Outside;
}

namespace {

// A failure of the narrowed query's own questions leaves the answer to the
// whole query, which meets the same page: none, the query declined. Only a
// page that is gone or given up ends the search.
template <class T>
FrameResult<std::optional<T>> declined_unless_gone(const CdpError& e) {
    if (e.is_closed() || e.is_unanswered()) return map_cdp_error(e);
    return std::optional<T>();
}

// The role's candidates below the root (the frame's document without one),
// listed by the page script in an array held in the candidates' group: the
// array's object id; none where the script declines.
asio::awaitable<FrameResult<std::optional<std::string>>> list_role_candidates(const Page& page,
                                                                             const FrameRecord& frame,
                                                                             const std::string& role,
                                                                             const std::optional<std::string>& within,
                                                                             unsigned from) {
    const std::string function(embedded::js_file("role_candidates.js"));
    CdpResult listed = CdpError::unanswered(std::string(Cdp::runtime_call_function_on.name()), "");
    if (within) {
        Json params = Json::object();
        params["objectId"] = *within;
        params["functionDeclaration"] = function;
        params["arguments"] = Json::array({Json{{"value", role}}, Json{{"value", from}}, Json{{"value", kNarrowMost}}});
        params["returnByValue"] = false;
        params["objectGroup"] = kCandidateGroup;
        listed = co_await page_send(page, Cdp::runtime_call_function_on, std::move(params), frame.session_id);
        if (!listed.ok()) co_return declined_unless_gone<std::string>(listed.error());
    } else {
        // One evaluation on the frame's document: a small one declines at
        // the cost of this one question.
        auto call = fmt::format("({}).call(document, {}, {}, {})", function, json::write(Json(role)), from, kNarrowMost);
        auto evaluated = co_await frame_evaluate(page, frame, std::move(call), false);
        if (!evaluated.ok()) co_return std::optional<std::string>();
        listed = CdpResult(std::move(evaluated).value());
    }
    // A page script's error (a page that replaced what the script uses)
    // leaves the question to the browser's own query.
    const std::string* list = json::string_at(listed.value(), "/result/objectId");
    if (listed.value().contains("exceptionDetails") || !list ||
        json::text_at(listed.value(), "/result/subtype") != "array")
        co_return std::optional<std::string>();
    co_return std::optional<std::string>(*list);
}

// The page script's list, read: the candidates, then (where it tells how
// many candidates come first) the elements that may hold a closed shadow
// root; else it tells how many nodes the browser's search of the frame
// tree's documents finds where no shadow root holds an element.
struct CandidateList {
    std::vector<std::string> candidates;
    std::vector<std::string> hosts;
    std::optional<double> first_hosts;
    std::optional<double> searched;
};

asio::awaitable<FrameResult<std::optional<CandidateList>>> read_candidate_list(const Page& page,
                                                                              const FrameRecord& frame,
                                                                              const std::string& list) {
    Json asked = Json::object();
    asked["objectId"] = list;
    asked["ownProperties"] = true;
    auto properties = co_await page_send(page, Cdp::runtime_get_properties, std::move(asked), frame.session_id);
    if (!properties.ok()) co_return declined_unless_gone<CandidateList>(properties.error());
    CandidateList out;
    std::vector<std::pair<size_t, std::string>> listed_items;
    const Json items = json::value_at(properties.value(), "/result");
    if (items.is_array())
        for (const auto& item : items) {
            const std::string name = json::text_at(item, "/name");
            if (name == "candidates" || name == "searched") {
                (name == "candidates" ? out.first_hosts : out.searched) =
                    json::number_of(json::member_at(item, "/value/value"));
                continue;
            }
            const std::string* object_id = json::string_at(item, "/value/objectId");
            if (!object_id || name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            listed_items.emplace_back(std::stoul(name), *object_id);
        }
    std::sort(listed_items.begin(), listed_items.end());
    for (auto& [index, object_id] : listed_items)
        (out.first_hosts && static_cast<double>(index) >= *out.first_hosts ? out.hosts : out.candidates)
            .push_back(std::move(object_id));
    co_return std::optional<CandidateList>(std::move(out));
}

// The browser's search, which goes into the closed shadow roots the page
// script does not see: whether it finds the nodes the script counted, and
// no more, so that no shadow root holds an element. The command that
// discards the search's results is added to `commands`.
asio::awaitable<FrameResult<bool>> search_agrees(const Page& page, const FrameRecord& frame,
                                                 std::optional<double> searched, std::vector<CdpCommand>& commands) {
    if (!searched) co_return false;
    Json search = Json::object();
    search["query"] = "<";
    search["includeUserAgentShadowDOM"] = false;
    auto r = co_await page_send(page, Cdp::dom_perform_search, std::move(search), frame.session_id);
    if (!r.ok() && (r.error().is_closed() || r.error().is_unanswered())) co_return map_cdp_error(r.error());
    if (!r.ok()) co_return false;
    if (const std::string* id = json::string_member(r.value(), "searchId")) {
        Json discard = Json::object();
        discard["searchId"] = *id;
        commands.push_back(CdpCommand{Cdp::dom_discard_search_results, std::move(discard), frame.session_id});
    }
    const auto found = json::number_member(r.value(), "resultCount");
    co_return found && *found == *searched;
}

// Asks, in one batch, each host whether it holds a shadow root and each
// candidate for its node, then lets the candidates' group go: the
// candidates of the role; none where a shadow root leaves the question to
// the whole query.
asio::awaitable<FrameResult<AxNodes>> ask_candidates(const Page& page, const FrameRecord& frame,
                                                     const std::string& role, const CandidateList& list,
                                                     std::vector<CdpCommand> commands, CdpCommand release_group) {
    const size_t first = commands.size();
    for (const auto& object_id : list.hosts) {
        Json describe = Json::object();
        describe["objectId"] = object_id;
        describe["depth"] = 0;
        commands.push_back(CdpCommand{Cdp::dom_describe_node, std::move(describe), frame.session_id});
    }
    for (const auto& object_id : list.candidates) {
        Json partial = Json::object();
        partial["objectId"] = object_id;
        partial["fetchRelatives"] = false;
        commands.push_back(CdpCommand{Cdp::accessibility_get_partial_ax_tree, std::move(partial), frame.session_id});
    }
    commands.push_back(std::move(release_group));
    auto answers = co_await page_batch(page, std::move(commands));
    if (answers.size() < first + list.hosts.size() + list.candidates.size()) co_return AxNodes();
    for (size_t i = 0; i < list.hosts.size(); ++i) {
        const CdpResult& answer = answers[first + i];
        if (!answer.ok()) {
            const CdpError& e = answer.error();
            if (e.is_closed() || e.is_unanswered()) co_return map_cdp_error(e);
            co_return AxNodes();
        }
        // A shadow root, closed or not, leaves the question to the whole
        // query.
        const Json* roots = json::member_at(answer.value(), "/node/shadowRoots");
        if (roots && !(roots->is_array() && roots->empty())) co_return AxNodes();
    }
    std::vector<Json> out;
    for (size_t i = 0; i < list.candidates.size(); ++i) {
        CdpResult& answer = answers[first + list.hosts.size() + i];
        if (!answer.ok()) {
            const CdpError& e = answer.error();
            if (e.is_closed() || e.is_unanswered()) co_return map_cdp_error(e);
            // A candidate gone meanwhile is not in the tree either.
            if (is_stale_error(e)) continue;
            co_return AxNodes();
        }
        auto nodes = nodes_of(std::move(answer).value());
        if (nodes.empty()) continue;
        const std::string* v = json::string_at(nodes.front(), "/role/value");
        if (v && *v == role) out.push_back(std::move(nodes.front()));
    }
    co_return AxNodes(std::move(out));
}

}  // namespace

asio::awaitable<FrameResult<AxNodes>> narrowed_role_nodes(const Page& page, const FrameRecord& frame,
                                                          const std::string& role, std::optional<std::string> within,
                                                          unsigned from) {
    auto listed = co_await list_role_candidates(page, frame, role, within, from);
    if (!listed.ok()) co_return std::move(listed).error();
    if (!listed.value()) co_return AxNodes();
    auto read = co_await read_candidate_list(page, frame, *listed.value());
    if (!read.ok()) co_return std::move(read).error();
    if (!read.value()) co_return AxNodes();
    const CandidateList& list = *read.value();

    Json release = Json::object();
    release["objectGroup"] = kCandidateGroup;
    CdpCommand release_group{Cdp::runtime_release_object_group, std::move(release), frame.session_id};
    std::vector<CdpCommand> commands;
    if (!list.first_hosts) {
        auto agrees = co_await search_agrees(page, frame, list.searched, commands);
        if (!agrees.ok()) co_return std::move(agrees).error();
        if (!agrees.value()) {
            commands.push_back(std::move(release_group));
            co_await page_batch(page, std::move(commands));
            co_return AxNodes();
        }
    }
    co_return co_await ask_candidates(page, frame, role, list, std::move(commands), std::move(release_group));
}

asio::awaitable<FrameResult<AxNodes>> ax_query(const Page& page, const FrameRecord& frame,
                                               std::optional<std::string> role, std::optional<std::string> within) {
    const bool page_session = frame.session_id == page.session_id;
    if (!role || !page_session) {
        // The whole tree of the frame, filtered here.
        Json params = Json::object();
        params["frameId"] = frame.id;
        auto r = co_await page_send(page, Cdp::accessibility_get_full_ax_tree, std::move(params),
                                                frame.session_id);
        if (!r.ok()) co_return map_cdp_error(r.error());
        std::vector<Json> out;
        for (auto& node : nodes_of(std::move(r).value())) {
            if (role) {
                const std::string* v = json::string_at(node, "/role/value");
                if (!v || *v != *role) continue;
            }
            out.push_back(std::move(node));
        }
        co_return AxNodes(std::move(out));
    }
    // A large root's candidates, where they tell the same.
    {
        auto narrowed = co_await narrowed_role_nodes(page, frame, *role, within, kNarrowFrom);
        if (!narrowed.ok()) co_return std::move(narrowed).error();
        if (narrowed.value()) co_return std::move(narrowed).value();
    }
    // The page's own session reaches the frame's document: the browser
    // filters by role below the root.
    Json query = Json::object();
    if (within) {
        query["objectId"] = *within;
    } else if (frame.own_session) {
        Json params = Json::object();
        params["depth"] = 0;
        auto doc = co_await page_send(page, Cdp::dom_get_document, std::move(params), page.session_id);
        if (!doc.ok()) co_return map_cdp_error(doc.error());
        query["backendNodeId"] = json::value_at(doc.value(), "/root/backendNodeId");
    } else {
        auto doc = co_await frame_evaluate(page, frame, std::string("document"), false);
        if (!doc.ok()) co_return std::move(doc).error();
        const std::string* object_id = json::string_at(doc.value(), "/result/objectId");
        if (!object_id) co_return AxNodes();
        query["objectId"] = *object_id;
    }
    query["role"] = *role;
    auto r = co_await page_send(page, Cdp::accessibility_query_ax_tree, std::move(query), page.session_id);
    if (!r.ok()) co_return map_cdp_error(r.error());
    co_return AxNodes(nodes_of(std::move(r).value()));
}

asio::awaitable<FrameResult<std::optional<ElementHandle>>> resolve_ax_candidates(
    const Page& page, const FrameRecord& frame, const std::vector<Json>& candidates,
    const std::optional<std::string>& within, unsigned& budget, std::optional<ElementHandle>& fallback) {
    using Found = std::optional<ElementHandle>;
    if (candidates.empty()) co_return Found();
    auto world = co_await isolated_world(page, frame.id, frame.session_id);
    if (!world.ok()) co_return std::move(world).error();
    for (const auto& candidate : candidates) {
        if (budget == 0) co_return Found();
        --budget;
        Json params = Json::object();
        params["backendNodeId"] = json::value_at(candidate, "/backendDOMNodeId");
        params["executionContextId"] = world.value();
        auto r = co_await page_send(page, Cdp::dom_resolve_node, std::move(params), frame.session_id);
        if (!r.ok()) {
            const CdpError& e = r.error();
            if (!e.is_closed() && e.message.find("context") != std::string::npos) co_return FrameError::from_cdp(e);
            continue;
        }
        const std::string* object_id = json::string_at(r.value(), "/object/objectId");
        if (!object_id) continue;
        auto outcome = co_await probe_element(page, frame, *object_id, within);
        if (!outcome.ok()) co_return std::move(outcome).error();
        switch (outcome.value()) {
            case ElementVisibility::Visible:
                co_return Found(make_element_handle(frame, *object_id, true));
            case ElementVisibility::Hidden:
                if (!fallback) fallback = make_element_handle(frame, *object_id, false);
                break;
            case ElementVisibility::Outside: break;
        }
    }
    co_return Found();
}

asio::awaitable<ElementFound> find_by_role(const Page& page, const std::vector<FrameRecord>& frames,
                                           std::optional<std::string> role, std::optional<std::string> name,
                                           bool exact, std::optional<std::string> within) {
    using Found = std::optional<ElementHandle>;
    std::optional<std::string> wanted;
    if (name) wanted = unicode::collapse_white_space(*name);
    const std::string wanted_lower = wanted ? unicode::to_lower(*wanted) : std::string();
    unsigned budget = kBudget;
    Found fallback;
    bool any_exact = false;
    std::vector<std::pair<const FrameRecord*, std::vector<Json>>> deferred;

    // A stale or vanished frame is skipped with its world forgotten; a step
    // error ends the search.
    auto settle = [&](const FrameRecord& f, FrameResult<Found> r) -> std::optional<ElementFound> {
        if (r.ok()) {
            if (r.value()) return ElementFound(std::move(r).value());
            return std::nullopt;
        }
        FrameError e = std::move(r).error();
        if (e.kind == FrameError::Kind::Other) return ElementFound(std::move(e.step));
        forget_world(page, f.id);
        return std::nullopt;
    };

    for (const auto& f : frames) {
        auto part = co_await frame_part(page, f, ax_query(page, f, role, within));
        if (!part) continue;
        FrameResult<AxNodes> nodes = std::move(*part);
        if (!nodes.ok()) {
            FrameError e = std::move(nodes).error();
            if (e.kind == FrameError::Kind::Other) co_return std::move(e.step);
            forget_world(page, f.id);
            continue;
        }
        if (!nodes.value()) continue;
        std::vector<Json> exact_candidates, partial_candidates;
        for (auto& node : *std::move(nodes).value()) {
            if (!usable(node)) continue;
            if (!wanted) {
                exact_candidates.push_back(std::move(node));
                continue;
            }
            std::string collapsed = unicode::collapse_white_space(node_name(node));
            if (collapsed == *wanted)
                exact_candidates.push_back(std::move(node));
            else if (!exact && unicode::to_lower(collapsed).find(wanted_lower) != std::string::npos)
                partial_candidates.push_back(std::move(node));
        }
        if (!exact_candidates.empty()) any_exact = true;
        auto r = co_await resolve_ax_candidates(page, f, exact_candidates, within, budget, fallback);
        if (auto done = settle(f, std::move(r))) co_return std::move(*done);
        deferred.emplace_back(&f, std::move(partial_candidates));
    }
    if (fallback || any_exact) co_return std::move(fallback);

    budget = kBudget;
    for (auto& [f, candidates] : deferred) {
        auto r = co_await resolve_ax_candidates(page, *f, candidates, within, budget, fallback);
        if (auto done = settle(*f, std::move(r))) co_return std::move(*done);
    }
    co_return std::move(fallback);
}

asio::awaitable<std::vector<Json>> frame_ax_nodes(const Page& page, const FrameRecord& frame,
                                                  const std::set<std::string>& frame_ids) {
    if (frame.blocked_host || !frame_ids.contains(frame.id)) co_return std::vector<Json>{};
    Json params = Json::object();
    params["frameId"] = frame.id;
    auto outcome = co_await (page_send(page, Cdp::accessibility_get_full_ax_tree, std::move(params),
                                                   frame.session_id) ||
                             Clock::sleep(kQueryLimit));
    if (outcome.index() == 1) co_return std::vector<Json>{};
    CdpResult& r = std::get<0>(outcome);
    if (!r.ok()) co_return std::vector<Json>{};
    co_return nodes_of(std::move(r).value());
}

}  // namespace mendrel::runner
