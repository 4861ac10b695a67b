// Upload batches on disk, refused names, failure texts, and text members of
// option objects.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "runner/uploads.hpp"

namespace mendrel::runner {
namespace {

namespace fs = std::filesystem;

// A temporary folder that lives as long as the test's scope, so a failed ASSERT, which returns
// early, still removes it.
struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp writes the made name over the six X's, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/mendrel-uploads-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Folder() {
        std::error_code ec;
        // A test may have taken away the write permission, and without it the entries could not be
        // removed. The error code versions are used so that the destructor does not throw.
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
};

// A file that cannot be opened reads as an empty text too, so the empty upload below is checked by
// its size on disk instead.
std::string content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Uploads, EachCallWritesANewNumberedBatch) {
    Folder dir;
    // The counter belongs to the caller and is shared by the calls: from 0, the first batch is
    // folder 1 and the second is 2, so equal file names do not meet.
    std::atomic<uint64_t> batches{0};
    std::vector<UploadFile> files = {{"a.txt", "alpha"}, {"empty.csv", ""}};
    auto first = store_upload_files(dir.path, batches, files);
    auto second = store_upload_files(dir.path, batches, files);
    auto paths1 = std::get<std::vector<std::string>>(first);
    auto paths2 = std::get<std::vector<std::string>>(second);
    EXPECT_EQ(paths1, (std::vector<std::string>{(dir.path / "uploads/1/a.txt").string(),
                                                (dir.path / "uploads/1/empty.csv").string()}));
    EXPECT_EQ(paths2[0], (dir.path / "uploads/2/a.txt").string());
    EXPECT_EQ(content(paths1[0]), "alpha");
    EXPECT_EQ(fs::file_size(paths2[1]), 0u);
    EXPECT_EQ(batches.load(), 2u);
}

TEST(Uploads, NamesMustBeOnePathComponent) {
    Folder dir;
    std::atomic<uint64_t> batches{0};
    for (const char* name : {"../escape.txt", "/etc/passwd", "a/b.txt", "a\\b.txt", "..", ".", ""}) {
        // The good name stands first on purpose: were the names checked one by one while writing,
        // ok.txt would be on disk before the second was refused.
        auto r = store_upload_files(dir.path, batches, {{"ok.txt", "x"}, {name, "x"}});
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << name;
        EXPECT_TRUE(std::get<std::string>(r).starts_with("writing the files: file name \"")) << std::get<std::string>(r);
    }
    // Nothing was made for a refused batch, not even its folder.
    EXPECT_FALSE(fs::exists(dir.path / "uploads"));
    EXPECT_EQ(batches.load(), 0u);
    EXPECT_FALSE(fs::exists(dir.path / "escape.txt"));
    EXPECT_TRUE(single_path_component("report..final.csv"));
    // The length is given because a plain literal would end at the zero byte and test only "a".
    EXPECT_FALSE(single_path_component(std::string("a\0b", 3)));
}

TEST(Uploads, AFolderThatCannotBeWrittenGivesTheSystemsText) {
    if (geteuid() == 0) {
        // Root ignores folder modes; a file where the folder should be fails alike.
        Folder dir;
        std::ofstream(dir.path / "uploads") << "not a folder";
        std::atomic<uint64_t> batches{0};
        auto r = store_upload_files(dir.path, batches, {{"a.txt", "x"}});
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_TRUE(std::get<std::string>(r).starts_with("writing the files: ")) << std::get<std::string>(r);
        EXPECT_NE(std::get<std::string>(r).find("(os error"), std::string::npos);
        EXPECT_EQ(batches.load(), 1u) << "the batch number is used up";
        return;
    }
    Folder dir;
    // Reading and entering stay allowed but writing does not, so making the uploads folder fails
    // with EACCES, which is 13.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    std::atomic<uint64_t> batches{0};
    auto r = store_upload_files(dir.path, batches, {{"a.txt", "x"}});
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "writing the files: Permission denied (os error 13)");
}

TEST(Uploads, StringMember) {
    json::Json obj = {{"dialog", "Saved"}, {"response", 5}, {"other", {{"a", 1}}}};
    EXPECT_EQ(string_member(obj, "dialog").value(), "Saved");
    EXPECT_EQ(string_member(obj, "response").error().message, "response must be a string");
    EXPECT_EQ(string_member(obj, "other").error().message, "other must be a string");
    // A missing member and one of another type are refused in the same words.
    EXPECT_EQ(string_member(obj, "missing").error().message, "missing must be a string");
    // A value that is no object at all gives an error as well, not an exception.
    EXPECT_EQ(string_member(json::Json("x"), "dialog").error().kind, StepError::Kind::Error);
}

}  // namespace
}  // namespace mendrel::runner
