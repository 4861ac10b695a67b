// The secrets file of a local test run.

#include "agent/secrets_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "support/files.hpp"

using namespace mendrel;
using namespace mendrel::agent;

// One path is rewritten before each read, so every result must come from the file's present
// contents. The rejected texts check both halves of an error: it tells where the fault is and
// keeps the value out.
TEST(SecretsFile, ReadsStringsAndNeverEchoesValues) {
    const mendrel::test::TempFolder folder{"mendrel-secrets-file-test-"};
    const std::filesystem::path& dir = folder.path;
    auto path = dir / "secrets.toml";
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the read below; opening it also empties what an earlier case wrote.
        std::ofstream(path) << "db = \"s3cret\"\n'API key' = \"k\"\n";
    }
    auto s = read_secrets_file(path);
    EXPECT_EQ(s.at("db"), "s3cret");
    {
        // The literal is split because a hex escape takes every hex digit that follows: joined,
        // \xBF would swallow the "db" of the key.
        std::ofstream(path) << "\xEF\xBB\xBF" "db = \"s3cret\"\n";  // as Notepad saves it
    }
    EXPECT_EQ(read_secrets_file(path), (std::map<std::string, std::string>{{"db", "s3cret"}}));
    {
        std::ofstream(path) << "db = \"s3cret\"\n'API key' = \"k\"\n";
    }
    s = read_secrets_file(path);
    EXPECT_EQ(s.at("API key"), "k");
    // In turn: an integer beside a valid string, a string without its closing quote, a bare word,
    // and an array.
    for (std::string text : {"db = \"s3cret\"\npin = 123456\n", "db = \"s3cret\npin = 1\n", "db = s3cret\n",
                             "db = [\"s3cret\"]\n"}) {
        {
            std::ofstream(path) << text;
        }
        try {
            read_secrets_file(path);
            ADD_FAILURE() << text;
        } catch (const Error& e) {
            EXPECT_TRUE(e.display().starts_with(path.string() + ": ")) << e.display();
            EXPECT_EQ(e.display().find("s3cret"), std::string::npos) << e.display();
            EXPECT_EQ(e.display().find("123456"), std::string::npos) << e.display();
            EXPECT_NE(e.display().find(" at line "), std::string::npos) << e.display();
        }
    }
    EXPECT_THROW(read_secrets_file(dir / "none.toml"), Error);
}

TEST(SecretsFile, MistypedValuesAreNamedByTheirKindAlone) {
    const mendrel::test::TempFolder folder{"mendrel-secrets-kinds-test-"};
    const std::filesystem::path& dir = folder.path;
    auto path = dir / "secrets.toml";
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns count from 1 and point at the value: in "pin = 123456" the first digit is the
    // seventh character. A table is placed at its header instead. The last case has z before a, so
    // the error must follow file order, not key order.
    const std::vector<Case> cases = {
        {"db = \"s3cret\"\npin = 123456\n", "invalid type: integer, expected a string at line 2 column 7"},
        {"x = 1.5", "invalid type: floating point, expected a string at line 1 column 5"},
        {"x = true", "invalid type: boolean, expected a string at line 1 column 5"},
        {"x = 1979-05-27", "invalid type: datetime, expected a string at line 1 column 5"},
        {"x = {}", "invalid type: map, expected a string at line 1 column 5"},
        {"[t]\nx = \"1\"", "invalid type: map, expected a string at line 1 column 1"},
        {"z = 1\na = 2", "invalid type: integer, expected a string at line 1 column 5"},
    };
    for (const auto& c : cases) {
        {
            std::ofstream(path) << c.text;
        }
        try {
            read_secrets_file(path);
            ADD_FAILURE() << c.text;
        } catch (const Error& e) {
            EXPECT_EQ(e.display(), path.string() + ": " + c.error) << c.text;
        }
    }
    {
        // The file itself holds the escapes \x41 and \e, which the reader has to decode to "A" and
        // the byte 0x1b.
        std::ofstream(path) << "k = \"\\x41\\e\"\n";
    }
    EXPECT_EQ(read_secrets_file(path).at("k"), "A\x1b");
}
