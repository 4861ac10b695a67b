// The agent's own files: state.json, config.json and the desktop markers.

#include "agent/api/stored.hpp"

#include <gtest/gtest.h>

namespace mendrel::agent {
namespace {

// Checks how the agent's stored files are read and written. stored_outcome runs one reader over a
// text and turns the result into a string, "ok" or the read error's message, so accepted and
// rejected inputs can be compared alike. The second test writes an applied configuration, compares
// the indented text whole, and parses it back.
template <class Fn>
std::string stored_outcome(std::string_view text, Fn&& read) {
    try {
        read(text);
    } catch (const json::ReadError& e) {
        // Only ReadError becomes text; an exception of another type leaves the helper and fails
        // the test.
        return e.display();
    }
    return "ok";
}

// Columns count from 1 and point at the last character read: the repeated token key ends at column
// 55, so it is refused before its value is read, and a missing field is reported at the closing
// brace of its object.
TEST(StoredFiles, ReadersAndTheirMessages) {
    auto state = [](std::string_view t) { parse_state(t); };
    auto run = [](std::string_view t) { parse_run_file(t); };
    auto locked = [](std::string_view t) { parse_locked_file(t); };
    auto applied = [](std::string_view t) { parse_applied(t); };
    // The instance id is accepted as plain text, with no check that it is a UUID.
    EXPECT_EQ(stored_outcome(R"({"server_url":"u","instance_id":"not-a-uuid","token":"t"})", state), "ok");
    EXPECT_EQ(stored_outcome(R"({"server_url":"u","instance_id":"i","token":"t","token":"u"})", state),
              "duplicate field `token` at line 1 column 55");
    EXPECT_EQ(stored_outcome(R"({"server_url":"u","instance_id":"i"})", state), "missing field `token` at line 1 column 36");
    EXPECT_EQ(stored_outcome(R"({"session":1,"since_ms":5})", run), "ok");
    EXPECT_EQ(stored_outcome(R"({"session":-1,"since_ms":5})", run),
              "invalid value: integer `-1`, expected u32 at line 1 column 13");
    EXPECT_EQ(stored_outcome(R"({"session":2,"logon_ms":null})", locked), "ok");
    EXPECT_EQ(stored_outcome(R"({"artifact":"a","config":{"abi":1,"revision":2}})", applied),
              "missing field `monitors` at line 1 column 47");
    // The array form is read by position: the third element becomes since_ms, and null is accepted
    // for the second.
    EXPECT_EQ(parse_run_file(R"([1,null,5])").since_ms, 5);
}

TEST(StoredFiles, ConfigJsonIsIndentedAndKeepsNoSecrets) {
    Applied a;
    a.artifact = "art";
    a.config.abi = 1;
    a.config.revision = -3;
    a.config.secrets = {{"pw", "hunter2"}};
    // With no usage set its key is omitted, whereas the empty monitor list is still written as [].
    EXPECT_EQ(write_applied_json(a),
              "{\n  \"artifact\": \"art\",\n  \"config\": {\n    \"abi\": 1,\n    \"revision\": -3,\n"
              "    \"monitors\": []\n  }\n}");
    documents::MendrelAgentMonitor m;
    m.name = "m";
    m.interval = "1m";
    m.timeout = "30s";
    m.test.name = "t";
    m.test.timeout = "30s";
    m.test.evidence = documents::EvidenceMode::off;
    m.test.script = "s";
    m.test.script_hash = "h";
    a.config.monitors = {m};
    documents::UsageConfig u;
    u.object = "o";
    u.interval = "5m";
    u.port = 9100;
    u.unmapped = documents::UnmappedMode::bucket;
    a.config.usage = u;
    // The secrets are still set in a at this point, which is what gives the search below its
    // meaning.
    std::string text = write_applied_json(a);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text,
              "{\n  \"artifact\": \"art\",\n  \"config\": {\n    \"abi\": 1,\n    \"revision\": -3,\n"
              "    \"monitors\": [\n      {\n        \"name\": \"m\",\n        \"interval\": \"1m\",\n"
              "        \"timeout\": \"30s\",\n        \"test\": {\n          \"name\": \"t\",\n"
              "          \"timeout\": \"30s\",\n          \"evidence\": \"off\",\n          \"script\": \"s\",\n"
              "          \"script_hash\": \"h\"\n        }\n      }\n    ],\n    \"usage\": {\n"
              "      \"object\": \"o\",\n      \"interval\": \"5m\",\n      \"port\": 9100,\n"
              "      \"unmapped\": \"bucket\",\n      \"products\": []\n    }\n  }\n}");
    // Read back, the configuration is the one written, less its secrets.
    auto back = parse_applied(text);
    // The text carries no secrets, so they must be dropped from a before the comparison, and only
    // after the write.
    a.config.secrets.clear();
    EXPECT_EQ(back, a);
}

}  // namespace
}  // namespace mendrel::agent
