/*
 * Resolves a query to UI Automation elements in the given windows. find_elements chooses the
 * search roots, either the windows or the match of a nested `within` query, and lets UI Automation
 * filter by role, automation id and class. Each hit is then read into a Candidate, and name and
 * text are compared here, where whitespace and case can be evened out. first_match reduces that
 * list to one element. A problem with the query itself ends the search with a message, while a
 * window or element that does not answer is skipped or gets default values.
 */
#include "desktop/ui/query_eval.hpp"

#include <algorithm>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "desktop/ui/text_match.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

// Roles whose label often sits in a child element; find_elements looks there when such an element
// has no name of its own. Compares exactly, with lower-case names.
bool is_item_role(std::string_view role) {
    static const std::string_view items[] = {"button",   "tabitem",  "menuitem",  "listitem",    "treeitem",
                                             "checkbox", "dataitem", "hyperlink", "splitbutton", "radiobutton"};
    return std::find(std::begin(items), std::end(items), role) != std::end(items);
}

// Looks up the canonical form of the role, but the error quotes the role as it was given and lists
// the known ones.
std::variant<int, std::string> role_control_type(const std::string& given_role) {
    const std::string role = canonical_role(given_role);
    for (const auto& e : pd::role_table())
        if (e.role == role) return e.control_type;
    std::string roles;
    for (const auto& e : pd::role_table()) {
        if (!roles.empty()) roles += ", ";
        roles += e.role;
    }
    return "unknown role " + quote_text(given_role) + "; desktop roles: " + roles;
}

// Reads each property on its own. A failed read leaves a default in place instead of failing the
// element, since an element can vanish between two calls.
ElementInfo element_role_name(const UiaClient& client, const UiaElement& element, const std::string& window_title) {
    const auto& a = client.automation;
    ElementInfo info;
    Element& e = info.element;
    std::string text;
    if (!pd::failed(a.name(element, text))) e.name = std::string(trim_unicode_space(text));
    a.automation_id(element, e.automation_id);
    a.class_name(element, e.class_name);
    // Has to come before the value is read, because the condition below depends on it.
    a.is_password(element, info.password);
    std::string value;
    bool read_only = false;
    // A password field's value is never handed out.
    if (!info.password && !pd::failed(a.value(element, value, read_only)) && !value.empty()) {
        // At most the first 500 characters.
        size_t at = 0;
        // Counts characters, not bytes: each turn takes a lead byte and then its continuation
        // bytes (10xxxxxx). The cut never splits a character, and 500 times "é" keeps 1000 bytes.
        for (size_t chars = 0; at < value.size() && chars < 500; ++chars) {
            ++at;
            while (at < value.size() && (static_cast<unsigned char>(value[at]) & 0xC0) == 0x80) ++at;
        }
        e.value = value.substr(0, at);
    }
    int type = 0;
    // Stays if the control type cannot be read or has no role in the table.
    e.role = "unknown";
    if (!pd::failed(a.control_type(element, type)))
        if (auto role = pd::role_of_control_type(type)) e.role = std::string(*role);
    pd::SimRect r;
    if (!pd::failed(a.bounding_rect(element, r))) e.bounds = {r.x, r.y, r.width, r.height};
    bool offscreen = true;  // unreadable: not visible
    if (pd::failed(a.is_offscreen(element, offscreen))) offscreen = true;
    // Needs a real area as well as the on-screen answer. Windows that cover the element are not
    // considered.
    e.visible = e.bounds.width > 0 && e.bounds.height > 0 && !offscreen;
    // The default goes the other way than for visibility: an element that does not answer counts
    // as enabled.
    bool enabled = true;
    if (pd::failed(a.is_enabled(element, enabled))) enabled = true;
    e.enabled = enabled;
    a.has_keyboard_focus(element, info.focused);
    e.window = window_title;
    return info;
}

namespace {

// Keeps the order of `windows`, which later decides which match comes first. The title filter is a
// substring test without regard to case; without a filter all windows are taken. A window that
// gives no element is left out.
std::vector<std::pair<UiaElement, WindowFacts>> window_roots(const UiaClient& client,
                                                             const std::vector<WindowFacts>& windows,
                                                             const std::optional<std::string>& window) {
    std::vector<std::pair<UiaElement, WindowFacts>> roots;
    for (const auto& w : windows) {
        if (window && !contains_ignore_case(w.title, *window)) continue;
        UiaElement e;
        if (pd::failed(client.automation.element_from_handle(w.window, e))) continue;
        roots.emplace_back(e, w);
    }
    return roots;
}

// For loose comparisons. Both sides must go through the same folding, or a difference in spacing
// or case would hide a match.
std::string collapsed_lower(std::string_view text) { return unicode::to_lower(collapse_ui_text_whitespace(text)); }

}  // namespace

// `depth` counts the nesting of `within`: a search started at 0 may nest eight levels, and the
// next one is refused. This also bounds the recursion.
std::variant<std::vector<Candidate>, std::string> find_elements(const UiaClient& client,
                                                                const std::vector<WindowFacts>& windows,
                                                                const Query& query, int depth) {
    if (depth > 8) return std::string("within is nested too deeply");
    pd::UiaCondition condition;
    if (query.role) {
        auto type = role_control_type(*query.role);
        if (auto* message = std::get_if<std::string>(&type)) return *message;
        condition.control_type = std::get<int>(type);
    }
    if (query.automation_id) condition.automation_id = *query.automation_id;
    if (query.class_name) condition.class_name = *query.class_name;

    struct Root {
        UiaElement element;
        WindowFacts window;
        // Descendants leaves out the root itself, so an element found by `within` cannot be its
        // own match. Subtree includes it, so a window can be matched.
        pd::TreeScope scope;
    };
    std::vector<Root> roots;
    if (query.within) {
        auto nested = find_elements(client, windows, *query.within, depth + 1);
        if (auto* message = std::get_if<std::string>(&nested)) return *message;
        auto& found = std::get<std::vector<Candidate>>(nested);
        // A container that is not found means no matches, not an error.
        if (found.empty()) return std::vector<Candidate>{};
        // Prefers the first visible container and otherwise takes the first one. Only this
        // container is searched, even if others match.
        auto best = std::find_if(found.begin(), found.end(), [](const Candidate& c) { return c.info.element.visible; });
        const Candidate& chosen = best != found.end() ? *best : found.front();
        // The nested search applied its own window filter, so the outer one is checked here
        // against the chosen container.
        if (query.window && !contains_ignore_case(chosen.window.title, *query.window)) return std::vector<Candidate>{};
        roots.push_back({chosen.element, chosen.window, pd::TreeScope_Descendants});
    } else {
        for (auto& [element, window] : window_roots(client, windows, query.window))
            roots.push_back({element, window, pd::TreeScope_Subtree});
    }

    std::vector<Candidate> candidates;
    for (const auto& root : roots) {
        std::vector<UiaElement> found;
        if (pd::failed(client.automation.find_all(root.element, root.scope, condition, found))) continue;
        // The limit holds for each root separately and bounds the property reads below. Elements
        // beyond the first 2000 are not seen by the name and text filters.
        if (found.size() > 2000) found.resize(2000);
        for (const auto& e : found) {
            Candidate c{element_role_name(client, e, root.window.title), e, root.window};
            // Must happen before the name filter, so that a list item can be found by the label
            // inside it.
            if (c.info.element.name.empty() && is_item_role(c.info.element.role))
                c.info.element.name = collect_element_text(client, e, 0).value_or("");
            candidates.push_back(std::move(c));
        }
    }

    if (query.name) {
        const std::string n = collapse_ui_text_whitespace(*query.name);
        std::vector<Candidate> exact;
        for (const auto& c : candidates)
            if (collapse_ui_text_whitespace(c.info.element.name) == n) exact.push_back(c);
        // Exact names win: with "Save" and "Save As" present, the query "Save" keeps only the
        // first, while "sav" has no exact match and keeps both as a substring. With `exact` set
        // there is no such fallback, and the list may end up empty.
        if (!exact.empty() || query.exact) {
            candidates = std::move(exact);
        } else {
            const std::string lowered = unicode::to_lower(n);
            std::erase_if(candidates, [&](const Candidate& c) {
                return collapsed_lower(c.info.element.name).find(lowered) == std::string::npos;
            });
        }
    }
    // Works on what the name filter left, so both must hold. The text may be in the name or the
    // value. Unlike the name filter, this one does not prefer exact matches: "Save" keeps "Save
    // As" too.
    if (query.text) {
        const std::string t = collapse_ui_text_whitespace(*query.text);
        if (query.exact) {
            std::erase_if(candidates, [&](const Candidate& c) {
                const auto& v = c.info.element.value;
                return !(collapse_ui_text_whitespace(c.info.element.name) == t ||
                         (v && collapse_ui_text_whitespace(*v) == t));
            });
        } else {
            const std::string lowered = unicode::to_lower(t);
            std::erase_if(candidates, [&](const Candidate& c) {
                const auto& v = c.info.element.value;
                return !(collapsed_lower(c.info.element.name).find(lowered) != std::string::npos ||
                         (v && collapsed_lower(*v).find(lowered) != std::string::npos));
            });
        }
    }
    return candidates;
}

// Separates three outcomes: a query error is a Failure, no match is an empty optional, and
// otherwise the first visible candidate is given, or the first one if none is visible.
std::variant<std::optional<Candidate>, Failure> first_match(const UiaClient& client,
                                                            const std::vector<WindowFacts>& windows,
                                                            const Query& query, int depth) {
    auto found = find_elements(client, windows, query, depth);
    if (auto* message = std::get_if<std::string>(&found)) return Failure::error(*message);
    auto& list = std::get<std::vector<Candidate>>(found);
    if (list.empty()) return std::optional<Candidate>{};
    auto best = std::find_if(list.begin(), list.end(), [](const Candidate& c) { return c.info.element.visible; });
    return std::optional<Candidate>(best != list.end() ? std::move(*best) : std::move(list.front()));
}

// Needs at least three descendants, not counting the window itself. A window that cannot be read
// counts as having no content.
bool window_has_content(const UiaClient& client, const WindowFacts& window) {
    UiaElement root;
    if (pd::failed(client.automation.element_from_handle(window.window, root))) return false;
    std::vector<UiaElement> all;
    if (pd::failed(client.automation.find_all(root, pd::TreeScope_Descendants, {}, all))) return false;
    return all.size() > 2;
}

}  // namespace mendrel::desktop
