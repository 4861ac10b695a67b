// Collector agent kinds and the checks shared by the raw document readers.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "documents/kinds/raw.hpp"

using namespace mendrel;
using namespace mendrel::documents::kinds;
using json::Json;

namespace {

std::string parse_text(std::string_view word) {
    auto r = parse_agent_kind(word);
    if (auto* m = std::get_if<std::string>(&r)) return *m;
    return "kind " + std::string(agent_kind_word(std::get<AgentKind>(r)));
}

std::string keys_text(std::string_view value) {
    auto r = check_table_keys(json::parse(value), {"agentKind", "name", "vars"});
    if (auto* m = std::get_if<std::string>(&r)) return *m;
    return "ok " + std::to_string(std::get<const Json::object_t*>(r)->size());
}

std::string agent_text(std::string_view spec) {
    auto r = read_agent_kind(json::parse(spec).get_ref<const Json::object_t&>());
    if (auto* m = std::get_if<std::string>(&r)) return *m;
    return "kind " + std::string(agent_kind_word(std::get<AgentKind>(r)));
}

}  // namespace

TEST(AgentKindTest, EveryWordReadsBackToItsKind) {
    const std::pair<AgentKind, std::string_view> table[] = {
        {AgentKind::telegraf, "telegraf"}, {AgentKind::elastic_agent, "elastic-agent"},
        {AgentKind::mendrel_agent, "mendrel-agent"}, {AgentKind::vector, "vector"},
        {AgentKind::logstash, "logstash"}, {AgentKind::alloy, "alloy"}, {AgentKind::otelcol, "otelcol"},
    };
    for (auto [kind, word] : table) {
        EXPECT_EQ(agent_kind_word(kind), word);
        auto parsed = parse_agent_kind(word);
        ASSERT_TRUE(std::holds_alternative<AgentKind>(parsed)) << word;
        EXPECT_EQ(std::get<AgentKind>(parsed), kind);
        EXPECT_EQ(agent_kind_to_value(kind), Json(std::string(word)));
    }
}

TEST(AgentKindTest, UnknownWordsAreRefusedWithTheQuotedText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ELASTIC-AGENT", R"(unknown AgentKind "ELASTIC-AGENT")"},
        {"", R"(unknown AgentKind "")"},
        {"Telegraf", R"(unknown AgentKind "Telegraf")"},
        {"elastic_agent", R"(unknown AgentKind "elastic_agent")"},
        {" telegraf", R"(unknown AgentKind " telegraf")"},
        {"a\"b\\c\td", R"(unknown AgentKind "a\"b\\c\td")"},
    };
    for (auto [word, message] : cases) EXPECT_EQ(parse_text(word), message) << word;
}

TEST(RawTableTest, KnownKeysCheck) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"("layer")", "expected a table"},
        {R"([1, 2])", "expected a table"},
        {R"({})", "ok 0"},
        {R"({"name": "x", "vars": {}})", "ok 2"},
        {R"({"zeta": 1, "alpha": 2, "name": "x"})", R"(unknown field "alpha")"},
        {R"({"Name": 1})", R"(unknown field "Name")"},
        {R"({"name": 1, "vars\n": 2})", R"(unknown field "vars\n")"},
    };
    for (auto [value, message] : cases) EXPECT_EQ(keys_text(value), message) << value;
}

TEST(RawTableTest, AgentKindRule) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({})", "missing agentKind"},
        {R"({"agentKind": 5})", "missing agentKind"},
        {R"({"agentKind": null})", "missing agentKind"},
        {R"({"agentKind": "mendrel-agent"})", "agentKind mendrel-agent is configured by Test, Monitor and Usage objects"},
        {R"({"agentKind": "fluentd"})", R"(unknown AgentKind "fluentd")"},
        {R"({"agentKind": "alloy", "other": 1})", "kind alloy"},
        {R"({"agentKind": "telegraf"})", "kind telegraf"},
    };
    for (auto [spec, message] : cases) EXPECT_EQ(agent_text(spec), message) << spec;
}
