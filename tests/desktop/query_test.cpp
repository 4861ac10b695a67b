/*
 * Compares query_to_value's JSON as exact text, so a missing, extra or reordered member fails the
 * test. A nested query goes through the same conversion under the "within" member.
 */
#include "desktop/query.hpp"

#include <gtest/gtest.h>

using namespace mendrel;
using namespace mendrel::desktop;

TEST(QueryToValue, LeavesOutUnsetFieldsAndSortsMembers) {
    Query only_name;
    only_name.name = "OK";
    EXPECT_EQ(json::write(query_to_value(only_name)), R"({"name":"OK"})");

    Query not_exact;
    // A default Query gives an empty object because exact is left out while false, just like an
    // unset string.
    EXPECT_EQ(json::write(query_to_value(not_exact)), "{}");

    Query all;
    all.role = "button";
    all.name = "Save";
    all.text = "t";
    all.automation_id = "save";
    all.class_name = "Button";
    all.ocr = "Save";
    all.window = "Notepad";
    all.exact = true;
    EXPECT_EQ(json::write(query_to_value(all)),
              R"({"automationId":"save","className":"Button","exact":true,"name":"Save","ocr":"Save",)"
              R"("role":"button","text":"t","window":"Notepad"})");
}

TEST(QueryToValue, NestsWithinToAnyDepth) {
    Query outer;
    outer.role = "window";
    Query middle;
    middle.name = "Toolbar";
    Query inner;
    inner.role = "pane";
    inner.exact = true;
    // make_unique copies inner here, so each level owns its own nested query.
    middle.within = std::make_unique<Query>(inner);
    Query q;
    q.name = "Bold";
    q.within = std::make_unique<Query>(middle);
    EXPECT_EQ(json::write(query_to_value(q)),
              R"({"name":"Bold","within":{"name":"Toolbar","within":{"exact":true,"role":"pane"}}})");

    // Copies are deep.
    Query copy = q;
    // Writing through the copy must leave q's innermost role at "pane".
    copy.within->within->role = "group";
    EXPECT_EQ(*q.within->within->role, "pane");
    (void)outer;
}
