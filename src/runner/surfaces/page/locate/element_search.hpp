#pragma once
// The pieces of element location: the frame walk with its narrowing
// (frame, within, exact), the injected selector engines (css, xpath,
// pierce, text), the accessibility engine (role and name), and the
// visibility probe every found element is judged by.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/surfaces/page/frames/frames.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/vocabulary/selector/selector.hpp"

namespace mendrel::runner {

using ElementFound = StepResult<std::optional<ElementHandle>>;

// How long a child frame has to answer its part of a search before the
// search passes over it for the others: a frame of another site runs in a
// renderer of its own, and one whose script never yields answers nothing
// while the page and its other frames answer. The main frame's silence is
// the page's, and the search waits for it.
inline constexpr auto kChildFrameSearchLimit = std::chrono::seconds(5);

// The frame texts of a selector's chain, from the selector outward along
// its `within` selectors.
std::vector<std::string> frame_texts(const Selector& selector);
// Whether a child frame's title, name or url holds the text (trimmed,
// letter case ignored); the main frame never matches.
bool frame_matches_text(const FrameRecord& frame, std::string_view text);

// Applies the selector's narrowing to the frames (depth-first) and runs the
// selector it narrows.
boost::asio::awaitable<ElementFound> find_in_frames(const Page& page, const Selector& selector,
                                                    std::vector<FrameRecord> frames);

// Runs one role, text, css, xpath or pierce selector over the frames, below
// `root` when one is given; `named` is the selector messages name.
boost::asio::awaitable<ElementFound> run_selector_engines(const Page& page, const std::vector<FrameRecord>& frames,
                                                          const std::optional<ElementHandle>& root,
                                                          const Selector& target, bool exact, const Selector& named);

// The display form by which messages name a selector.
std::string selector_message_name(const Selector& selector);

enum class ElementVisibility { Hidden, Visible, Outside };

// Whether the element is visible, hidden, or not inside `root`.
boost::asio::awaitable<FrameResult<ElementVisibility>> probe_element(const Page& page, const FrameRecord& frame,
                                                                std::string object_id,
                                                                std::optional<std::string> root);

// The role-and-name engine over the frames, in the order given.
boost::asio::awaitable<ElementFound> find_by_role(const Page& page, const std::vector<FrameRecord>& frames,
                                                  std::optional<std::string> role, std::optional<std::string> name,
                                                  bool exact, std::optional<std::string> within);

// The accessibility nodes of one frame for a role (every node without one);
// nothing when the frame's document object could not be had.
boost::asio::awaitable<FrameResult<std::optional<std::vector<json::Json>>>> ax_query(
    const Page& page, const FrameRecord& frame, std::optional<std::string> role, std::optional<std::string> within);

// The accessibility nodes of a role below `within` (else the frame's
// document), asked of the elements that may carry it one by one
// (role_candidates.js): the same nodes, in the same order, as the browser's
// query of the whole root gives, at a cost that grows with the candidates
// rather than the document. Nothing when the root has fewer than `from`
// elements, or could hold nodes of the role that its candidates would miss
// or give in another order: the root is asked whole then.
boost::asio::awaitable<FrameResult<std::optional<std::vector<json::Json>>>> narrowed_role_nodes(
    const Page& page, const FrameRecord& frame, const std::string& role, std::optional<std::string> within,
    unsigned from);

// Resolves candidates to elements in the frame's isolated world, answering
// the first visible one; keeps the first hidden one in `fallback`.
boost::asio::awaitable<FrameResult<std::optional<ElementHandle>>> resolve_ax_candidates(
    const Page& page, const FrameRecord& frame, const std::vector<json::Json>& candidates,
    const std::optional<std::string>& within, unsigned& budget, std::optional<ElementHandle>& fallback);

// The whole accessibility tree of a frame listed in `frame_ids`; empty on
// any failure.
boost::asio::awaitable<std::vector<json::Json>> frame_ax_nodes(const Page& page, const FrameRecord& frame,
                                                               const std::set<std::string>& frame_ids);

}  // namespace mendrel::runner
