// Layer, route and template documents: each key checked in its order with
// its own message, the instance tables with their hints, and the bodies
// written back field by field.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "documents/kinds/raw_documents.hpp"

using namespace mendrel;
using namespace mendrel::documents::kinds;
using json::Json;

namespace {

template <class T>
std::string outcome(std::variant<T, std::string> read) {
    if (auto* m = std::get_if<std::string>(&read)) return *m;
    return "ok";
}

std::string layer_text(std::string_view spec) { return outcome(read_layer(json::parse(spec))); }
std::string route_text(std::string_view spec) { return outcome(read_route(json::parse(spec))); }
std::string template_text(std::string_view spec) { return outcome(read_template(json::parse(spec))); }

// A valid layer head with `extra` members added.
std::string layer(std::string_view extra = "") {
    std::string out = R"({"precedence": 10, "agentKind": "telegraf", "selector": {})";
    if (!extra.empty()) out += ", " + std::string(extra);
    return out + "}";
}

std::string instances(std::string_view table) { return layer(R"("instances": )" + std::string(table)); }

Layer read_ok(std::string_view spec) {
    auto read = read_layer(json::parse(spec));
    if (auto* m = std::get_if<std::string>(&read)) ADD_FAILURE() << *m;
    return std::holds_alternative<Layer>(read) ? std::get<Layer>(read) : Layer{};
}

}  // namespace

TEST(LayerReaderTest, StepsInTheirOrder) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("x")", "expected a table"},
        {R"({})", "missing or non-integer precedence"},
        {R"({"zeta": 1, "alpha": 2})", R"(unknown field "alpha")"},
        {R"({"precedence": 10.0, "agentKind": "telegraf", "selector": {}})", "missing or non-integer precedence"},
        {R"({"precedence": 2.0})", "missing or non-integer precedence"},
        {R"({"precedence": "10"})", "missing or non-integer precedence"},
        {R"({"precedence": 9223372036854775808})", "missing or non-integer precedence"},
        {R"({"precedence": 1})", "missing agentKind"},
        {R"({"precedence": 1, "agentKind": 5})", "missing agentKind"},
        {R"({"precedence": 1, "agentKind": "fluentd"})", R"(unknown AgentKind "fluentd")"},
        {R"({"precedence": 1, "agentKind": "mendrel-agent"})",
         "agentKind mendrel-agent is configured by Test, Monitor and Usage objects"},
        {R"({"precedence": 1, "agentKind": "telegraf", "agentVersions": 1})", "agentVersions must be a string"},
        {R"({"precedence": 1, "agentKind": "telegraf", "agentVersions": ">=1.x.2"})",
         R"(agentVersions ">=1.x.2": unexpected character after wildcard in version req)"},
        {R"({"precedence": 1, "agentKind": "telegraf"})", "missing selector (use selector = {} for every host)"},
        {R"({"precedence": 1, "agentKind": "telegraf", "selector": 3})", "selector: selector must be a table"},
        {layer(R"("tags": [])"), "tags must be a table"},
        {layer(R"("tags": {"a": "x", "env": 1})"), "tags.env must be a string"},
        {layer(R"("tagsFromLabels": {"a": 1})"),
         "tagsFromLabels: a: invalid type: integer `1`, expected a string (a table of tag name = label key)"},
        {layer(R"("tags": {"a": "1", "b": "2"}, "tagsFromLabels": {"b": "l", "a": "l"})"),
         "tag a is both in tags and tagsFromLabels"},
        {layer(R"("upgradeTo": 9)"), "upgradeTo must be a string"},
        {layer(R"("upgradeTo": "9.5.6")"), "upgradeTo is for elastic-agent layers"},
        {R"({"precedence": 1, "agentKind": "elastic-agent", "selector": {}, "upgradeTo": "9.5"})",
         R"(upgradeTo "9.5" is not a version like 9.5.6)"},
        {R"({"precedence": 1, "agentKind": "elastic-agent", "selector": {}, "upgradeTo": "09.5.6"})",
         R"(upgradeTo "09.5.6" is not a version like 9.5.6)"},
        {layer(R"("useDefaults": {"tag": {}})"),
         "useDefaults: tag: unknown field `tag`, expected `tags` or `alertLabels`"},
        {layer(R"("uses": {"web": {"template": 3}})"),
         "uses: web.template: invalid type: integer `3`, expected a string"},
        {layer(R"("routes": "r")"), R"(routes: invalid type: string "r", expected a sequence)"},
        // `routes` is read after `uses`, `instances` last.
        {layer(R"("routes": 1, "uses": 1, "instances": 1)"),
         "uses: invalid type: integer `1`, expected a map"},
        {layer(R"("routes": 1, "instances": 1)"), "routes: invalid type: integer `1`, expected a sequence"},
        {layer(R"("instances": [])"), "instances must be a table"},
        {layer(), "ok"},
        {R"({"precedence": -10, "agentKind": "elastic-agent", "selector": {}, "upgradeTo": "9.5.6-rc.1+b.07"})", "ok"},
    };
    for (const auto& [spec, message] : cases) EXPECT_EQ(layer_text(spec), message) << spec;
}

TEST(LayerReaderTest, KeepsThePieces) {
    auto l = read_ok(R"({"precedence": -5, "agentKind": "elastic-agent", "agentVersions": ">=8.0, <9",
        "selector": {"matchLabels": {"site": "a"}}, "routes": ["b", "a"], "tags": {"env": "prod"},
        "tagsFromLabels": {"dc": "site"}, "upgradeTo": "9.5.6", "useDefaults": {"alertLabels": {"sev": "1"}},
        "uses": {"cpu": {"template": "cpu"}}, "instances": {"web": {"options": {"port": 80}}}})");
    EXPECT_EQ(l.precedence, -5);
    EXPECT_EQ(l.agent_kind, AgentKind::elastic_agent);
    ASSERT_TRUE(l.agent_versions);
    EXPECT_EQ(l.agent_versions->text, ">=8.0, <9");
    EXPECT_EQ(l.agent_versions->requirement.comparators.size(), 2u);
    EXPECT_EQ(l.routes, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(l.selector.match_labels.at("site"), "a");
    EXPECT_EQ(l.tags_from_labels.at("dc"), "site");
    EXPECT_EQ(l.upgrade_to, "9.5.6");
    EXPECT_EQ(l.use_defaults.alert_labels.at("sev"), "1");
    EXPECT_EQ(l.uses.at("cpu").template_, "cpu");
    EXPECT_EQ(l.instances.at("web").options, json::parse(R"({"port": 80})"));

    auto empty = read_ok(layer());
    EXPECT_TRUE(empty.routes.empty() && empty.tags.empty() && empty.tags_from_labels.empty() &&
                empty.uses.empty() && empty.instances.empty());
    EXPECT_EQ(empty.use_defaults, UseDefaults{});
    EXPECT_FALSE(empty.agent_versions || empty.upgrade_to);
}

TEST(InstanceTablesTest, LayerInstanceMessages) {
    const std::pair<std::string, std::string> cases[] = {
        // [spec.instances.web.server] with an ensure key.
        {R"({"web": {"server": {"ensure": "present"}}})",
         R"(instances."web": unknown field "server"; instance keys are one quoted key: [spec.instances."web.server"])"},
        // [spec.instances.a.b.c] with an ensure key.
        {R"({"a": {"b": {"c": {"ensure": "absent"}}}})",
         R"(instances."a": unknown field "b"; instance keys are one quoted key: [spec.instances."a.b.c"])"},
        {R"({"a": {"b": {}}})",
         R"(instances."a": unknown field "b"; instance keys are one quoted key: [spec.instances."a.b"])"},
        // A name that already holds a full stop gets no hint.
        {R"({"a.b": {"c": {"ensure": "absent"}}})", R"(instances."a.b": unknown field "c")"},
        {R"({"web": {"port": 80}})", R"(instances."web": unknown field "port")"},
        {R"({"web": "x"})", R"(instances."web": expected a table)"},
        {R"({"w": {"ensure": "Present"}})", R"(instances."w".ensure must be "present" or "absent")"},
        {R"({"w": {"ensure": true}})", R"(instances."w".ensure must be "present" or "absent")"},
        {R"({"w": {"options": [1]}})", R"(instances."w".options must be a table)"},
        {R"({"w": {"merge": "a"}})", R"(instances."w".merge must be a table)"},
        {R"({"w": {"merge": {"a.b": "replace"}}})", R"(instances."w".merge."a.b": the only directive is append)"},
        {R"({"w": {"merge": {"a..b": "append"}}})", R"(instances."w".merge: empty segment in "a..b")"},
        {R"({"w": {"merge": {"\"a": "append"}}})", R"(instances."w".merge: unterminated quote in "\"a")"},
        {R"({"w": {"raw": 1}})", R"(instances."w".raw must be a string)"},
        {R"({"w": {"notes": false}})", R"(instances."w".notes must be a string)"},
        {R"({"w": {}, "v": {"raw": "r", "notes": "n", "ensure": "absent"}})", "ok"},
    };
    for (const auto& [table, message] : cases) EXPECT_EQ(layer_text(instances(table)), message) << table;

    auto l = read_ok(instances(R"({"w": {"merge": {"a.b": "append", "\"a.b\".c": "append", "\"\"": "append"}},
                                    "gone": {"ensure": "absent"}})"));
    EXPECT_EQ(l.instances.at("w").merge,
              (std::set<OptionPath>{{""}, {"a", "b"}, {"a.b", "c"}}));
    EXPECT_EQ(l.instances.at("w").ensure, Ensure::present);
    EXPECT_EQ(l.instances.at("gone").ensure, Ensure::absent);
    EXPECT_TRUE(read_ok(instances("{}")).instances.empty());
}

TEST(RouteReaderTest, StepsInTheirOrder) {
    const std::pair<std::string, std::string> cases[] = {
        {R"([])", "expected a table"},
        {R"({"agentKind": "telegraf"})", "route needs an [spec.output] table"},
        {R"({"agentKind": "telegraf", "output": "x"})", "route needs an [spec.output] table"},
        {R"({"agentKind": "telegraf", "output": {}, "outputs": {}})", R"(unknown field "outputs")"},
        {R"({"output": {}})", "missing agentKind"},
        {R"({"agentKind": "mendrel-agent", "output": {}})",
         "agentKind mendrel-agent is configured by Test, Monitor and Usage objects"},
        {R"({"agentKind": "telegraf", "usableBy": "x"})", "expected a table"},
        {R"({"agentKind": "telegraf", "usableBy": {"team": []}})", R"(unknown field "team")"},
        {R"({"agentKind": "telegraf", "usableBy": {"teams": "a"}})",
         R"(usableBy.teams: invalid type: string "a", expected a sequence)"},
        {R"({"agentKind": "telegraf", "usableBy": {"teams": ["a", 1]}})",
         "usableBy.teams: [1]: invalid type: integer `1`, expected a string"},
        {R"({"agentKind": "telegraf", "usableBy": {}, "output": {}})", "ok"},
    };
    for (const auto& [spec, message] : cases) EXPECT_EQ(route_text(spec), message) << spec;

    auto read = read_route(json::parse(R"({"agentKind": "vector", "usableBy": {"teams": ["b", "a"]},
        "output": {"z": [1, {"k": "v"}], "a": {"nested": {"deep": true}}}})"));
    ASSERT_TRUE(std::holds_alternative<Route>(read));
    const auto& route = std::get<Route>(read);
    EXPECT_EQ(route.agent_kind, AgentKind::vector);
    EXPECT_EQ(route.usable_by.teams, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(route.output, json::parse(R"({"z": [1, {"k": "v"}], "a": {"nested": {"deep": true}}})"));
}

TEST(TemplateReaderTest, StepsInTheirOrder) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"agentKind": "telegraf", "output": {}})", R"(unknown field "output")"},
        // agentKind comes right after the key check.
        {R"({"agentKind": "mendrel-agent", "useTag": 3, "params": 1})",
         "agentKind mendrel-agent is configured by Test, Monitor and Usage objects"},
        {R"({"agentKind": "telegraf", "useTag": 3, "params": 1})", "useTag must be a string"},
        // A template checks usableBy only after params and alerts.
        {R"({"agentKind": "telegraf", "params": {"p": {"kind": "x"}}, "usableBy": 1})",
         "params: p.kind: unknown field `kind`, expected one of `type`, `required`, `default`, `values`, `alert`, "
         "`description`"},
        {R"({"agentKind": "telegraf", "alerts": 1, "usableBy": 1})",
         "alerts: invalid type: integer `1`, expected a map"},
        {R"({"agentKind": "telegraf", "usableBy": 1, "instances": 1})", "expected a table"},
        {R"({"agentKind": "telegraf", "instances": 1})", "instances must be a table"},
        {R"({"agentKind": "telegraf", "instances": {"i": 3}})", R"(instances."i" must be a table)"},
        {R"({"agentKind": "telegraf", "instances": {"i": {"forEach": {"tag": "t"}}}})",
         R"(instances."i".forEach: missing field `param`)"},
        {R"({"agentKind": "telegraf", "instances": {"i": {"ensure": "present"}}})",
         R"(instances."i": template instances take no ensure)"},
        {R"({"agentKind": "telegraf", "instances": {"i": {"merge": {}, "ensure": "absent"}}})",
         R"(instances."i": template instances take no ensure)"},
        {R"({"agentKind": "telegraf", "instances": {"i": {"merge": {}}}})",
         R"(instances."i": template instances take no merge)"},
        // Every first-pass failure comes before any second-pass one.
        {R"({"agentKind": "telegraf", "instances": {"a": {"port": 1}, "b": {"ensure": "present"}}})",
         R"(instances."b": template instances take no ensure)"},
        {R"({"agentKind": "telegraf", "instances": {"a": {"port": 1}, "b": {}}})",
         R"(instances."a": unknown field "port")"},
        {R"({"agentKind": "telegraf", "instances": {"a": {"raw": 1}}})", R"(instances."a".raw must be a string)"},
        {R"({"agentKind": "telegraf"})", "ok"},
    };
    for (const auto& [spec, message] : cases) EXPECT_EQ(template_text(spec), message) << spec;

    auto read = read_template(json::parse(R"({"agentKind": "telegraf", "useTag": "svc",
        "params": {"hosts": {"type": "list"}}, "alerts": {"down": {"expr": "up == 0", "window": "5m", "for": "1m"}},
        "instances": {"ping": {"forEach": {"param": "hosts"}, "options": {"count": 3}}}})"));
    ASSERT_TRUE(std::holds_alternative<Template>(read)) << std::get<std::string>(read);
    const auto& t = std::get<Template>(read);
    EXPECT_EQ(t.use_tag, "svc");
    EXPECT_EQ(t.params.at("hosts").type, ParamType::list);
    EXPECT_EQ(t.alerts.at("down").for_, "1m");
    ASSERT_TRUE(t.instances.at("ping").for_each);
    EXPECT_EQ(t.instances.at("ping").for_each->param, "hosts");
    EXPECT_EQ(t.instances.at("ping").options, json::parse(R"({"count": 3})"));
    EXPECT_TRUE(t.usable_by.teams.empty());
}

TEST(RawWritersTest, WriteWhatCarriesInformation) {
    EXPECT_EQ(write_layer(read_ok(layer())), json::parse(R"({"precedence": 10, "agentKind": "telegraf", "selector": {}})"));
    EXPECT_EQ(write_layer(read_ok(R"({"precedence": -5, "agentKind": "alloy", "selector": {},
                  "useDefaults": {"alertLabels": {"sev": "1"}}})")),
              json::parse(R"({"precedence": -5, "agentKind": "alloy", "selector": {},
                  "useDefaults": {"alertLabels": {"sev": "1"}}})"));
    auto layer_instances = write_layer(read_ok(instances(R"({"gone": {"ensure": "absent"}, "bare": {"ensure": "present"},
        "m": {"merge": {"a.b": "append", "\"x.y\".z": "append"}, "raw": "r", "notes": "n", "options": {}}})")));
    EXPECT_EQ(layer_instances["instances"], json::parse(R"({"gone": {"ensure": "absent"}, "bare": {},
        "m": {"merge": {"a.b": "append", "\"x.y\".z": "append"}, "raw": "r", "notes": "n"}})"));

    auto route = read_route(json::parse(R"({"agentKind": "telegraf", "usableBy": {}, "output": {}})"));
    EXPECT_EQ(write_route(std::get<Route>(route)), json::parse(R"({"agentKind": "telegraf", "output": {}})"));

    auto templ = read_template(json::parse(R"({"agentKind": "vector", "usableBy": {"teams": ["t"]},
        "instances": {"i": {"forEach": {"param": "hosts"}}, "j": {}}})"));
    EXPECT_EQ(write_template(std::get<Template>(templ)),
              json::parse(R"({"agentKind": "vector", "usableBy": {"teams": ["t"]},
                  "instances": {"i": {"forEach": {"param": "hosts"}}, "j": {}}})"));
}

TEST(RawWritersTest, WrittenBodiesReadBackTheSame) {
    const std::string layers[] = {
        layer(),
        R"({"precedence": 3, "agentKind": "elastic-agent", "agentVersions": "^8", "routes": ["r"],
            "selector": {"matchExpressions": [{"key": "os", "operator": "In", "values": ["linux"]}]},
            "tags": {"a": "1"}, "tagsFromLabels": {"b": "l"}, "upgradeTo": "9.5.6",
            "useDefaults": {"tags": {"t": "v"}}, "uses": {"u": {"template": "t", "with": {"x": [1, 2]}}},
            "instances": {"w": {"merge": {"\"a.b\".\"\"": "append"}, "options": {"k": {"n": 1}}}}})",
    };
    for (const auto& text : layers) {
        auto first = read_ok(text);
        EXPECT_EQ(read_ok(write_layer(first).dump()), first) << text;
    }
    auto templ = std::get<Template>(read_template(json::parse(R"({"agentKind": "logstash", "useTag": "u",
        "params": {"p": {"type": "string", "required": true}}, "alerts": {"a": {"absent": "x", "window": "1m", "for": "0s"}},
        "instances": {"i": {"forEach": {"param": "p", "tag": "t"}, "raw": "r"}}})")));
    EXPECT_EQ(std::get<Template>(read_template(write_template(templ))), templ);
}
