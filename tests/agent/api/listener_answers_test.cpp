// The readers of the listener's answers: what reads, what each fault says.

#include "agent/api/listener_answers.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace mendrel::agent {
namespace {

const char* kTest = R"({"name":"t","timeout":"30s","script":"s","script_hash":"h"})";
const char* kBounds = R"({"timeout_ms":1,"max_actions":2,"max_wait_ms":3,"max_output":4,"max_evidence":5})";
const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::string with(std::string text) {
    auto put = [&](const std::string& key, const std::string& value) {
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    };
    put("$TEST", kTest);
    put("$BOUNDS", kBounds);
    put("$ID", kId);
    return text;
}

template <class Fn>
std::string outcome(const std::string& text, Fn&& read) {
    try {
        read(text);
    } catch (const json::ReadError& e) {
        return e.display();
    }
    return "ok";
}

struct Case {
    const char* reader;
    std::string text;
    std::string want;  // "ok" or the message
};

void run_cases(const std::vector<Case>& cases) {
    std::map<std::string, std::function<void(std::string_view)>> readers{
        {"enroll", [](std::string_view t) { deserialize_enroll_response(t); }},
        {"checkin", [](std::string_view t) { deserialize_checkin_response(t); }},
        {"config", [](std::string_view t) { deserialize_agent_config(t); }},
        {"cases", [](std::string_view t) { parse_case_poll(t); }},
        {"results", [](std::string_view t) { parse_results_response(t); }},
        {"explore", [](std::string_view t) { read_explore_poll(t); }},
        {"live", [](std::string_view t) { parse_live_ack(t); }},
    };
    for (const auto& c : cases) {
        std::string text = with(c.text);
        EXPECT_EQ(outcome(text, readers.at(c.reader)), c.want) << c.reader << ": " << text;
    }
}

TEST(Answers, EnrollmentCheckinAndConfigurationMessages) {
    run_cases({
        {"enroll", R"({"instance_id":"i","token":"t"})", "ok"},
        {"enroll", R"({"pending_approval":true})", "missing field `instance_id` at line 1 column 25"},
        {"enroll", R"({"instance_id":"i"})", "missing field `token` at line 1 column 19"},
        {"enroll", R"({"instance_id":"i","token":"t","pending_approval":null})",
         "invalid type: null, expected a boolean at line 1 column 54"},
        {"checkin", "{}", "ok"},
        {"checkin", R"({"next_checkin_s":null})", "invalid type: null, expected u64 at line 1 column 22"},
        {"checkin", R"({"next_checkin_s":30.5})", "invalid type: floating point `30.5`, expected u64 at line 1 column 22"},
        {"checkin", R"({"next_checkin_s":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
        {"checkin", R"({"next_checkin_s":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 21"},
        // An integer past 64 bits is out of range, not a float; written with a
        // fraction it stays a float.
        {"checkin", R"({"next_checkin_s":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 38"},
        {"checkin", R"({"next_checkin_s":-99999999999999999999})",
         "invalid value: integer `-99999999999999999999`, expected u64 at line 1 column 39"},
        {"checkin", R"({"next_checkin_s":18446744073709551616.0})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 40"},
        {"checkin", R"(["a",18446744073709551615])", "ok"},
        {"checkin", R"({"drained":{"since":"2024-01-01T00:00:00"}})", "premature end of input at line 1 column 41"},
        {"checkin", R"({"drained":{"since":"2024-01-01T00:00:00Z","x":[{}]}})", "ok"},
        {"checkin", R"(["a",30])", "ok"},
        {"checkin", "[]", "invalid length 0, expected struct CheckinResponse with 3 elements at line 1 column 2"},
        {"checkin", R"(["a",30,null,1])", "trailing characters at line 1 column 14"},
        {"checkin", "{}\n", "ok"},
        {"checkin", "{} x", "trailing characters at line 1 column 4"},
        {"checkin", "", "EOF while parsing a value at line 1 column 0"},
        {"checkin", "5", "invalid type: integer `5`, expected struct CheckinResponse at line 1 column 1"},
        {"checkin", R"({"desired_artifact":"a","desired_artifact":"b"})",
         "duplicate field `desired_artifact` at line 1 column 42"},
        {"config", R"({"abi":1,"revision":-3,"monitors":[]})", "ok"},
        {"config", R"({"abi":1,"revision":-3,"monitors":[],"secrets":null})",
         "invalid type: null, expected a map at line 1 column 51"},
        {"config", R"({"abi":1,"revision":-3,"monitors":null})",
         "invalid type: null, expected a sequence at line 1 column 38"},
        {"config", R"({"abi":4294967296,"revision":1,"monitors":[]})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
        {"config", R"({"abi":123456789012345678901234567890,"revision":1,"monitors":[]})",
         "invalid value: integer `123456789012345678901234567890`, expected u32 at line 1 column 37"},
        {"config", R"({"abi":1,"revision":-9223372036854775808,"monitors":[]})", "ok"},
        {"config", R"({"abi":1,"revision":-9223372036854775809,"monitors":[]})",
         "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 40"},
        {"config", R"({"abi":1,"revision":1,"monitors":[],"usage":{"object":"o","interval":"1m","port":18446744073709551616,"unmapped":"drop"}})",
         "invalid value: integer `18446744073709551616`, expected u16 at line 1 column 101"},
        {"config", R"({"abi":1,"revision":1,"monitors":[],"secrets":{"a":1}})",
         "invalid type: integer `1`, expected a string at line 1 column 52"},
        {"config", R"({"abi":1,"revision":1,"monitors":[],"usage":{"object":"o","interval":"1m","port":9,"unmapped":"Bucket"}})",
         "unknown variant `Bucket`, expected `drop` or `bucket` at line 1 column 102"},
        {"config", R"({"abi":1,"revision":1,"monitors":[],"usage":{"object":"o","interval":"1m","unmapped":"drop"}})",
         "missing field `port` at line 1 column 92"},
        {"config", R"({"abi":1,"revision":1,"monitors":[{"name":"m","interval":"x","test":$TEST}]})",
         "missing field `timeout` at line 1 column 128"},
    });
}

TEST(Answers, CaseResultExplorationAndLiveMessages) {
    run_cases({
        {"cases", R"({"cases":[],"cancel":[]})", "ok"},
        {"cases", R"({"cases":[]})", "missing field `cancel` at line 1 column 12"},
        {"cases", R"({"cases":null,"cancel":[]})", "invalid type: null, expected a sequence at line 1 column 13"},
        {"cases", R"({"cases":[{"case":"$ID","attempt":4294967296}],"cancel":[]})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 77"},
        {"cases", R"({"cases":[{"case":"$ID","attempt":1.0}],"cancel":[]})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 70"},
        {"cases", R"({"cases":[["$ID",1,"$ID",-5,$TEST]],"cancel":[]})",
         "invalid length 7, expected struct DispatchedCase with 8 elements at line 1 column 154"},
        {"cases", R"({"cases":[{"case":"$ID","attempt":1,"run":"$ID","revision":2,"test":$TEST,"bounds":{"timeout_ms":1,"max_wait_ms":3,"max_evidence":5}}],"cancel":[]})",
         "missing field `max_actions` at line 1 column 252"},
        {"cases", R"({"cases":[{"case":"$ID","attempt":1,"run":"$ID","revision":2,"test":$TEST,"bounds":$BOUNDS,"secrets":{"a":null}}],"cancel":[]})",
         "invalid type: null, expected a string at line 1 column 303"},
        {"cases", R"({"cases":[],"cancel":["nope"]})",
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 4 at line 1 column 28"},
        {"results", R"({"items":[{"run_id":"$ID","status":"stored","reason":null}]})", "ok"},
        {"results", R"({"items":[{"run_id":"$ID","status":{"stored":null}}]})", "ok"},
        {"results", R"({"items":[{"run_id":"$ID","status":"Stored"}]})",
         "unknown variant `Stored`, expected one of `stored`, `duplicate`, `rejected`, `dropped` at line 1 column 76"},
        {"results", R"({"items":[{"run_id":"$ID","status":"rejected","reason":"late"}]})",
         "unknown variant `late`, expected one of `evidence_too_large`, `evidence_invalid`, `expired`, "
         "`not_assigned`, `unknown_request`, `unknown_case` at line 1 column 94"},
        {"results", "5", "invalid type: integer `5`, expected struct ResultsResponse at line 1 column 1"},
        {"explore", R"({"requests":[{"id":"$ID","session":"$ID","op":"dance"}]})", "ok"},
        {"explore", R"({"requests":[],"watch":null})", "invalid type: null, expected a sequence at line 1 column 27"},
        {"explore", R"({"requests":[],"watch":[{"view":"$ID","frames":true,"session":null}]})", "ok"},
        {"explore", R"({"requests":[],"watch":[["$ID",true,null,null]]})", "ok"},
        {"explore", R"({"requests":[],"watch":[["$ID"]]})",
         "invalid length 1, expected struct LiveWatch with 5 elements at line 1 column 64"},
        {"live", R"({"watching":true})", "ok"},
    });
}

// Position aside ("... at line L column C"), the message of each answer.
TEST(Answers, ExplorePollWatchAndEnrollFaults) {
    struct Probe {
        const char* reader;
        std::string text;
        std::string message;  // the message before its position, or "ok"
    };
    const std::vector<Probe> probes{
        {"explore", R"({"requests":[]})", "ok"},
        {"explore", R"({"requests":[],"watch":[],"n":5})", "ok"},
        {"explore", R"({"requests":[]})" "\n", "ok"},
        {"explore", "{}", "missing field `requests`"},
        {"explore", R"({"requests":null})", "invalid type: null, expected a sequence"},
        {"explore", R"({"requests":[{"id":7,"session":"$ID","op":"do"}]})",
         "invalid type: integer `7`, expected a formatted UUID string"},
        {"explore", R"({"requests":[{"id":"nope","session":"$ID","op":"do"}]})", "UUID parsing failed: "},
        {"explore", R"({"requests":[{"id":"$ID","id":"$ID","session":"$ID","op":"do"}]})", "duplicate field `id`"},
        {"explore", R"({"requests":[{"id":"$ID","session":"$ID","op":"do","body":null,"body":null}]})",
         "duplicate field `body`"},
        {"explore", R"({"requests":[{"op":"do"}]})", "missing field `id`"},
        {"explore", R"({"requests":[{"id":"$ID","op":"do"}]})", "missing field `session`"},
        {"explore", R"({"requests":[{"id":"$ID","session":"$ID","op":null}]})",
         "invalid type: null, expected a string"},
        {"explore", R"({"requests":[["$ID","$ID",""]]})", "ok"},
        {"explore", R"({"requests":[["$ID","$ID"]]})", "invalid length 2, expected struct ExploreRequest with 4 elements"},
        {"explore", R"([[]])", "ok"},
        {"explore", R"([])", "invalid length 0, expected struct ExplorePoll with 2 elements"},
        {"explore", R"({"requests":[]} {"requests":[]})", "trailing characters"},
        {"explore", "", "EOF while parsing a value"},
        {"explore", R"({"requests":[],"watch":[{"view":"$ID","frames":1}]})",
         "invalid type: integer `1`, expected a boolean"},
        {"explore", R"({"requests":[],"watch":[{"view":"$ID","frames":"true"}]})",
         "invalid type: string \"true\", expected a boolean"},
        {"explore", R"({"requests":[],"watch":[{"view":"$ID"}]})", "missing field `frames`"},
        {"explore", R"({"requests":[],"watch":[{"view":5,"frames":true}]})",
         "invalid type: integer `5`, expected a formatted UUID string"},
        {"explore", R"({"requests":[],"watch":[{"view":"$ID","frames":true,"session":null,"session":"$ID"}]})",
         "duplicate field `session`"},
        {"explore", R"({"requests":[],"watch":[{"view":"$ID","frames":false,"x":{"a":[[1],{"b":null}]}}]})", "ok"},
        {"enroll", R"({"instance_id":"plain","token":"t"})", "ok"},
        {"enroll", R"({"instance_id":"i","token":"t","pending_approval":null})",
         "invalid type: null, expected a boolean"},
        {"enroll", R"({"instance_id":"i","token":"t"}{"x":1})", "trailing characters"},
        {"enroll", "{\"instance_id\":\"i\",\"token\":\"t\"} \r\n ", "ok"},
        {"enroll", R"({"instance_id":null,"token":"t"})", "invalid type: null, expected a string"},
        {"enroll", R"({"token":"t"})", "missing field `instance_id`"},
    };
    std::map<std::string, std::function<void(std::string_view)>> readers{
        {"enroll", [](std::string_view t) { deserialize_enroll_response(t); }},
        {"explore", [](std::string_view t) { read_explore_poll(t); }},
    };
    for (const auto& p : probes) {
        std::string text = with(p.text);
        std::string got = outcome(text, readers.at(p.reader));
        if (p.message == "ok")
            EXPECT_EQ(got, "ok") << text;
        else
            EXPECT_EQ(got.rfind(p.message, 0), 0u) << text << " gave " << got;
        if (got != "ok") { EXPECT_NE(got.find(" at line "), std::string::npos) << got; }
    }

    auto poll = read_explore_poll(with(R"({"requests":[{"id":"$ID","session":"$ID","op":"Open","body":[1,{"a":2}]}]})"));
    EXPECT_EQ(poll.requests.at(0).op, "Open");
    EXPECT_EQ(json::write(poll.requests.at(0).body), R"([1,{"a":2}])");
    auto enrolled = deserialize_enroll_response(R"({"instance_id":"plain","token":"t"})");
    EXPECT_EQ(enrolled.instance_id, "plain");
    EXPECT_FALSE(enrolled.pending_approval);
    auto one = read_explore_request(json::parse(with(R"(["$ID","$ID","try"])")));
    EXPECT_EQ(one.op, "try");
    EXPECT_TRUE(one.body.is_null());
}

TEST(Answers, DefaultsAndValues) {
    auto checkin = deserialize_checkin_response(R"({"drained":{}})");
    EXPECT_EQ(checkin.next_checkin_s, 60u);
    ASSERT_TRUE(checkin.drained);
    EXPECT_FALSE(checkin.drained->reason);
    EXPECT_FALSE(deserialize_checkin_response(R"({"drained":null,"desired_artifact":null})").drained);
    auto since = deserialize_checkin_response(R"({"drained":{"since":"2024-01-01T01:00:00+01:00"}})");
    EXPECT_EQ(since.drained->since, (Timestamp{1704067200, 0}));

    auto config = deserialize_agent_config(R"({"abi":0,"revision":1,"monitors":[],"secrets":{"b":"1","a":"2","b":"3"}})");
    EXPECT_EQ(config.secrets, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));

    auto poll = parse_case_poll(with(
        R"({"cases":[{"case":"{$ID}","attempt":1,"run":"urn:uuid:$ID","revision":-5,"test":$TEST,"bounds":$BOUNDS}],"cancel":["67e5504410b1426f9247bb680e5fe0c8"]})"));
    ASSERT_EQ(poll.cases.size(), 1u);
    const auto& c = poll.cases[0];
    EXPECT_EQ(c.case_id.text(), kId);
    EXPECT_EQ(c.run.text(), kId);
    EXPECT_EQ(c.revision, -5);
    EXPECT_TRUE(c.secrets.empty());
    EXPECT_FALSE(c.secrets_withheld);
    EXPECT_EQ(c.bounds.cleanup_timeout_ms, 60000u);
    EXPECT_EQ(c.bounds.cleanup_actions, 512u);
    EXPECT_EQ(c.bounds.max_pages, 8u);
    EXPECT_EQ(c.bounds.max_downloads, 50u);
    EXPECT_EQ(c.bounds.max_download_bytes, 33554432u);
    EXPECT_EQ(c.bounds.max_download_total, 134217728u);
    EXPECT_EQ(poll.cancel.at(0).text(), kId);

    auto explore = read_explore_poll(with(R"({"requests":[{"id":"$ID","session":"$ID","op":"open"}]})"));
    EXPECT_TRUE(explore.requests.at(0).body.is_null());
    EXPECT_TRUE(explore.watch.empty());

    // An unknown key's value may nest past the depth limit; a held value may not.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_TRUE(parse_live_ack(R"({"x":)" + deep + R"(,"watching":false})") == LiveAck{false});
    EXPECT_EQ(outcome(with(R"({"requests":[{"id":"$ID","session":"$ID","op":"do","body":)") + deep + "}]}",
                      [](std::string_view t) { read_explore_poll(t); })
                  .find("recursion limit exceeded"),
              0u);
}

}  // namespace
}  // namespace mendrel::agent
