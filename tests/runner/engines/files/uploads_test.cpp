// Upload batches on disk, refused names, failure texts, and text members of
// option objects.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/locked.hpp"
#include "runner/engines/files/uploads.hpp"
#include "support/files.hpp"

namespace mendrel::runner {
namespace {

namespace fs = std::filesystem;

struct Folder : test::TempFolder {
    Folder() : test::TempFolder("mendrel-uploads-") {}
};

// An unreadable file also comes back as an empty string, so this helper suits only comparisons
// with non-empty text. The empty upload is checked with fs::file_size instead, which throws when
// the file is missing.
std::string content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Uploads, EachCallWritesANewNumberedBatch) {
    Folder dir;
    Locked<uint64_t> batches;
    // Both calls use the same two names, which would collide if batches shared a folder. The
    // second file has no bytes and must still be created and listed.
    std::vector<UploadFile> files = {{"a.txt", "alpha"}, {"empty.csv", ""}};
    auto first = store_upload_files(dir.path, batches, files);
    auto second = store_upload_files(dir.path, batches, files);
    // If the call returned its error text instead of paths, std::get throws and the test fails
    // here.
    auto paths1 = std::get<std::vector<std::string>>(first);
    auto paths2 = std::get<std::vector<std::string>>(second);
    // Paths come back in the order the files were given, under the batch's own number.
    EXPECT_EQ(paths1, (std::vector<std::string>{(dir.path / "uploads/1/a.txt").string(),
                                                (dir.path / "uploads/1/empty.csv").string()}));
    EXPECT_EQ(paths2[0], (dir.path / "uploads/2/a.txt").string());
    EXPECT_EQ(content(paths1[0]), "alpha");
    EXPECT_EQ(fs::file_size(paths2[1]), 0u);
    // The counter holds the last number given out: 0 before the first call, then 1 and 2, the same
    // as the folder names.
    EXPECT_EQ(batches.get(), 2u);
}

TEST(Uploads, NamesMustBeOnePathComponent) {
    Folder dir;
    Locked<uint64_t> batches;
    for (const char* name : {"../escape.txt", "/etc/passwd", "a/b.txt", "a\\b.txt", "..", ".", ""}) {
        // A valid file stands ahead of the refused one. Checking names one by one while writing
        // would leave ok.txt on disk, so the checks after the loop prove that the whole batch is
        // looked at first.
        auto r = store_upload_files(dir.path, batches, {{"ok.txt", "x"}, {name, "x"}});
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << name;
        EXPECT_TRUE(std::get<std::string>(r).starts_with("writing the files: file name \"")) << std::get<std::string>(r);
    }
    // Nothing was made for a refused batch, not even its folder.
    EXPECT_FALSE(fs::exists(dir.path / "uploads"));
    // A refused name does not use up a batch number, while a failed write does, as the next test
    // shows.
    EXPECT_EQ(batches.get(), 0u);
    EXPECT_FALSE(fs::exists(dir.path / "escape.txt"));
    // Dots inside a longer name are accepted, although the whole names "." and ".." are refused
    // above.
    EXPECT_TRUE(single_path_component("report..final.csv"));
    // The length is passed because a string built from the literal alone would end at the zero
    // byte and become "a", hiding the case.
    EXPECT_FALSE(single_path_component(std::string("a\0b", 3)));
}

TEST(Uploads, AFolderThatCannotBeWrittenGivesTheSystemsText) {
    if (geteuid() == 0) {
        // Root ignores folder modes; a file where the folder should be fails alike.
        Folder dir;
        // The unnamed stream is closed at the end of this statement, so the file is in place
        // before the upload is tried.
        std::ofstream(dir.path / "uploads") << "not a folder";
        Locked<uint64_t> batches;
        auto r = store_upload_files(dir.path, batches, {{"a.txt", "x"}});
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_TRUE(std::get<std::string>(r).starts_with("writing the files: ")) << std::get<std::string>(r);
        // The error number differs from the one in the branch for ordinary users, so only the
        // prefix and the marker are compared.
        EXPECT_NE(std::get<std::string>(r).find("(os error"), std::string::npos);
        EXPECT_EQ(batches.get(), 1u) << "the batch number is used up";
        return;
    }
    Folder dir;
    // Without the write bit the folder can still be listed and entered, but nothing can be created
    // in it, which gives error 13.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    Locked<uint64_t> batches;
    auto r = store_upload_files(dir.path, batches, {{"a.txt", "x"}});
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "writing the files: Permission denied (os error 13)");
}

TEST(Uploads, StringMember) {
    json::Json obj = {{"dialog", "Saved"}, {"response", 5}, {"other", {{"a", 1}}}};
    EXPECT_EQ(string_member(obj, "dialog").value(), "Saved");
    EXPECT_EQ(string_member(obj, "response").error().message, "response must be a string");
    EXPECT_EQ(string_member(obj, "other").error().message, "other must be a string");
    // A missing member and one of the wrong type give the same wording, so the message does not
    // tell them apart.
    EXPECT_EQ(string_member(obj, "missing").error().message, "missing must be a string");
    // The value is a bare string with no members at all. The lookup must return an error here
    // rather than throw.
    EXPECT_EQ(string_member(json::Json("x"), "dialog").error().kind, StepError::Kind::Error);
}

}  // namespace
}  // namespace mendrel::runner

namespace mendrel::runner {
namespace {

TEST(UploadFileObject, ReadsTextOrBase64AndRefusesTheRest) {
    // Three of the refusals below end with this text, so a change to the wording must be made here
    // too.
    const std::string usage =
        "upload takes a name of the test's files, { name, text } or { name, base64 }, or an array of them ([] "
        "clears the input)";
    struct Case {
        json::Json object;
        std::string message;  // empty: accepted
        std::string bytes;
    };
    // Several rows differ by one detail. An empty text is accepted, because presence counts and
    // not length. A line break after base64 is skipped, and so is a space: in "a b*" the bad
    // symbol has index 3, but is reported at 2, its place once the space is gone. A text that is
    // an object gets its own message about secrets, while a number is treated like missing
    // content.
    const Case cases[] = {
        {{{"name", "a.txt"}, {"text", "hi"}}, "", "hi"},
        {{{"name", "a.txt"}, {"text", ""}}, "", ""},
        {{{"name", "a.bin"}, {"base64", "aGk=\n"}}, "", "hi"},
        {{{"name", "a.txt"}}, "a.txt: a file has a text or a base64 string, one of them", ""},
        {{{"name", "a.txt"}, {"text", "x"}, {"base64", "eA=="}},
         "a.txt: a file has a text or a base64 string, one of them", ""},
        {{{"name", "a.txt"}, {"text", "x"}, {"size", 1}}, "unknown field \"size\": " + usage, ""},
        {{{"text", "x"}}, "a file the script makes needs a name: " + usage, ""},
        {{{"name", 5}, {"text", "x"}}, "a file the script makes needs a name: " + usage, ""},
        {{{"name", "orders"}, {"text", "x"}}, "file name \"orders\" has no extension (orders.csv, logo.png)", ""},
        {{{"name", "a/b.txt"}, {"text", "x"}}, "file name \"a/b.txt\" has '/', which a file name cannot have", ""},
        {{{"name", ".env"}, {"text", "x"}}, "file name \".env\" starts or ends with a dot or space", ""},
        {{{"name", "a.txt"}, {"text", {{"secret", "pw"}}}}, "a.txt: a file's content is a plain string, never a secret",
         ""},
        {{{"name", "a.txt"}, {"text", 3}}, "a.txt: a file has a text or a base64 string, one of them", ""},
        {{{"name", "a.bin"}, {"base64", "a b*"}}, "a.bin: base64 does not decode: invalid symbol at 2", ""},
    };
    for (const auto& c : cases) {
        auto r = parse_upload_file_object(c.object);
        if (c.message.empty()) {
            // The streamed text is evaluated only when the assertion fails, which is when the
            // result holds a string, so this std::get does not throw on accepted rows.
            ASSERT_TRUE(std::holds_alternative<UploadFile>(r)) << c.object.dump() << ": " << std::get<std::string>(r);
            EXPECT_EQ(std::get<UploadFile>(r).bytes, c.bytes);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.object.dump();
            EXPECT_EQ(std::get<std::string>(r), c.message);
        }
    }
}

TEST(UploadFileObject, AnswerEntriesCutLongNames) {
    std::string long_name(1030, 'x');
    auto entries = upload_answer_entries({UploadFile{"a.txt", ""}, UploadFile{long_name, "abc"}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (json::Json{{"name", "a.txt"}, {"size", 0}}));
    // The cut keeps the name within 1024 bytes: 1021 letters plus the ellipsis, which takes three
    // bytes in UTF-8.
    EXPECT_EQ(entries[1]["name"].get<std::string>(), std::string(1021, 'x') + "\u2026");
    // The size counts the file's bytes and is not affected by the shortened name.
    EXPECT_EQ(entries[1]["size"], 3);
}

}  // namespace
}  // namespace mendrel::runner
