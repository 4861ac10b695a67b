#pragma once
// Reading a grid or list through UI Automation into `TableData`.

#include <vector>

#include "desktop/ui/query_eval.hpp"

namespace mendrel::desktop {

Answer<TableData> read_uia_table(const UiaClient& client, const std::vector<WindowFacts>& windows, const Query& query);

}  // namespace mendrel::desktop
