// state.json and config.json: absent files, faults named with the path,
// the exact form written, owner-only files and no secret on disk.

#include "agent/service/state_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "platform/fs.hpp"
#include "support/files.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;

using test::TempFolder;

// Gives the error's display text, or "ok" when the load returns normally. The loaded value is
// dropped, so an absent file also gives "ok"; an exception that is not an Error escapes to the
// test.
std::string load_error(const fs::path& dir, bool state) {
    try {
        if (state)
            load_state(dir);
        else
            load_applied(dir);
    } catch (const Error& e) {
        return e.display();
    }
    return "ok";
}

TEST(StateFiles, AbsentFilesAreNoneAndFaultsNameThePath) {
    TempFolder dir{"mendrel-state-"};
    EXPECT_FALSE(load_state(dir.path).has_value());
    EXPECT_FALSE(load_applied(dir.path).has_value());

    // An unknown key such as "extra" must not stop the load.
    dir.write("state.json", R"({"server_url":"u","instance_id":"i","token":"t","extra":1})");
    EXPECT_EQ(load_state(dir.path)->token, "t");

    dir.write("state.json", R"({"server_url":"u","instance_id":"i"})");
    const std::string missing = load_error(dir.path, true);
    EXPECT_TRUE(missing.starts_with((dir.path / "state.json").string() + ": ")) << missing;
    EXPECT_NE(missing.find("token"), std::string::npos);

    // A complete object followed by " x" must be refused, while the next case ends in a newline
    // and spaces and must load.
    dir.write("state.json", R"({"server_url":"u","instance_id":"i","token":"t"} x)");
    EXPECT_TRUE(load_error(dir.path, true).starts_with((dir.path / "state.json").string() + ": "));
    dir.write("state.json", "{\"server_url\":\"u\",\"instance_id\":\"i\",\"token\":\"t\"}\n  ");
    EXPECT_EQ(load_error(dir.path, true), "ok");

    dir.write("config.json", "{");
    EXPECT_TRUE(load_error(dir.path, false).starts_with((dir.path / "config.json").string() + ": "));
}

TEST(StateFiles, StateIsFiveLinesOwnerOnly) {
    TempFolder dir{"mendrel-state-"};
    // The quote inside the token checks escaping both ways: it is stored as \" and must come back
    // as a bare quote.
    save_state(dir.path, State{"https://srv/", "id-1", "mdr_tok\"en"});
    const std::string text = platform::read_file(dir.path / "state.json");
    // The whole text is compared, so key order, the two-space indent and the lack of a final
    // newline all count.
    EXPECT_EQ(text,
              "{\n  \"server_url\": \"https://srv/\",\n  \"instance_id\": \"id-1\",\n  \"token\": \"mdr_tok\\\"en\"\n}");
    struct stat st{};
    ASSERT_EQ(::stat((dir.path / "state.json").c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // The parentheses keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(load_state(dir.path), (State{"https://srv/", "id-1", "mdr_tok\"en"}));
}

TEST(StateFiles, AppliedKeepsNoSecretsAndNoneRemovesTheFile) {
    TempFolder dir{"mendrel-state-"};
    save_applied(dir.path, std::nullopt);  // nothing there: still fine
    Applied a;
    a.artifact = "art-1";
    a.config.abi = 1;
    a.config.revision = 3;
    a.config.secrets = {{"db", "hunter2"}};
    save_applied(dir.path, a);
    // The raw text is searched because a loader that skipped secrets would hide any left on disk.
    const std::string text = platform::read_file(dir.path / "config.json");
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("secrets"), std::string::npos);
    EXPECT_EQ(a.config.secrets.size(), 1u);  // the caller's copy keeps them
    auto back = load_applied(dir.path);
    // Stops the test here if nothing loaded, since the lines below dereference the optional.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->artifact, "art-1");
    EXPECT_EQ(back->config.revision, 3);
    EXPECT_TRUE(back->config.secrets.empty());
    // This time the file exists, so saving none has to delete it.
    save_applied(dir.path, std::nullopt);
    EXPECT_FALSE(fs::exists(dir.path / "config.json"));
}

}  // namespace
}  // namespace mendrel::agent
