// The lines of a joined script told as the lines of the scripts the author
// wrote, with their files.

#include <gtest/gtest.h>

#include "runner/vocabulary/result/script_lines.hpp"

namespace mendrel::runner {
namespace {

// Two modules (their blocks' own lines between them) and the test.
ScriptLines joined() {
    return ScriptLines{{{"test-modules/a.toml", 4, 3, 11}, {"test-modules/b.toml", 11, 2, 8}, {"t.toml", 16, 5, 20}}};
}

TEST(ScriptLines, EachLineOfTheJoinedScriptHasItsPlace) {
    struct Case {
        uint32_t run_line;
        std::optional<std::string> place;  // as where() tells it, "line N" without one
    };
    const Case cases[] = {
        {1, std::nullopt},                        // the first block's header
        {4, "test-modules/a.toml:11"},            // a's line 1
        {6, "test-modules/a.toml:13"},            // a's line 3, its last
        {7, std::nullopt},                        // a's block ends
        {12, "test-modules/b.toml:9"},            // b's line 2
        {13, std::nullopt},
        {16, "t.toml:20"},                        // the test's line 1
        {20, "t.toml:24"},                        // its last
        {21, "t.toml:25"},                        // just past its end: still the test's
        {0, std::nullopt},
    };
    const ScriptLines lines = joined();
    for (const auto& c : cases) {
        auto at = lines.place(c.run_line);
        EXPECT_EQ(at.has_value(), c.place.has_value()) << c.run_line;
        EXPECT_EQ(lines.where(c.run_line), c.place ? *c.place : "line " + std::to_string(c.run_line)) << c.run_line;
    }
    EXPECT_EQ(lines.place(12)->line, 2u);
    EXPECT_EQ(lines.place(12)->file_line, 9u);
    EXPECT_EQ(lines.file_line("test-modules/a.toml", 2), 12u);
    EXPECT_EQ(lines.file_line("t.toml", 1), 20u);
    EXPECT_EQ(lines.file_line("other.toml", 1), std::nullopt);
}

TEST(ScriptLines, RecordsBecomeTheScriptsOwnLineAndFileOnce) {
    const ScriptLines lines = joined();
    std::optional<uint32_t> line = 5;
    std::optional<std::string> file;
    std::optional<uint32_t> file_line;
    lines.to_written(line, file, file_line);
    EXPECT_EQ(line, 2u);
    EXPECT_EQ(file, "test-modules/a.toml");
    // The place in the file, as the summary names it.
    EXPECT_EQ(file_line, lines.file_line("test-modules/a.toml", 2));
    EXPECT_EQ(file_line, 12u);
    // Already told: unchanged.
    lines.to_written(line, file, file_line);
    EXPECT_EQ(line, 2u);
    EXPECT_EQ(file_line, 12u);

    // A line of the joining's own, no line, and a run without sources keep
    // what they have.
    std::optional<uint32_t> header = 2, none;
    std::optional<std::string> no_file, also_none;
    std::optional<uint32_t> no_file_line, also_no_file_line;
    lines.to_written(header, no_file, no_file_line);
    lines.to_written(none, also_none, also_no_file_line);
    EXPECT_EQ(no_file_line, std::nullopt);
    EXPECT_EQ(also_no_file_line, std::nullopt);
    EXPECT_EQ(header, 2u);
    EXPECT_EQ(no_file, std::nullopt);
    EXPECT_EQ(none, std::nullopt);
    std::optional<uint32_t> delivered = 7;
    std::optional<std::string> delivered_file;
    std::optional<uint32_t> delivered_file_line;
    ScriptLines{}.to_written(delivered, delivered_file, delivered_file_line);
    EXPECT_EQ(delivered, 7u);
    EXPECT_EQ(delivered_file, std::nullopt);
    EXPECT_EQ(delivered_file_line, std::nullopt);
    EXPECT_EQ(ScriptLines{}.where(7), "line 7");
}

}  // namespace
}  // namespace mendrel::runner
