// Spec document records: what each kind's reader accepts, the message and
// path of what it refuses, and what its writer leaves out.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/json.hpp"
#include "documents/kinds/body.hpp"

using namespace mendrel;
using namespace mendrel::documents::kinds;
using json::Json;
using DocTest = mendrel::documents::kinds::Test;

namespace {

// "ok", or the failure's text: the path, ": " and the message.
std::string body_text(ObjectKind kind, std::string_view spec) {
    auto read = read_typed_body(kind, json::parse(spec));
    if (auto* e = std::get_if<DocumentReadError>(&read)) return e->text();
    return "ok";
}

template <class T>
T body_of(ObjectKind kind, std::string_view spec) {
    auto read = read_typed_body(kind, json::parse(spec));
    if (auto* e = std::get_if<DocumentReadError>(&read)) {
        ADD_FAILURE() << e->text();
        return T{};
    }
    return std::get<T>(std::get<TypedBody>(read));
}

template <class R>
std::string part_text(std::string_view value) {
    auto read = read_typed_part<R>(json::parse(value));
    if (auto* e = std::get_if<std::string>(&read)) return *e;
    return "ok";
}

struct Case {
    ObjectKind kind;
    std::string spec;
    std::string text;
};

void check_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(body_text(c.kind, c.spec), c.text) << c.spec;
}

constexpr auto kTest = ObjectKind::Test;

}  // namespace

TEST(DocumentBodies, TestDocumentsAndTheirBrowserSettings) {
    const std::string start = R"("timeout":"1m","script":"s",)";
    check_cases({
        {kTest, R"({})", "missing field `timeout`"},
        {kTest, R"({"timeout":"1m"})", "missing field `script`"},
        {kTest, R"(5)", "invalid type: integer `5`, expected struct Test"},
        {kTest, R"({"timeout":30,"script":"s"})", "timeout: invalid type: integer `30`, expected a string"},
        {kTest, R"({"Timeout":"1m"})",
         "Timeout: unknown field `Timeout`, expected one of `timeout`, `selector`, `environments`, `browser`, "
         "`desktop`, `evidence`, `secrets`, `params`, `imports`, `script`, `files`"},
        {kTest, R"({"zeta":1,"alpha":2})", "alpha: unknown field `alpha`, expected one of `timeout`, `selector`, "
                                           "`environments`, `browser`, `desktop`, `evidence`, `secrets`, `params`, "
                                           "`imports`, `script`, `files`"},
        {kTest, "{" + start + R"("environments":"staging"})",
         R"(environments: invalid type: string "staging", expected a sequence)"},
        {kTest, "{" + start + R"("environments":["a",1]})",
         "environments[1]: invalid type: integer `1`, expected a string"},
        {kTest, "{" + start + R"("browser":"x"})", R"(browser: invalid type: string "x", expected struct TestBrowser)"},
        {kTest, "{" + start + R"("browser":{}})", "browser: missing field `startUrl`"},
        {kTest, "{" + start + R"("browser":{"startUrl":"u","startURL":1}})",
         "browser.startURL: unknown field `startURL`, expected one of `startUrl`, `allowHosts`, `viewport`, "
         "`locale`, `timezone`, `colorScheme`, `permissions`, `geolocation`, `cookies`, `httpAuth`"},
        {kTest, "{" + start + R"("browser":{"startUrl":{"param":"p","x":1}}})",
         "browser.startUrl: expected a string or { param = \"<name>\", format = \"\u2026{}\u2026\" }"},
        {kTest, "{" + start + R"("browser":{"startUrl":{"format":"{}"}}})",
         "browser.startUrl: expected a string or { param = \"<name>\", format = \"\u2026{}\u2026\" }"},
        {kTest, "{" + start + R"("browser":{"startUrl":"u","locale":5}})",
         "browser.locale: expected a string or { param = \"<name>\", format = \"\u2026{}\u2026\" }"},
        {kTest, "{" + start + R"("browser":{"startUrl":"u","allowHosts":["a",{"format":"x"}]}})",
         "browser.allowHosts[1]: expected a string or { param = \"<name>\", format = \"\u2026{}\u2026\" }"},
        {kTest, "{" + start + R"("browser":{"startUrl":"u","viewport":[1]}})",
         "browser.viewport: invalid length 1, expected struct Viewport with 4 elements"},
        {kTest, "{" + start + R"("browser":{"startUrl":"u","viewport":{"width":1280.5,"height":1}}})",
         "browser.viewport.width: invalid type: floating point `1280.5`, expected u32"},
        {kTest, "{" + start + R"("browser":{"startUrl":"u","viewport":{"width":-1,"height":1}}})",
         "browser.viewport.width: invalid value: integer `-1`, expected u32"},
        {kTest, "{" + start + R"("browser":{"startUrl":"u","geolocation":{"latitude":1}}})",
         "browser.geolocation: missing field `longitude`"},
        {kTest, "{" + start + R"("browser":{"startUrl":"u","cookies":[{"name":"a","value":"b"},{}]}})",
         "browser.cookies[1]: missing field `name`"},
        {kTest, "{" + start + R"("browser":{"startUrl":"u","cookies":[{"name":"a","value":{"param":1}}]}})",
         "browser.cookies[0].value: expected a string or { param = \"<name>\", format = \"\u2026{}\u2026\" }"},
        {kTest, "{" + start + R"("browser":{"startUrl":"u","httpAuth":{}}})", "browser.httpAuth: missing field `user`"},
        {kTest, "{" + start + R"("desktop":{}})", "desktop: missing field `app`"},
        {kTest, "{" + start + R"("evidence":true})", "evidence: evidence is \"off\", \"failure\", \"trace\" or \"always\""},
        {kTest, "{" + start + R"("evidence":"Off"})",
         "evidence: evidence \"Off\" is not \"off\", \"failure\", \"trace\" or \"always\""},
        {kTest, "{" + start + R"("secrets":{"api":{"required":false}}})",
         "secrets.api: a secret is { secretRef = \"<Secret>\" } or { required = true }"},
        {kTest, "{" + start + R"("secrets":{"api":"name"}})",
         "secrets.api: a secret is { secretRef = \"<Secret>\" } or { required = true }"},
        {kTest, "{" + start + R"("secrets":{"api":{"required":true,"secretRef":"x"}}})",
         "secrets.api: a secret is { secretRef = \"<Secret>\" } or { required = true }"},
        {kTest, "{" + start + R"("files":{"a.txt":"x"}})",
         "files.a.txt: a file is { text = \"\u2026\" } or { base64 = \"\u2026\" }"},
        {kTest, "{" + start + R"("files":{"a":{"text":"x","base64":"y"}}})",
         "files.a: a file is { text = \"\u2026\" } or { base64 = \"\u2026\" }"},
        {kTest, "{" + start + R"("params":{"region":{"type":"strin"}}})",
         "params.region.type: unknown variant `strin`, expected one of `string`, `integer`, `number`, `boolean`, "
         "`duration`, `list`, `table`, `secret`"},
        {kTest, "{" + start + R"("params":{"region":{"type":0}}})",
         "params.region.type: invalid type: integer `0`, expected string or map"},
        {kTest, "{" + start + R"("params":{"r":{"type":"string","values":["a",3]}}})",
         "params.r.values[1]: invalid type: integer `3`, expected a string"},
        {kTest, "{" + start + R"("params":{"r":{"required":true}}})", "params.r: missing field `type`"},
        {kTest, "{" + start + R"("selector":"x"})", "selector: selector must be a table"},
        {ObjectKind::TestModule, R"([])", "invalid length 0, expected struct TestModule with 1 element"},
        {ObjectKind::TestModule, R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
        {ObjectKind::TestModule, R"({"scirpt":"x"})", "scirpt: unknown field `scirpt`, expected `script`"},
        {ObjectKind::Monitor, R"({"test":"t","interval":"1m"})", "missing field `selector`"},
        {ObjectKind::Monitor, R"({"test":"t","interval":"1m","selector":{},"Timeout":"1"})",
         "Timeout: unknown field `Timeout`, expected one of `test`, `interval`, `selector`, `timeout`, "
         "`environment`, `params`"},
    });

    auto t = body_of<DocTest>(kTest, R"({"timeout":"1m","script":"s"})");
    EXPECT_EQ(t.evidence, documents::EvidenceMode::failure);
    EXPECT_FALSE(t.browser || t.desktop || t.selector);
    EXPECT_TRUE(t.environments.empty() && t.secrets.empty() && t.params.empty() && t.files.empty());

    auto b = body_of<DocTest>(kTest, R"({"timeout":"1m","script":"s","browser":{"startUrl":{"param":"u"},
        "viewport":[1280,720],"cookies":[{"name":"c","value":"v"}],"geolocation":{"latitude":1,"longitude":2}},
        "secrets":{"a":{"secretRef":"s"},"b":{"required":true}},"files":{"f":{"base64":"!!"},"g":{"text":""}}})");
    ASSERT_TRUE(b.browser);
    EXPECT_EQ(b.browser->start_url.param, "u");
    EXPECT_FALSE(b.browser->start_url.format);
    EXPECT_EQ(b.browser->viewport, (Viewport{1280, 720, std::nullopt, false}));
    EXPECT_EQ(b.browser->cookies[0].secure, std::nullopt);
    EXPECT_FALSE(b.browser->cookies[0].http_only);
    EXPECT_EQ(b.browser->geolocation->latitude, 1.0);
    EXPECT_EQ(b.secrets["a"], (SecretValue{SecretValue::Kind::Ref, "s"}));
    EXPECT_EQ(b.secrets["b"].kind, SecretValue::Kind::Required);
    EXPECT_EQ(b.files["f"].content, "!!");
    EXPECT_EQ(b.files["g"], (FileValue{FileValue::Kind::Text, ""}));

    auto m = body_of<TestModule>(ObjectKind::TestModule, R"(["code"])");
    EXPECT_EQ(m.script, "code");
}

TEST(DocumentBodies, SecretsInPlaceOfTheirNamesStayOutOfMessages) {
    // The refused value is described by its kind alone.
    EXPECT_EQ(body_text(kTest, R"({"timeout":"1m","script":"s","browser":{"startUrl":"u",
                  "httpAuth":{"user":"u","password":{"param":"p"}}}})"),
              "browser.httpAuth.password: invalid type: map, expected a string");
    EXPECT_EQ(body_text(kTest, R"({"timeout":"1m","script":"s","browser":{"startUrl":"u",
                  "httpAuth":{"user":"u","password":123456}}})"),
              "browser.httpAuth.password: invalid type: integer, expected a string");
    EXPECT_EQ(body_text(ObjectKind::Destination,
                        R"({"kind":"loki","rings":{"primary":{"auth":{"password":"hunter2"}}}})"),
              "rings.primary.auth.password: invalid type: string, expected struct SecretRef");
    EXPECT_EQ(body_text(ObjectKind::Destination,
                        R"({"kind":"loki","rings":{"primary":{"auth":{"token":{"secretRef":7}}}}})"),
              "rings.primary.auth.token.secretRef: invalid type: integer, expected a string");
    EXPECT_EQ(part_text<json::Nested<SecretRef>>(R"({"secretRef":"a","x":1})"),
              "x: unknown field `x`, expected `secretRef`");
    EXPECT_EQ(part_text<json::Nested<SecretRef>>(R"({})"), "missing field `secretRef`");
}

TEST(DocumentBodies, DestinationsAndStreams) {
    constexpr auto kDest = ObjectKind::Destination;
    constexpr auto kStream = ObjectKind::DataStream;
    check_cases({
        {kDest, R"({})", "missing field `kind`"},
        {kDest, R"([])", "invalid length 0, expected struct Destination with 7 elements"},
        {kDest, R"({"kind":"Thanos"})",
         "kind: unknown variant `Thanos`, expected one of `thanos`, `prometheus`, `tempo`, `elasticsearch`, "
         "`kafka`, `logstash`, `otlp`, `loki`, `grafana-cloud`"},
        {kDest, R"({"kind":{"thanos":1}})", "kind.thanos: invalid type: integer `1`, expected unit"},
        {kDest, R"({"kind":{"thanos":{}}})", "kind.thanos: invalid type: map, expected unit"},
        {kDest, R"({"kind":{"thanos":1,"loki":2}})", "kind: invalid value: map, expected map with a single key"},
        {kDest, R"({"kind":{"nope":1}})",
         "kind: unknown variant `nope`, expected one of `thanos`, `prometheus`, `tempo`, `elasticsearch`, "
         "`kafka`, `logstash`, `otlp`, `loki`, `grafana-cloud`"},
        {kDest, R"({"kind":["thanos"]})", "kind: invalid type: sequence, expected string or map"},
        {kDest, R"({"kind":"loki","rings":{"primary":{"tls":{"caFil":"x"}}}})",
         "rings.primary.tls.caFil: unknown field `caFil`, expected one of `caFile`, `verifyCertificate`, "
         "`verifyHostname`"},
        {kDest, R"({"kind":"loki","rings":{"r":{"criticality":[],"tiers":[]}}})",
         "rings.r: duplicate field `criticality`"},
        {kDest, R"({"kind":"loki","rings":{"r":{"x":1}}})",
         "rings.r.x: unknown field `x`, expected one of `endpoints`, `criticality`, `tiers`, `realms`, `tenants`, "
         "`tenantTemplate`, `tls`, `auth`, `sheddable`"},
        {kDest, R"({"kind":"loki","retentions":{"raw":{}}})", "retentions.raw: missing field `duration`"},
        {kDest, R"({"kind":"loki","retentions":{"raw":[]}})",
         "retentions.raw: invalid length 0, expected struct RetentionTier with 4 elements"},
        {kDest, R"({"kind":"loki","retentions":{"raw":{"duration":"1d","tenants":[1]}}})",
         "retentions.raw.tenants[0]: invalid type: integer `1`, expected a string"},
        {kStream, R"({})", "missing field `signal`"},
        {kStream, R"(["fabric"])", "invalid length 1, expected struct DataStream with 9 elements"},
        {kStream, R"([])", "invalid length 1, expected struct DataStream with 9 elements"},
        {kStream, R"({"signal":"metric"})", "signal: unknown variant `metric`, expected one of `metrics`, `logs`, `traces`"},
        {kStream, R"({"signal":"logs","producers":[{"name":"a"},{"name":"b","kind":"Fleet"}]})",
         "producers[1].kind: unknown variant `Fleet`, expected `fleet` or `external`"},
        {kStream, R"({"signal":"logs","producers":[[]]})",
         "producers[0]: invalid length 0, expected struct StreamProducer with 12 elements"},
        {kStream, R"({"signal":"logs","producers":[{"name":"a","selector":"x"}]})",
         "producers[0].selector: selector must be a table"},
        {kStream, R"({"signal":"logs","identity":{}})", "identity: missing field `provider`"},
        {kStream, R"({"signal":"logs","identity":[]})",
         "identity: invalid length 0, expected struct StreamIdentity with 4 elements"},
        {kStream, R"({"signal":"logs","metricPolicy":{"mode":"Observe"}})",
         "metricPolicy.mode: unknown variant `Observe`, expected `enforce` or `observe`"},
        {kStream, R"({"signal":"logs","metricPolicy":{"mode":{"enforce":1}}})",
         "metricPolicy.mode.enforce: invalid type: integer `1`, expected unit"},
        {kStream, R"({"signal":"logs","metricPolicy":{"quarantine":{"destination":"d"}}})",
         "metricPolicy.quarantine: missing field `ring`"},
        {kStream, R"({"signal":"logs","metricPolicy":{"quarantine":["d","r"]}})",
         "metricPolicy.quarantine: invalid length 2, expected struct QuarantineTarget with 4 elements"},
        {kStream, R"({"signal":"logs","hygiene":{"x":1}})",
         "hygiene.x: unknown field `x`, expected one of `dropEmptyLabels`, `normalizeHostLabel`, `stripLabels`, "
         "`stripWhenPrefix`, `setLabels`"},
        {kStream, R"({"signal":"logs","hygiene":null})", "hygiene: invalid type: null, expected struct StreamHygiene"},
        {kStream, R"({"signal":"logs","producers":[{"name":"a","ingress":{"port":70000}}]})",
         "producers[0].ingress.port: invalid value: integer `70000`, expected u16"},
        {kStream, R"({"signal":"logs","producers":[{"name":"a","ingress":{"auth":{"username":"u"}}}]})",
         "producers[0].ingress.auth: missing field `password`"},
        {kStream, R"({"signal":"logs","producers":[{"name":"a","delivery":{"maxMessageBytes":1.5}}]})",
         "producers[0].delivery.maxMessageBytes: invalid type: floating point `1.5`, expected u64"},
        {kStream, R"({"signal":"logs","producers":[{"name":"a","delivery":{"maxMessageBytes":-1}}]})",
         "producers[0].delivery.maxMessageBytes: invalid value: integer `-1`, expected u64"},
    });

    auto d = body_of<Destination>(kDest, R"({"kind":"loki","rings":{"b":{"tiers":["hot"],"tls":{}},"a":{}},
        "retentions":{"raw":["7d"]}})");
    EXPECT_EQ(d.rings.begin()->first, "a");
    EXPECT_EQ(d.rings["b"].criticality, std::vector<std::string>{"hot"});
    EXPECT_TRUE(d.rings["b"].tls->verify_certificate && d.rings["b"].tls->verify_hostname);
    EXPECT_FALSE(d.rings["a"].tls);
    EXPECT_TRUE(d.retentions["raw"].downsampling);
    // `tiers` is written under the field's main key.
    EXPECT_EQ(to_value(d.rings["b"]), json::parse(R"({"endpoints":{},"criticality":["hot"],"tls":{}})"));

    auto s = body_of<DataStream>(kStream, R"({"signal":"logs","producers":[["p"]],"identity":["prov"]})");
    EXPECT_EQ(s.hygiene, StreamHygiene{});
    EXPECT_TRUE(s.producers[0].wire_senders);
    EXPECT_TRUE(s.identity->emit_diagnostics);
    EXPECT_EQ(to_value(s), json::parse(R"({"signal":"logs","hygiene":{},"producers":[{"name":"p"}],
        "identity":{"provider":"prov"}})"));
    s.producers[0].wire_senders = false;
    s.producers[0].ingress = IngressOverride{};
    s.producers[0].ingress->expose_route = false;
    s.producers[0].delivery = SenderDelivery{};
    s.producers[0].delivery->max_message_bytes = 0;
    EXPECT_EQ(to_value(s.producers[0]), json::parse(R"({"name":"p","wireSenders":false,
        "ingress":{"exposeRoute":false},"delivery":{"maxMessageBytes":0}})"));
}

TEST(DocumentBodies, Fabrics) {
    constexpr auto kFabric = ObjectKind::Fabric;
    check_cases({
        {kFabric, R"({"route":[]})",
         "route: unknown field `route`, expected one of `facets`, `gateways`, `stages`, `classify`, `routes`, "
         "`mirrors`, `tests`"},
        {kFabric, R"({"routes":[{"target":{}},{"name":"b"}]})", "routes[1]: missing field `target`"},
        {kFabric, R"({"routes":[["n","s",true]]})", "routes[0]: invalid length 8, expected struct FabricRoute with 9 elements"
                                                    ""},
        {kFabric, R"({"routes":[{"target":{"stage":1}}]})",
         "routes[0].target.stage: invalid type: integer `1`, expected a string"},
        {kFabric, R"({"routes":[{"target":{},"bufferEvents":4294967296}]})",
         "routes[0].bufferEvents: invalid value: integer `4294967296`, expected u32"},
        {kFabric, R"({"routes":[{"target":{},"delivery":3}]})",
         "routes[0].delivery: invalid type: integer `3`, expected string or map"},
        {kFabric, R"({"facets":{"tenant":["a",1]}})", "facets.tenant[1]: invalid type: integer `1`, expected a string"},
        {kFabric, R"({"stages":{"edge":{"portRange":[1]}}})",
         "stages.edge.portRange: invalid length 1, expected an array of length 2"},
        {kFabric, R"({"stages":{"edge":{"portRange":[1,2,3]}}})",
         "stages.edge.portRange: invalid length 3, expected fewer elements in array"},
        {kFabric, R"({"stages":{"edge":{"portRange":{}}}})",
         "stages.edge.portRange: invalid type: map, expected an array of length 2"},
        {kFabric, R"({"stages":{"edge":{"portRange":[1,70000]}}})",
         "stages.edge.portRange[1]: invalid value: integer `70000`, expected u16"},
        {kFabric, R"({"stages":{"edge":{"hostSelector":"x"}}})", "stages.edge.hostSelector: selector must be a table"},
        {kFabric, R"({"stages":{"edge":{"resources":{"replicas":-1}}}})",
         "stages.edge.resources.replicas: invalid value: integer `-1`, expected u32"},
        {kFabric, R"({"stages":{"edge":{"replicasByGroup":{"blue":2.5}}}})",
         "stages.edge.replicasByGroup.blue: invalid type: floating point `2.5`, expected u32"},
        {kFabric, R"({"stages":{"edge":{"version":null}}})", "stages.edge.version: invalid type: null, expected a string"},
        {kFabric, R"({"stages":{"edge":{"resources":{"replica":1}}}})",
         "stages.edge.resources.replica: unknown field `replica`, expected one of `replicas`, `cpuRequest`, "
         "`memoryRequest`, `memoryLimit`"},
        {kFabric, R"({"classify":[{"when":{}}]})", "classify[0]: missing field `name`"},
        {kFabric, R"({"classify":[[]]})", "classify[0]: invalid length 0, expected struct ClassifyRule with 3 elements"},
        {kFabric, R"({"classify":[{"name":"r","when":null}]})",
         "classify[0].when: invalid type: null, expected struct ClassifyMatch"},
        {kFabric, R"({"classify":[{"name":"r","when":{"tagIn":"x"}}]})",
         R"(classify[0].when.tagIn: invalid type: string "x", expected a sequence)"},
        {kFabric, R"({"mirrors":[["m","s"]]})", "mirrors[0]: invalid length 4, expected struct FabricMirror with 8 elements"},
        {kFabric, R"({"mirrors":[{"stage":"s"}]})", "mirrors[0]: missing field `name`"},
        {kFabric, R"({"mirrors":[{"name":"m","stage":"s","targetUrl":"u","ttl":"1h","maxSamples":null}]})",
         "mirrors[0].maxSamples: invalid type: null, expected u32"},
        {kFabric, R"({"tests":[{"name":"t","stream":"s","sample":{}}]})", "tests[0]: missing field `expect`"},
        {kFabric, R"({"tests":[{"name":"t","stream":"s","sample":{"signal":"trace"},"expect":{}}]})",
         "tests[0].sample.signal: unknown variant `trace`, expected one of `metrics`, `logs`, `traces`"},
        {kFabric, R"({"tests":[{"name":"t","stream":"s","sample":{},"expect":{"dropped":"yes"}}]})",
         R"(tests[0].expect.dropped: invalid type: string "yes", expected a boolean)"},
        {kFabric, R"({"gateways":{"g":[]}})", "gateways.g: invalid length 1, expected struct FabricGateway with 9 elements"},
        {kFabric, R"({"gateways":{"g":{"url":"u"}}})", "gateways.g: missing field `targetStage`"},
        {kFabric, R"({"gateways":{"g":"x"}})", R"(gateways.g: invalid type: string "x", expected struct FabricGateway)"},
    });

    auto f = body_of<Fabric>(kFabric, R"({"stages":{"b":{},"a":["edge"]},"routes":[{"name":"b","target":{}},
        {"name":"a","target":{}}],"mirrors":[{"name":"m","stage":"s","targetUrl":"u","ttl":"x"}]})");
    EXPECT_EQ(f.stages.begin()->first, "a");
    EXPECT_EQ(f.stages["a"].label, "edge");
    EXPECT_EQ(f.stages["b"].version, "0.60.0");
    EXPECT_EQ(f.stages["b"].agent_kind, AgentKind::vector);
    EXPECT_EQ(f.stages["b"].resources.replicas, 2u);
    EXPECT_EQ(f.routes[0].name, "b");
    EXPECT_EQ(f.mirrors[0].max_samples, 20000u);
    EXPECT_EQ(f.mirrors[0].rate_limit_per_sec, 200u);

    EXPECT_EQ(to_value(f.stages["b"]), json::parse(R"({"resources":{"replicas":2}})"));
    f.stages["b"].version = "0.60";
    f.stages["b"].agent_kind = AgentKind::alloy;
    f.stages["b"].port_range = std::array<uint16_t, 2>{9000, 9100};
    EXPECT_EQ(to_value(f.stages["b"]), json::parse(R"({"resources":{"replicas":2},"version":"0.60",
        "agentKind":"alloy","portRange":[9000,9100]})"));
    EXPECT_EQ(to_value(Fabric{}), json::parse(R"({"routes":[]})"));
    EXPECT_EQ(to_value(ClassifyRule{"r", {}, {}}), json::parse(R"({"name":"r","when":{},"setFacets":{}})"));
    EXPECT_EQ(to_value(FabricRoute{}), json::parse(R"({"target":{}})"));
    EXPECT_EQ(to_value(DestinationTls{std::nullopt, true, false}), json::parse(R"({"verifyHostname":false})"));
}

TEST(DocumentBodies, RouteLabels) {
    auto route = [](std::string name, std::optional<SignalKind> signal, std::optional<std::string> destination,
                    std::optional<std::string> stage) {
        FabricRoute r;
        r.name = std::move(name);
        r.signal = signal;
        r.target.destination = std::move(destination);
        r.target.stage = std::move(stage);
        return r;
    };
    EXPECT_EQ(route("ingest", std::nullopt, "d", std::nullopt).effective_name(7), "ingest");
    EXPECT_EQ(route("", std::nullopt, "main", std::nullopt).effective_name(1), "all-to-main-2");
    EXPECT_EQ(route("", SignalKind::traces, "tempo-eu", std::nullopt).effective_name(4), "traces-to-tempo-eu-5");
    EXPECT_EQ(route("", std::nullopt, std::nullopt, "edge").effective_name(0), "hop-to-edge-1");
    EXPECT_EQ(route("", std::nullopt, std::nullopt, std::nullopt).effective_name(2), "route-3");
    EXPECT_EQ(route("", SignalKind::logs, "d", "s").effective_name(0), "logs-to-d-1");
}

TEST(DocumentBodies, WorkloadsAndRollouts) {
    constexpr auto kWorkload = ObjectKind::Workload;
    const std::string w = R"("connector":"c/n","agentKind":"vector","version":"1",)";
    check_cases({
        {kWorkload, R"({"connector":"c"})", "missing field `agentKind`"},
        {kWorkload, "{" + w + R"("replicas":2.0})", "replicas: invalid type: floating point `2.0`, expected u32"},
        {kWorkload, "{" + w + R"("replicas":"2"})", R"(replicas: invalid type: string "2", expected u32)"},
        {kWorkload, "{" + w + R"("ports":[{"name":"p","port":65536}]})",
         "ports[0].port: invalid value: integer `65536`, expected u16"},
        {kWorkload, "{" + w + R"("volumes":[{"name":"v"}]})", "volumes[0]: missing field `mountPath`"},
        {kWorkload, "{" + w + R"("volumes":[["v"]]})",
         "volumes[0]: invalid length 1, expected struct WorkloadVolume with 8 elements"},
        {kWorkload, "{" + w + R"("volumes":[{"name":"v","mountPath":"/m","projected":{}}]})",
         "volumes[0].projected: missing field `sources`"},
        {kWorkload, "{" + w + R"("volumes":[{"name":"v","mountPath":"/m","projected":{"sources":[[null,null,null,null]]}}]})",
         "volumes[0].projected.sources[0]: invalid length 4, expected fewer elements in array"},
        {kWorkload,
         "{" + w + R"("volumes":[{},{"name":"v","mountPath":"/m","projected":{"sources":[{"configMap":{"name":"c",
            "items":[{"key":1}]}}]}}]})",
         "volumes[0]: missing field `name`"},
        {kWorkload,
         "{" + w + R"("volumes":[{"name":"v","mountPath":"/m"},{"name":"v","mountPath":"/m","projected":{"sources":[
            {"configMap":{"name":"c","items":[{"key":1}]}}]}}]})",
         "volumes[1].projected.sources[0].configMap.items[0].key: invalid type: integer `1`, expected a string"},
        {kWorkload, "{" + w + R"("resources":{"requests":{"cpu":1}}})",
         "resources.requests.cpu: invalid type: integer `1`, expected a string"},
        {kWorkload, "{" + w + R"("persistence":{"storageClass":"s"}})", "persistence: missing field `size`"},
        {kWorkload, "{" + w + R"("env":[{"name":"A"},{"name":"B"},{"name":"C","valueFrom":{"secretKeyRef":{"name":"s",
            "key":2}}}]})",
         "env[2].valueFrom.secretKeyRef.key: invalid type: integer `2`, expected a string"},
        {kWorkload, "{" + w + R"("env":[{"name":"A","valueFrom":{"fieldRef":["a","b"]}}]})",
         "env[0].valueFrom.fieldRef: invalid length 2, expected fewer elements in array"},
        {kWorkload, "{" + w + R"("env":[{"name":"A","valueFrom":{"fieldRef":{"x":1}}}]})",
         "env[0].valueFrom.fieldRef.x: unknown field `x`, expected `fieldPath`"},
        {kWorkload, "{" + w + R"("podMonitor":{"port":8080}})",
         "podMonitor.port: invalid type: integer `8080`, expected a string"},
        {kWorkload, "{" + w + R"("topologySpread":[[]]})",
         "topologySpread[0]: invalid length 0, expected struct WorkloadSpread with 3 elements"},
        {ObjectKind::RolloutPolicy, R"({"appliesTo":{"agentKinds":[]}})", "missing field `stages`"},
        {ObjectKind::RolloutPolicy, R"({"appliesTo":{},"stages":[]})", "appliesTo: missing field `agentKinds`"},
        {ObjectKind::RolloutPolicy, R"({"appliesTo":{"agentKinds":["vector","Vector"]},"stages":[]})",
         "appliesTo.agentKinds[1]: unknown variant `Vector`, expected one of `telegraf`, `elastic-agent`, "
         "`mendrel-agent`, `vector`, `logstash`, `alloy`, `otelcol`"},
        {ObjectKind::RolloutPolicy, R"({"appliesTo":{"agentKinds":["telegraf",5]},"stages":[]})",
         "appliesTo.agentKinds[1]: invalid type: integer `5`, expected string or map"},
        {ObjectKind::RolloutPolicy, R"({"appliesTo":[[]],"stages":[{"name":"a","selector":"x"}]})",
         "stages[0].selector: selector must be a table"},
        {ObjectKind::RolloutPolicy, R"({"appliesTo":[[]],"stages":[{"name":"a"}]})", "stages[0]: missing field `selector`"},
        {ObjectKind::RolloutPolicy,
         R"({"appliesTo":[[]],"stages":[{"name":"a","selector":{},"windows":[[["d"]],{"days":[],"from":"a","to":"b",
            "timeZone":1}]}]})",
         "stages[0].windows[0]: invalid length 1, expected struct Window with 4 elements"},
        {ObjectKind::RolloutPolicy,
         R"({"appliesTo":[[]],"stages":[{"name":"a","selector":{},"windows":[{"days":[],"from":"a","to":"b",
            "timeZone":"z"},{"days":[],"from":"a","to":"b","timeZone":1}]}]})",
         "stages[0].windows[1].timeZone: invalid type: integer `1`, expected a string"},
    });
    auto wl = body_of<Workload>(kWorkload, "{" + w + R"("volumes":[["v","/m"]],"topologySpread":[["zone"]]})");
    EXPECT_EQ(wl.replicas, 1u);
    EXPECT_TRUE(wl.volumes[0].read_only);
    EXPECT_EQ(wl.topology_spread[0].max_skew, 1u);
    wl.volumes[0].read_only = false;
    EXPECT_EQ(to_value(wl.volumes[0]), json::parse(R"({"name":"v","mountPath":"/m","readOnly":false})"));

    auto rp = body_of<RolloutPolicy>(ObjectKind::RolloutPolicy, R"({"appliesTo":{"agentKinds":[]},"stages":[]})");
    EXPECT_EQ(rp.guardrails, Guardrails{});
    EXPECT_EQ(to_value(rp), json::parse(R"({"appliesTo":{"agentKinds":[]},"stages":[],"guardrails":{}})"));
}

TEST(DocumentBodies, RemainingKindsAndTheirOmissionRules) {
    check_cases({
        {ObjectKind::Secret, R"({})", "missing field `grant`"},
        {ObjectKind::Secret, R"({"grant":"x"})", "grant: selector must be a table"},
        {ObjectKind::Secret, R"({"grant":{},"allowInUnreviewed":"yes"})",
         R"(allowInUnreviewed: invalid type: string "yes", expected a boolean)"},
        {ObjectKind::Usage, R"({"selector":{}})", "missing field `interval`"},
        {ObjectKind::Usage, R"({"selector":{},"interval":"1h","port":65536})",
         "port: invalid value: integer `65536`, expected u16"},
        {ObjectKind::Usage, R"({"selector":{},"interval":3600,"port":1})",
         "interval: invalid type: integer `3600`, expected a string"},
        {ObjectKind::Usage, R"({"selector":{},"interval":"1h","port":1,"products":[{"name":"p"}]})",
         "products[0]: missing field `match`"},
        {ObjectKind::Usage, R"({"selector":{},"interval":"1h","port":1,"apps":{"unmapped":"x","mode":1}})",
         "apps.mode: unknown field `mode`, expected `unmapped`"},
        {ObjectKind::Usage, R"({"selector":{},"interval":"1h","port":1,"web":{"idleThreshold":"1m"}})",
         "web: missing field `domains`"},
        {ObjectKind::Placement, R"({"among":{},"count":1})", "missing field `label`"},
        {ObjectKind::ApprovalPolicy, R"({})", "missing field `anyHost`"},
        {ObjectKind::Targets, R"({"max":-5})", "max: invalid value: integer `-5`, expected u32"},
        {ObjectKind::Targets, R"({"key":"address"})", "missing field `source`"},
        {ObjectKind::Targets, R"({"key":"Name","source":{}})", "key: unknown variant `Name`, expected `address` or `name`"},
        {ObjectKind::Targets, R"({"source":{"object":"host"}})",
         "source.object: unknown variant `host`, expected `ipv4address` or `record:host`"},
        {ObjectKind::Targets, R"({"source":{"hosts":{}}})", "source.hosts: missing field `selector`"},
        {ObjectKind::Targets, R"({"source":{"hosts":{"selector":"x"}}})", "source.hosts.selector: selector must be a table"},
        {ObjectKind::Targets, R"({"attrs":{"region":5},"source":{}})",
         "attrs.region: invalid type: integer `5`, expected a string"},
        {ObjectKind::Suite, R"({"retries":-1})", "retries: invalid value: integer `-1`, expected u32"},
        {ObjectKind::Suite, R"({"retries":1.5})", "retries: invalid type: floating point `1.5`, expected u32"},
        {ObjectKind::Suite, R"({"matrix":{"browser":"chrome"}})",
         R"(matrix.browser: invalid type: string "chrome", expected a sequence)"},
        {ObjectKind::Suite, R"({"cases":[{"params":{}}]})", "cases[0]: missing field `name`"},
        {ObjectKind::Suite, R"({"notify":[{"kind":"webhook"}]})", "notify[0]: missing field `url`"},
        {ObjectKind::Suite, R"({"notify":[["webhook"]]})",
         "notify[0]: invalid length 1, expected struct SuiteNotify with 6 elements"},
        {ObjectKind::Suite, R"({"notify":[{"kind":"slack","url":"u"}]})",
         "notify[0].kind: unknown variant `slack`, expected one of `webhook`, `github`, `gitlab`"},
        {ObjectKind::Suite, R"({"matrixExclude":[1]})", "matrixExclude[0]: invalid type: integer `1`, expected a map"},
        {ObjectKind::Pipeline, R"({"layer":"l","inputs":{"in":{"source":"s","profile":"kafka","url":"u",
            "username":"n","password":"secret-value","senders":{}}}})",
         "inputs.in.password: invalid type: string, expected struct SecretRef"},
        {ObjectKind::Attachment, R"({"pipeline":"p","input":"i","selector":{},"enabled":"true"})",
         R"(enabled: invalid type: string "true", expected a boolean)"},
    });

    auto suite = body_of<Suite>(ObjectKind::Suite, R"({"cases":[["smoke"]],"params":{"b":1,"a":[true,"x"]}})");
    EXPECT_EQ(suite.cases[0].name, "smoke");
    EXPECT_EQ(suite.params.begin()->first, "a");
    EXPECT_EQ(to_value(suite), json::parse(R"({"cases":[{"name":"smoke"}],"params":{"a":[true,"x"],"b":1}})"));
    suite.retries = 1;
    EXPECT_EQ(to_value(suite)["retries"], 1);

    auto targets = body_of<Targets>(ObjectKind::Targets, R"({"source":{}})");
    EXPECT_EQ(targets.max, 1000u);
    EXPECT_EQ(targets.key, TargetKey::address);
    EXPECT_EQ(to_value(targets), json::parse(R"({"max":1000,"source":{}})"));
    targets.key = TargetKey::name;
    targets.limits.removed_min = 3;
    targets.usable_by.teams = {"t"};
    EXPECT_EQ(to_value(targets), json::parse(R"({"max":1000,"source":{},"key":"name","limits":{"removedMin":3},
        "usableBy":{"teams":["t"]}})"));

    Attachment a;
    EXPECT_EQ(to_value(a).count("agentKind"), 0u);
    EXPECT_EQ(to_value(a)["enabled"], false);
    a.agent_kind = AgentKind::elastic_agent;
    EXPECT_EQ(to_value(a)["agentKind"], "elastic-agent");

    auto usage = body_of<Usage>(ObjectKind::Usage, R"({"selector":{},"interval":"1h","port":0})");
    EXPECT_EQ(to_value(usage), json::parse(R"({"selector":{},"interval":"1h","port":0,"apps":{}})"));

    DocTest t;
    t.timeout = DurationText::of("1m");
    t.script = "s";
    t.evidence = documents::EvidenceMode::off;
    EXPECT_EQ(to_value(t), json::parse(R"({"timeout":"1m","evidence":"off","script":"s"})"));
    TestBrowser b;
    b.start_url = ParamString{"", "u", std::nullopt};
    EXPECT_EQ(to_value(b), json::parse(R"({"startUrl":{"param":"u"},"allowHosts":[]})"));
    TestCookie c;
    c.secure = false;
    EXPECT_EQ(to_value(c), json::parse(R"({"name":"","value":"","secure":false})"));
    EXPECT_EQ(to_value(TestDesktop{}), json::parse(R"({"app":""})"));
    EXPECT_EQ(to_value(Geolocation{1, 2, 3}).dump(), R"({"accuracy":3.0,"latitude":1.0,"longitude":2.0})");
}

TEST(DocumentBodies, SettingsByName) {
    EXPECT_FALSE(read_settings_body("test", Json::object()));
    auto tap = read_settings_body("telegraf", json::parse(R"({"tap":[true,60],"telemetry":[]})"));
    ASSERT_TRUE(tap);
    auto& telegraf = std::get<TelegrafSettings>(std::get<SettingsBody>(*tap));
    EXPECT_TRUE(telegraf.tap->enabled);
    EXPECT_EQ(telegraf.tap->max_seconds, 60u);
    EXPECT_TRUE(telegraf.telemetry->enabled);
    EXPECT_EQ(settings_body_to_value(std::get<SettingsBody>(*tap)),
              json::parse(R"({"tap":{"enabled":true,"maxSeconds":60},"telemetry":{"enabled":true}})"));

    auto text = [](std::string_view name, std::string_view spec) {
        auto read = read_settings_body(name, json::parse(spec));
        if (auto* e = std::get_if<DocumentReadError>(&*read)) return e->text();
        return std::string("ok");
    };
    EXPECT_EQ(text("telegraf", R"({"tap":[true,1,2,[],5]})"), "tap: invalid length 5, expected fewer elements in array");
    EXPECT_EQ(text("telegraf", R"({"hostTag":"Lowercase"})"),
              "hostTag: unknown variant `Lowercase`, expected one of `lowercase`, `inventory`, `agent`");
    EXPECT_EQ(text("assistant", R"({"mcp":"true"})"), R"(mcp: invalid type: string "true", expected a boolean)");
    EXPECT_EQ(text("alloy", R"({"stabilityLevel":"GA"})"),
              "stabilityLevel: unknown variant `GA`, expected one of `experimental`, `public-preview`, "
              "`generally-available`");
    EXPECT_EQ(text("tests", R"({"failedRunsKept":-1})"), "failedRunsKept: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(text("alerting", R"({"labels":["a","a"]})"), "ok");
    EXPECT_EQ(settings_names().size(), 11u);
}

TEST(SpecParts, TypedPartsOfRawDocuments) {
    EXPECT_EQ(part_text<json::Nested<UseDefaults>>(R"("x")"), R"(invalid type: string "x", expected struct UseDefaults)");
    EXPECT_EQ(part_text<json::Nested<UseDefaults>>(R"({"tags":{},"notes":1})"),
              "notes: unknown field `notes`, expected `tags` or `alertLabels`");
    EXPECT_EQ(part_text<json::ListOf<json::Str>>(R"(["a","b","c",4])"), "[3]: invalid type: integer `4`, expected a string");
    EXPECT_EQ(part_text<json::Nested<TelegrafSettings>>(R"({"heartbeat":{"interval":1}})"),
              "heartbeat.interval: invalid type: integer `1`, expected a string");
    EXPECT_EQ(part_text<json::MapOf<json::Nested<Param>>>(R"({"k":{"type":"x"}})"),
              "k.type: unknown variant `x`, expected one of `string`, `integer`, `number`, `boolean`, `duration`, "
              "`list`, `table`, `secret`");
    EXPECT_EQ(part_text<json::MapOf<json::Nested<Use>>>(R"({"a.b":{}})"), "a.b: missing field `template`");
    EXPECT_EQ(part_text<json::MapOf<json::Nested<Use>>>(R"({"u":{"template":"t","tags":{"a":1},"with":{"a":1}}})"),
              "u.tags.a: invalid type: integer `1`, expected a string");
    EXPECT_EQ(part_text<json::Nested<Alert>>(R"({})"), "missing field `window`");
    EXPECT_EQ(part_text<json::Nested<Alert>>(R"({"window":"1m","for":"1m","labels":{"l":2}})"),
              "labels.l: invalid type: integer `2`, expected a string");
    EXPECT_EQ(part_text<json::Nested<ForEach>>(R"({"tag":"t"})"), "missing field `param`");
    EXPECT_EQ(part_text<json::Nested<Use>>(R"(["t",{},{},{},null,6])"),
              "invalid length 6, expected fewer elements in array");

    Json value = json::parse(R"({"k":{"type":"x"}})");
    Json copy = value;
    read_typed_part<json::MapOf<json::Nested<Param>>>(value);
    EXPECT_EQ(value, copy);
}

TEST(SpecMetadata, ReadWithoutAPath) {
    auto text = [](std::string_view v) {
        auto read = read_metadata(json::parse(v));
        if (auto* e = std::get_if<std::string>(&read)) return *e;
        return std::string("ok");
    };
    EXPECT_EQ(text(R"({"name":"n"})"), "missing field `owner`");
    EXPECT_EQ(text(R"({})"), "missing field `name`");
    EXPECT_EQ(text(R"({"x":1})"), "unknown field `x`, expected one of `name`, `owner`, `description`, `labels`");
    EXPECT_EQ(text(R"({"name":"n","owner":"o","labels":{"a":1}})"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(text(R"({"name":5,"description":5})"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(text(R"(["n"])"), "invalid length 1, expected struct Metadata with 4 elements");
    EXPECT_EQ(text(R"(["n","o",null,{},5])"), "invalid length 5, expected fewer elements in array");
    EXPECT_EQ(text(R"("m")"), R"(invalid type: string "m", expected struct Metadata)");
    auto m = std::get<Metadata>(read_metadata(json::parse(R"(["n","o"])")));
    EXPECT_EQ(m, (Metadata{"n", "o", std::nullopt, {}}));
    EXPECT_EQ(to_value(m), json::parse(R"({"name":"n","owner":"o"})"));
}

TEST(SpecLabelKeys, Rule) {
    for (const std::string& key : std::vector<std::string>{"a", "0", "tier", "team-7", "zone.a/b_c", "a//b", "a..b", "a-_b", "9/9",
                            "a" + std::string(126, 'b') + "c"})
        EXPECT_EQ(check_label_key(key), std::nullopt) << key;
    for (const std::string& key : std::vector<std::string>{"", std::string(129, 'a'), "Tier", "team 7", "team:7", "caf\xc3\xa9", "-tier", "tier-",
                            "_tier", "tier_", ".tier", "tier.", "/tier", "tier/", "-", ".", "/", "_"})
        EXPECT_TRUE(check_label_key(key).has_value()) << key;
    EXPECT_EQ(check_label_key("a\tb"), "invalid label key \"a\\tb\"");
}
