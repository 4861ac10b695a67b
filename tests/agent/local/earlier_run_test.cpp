// What a run into an output folder does to the files already there: the
// earlier run's (named by its result.json) go once the new result is in
// place, and nothing else is removed or changed, whatever links are
// planted in the folder and however full or read-only its disk is.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/local/result_file.hpp"
#include "agent/support/case_result.hpp"
#include "core/json.hpp"
#include "runner/api/result_records.hpp"
#include "support/files.hpp"

using namespace mendrel::agent;
using mendrel::test::slurp;
using mendrel::test::TempFolder;
namespace fs = std::filesystem;
using mendrel::runner::Evidence;
using mendrel::runner::EvidenceKind;
using mendrel::runner::RunOutcome;
using mendrel::runner::RunResult;

namespace {

RunResult result_of(const std::vector<std::string>& parts, const std::vector<std::string>& downloads = {}) {
    RunResult r;
    r.test = "smoke";
    r.script_hash = std::string(64, 'a');
    r.result = RunOutcome::Passed;
    for (const auto& p : parts) r.evidence.push_back(Evidence{p, 0, EvidenceKind::Screenshot, "image/png", "new " + p});
    for (const auto& d : downloads) r.downloads.push_back({d, 3, 0u});
    return r;
}

// What is at every path under `dir`: a file's bytes, a link's target, a
// folder's mark; nothing is followed.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(dir))) return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), dir).string();
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "/";
        else out[rel] = slurp(it->path());
    }
    return out;
}

// The earlier run's files the tests leave in `out` (its result.json lists
// them), and the user's own beside them.
const std::vector<std::string> kEarlierParts = {"01-a.png", "frames/0001.jpg"};
const std::vector<std::string> kEarlierDownloads = {"01-x.txt"};
const std::map<std::string, std::string> kForeign = {
    {"mine.txt", "mine"},
    {"frames/keep.jpg", "a frame of mine"},
    {"downloads/2024/important.txt", "important"},
};

void leave_earlier_run(const fs::path& out) {
    OutputFolder earlier(out);
    earlier.prepare();
    for (const auto& p : kEarlierParts) earlier.put(Evidence{p, 0, EvidenceKind::Screenshot, "image/png", "old " + p});
    earlier.finish(mendrel::test::masked(result_of(kEarlierParts, kEarlierDownloads)));
    for (const auto& d : kEarlierDownloads) {
        fs::create_directories(out / "downloads");
        std::ofstream(out / "downloads" / d) << "old " << d;
    }
    for (const auto& [name, text] : kForeign) {
        fs::create_directories((out / name).parent_path());
        std::ofstream(out / name) << text;
    }
}

// One run into `out`: made ready, its evidence, its result; the failure
// it ends with, if any.
std::optional<std::string> new_run(const fs::path& out, const std::vector<std::string>& parts,
                                   size_t evidence_bytes = 0) {
    OutputFolder folder(out);
    folder.prepare();
    for (const auto& p : parts)
        folder.put(Evidence{p, 0, EvidenceKind::Screenshot, "image/png",
                            evidence_bytes ? std::string(evidence_bytes, 'n') : "new " + p});
    try {
        folder.finish(mendrel::test::masked(result_of(parts)));
    } catch (const mendrel::Error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// A small file system of its own, mounted over `at` while it lives.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, size_t bytes) : at_(at) {
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool make_read_only() {
        return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Fills the disk until at most `left` bytes are free.
    void fill(size_t left) {
        std::ofstream filler(at_ / "filler", std::ios::binary);
        const std::string chunk(4096, 'f');
        while (fs::space(at_).available > left + chunk.size() && filler.write(chunk.data(), chunk.size()))
            filler.flush();
        filler.close();
    }

private:
    fs::path at_;
    bool mounted_ = false;
};

}  // namespace

// The earlier run's files (its result.json, the evidence and downloads it
// lists) go once the new result is in place; the user's own stay, among
// them a downloads folder of their own.
TEST(EarlierRun, ItsListedFilesGoOnceTheNewResultIsInAndNothingElse) {
    TempFolder dir;
    const fs::path out = dir.path / "out";
    leave_earlier_run(out);
    ASSERT_EQ(new_run(out, {"02-b.png"}), std::nullopt);
    std::map<std::string, std::string> expected = kForeign;
    expected["02-b.png"] = "new 02-b.png";
    std::map<std::string, std::string> files;
    for (const auto& [name, text] : tree_of(out))
        if (text != "/" && name != "result.json") files[name] = text;
    EXPECT_EQ(files, expected);
    const auto doc = mendrel::json::parse(slurp(out / "result.json"));
    EXPECT_EQ(doc.at("evidence").size(), 1u);

    // A user's downloads folder with no earlier run is never touched.
    const fs::path fresh = dir.path / "fresh";
    fs::create_directories(fresh / "downloads/2024");
    std::ofstream(fresh / "downloads/2024/important.txt") << "important";
    ASSERT_EQ(new_run(fresh, {"01-a.png"}), std::nullopt);
    EXPECT_EQ(slurp(fresh / "downloads/2024/important.txt"), "important");
}

// A run cut short (its process killed) leaves the earlier run aside, never
// as its own result; the next run drops it once its own result is in, or
// gives it back when its own cannot be written.
TEST(EarlierRun, ARunCutShortLeavesTheEarlierRunForTheNext) {
    TempFolder dir;
    const fs::path out = dir.path / "out";
    leave_earlier_run(out);
    const auto before = tree_of(out);
    {
        // A kill: nothing of the folder's own ending runs.
        auto* killed = new OutputFolder(out);
        killed->prepare();
        killed->put(Evidence{"01-a.png", 0, EvidenceKind::Screenshot, "image/png", "cut"});
        std::unique_ptr<OutputFolder> leaked(killed);
        (void)leaked.release();
    }
    EXPECT_FALSE(fs::exists(out / "result.json")) << "no earlier result stands for the run cut short";
    EXPECT_TRUE(fs::exists(out / ".mendrel-earlier/files/result.json"));

    // The next run cannot write its result (an evidence file fails): the
    // earlier run comes back, over what the two later ones wrote.
    EXPECT_EQ(new_run(out, {"01-a.png", "../escape.png"}),
              "evidence part \"../escape.png\" is not a file name inside the folder");
    EXPECT_EQ(tree_of(out), before);

    // Then one that can: it alone is left, with the user's files.
    ASSERT_EQ(new_run(out, {"03-c.png"}), std::nullopt);
    EXPECT_FALSE(fs::exists(out / ".mendrel-earlier"));
    EXPECT_FALSE(fs::exists(out / "01-a.png"));
    EXPECT_EQ(slurp(out / "03-c.png"), "new 03-c.png");
    for (const auto& [name, text] : kForeign) EXPECT_EQ(slurp(out / name), text) << name;
}

// A link planted at each component of each path the agent clears or
// writes (the earlier run's files, the new run's, the place its earlier
// run waits aside): whatever the run makes of it, nothing outside the
// folder and none of the user's files is removed or changed.
TEST(EarlierRun, ALinkAtAnyComponentLeadsNowhereOutside) {
    const std::vector<std::string> paths = {
        "result.json",        "01-a.png", "frames/0001.jpg", "downloads/01-x.txt", "frames", "downloads",
        ".mendrel-earlier",   ".mendrel-earlier/files",      ".mendrel-earlier/list",
        "result.json.tmp",
    };
    for (const auto& planted : paths) {
        for (const bool to_folder : {false, true}) {
            SCOPED_TRACE(planted + (to_folder ? " -> a folder" : " -> a file"));
            TempFolder dir;
            const fs::path out = dir.path / "out";
            const fs::path outside = dir.path / "outside";
            // The outside holds what every listed name would reach through
            // a link.
            for (const auto& name : {"result.json", "01-a.png", "0001.jpg", "01-x.txt", "f.png", "list",
                                     "files/result.json", "frames/0001.jpg"}) {
                fs::create_directories((outside / name).parent_path());
                std::ofstream(outside / name) << "outside " << name;
            }
            leave_earlier_run(out);
            if (planted.starts_with(".mendrel-earlier/")) fs::create_directories(out / ".mendrel-earlier");
            fs::remove_all(out / planted);
            fs::create_symlink(to_folder ? outside : outside / "f.png", out / planted);
            const auto outside_before = tree_of(outside);
            const auto run = new_run(out, {"01-a.png", "frames/0001.jpg"});
            EXPECT_EQ(tree_of(outside), outside_before) << (run ? *run : "written");
            for (const auto& [name, text] : kForeign)
                if (!fs::path(name).string().starts_with(planted + "/")) {
                    EXPECT_EQ(slurp(out / name), text) << name;
                }
            // A second run clears what the first wrote, through the same
            // links, and still reaches nothing outside.
            new_run(out, {"02-b.png"});
            EXPECT_EQ(tree_of(outside), outside_before);
        }
    }
}

// A full disk and a read-only one: the run is told it could not be
// written, and the earlier run's files and the user's are all as they
// were, at their places.
TEST(EarlierRun, AFullOrReadOnlyDiskLosesNothing) {
    struct Case {
        const char* what;
        size_t left;  // bytes left free (0: made read-only)
        size_t evidence_bytes;
        std::string error;
    };
    const Case cases[] = {
        {"full before the run", 16 * 1024, 0, "No space left on device (os error 28)"},
        {"full during the run", 160 * 1024, 400 * 1024, "No space left on device (os error 28)"},
        {"read-only", 0, 0, "Read-only file system (os error 30)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const fs::path out = dir.path / "disk";
        SmallDisk disk(out, 1024 * 1024);
        ASSERT_TRUE(disk.mounted()) << "the test mounts a small file system of its own (it runs as root)";
        leave_earlier_run(out);
        if (c.left) disk.fill(c.left);
        else ASSERT_TRUE(disk.make_read_only());
        const auto before = tree_of(out);
        EXPECT_EQ(new_run(out, {"01-a.png", "frames/0001.jpg", "02-b.png"}, c.evidence_bytes), c.error);
        auto after = tree_of(out);
        // What the new run wrote before the disk filled stays (under names
        // of its own); everything that was there is as it was.
        for (const auto& [name, text] : before) EXPECT_EQ(after[name], text) << name;
        EXPECT_EQ(after.count(".mendrel-earlier"), 0u);
        EXPECT_EQ(after.count("result.json.tmp"), 0u);
    }
}
