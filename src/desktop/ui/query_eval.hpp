#pragma once
// A desktop query evaluated over the app's windows: the role table, the
// condition, the search roots (`within`), and the name and text filters.

#include <optional>
#include <string>
#include <vector>

#include "desktop/query.hpp"
#include "desktop/ui/element_table.hpp"
#include "desktop/ui/window_facts.hpp"

namespace mendrel::desktop {

// The description of a found element as `find` answers it (id unset) and
// the states the actions read.
struct ElementInfo {
    Element element;
    bool password = false;
    bool focused = false;
};

struct Candidate {
    ElementInfo info;
    UiaElement element;
    WindowFacts window;
};

// "unknown role ..." or nothing; the role's control type otherwise.
std::variant<int, std::string> role_control_type(const std::string& given_role);

ElementInfo element_role_name(const UiaClient& client, const UiaElement& element, const std::string& window_title);

std::variant<std::vector<Candidate>, std::string> find_elements(const UiaClient& client,
                                                                const std::vector<WindowFacts>& windows,
                                                                const Query& query, int depth);
// The first visible candidate, else the first; none when nothing matched.
std::variant<std::optional<Candidate>, Failure> first_match(const UiaClient& client,
                                                            const std::vector<WindowFacts>& windows,
                                                            const Query& query, int depth);
bool window_has_content(const UiaClient& client, const WindowFacts& window);
bool is_item_role(std::string_view role);

}  // namespace mendrel::desktop
