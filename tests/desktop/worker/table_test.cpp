// `read_table` through UI Automation on a described desktop: column headers
// from the Table pattern or from header items anywhere below, cells from
// the Grid pattern by position (within 500 rows and 50 columns), and the
// item rows of a control without one.

#include <gtest/gtest.h>

#include "support/worker_child.hpp"

namespace mendrel::test {
namespace {

using json::Json;

Json text(const std::string& name) { return {{"role", "text"}, {"name", name}, {"x", 0}, {"y", 0}, {"width", 5}, {"height", 5}}; }
Json header(const std::string& name) {
    return {{"role", "headeritem"}, {"name", name}, {"x", 0}, {"y", 0}, {"width", 5}, {"height", 5}};
}
Json row(const Json& cells) {
    return {{"role", "dataitem"}, {"x", 0}, {"y", 0}, {"width", 5}, {"height", 5}, {"children", cells}};
}
Json grid(const std::string& name, int x, const Json& children) {
    return {{"role", "datagrid"}, {"name", name}, {"x", x}, {"y", 10}, {"width", 50}, {"height", 50}, {"children", children}};
}

Json table_program() {
    Json big = Json::array({header("N"), header("Twice")});
    for (int i = 0; i < 800; ++i)
        big.push_back(row(Json::array({text(std::to_string(i)), text(std::to_string(2 * i))})));
    Json wide = Json::array();
    Json cells = Json::array();
    for (int i = 0; i < 60; ++i) {
        wide.push_back(header("h" + std::to_string(i)));
        cells.push_back(text("c" + std::to_string(i)));
    }
    wide.push_back(row(cells));
    const Json nested = Json::array(
        {{{"role", "pane"}, {"name", "header bar"}, {"x", 0}, {"y", 0}, {"width", 5}, {"height", 5},
          {"children", Json::array({header("First"), header("Second")})}},
         row(Json::array({text("one"), text("two")}))});
    Json button = text("Remove");
    button["role"] = "button";
    const Json holes = Json::array({header("A"), header("B"), header("C"), row(Json::array({text("a"), text("b"), button})),
                                    row(Json::array({text("d")}))});
    return {{"windows",
             {{{"title", "Tables"}, {"x", 0}, {"y", 0}, {"width", 800}, {"height", 600},
               // The long grid last: a search walks the others first.
               {"controls", {grid("Wide", 70, wide), grid("Nested", 130, nested), grid("Holes", 190, holes),
                             grid("Big", 10, big)}}}}}};
}

TEST(DesktopWorkerTable, HeadersAndCellsByPattern) {
    DesktopDir dir;
    const std::string program = dir.program("tables.exe");
    dir.write({{"programs", {{program, table_program()}}}});
    WorkerChild worker(dir);
    worker.call(Json::object({{"id", 1}, {"op", "set_profiles"}, {"profiles", {{"Tables", {{"app", program}, {"args", {"600"}}}}}}})
                    .dump());
    const Json opened = worker.call(R"({"id":2,"op":"open","app":"tables","context":"test smoke"})");
    ASSERT_TRUE(opened.contains("ok")) << opened;
    auto read = [&](const char* name) {
        return worker.call(Json::object({{"id", 3}, {"op", "read_table"}, {"query", {{"name", name}}}}).dump())["ok"];
    };

    const Json big = read("Big");
    EXPECT_EQ(big["headers"], Json::parse(R"(["N","Twice"])"));
    ASSERT_EQ(big["rows"].size(), 500u);
    EXPECT_EQ(big["rows"][499], Json::parse(R"(["499","998"])"));

    const Json wide = read("Wide");
    EXPECT_EQ(wide["headers"].size(), 50u);
    ASSERT_EQ(wide["rows"].size(), 1u);
    EXPECT_EQ(wide["rows"][0].size(), 50u);
    EXPECT_EQ(wide["rows"][0][49], "c49");

    // No header of the grid's own: the header items further down.
    EXPECT_EQ(read("Nested"), Json::parse(R"({"headers":["First","Second"],"rows":[["one","two"]]})"));

    // By position: a cell of any kind counts, one the row lacks is empty.
    EXPECT_EQ(read("Holes"), Json::parse(R"({"headers":["A","B","C"],"rows":[["a","b","Remove"],["d","",""]]})"));
    EXPECT_EQ(worker.finish(), 0);
}

}  // namespace
}  // namespace mendrel::test
