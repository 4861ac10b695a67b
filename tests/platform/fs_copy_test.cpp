// The bounded copy: what it refuses before writing, and a copy past its
// deadline leaves nothing behind.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/fs_copy.hpp"
#include "support/files.hpp"

using namespace mendrel::platform;
using mendrel::test::slurp;
using mendrel::test::TempFolder;
namespace fs = std::filesystem;

TEST(BoundedCopy, RefusesBeforeWritingAndStopsAtItsDeadline) {
    TempFolder dir;
    const fs::path source = dir.write("source", std::string(3 << 20, 's'));
    // Far enough away that size and file type decide the outcome of the calls that use it, not
    // time.
    const auto later = std::chrono::steady_clock::now() + std::chrono::minutes(1);

    // The limit is inclusive: a file of exactly 3 MiB is copied, and a limit one byte lower
    // refuses it below.
    const auto copied = copy_file_bounded(source, dir.path / "copy", 3 << 20, later);
    EXPECT_EQ(copied.kind, BoundedCopy::Kind::copied);
    EXPECT_EQ(slurp(dir.path / "copy"), slurp(source));

    const auto large = copy_file_bounded(source, dir.path / "large", (3 << 20) - 1, later);
    EXPECT_EQ(large.kind, BoundedCopy::Kind::too_large);
    EXPECT_EQ(large.size, uint64_t(3 << 20));
    EXPECT_FALSE(fs::exists(dir.path / "large"));

    // This deadline has passed by the time the copy can look at the clock.
    const auto slow = copy_file_bounded(source, dir.path / "slow", 3 << 20, std::chrono::steady_clock::now());
    EXPECT_EQ(slow.kind, BoundedCopy::Kind::too_slow);
    EXPECT_FALSE(fs::exists(dir.path / "slow")) << "a copy cut short is no copy";

    // A device that never ends has no size to hold against the limit, so it has to be refused by
    // its type.
    EXPECT_EQ(copy_file_bounded("/dev/zero", dir.path / "zero", 3 << 20, later).kind, BoundedCopy::Kind::not_regular);
    EXPECT_FALSE(fs::exists(dir.path / "zero"));

    // A link at the target is not written through.
    fs::create_symlink(dir.path / "victim", dir.path / "linked");
    // The link was made before its target existed. Now it leads to a real file, whose bytes would
    // change if the copy followed it.
    std::ofstream(dir.path / "victim") << "victim";
    EXPECT_EQ(copy_file_bounded(source, dir.path / "linked", 3 << 20, later).kind, BoundedCopy::Kind::failed);
    EXPECT_EQ(slurp(dir.path / "victim"), "victim");
}
