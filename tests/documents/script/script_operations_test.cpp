// The table of the script API's operations: one row per name, found by
// its exact name only.

#include "documents/script/script_operations.hpp"

#include <set>

#include <gtest/gtest.h>

namespace mendrel::documents::script_api {
namespace {

TEST(ScriptOperations, OneRowPerNameFoundExactly) {
    std::set<std::string_view> names;
    for (const auto& row : kScriptOperations) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_EQ(find_script_operation(row.name), &row) << row.name;
    }
    for (const char* other : {"Click", "WAITFOR", "fill ", "", "print", "clickOn"})
        EXPECT_EQ(find_script_operation(other), nullptr) << other;
}

}  // namespace
}  // namespace mendrel::documents::script_api
