// The download table: sizes, bounds and cancellation.

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "core/json.hpp"
#include "runner/engines/files/download_table.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using Outcome = DownloadEntry::Outcome;


using json::Json;
using Outcome = DownloadEntry::Outcome;

// A size is written in the largest of MiB, KiB and bytes that divides it exactly, so nothing is
// rounded: 1025 * 1024 is no whole number of MiB and stays "1025 KiB", and 1536 is one and a half
// KiB and stays in bytes.
TEST(Downloads, SizesAsText) {
    EXPECT_EQ(byte_size_text(1048576), "1 MiB");
    EXPECT_EQ(byte_size_text(3 * 1048576), "3 MiB");
    EXPECT_EQ(byte_size_text(2048), "2 KiB");
    EXPECT_EQ(byte_size_text(1025 * 1024), "1025 KiB");
    EXPECT_EQ(byte_size_text(1023), "1023 bytes");
    EXPECT_EQ(byte_size_text(1536), "1536 bytes");
    EXPECT_EQ(downloads_dir("/tmp/files"), std::filesystem::path("/tmp/files/downloads"));
}

// The table takes the bound for one download first and the bound for all of them second. The bound
// is inclusive: 2048 bytes pass and 2049 fail.
TEST(Downloads, OneDownloadsBound) {
    DownloadTable t(2048, 1 << 30);
    t.add("a");
    // The version is read before the progress, so a larger one afterwards shows that waiters were
    // woken.
    auto seen = t.changed.version();
    EXPECT_EQ(t.record_progress("a", 2048, "inProgress"), std::nullopt);
    EXPECT_GT(t.changed.version(), seen);
    EXPECT_EQ(t.entry("a")->outcome, Outcome::InProgress);
    EXPECT_EQ(t.record_progress("a", 2049, "inProgress"), "bounds: download larger than 2 KiB");
    EXPECT_EQ(t.entry("a")->outcome, Outcome::Failed);
    // A failed download keeps its outcome and bytes.
    EXPECT_EQ(t.record_progress("a", 10, "completed"), std::nullopt);
    EXPECT_EQ(t.entry("a")->outcome, Outcome::Failed);
    EXPECT_EQ(t.entry("a")->received_bytes, 2049u);
    // Unknown downloads are ignored and wake nobody.
    seen = t.changed.version();
    EXPECT_EQ(t.record_progress("zz", 1, "inProgress"), std::nullopt);
    EXPECT_EQ(t.changed.version(), seen);
}

// Received bytes are summed over the table: 1000 + 600 is over 1536, so the download whose
// progress crossed the bound fails and the other goes on. Later 937 + 600 = 1537 is over by one
// byte.
TEST(Downloads, TheRunsTotalAndCancellation) {
    DownloadTable t(1 << 20, 1536);
    t.add("other");
    t.add("this");
    EXPECT_EQ(t.record_progress("other", 1000, "inProgress"), std::nullopt);
    EXPECT_EQ(t.record_progress("this", 600, "inProgress"), "bounds: downloads larger than 1536 bytes in all");
    EXPECT_EQ(t.entry("other")->outcome, Outcome::InProgress);
    EXPECT_EQ(t.entry("this")->failure, "bounds: downloads larger than 1536 bytes in all");
    // A failed download's bytes still count for the others.
    EXPECT_EQ(t.record_progress("other", 937, "inProgress"), "bounds: downloads larger than 1536 bytes in all");

    DownloadTable u(1 << 20, 1 << 20);
    u.add("c");
    auto seen = u.changed.version();
    // Cancellation is no broken bound, so no message is returned; the reason is kept in the entry,
    // and the version still moves.
    EXPECT_EQ(u.record_progress("c", 0, "canceled"), std::nullopt);
    EXPECT_GT(u.changed.version(), seen);
    EXPECT_EQ(u.entry("c")->outcome, Outcome::Failed);
    EXPECT_EQ(u.entry("c")->failure, "the browser cancelled it");
    u.add("d");
    EXPECT_EQ(u.record_progress("d", 0, "completed"), std::nullopt);
    EXPECT_EQ(u.entry("d")->outcome, Outcome::Completed);
}

}  // namespace
}  // namespace mendrel::runner
