// The surface's reads: a table into headers and rows, the accessibility
// snapshot of a page with its frames (or of the desktop), and the location
// summary that goes with a snapshot.

#include <chrono>
#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/error.hpp"
#include "core/handler_watch.hpp"
#include "core/heavy_pool.hpp"
#include "core/off_runtime.hpp"
#include "core/json_member.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/engines/js/element_script.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/context/pages.hpp"
#include "runner/surfaces/page/snapshot/ax_snapshot.hpp"
#include "runner/surfaces/page/locate/element_search.hpp"
#include "runner/surfaces/page/locate/selector_wait.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"
#include "runner/surfaces/common/surface.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

// A list member of the answer; anything else reads as an empty list, and
// anything in it that is not a text as an empty text.
std::vector<std::string> texts_of(const Json* list) {
    std::vector<std::string> out;
    if (!list || !list->is_array()) return out;
    out.reserve(list->size());
    for (const auto& t : *list) out.push_back(t.is_string() ? t.get<std::string>() : std::string());
    return out;
}

desktop::TableData table_of(const Json& answer) {
    desktop::TableData table;
    table.headers = texts_of(json::member(answer, "headers"));
    if (const Json* rows = json::member(answer, "rows"); rows && rows->is_array()) {
        table.rows.reserve(rows->size());
        for (const auto& row : *rows) table.rows.push_back(texts_of(&row));
    }
    return table;
}

asio::awaitable<StepResult<TableRead>> read_page_table(const std::shared_ptr<Page>& page, const Selector& selector,
                                                       Clock::time_point deadline) {
    const std::string named = describe_selector(selector);
    auto found = co_await poll_in_frame(deadline, page, selector, SelectorState::Visible, named);
    if (!found.ok()) {
        StepError e = std::move(found).error();
        // A page that closed while the wait looked keeps saying so.
        const bool closed = e.message == fmt::format("page {} closed", page->state->number);
        if (e.kind == StepError::Kind::Fail && !closed)
            co_return StepError::fail(fmt::format("no visible element matches {}", named));
        co_return e;
    }
    const ElementHandle& el = *found.value();
    ElementRef ref{page, el.session_id, el.object_id};
    auto answer = co_await call_on_element(ref, element_script("read_table.js"), {});
    if (!answer.ok()) co_return std::move(answer).error();
    if (const std::string* error = json::string_member(answer.value(), "error")) co_return StepError::error(*error);
    co_return TableRead{table_of(answer.value()), el.frame_label};
}

asio::awaitable<StepResult<TableRead>> read_desktop_table(DesktopSteps& steps, const Selector& selector) {
    if (auto busy = desktop_busy_error(steps)) co_return std::move(*busy);
    auto query = to_desktop_query(selector);
    if (!query.ok()) co_return StepError::error(std::move(query).error());
    desktop::Op op = desktop::Op::ReadTable{std::move(query).value()};
    auto answer = co_await steps.worker().call(std::move(op));
    if (!answer.ok()) co_return desktop_error(answer.error());
    try {
        co_return TableRead{desktop::from_content<desktop::TableData>(std::move(answer).value()), std::nullopt};
    } catch (const Error& e) {
        co_return StepError::error(fmt::format("desktop: unexpected answer: {}", e.display()));
    }
}

// What the snapshot shows for a frame whose document the host guard refused.
std::string blocked_text(const FrameRecord& frame) { return fmt::format("{} is outside allowHosts", *frame.blocked_host); }

// How many nodes the walk below asks for at once, at most: a large page is
// read in rounds that keep the browser busy (a build asks for no more than
// it could still show).
constexpr size_t kMostReads = 2048;
// At most this many in the first round that reads whole subtrees, while
// what a read shows is not known yet.
constexpr size_t kFirstReads = 512;
// A tree that needs more rounds than this (deep nesting that shows little)
// is read whole after all: each round looks through all that was read so
// far.
constexpr size_t kMostRounds = 64;

// An accessibility node's id as the backend id of the DOM node it stands
// for, when it reads as one.
std::optional<int64_t> backend_id_of(const std::string& id) {
    int64_t n = 0;
    if (id.empty() || id.size() > 15) return std::nullopt;
    for (char c : id) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n <= 0) return std::nullopt;
    return n;
}

using NodeRead = StepResult<Json>;

// The answers of several page commands at once, in the order asked.
asio::awaitable<std::optional<std::vector<NodeRead>>> page_commands(const Page& page, CdpMethod method,
                                                                    std::vector<Json> params) {
    std::vector<NodeRead> out;
    if (params.empty()) co_return out;
    auto ex = co_await asio::this_coro::executor;
    using Read = decltype(asio::co_spawn(ex, page_command(page, method, Json()), asio::deferred));
    std::vector<Read> batch;
    batch.reserve(params.size());
    for (auto& p : params) batch.push_back(asio::co_spawn(ex, page_command(page, method, std::move(p)), asio::deferred));
    auto [order, failures, answers] = co_await asio::experimental::make_parallel_group(std::move(batch))
                                          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    for (size_t i = 0; i < answers.size(); ++i)
        if (failures[i]) co_return std::nullopt;
    out.reserve(answers.size());
    for (auto& a : answers) out.push_back(std::move(a));
    co_return out;
}

// The `nodes` of an answer, taken over; an empty list for anything else.
Json nodes_of(NodeRead&& read) {
    if (!read.ok()) return Json::array();
    Json answer = std::move(read).value();
    auto nodes = answer.is_object() ? answer.find("nodes") : answer.end();
    if (nodes == answer.end() || !nodes->is_array()) return Json::array();
    return std::move(*nodes);
}

// A node whose DOM element holds at most this many elements has its whole
// accessibility subtree read in one command: the browser's cost is mostly
// per command, so one command for a row of a long list costs less than one
// for each of its levels. Larger subtrees are read a node at a time, as they
// may hold most of the page.
constexpr int64_t kSmallSubtree = 24;
// Only a parent with this many children to read alone in a round has them
// sized: the sizes cost two commands.
constexpr size_t kSizedParentReads = 8;

// Whether every child of an element holds few elements, so that each node
// its accessibility node lists stands for a small subtree: not when the
// element or one of them shows a frame, a shadow tree, slotted nodes, a
// custom element's content or nodes owned elsewhere, as its accessibility
// subtree may then hold far more than its elements.
constexpr const char* kSmallChildren = R"(function (limit) {
  const named = new Set(['iframe', 'frame', 'object', 'embed', 'portal', 'fencedframe', 'slot']);
  const reaching = (e) => {
    const name = e.localName;
    return e.shadowRoot || name.includes('-') || named.has(name);
  };
  // Owned nodes anywhere below are found at once, natively.
  if (reaching(this) || this.hasAttribute('aria-owns') || this.querySelector('[aria-owns]')) return false;
  for (let c = this.firstElementChild; c; c = c.nextElementSibling) {
    // c and the elements in it, in document order, up to the limit
    let held = -1;
    for (let e = c; e;) {
      if (++held > limit || reaching(e)) return false;
      let next = e.firstElementChild;
      if (!next) while (e !== c && !(next = e.nextElementSibling)) e = e.parentElement;
      e = e === c && !next ? null : next;
    }
  }
  return true;
})";

// Read in the runner's own world, out of the page's reach; false when a
// command fails.
asio::awaitable<bool> small_children(const Page& page, const FrameRecord& main, int64_t parent) {
    auto world = co_await isolated_world(page, main.id, main.session_id);
    if (!world.ok()) co_return false;
    Json resolve = Json::object();
    resolve["backendNodeId"] = parent;
    resolve["executionContextId"] = world.value();
    auto resolved = co_await page_command(page, Cdp::dom_resolve_node, std::move(resolve));
    if (!resolved.ok()) co_return false;
    const std::string* object = json::string_at(resolved.value(), "/object/objectId");
    if (!object) co_return false;
    Json call = Json::object();
    call["objectId"] = *object;
    call["functionDeclaration"] = std::string(kSmallChildren);
    call["arguments"] = Json::array({Json{{"value", kSmallSubtree}}});
    call["returnByValue"] = true;
    auto sized = co_await page_command(page, Cdp::runtime_call_function_on, std::move(call));
    page.connection->send_no_reply(page.session_id, Cdp::runtime_release_object, Json{{"objectId", *object}});
    co_return sized.ok() && json::member_at(sized.value(), "/result/value") &&
        *json::member_at(sized.value(), "/result/value") == true;
}

// The main frame's snapshot, its tree read a part at a time: the root, then
// the nodes the snapshot enters, round by round, until the snapshot is
// whole. A snapshot shows at most 5000 nodes, and the browser takes several
// times as long for a node of its accessibility tree as for a node of a DOM
// capture: the whole tree of a large page takes it seconds, the parts a
// snapshot shows a fraction of that. A node that stands for a DOM node is
// read alone, by that node, with its whole subtree where its element holds
// few others (`main` tells them apart, in its isolated world); the others
// with all their siblings, from their parent (a wide parent's children are
// many megabytes). Nothing when the browser refuses a part, so that the
// caller reads the whole tree instead.
asio::awaitable<std::optional<Json>> walk_snapshot(const Page& page, const FrameRecord* main, std::vector<Json>& trees,
                                                   const FrameHostTable& hosts) {
    auto root = co_await page_command(page, Cdp::accessibility_get_root_ax_node, Json::object());
    if (!root.ok()) co_return std::nullopt;
    Json answer = std::move(root).value();
    Json* node = answer.is_object() ? &answer["node"] : nullptr;
    const std::string* root_id = node ? json::string_member(*node, "nodeId") : nullptr;
    if (!root_id) co_return std::nullopt;
    std::unordered_set<std::string> known{*root_id};
    std::unordered_set<std::string> asked;
    std::unordered_set<std::string> read_parents;
    // Parents whose children were sized, and those whose children are all
    // small.
    std::unordered_set<std::string> sized_parents;
    std::unordered_set<std::string> small_parents;
    trees[0] = Json::array();
    trees[0].push_back(std::move(*node));
    // An inline text box shows nothing, nor does anything below it, and a
    // text node's children are never wanted: one is not kept (a third of
    // what a long list of text rows reads).
    auto take = [&](Json& n) {
        const std::string* id = json::string_member(n, "nodeId");
        if (!id || !known.insert(*id).second) return;
        const std::string* role = json::string_at(n, "/role/value");
        if (!role || *role != "InlineTextBox") trees[0].push_back(std::move(n));
    };
    // What the last round's reads showed: after a round of whole subtrees
    // mostly, a round reads no more nodes than the budget left can show at
    // that rate (a node read alone shows nothing until its children are
    // read, a subtree all it shows); the first round of whole subtrees,
    // when the rate is not known, fewer, so that the next round knows it
    // (the nodes left out are wanted again should the snapshot still need
    // them).
    size_t wanted_before = 0;
    size_t shown_before = 0;
    bool last_whole = false;
    for (size_t round = 0;; ++round) {
        UnreadChildren unread{kMostReads, &asked, {}};
        Json tree = co_await off_runtime(heavy_pool(), [&] {
            const HeldWork held("building a page snapshot");
            return build_snapshot_tree(trees, hosts, &unread);
        });
        if (unread.ids.empty()) co_return tree;
        if (round == kMostRounds) co_return std::nullopt;
        // The parents of many nodes to read alone have their children sized
        // first, once.
        bool newly_small = false;
        if (main) {
            std::unordered_map<std::string, size_t> alone_children;
            for (const auto& w : unread.ids)
                if (!w.with_siblings && backend_id_of(w.id) && !sized_parents.contains(w.parent))
                    ++alone_children[w.parent];
            for (const auto& [parent, count] : alone_children) {
                if (count < kSizedParentReads) continue;
                sized_parents.insert(parent);
                auto backend = backend_id_of(parent);
                if (backend && co_await small_children(page, *main, *backend)) {
                    small_parents.insert(parent);
                    newly_small = true;
                }
            }
        }
        const size_t shown = kSnapshotNodeBudget - std::min(unread.budget_left, kSnapshotNodeBudget);
        const size_t shown_by_last = shown - std::min(shown, shown_before);
        size_t keep = unread.ids.size();
        if (last_whole && shown_by_last > 0 && wanted_before > 0)
            keep = (unread.budget_left * wanted_before + shown_by_last - 1) / shown_by_last;
        else if (newly_small)
            keep = kFirstReads;
        unread.ids.resize(std::min(unread.ids.size(), std::max<size_t>(keep, 1)));
        shown_before = shown;
        wanted_before = unread.ids.size();

        // Each wanted node alone where it stands for a DOM node and has many
        // siblings (a command costs the browser about as much as a few nodes
        // of an answer), with its subtree where that is small; its parent's
        // children otherwise, or where the browser gives another node.
        std::vector<Json> whole;
        std::vector<size_t> whole_of;
        std::vector<Json> alone;
        std::vector<size_t> alone_of;
        std::vector<std::string> parents;
        std::unordered_set<std::string> parent_set;
        auto from_parent = [&](const UnreadChildren::Wanted& w) {
            if (!read_parents.contains(w.parent) && parent_set.insert(w.parent).second) parents.push_back(w.parent);
        };
        auto read_alone = [&](int64_t backend, size_t i) {
            alone.push_back(Json{{"backendNodeId", backend}, {"fetchRelatives", false}});
            alone_of.push_back(i);
        };
        for (size_t i = 0; i < unread.ids.size(); ++i) {
            const auto& w = unread.ids[i];
            asked.insert(w.id);
            if (auto backend = backend_id_of(w.id); backend && !w.with_siblings) {
                if (small_parents.contains(w.parent)) {
                    whole.push_back(Json{{"backendNodeId", *backend}});
                    whole_of.push_back(i);
                } else {
                    read_alone(*backend, i);
                }
            } else {
                from_parent(w);
            }
        }
        last_whole = whole.size() * 2 > unread.ids.size();
        auto subtrees = co_await page_commands(page, Cdp::accessibility_query_ax_tree, std::move(whole));
        if (!subtrees) co_return std::nullopt;
        for (size_t i = 0; i < subtrees->size(); ++i) {
            const auto& w = unread.ids[whole_of[i]];
            // An ignored node of this answer carries the role and name the
            // browser computes for it, not the ones its tree gives: left to
            // be read otherwise, should the snapshot enter it.
            bool found = false;
            for (auto& n : nodes_of(std::move((*subtrees)[i]))) {
                if (json::true_member(n, "ignored")) continue;
                const std::string* id = json::string_member(n, "nodeId");
                if (id && *id == w.id) found = true;
                take(n);
            }
            if (!found) read_alone(*backend_id_of(w.id), whole_of[i]);
        }
        auto singles = co_await page_commands(page, Cdp::accessibility_get_partial_ax_tree, std::move(alone));
        if (!singles) co_return std::nullopt;
        for (size_t i = 0; i < singles->size(); ++i) {
            const auto& w = unread.ids[alone_of[i]];
            Json nodes = nodes_of(std::move((*singles)[i]));
            Json* first = nodes.empty() ? nullptr : &nodes[0];
            const std::string* id = first ? json::string_member(*first, "nodeId") : nullptr;
            if (id && *id == w.id)
                take(*first);
            else
                from_parent(w);
        }
        std::vector<Json> params;
        for (const auto& p : parents) {
            read_parents.insert(p);
            params.push_back(Json{{"id", p}});
        }
        auto lists = co_await page_commands(page, Cdp::accessibility_get_child_ax_nodes, std::move(params));
        if (!lists) co_return std::nullopt;
        for (auto& list : *lists) {
            if (!list.ok()) co_return std::nullopt;
            for (auto& n : nodes_of(std::move(list))) take(n);
        }
    }
}

// The trees a snapshot was built from, freed on the heavy lane: a large
// page's are tens of thousands of values, some 60 ms to free, and the step's
// answer need not wait for that.
void give_back(std::vector<Json> trees) {
    asio::post(heavy_pool(), [trees = std::move(trees)]() mutable { std::vector<Json>().swap(trees); });
}

// A page of at most this many elements has its main frame's tree read
// whole, in one command: the browser takes about as long for each node of a
// whole tree as the walk above takes for each node it reads in its rounds,
// and the walk reads some 6,000 nodes of a page whose snapshot the budget
// ends, so below this the one command costs less.
constexpr int64_t kWholeTreeElements = 6000;

// Whether the main frame's tree is best read whole, by its element count
// (read in the runner's own world, out of the page's reach); not when the
// count cannot be read.
asio::awaitable<bool> read_whole(const Page& page, const FrameRecord& main) {
    auto counted = co_await frame_evaluate(page, main, std::string("document.getElementsByTagName('*').length"), true);
    if (!counted.ok()) co_return false;
    const auto elements = json::number_of(json::member_at(counted.value(), "/result/value"));
    co_return elements && *elements <= static_cast<double>(kWholeTreeElements);
}

asio::awaitable<StepResult<Json>> page_snapshot(const Page& page) {
    auto tree = co_await resolve_frame(page, false);
    std::set<std::string> readable;
    for (const auto& f : tree->searchable) readable.insert(f.id);
    std::vector<Json> trees(tree->frames.size(), Json::array());

    // Every child frame's tree at once, each bounded on its own.
    if (tree->frames.size() > 1) {
        auto ex = co_await asio::this_coro::executor;
        using Read = decltype(asio::co_spawn(ex, frame_ax_nodes(page, tree->frames[1], readable), asio::deferred));
        std::vector<Read> reads;
        for (size_t i = 1; i < tree->frames.size(); ++i)
            reads.push_back(asio::co_spawn(ex, frame_ax_nodes(page, tree->frames[i], readable), asio::deferred));
        auto [order, failures, lists] = co_await asio::experimental::make_parallel_group(std::move(reads))
                                            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
        for (size_t i = 0; i < lists.size(); ++i)
            if (!failures[i]) trees[i + 1] = Json(std::move(lists[i]));
    }

    std::map<std::string, size_t> position;
    for (size_t i = 0; i < tree->frames.size(); ++i) position.emplace(tree->frames[i].id, i);
    FrameHostTable hosts;
    for (size_t i = 0; i < tree->frames.size(); ++i) {
        const FrameRecord& f = tree->frames[i];
        if (!f.parent_id || !f.owner_node) continue;
        auto parent = position.find(*f.parent_id);
        if (parent == position.end()) continue;
        FrameHost host;
        host.label = f.label;
        if (f.blocked_host) {
            host.blocked = blocked_text(f);
        } else if (readable.contains(f.id)) {
            host.child_tree = i;
        } else {
            continue;
        }
        hosts.insert_or_assign({parent->second, *f.owner_node}, std::move(host));
    }

    if (tree->frames.empty() || !co_await read_whole(page, tree->frames[0]))
        if (auto walked = co_await walk_snapshot(page, tree->frames.empty() ? nullptr : &tree->frames[0], trees, hosts)) {
            give_back(std::move(trees));
            co_return std::move(*walked);
        }
    auto main = co_await page_command(page, Cdp::accessibility_get_full_ax_tree, Json::object());
    if (!main.ok()) co_return std::move(main).error();
    // The page's tree is by far the largest: taken over, not copied.
    Json main_answer = std::move(main).value();
    trees[0] = Json::array();
    if (auto nodes = main_answer.find("nodes"); nodes != main_answer.end() && nodes->is_array())
        trees[0] = std::move(*nodes);
    Json snapshot = co_await off_runtime(heavy_pool(), [&] {
        const HeldWork held("building a page snapshot");
        return build_snapshot_tree(trees, hosts);
    });
    give_back(std::move(trees));
    co_return snapshot;
}

}  // namespace

std::vector<std::shared_ptr<Page>> collect_open_pages(const PageList& list) { return list.open_pages(); }

asio::awaitable<StepResult<TableRead>> Surface::read_table(const Selector& selector, Clock::time_point deadline) const {
    if (auto refused = refuse_desktop_selector(*this, selector)) co_return StepError::error(std::move(*refused));
    if (selector.as<sel::Image>())
        co_return StepError::error(fmt::format("{} is an image template selector and cannot be read as a table",
                                               describe_selector(selector)));
    if (const auto* b = browser()) co_return co_await read_page_table(b->page, selector, deadline);
    co_return co_await read_desktop_table(*desktop()->steps, selector);
}

asio::awaitable<StepResult<Json>> Surface::snapshot() const {
    if (const auto* b = browser()) co_return co_await page_snapshot(*b->page);
    desktop::Op snapshot = desktop::Op::Snapshot{};
    co_return co_await desktop()->steps->request_ack(std::move(snapshot));
}

asio::awaitable<Json> Surface::pages() const {
    Json summary = Json::object();
    if (const auto* desk = desktop()) {
        summary["app"] = desk->steps->app_name();
        desktop::Op list_windows = desktop::Op::Windows{};
        auto windows = co_await desk->steps->request_list(std::move(list_windows));
        summary["title"] = windows.ok() && !windows.value().empty() ? windows.value().front().title : std::string();
        co_return summary;
    }
    const auto& page = browser()->page;
    auto url = co_await page_url(*page);
    auto title = co_await page_evaluate(*page, std::string("document.title"));
    summary["url"] = url.ok() ? url.value() : std::string();
    summary["title"] = title.ok() ? title.value() : Json(nullptr);
    const BrowserContext* context = browser()->context;
    if (!context || !context->pages) co_return summary;
    std::vector<std::shared_ptr<Page>> open = collect_open_pages(*context->pages);
    if (open.size() < 2) co_return summary;
    Json list = Json::array();
    for (const auto& p : open) list.push_back(co_await target_url_title(context->connection, p));
    summary["pages"] = std::move(list);
    summary["page"] = page->state->number;
    co_return summary;
}

}  // namespace mendrel::runner
