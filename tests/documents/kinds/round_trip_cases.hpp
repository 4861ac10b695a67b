// The records and sample documents the round-trip tests go through, and the
// random value trees they feed to every record reader.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <variant>

#include "core/json.hpp"
#include "documents/kinds/body.hpp"

namespace mendrel::documents::kinds::round_trip {

using json::Json;

// An empty tag whose only content is its type list. Passing a value such as AllRecords{} lets
// fuzz_all and keys_of_all deduce the pack and expand it, without building any of the records.
template <class... T>
struct Types {};

using AllRecords =
    Types<Metadata, SecretRef, Viewport, Geolocation, TestCookie, TestHttpAuth, TestBrowser, TestDesktop, Param,
          mendrel::documents::kinds::Test,
          TestModule, Environment, Monitor, Alert, ForEach, UseDefaults, Use, UsableBy, DestinationTls, DestinationAuth,
          DestinationRing, RetentionTier, Destination, StreamHygiene, StreamIdentity, QuarantineTarget, MetricPolicy,
          LogContract, FabricIngressAuth, IngressOverride, SenderDelivery, FabricGateway, StreamProducer, DataStream,
          StageResources, FabricStage, ClassifyMatch, ClassifyRule, RouteTarget, FabricRoute, FabricMirror, SampleEvent,
          ExpectedOutcome, FabricContractTest, Fabric, WorkloadRoute, WorkloadPort, WorkloadResources,
          WorkloadPersistence, WorkloadEmptyDir, WorkloadKeyPath, WorkloadFieldPath, WorkloadProjectedObject,
          WorkloadDownwardApi, WorkloadProjection, WorkloadProjected, WorkloadVolume, Toleration, WorkloadSpread,
          WorkloadKeyRef, WorkloadFieldRef, WorkloadResourceFieldRef, WorkloadEnvSource, WorkloadEnv,
          WorkloadPodMonitor, Workload, SecretSource, SecretConstraints, Secret, Product, UsageApps, UsageWeb, Usage,
          Guardrails, ApprovalPolicy, Placement, PublishedInput, Pipeline, Attachment, TargetLimits, HostsSource,
          TargetSource, Targets, SuiteCaseRow, SuiteNotify, Suite, AppliesTo, Window, Stage, RolloutPolicy, Heartbeat,
          LogstashHeartbeat, HeartbeatStatus, AgentTelemetry, Tap, TelegrafSettings, ElasticSettings, VectorSettings,
          LogstashSettings, AlloySettings, OtelcolSettings, TestSettings, UsageSettings, RetentionSettings,
          AssistantSettings, AlertingSettings>;

// Writes the record to JSON, reads that JSON back and compares twice, once as records and once as
// JSON. T needs an operator== for the first comparison. Failures are recorded without stopping the
// test, so one run can report several broken records; `where` labels each of them.
template <class T>
void expect_round_trip(const T& record, const std::string& where) {
    Json written = to_value(record);
    // The reader is asked for json::Nested<T>, but on success the result holds a plain T, which is
    // why the code below uses std::get<T>. Otherwise it holds a DocumentReadError.
    auto back = read_typed<json::Nested<T>>(written);
    if (auto* e = std::get_if<DocumentReadError>(&back)) {
        ADD_FAILURE() << where << ": written " << written.dump() << " does not read back: " << e->text();
        // Leaving here matters: ADD_FAILURE does not end the function, and std::get<T> below would
        // throw std::bad_variant_access on a result that holds the error.
        return;
    }
    EXPECT_TRUE(std::get<T>(back) == record) << where << ": " << written.dump();
    // Writing the read-back record again must give the same JSON. This also catches a difference
    // in the written form that the record's own operator== does not look at.
    EXPECT_EQ(to_value(std::get<T>(back)), written) << where;
}

// Documents with nearly every field set, one per typed kind.
struct Sample {
    // Tells which typed kind the text in `spec` belongs to; the JSON itself does not name it.
    ObjectKind kind;
    // JSON text of the spec object alone, with no surrounding document. It points at a string
    // literal, so it needs no freeing and stays valid for the whole program.
    const char* spec;
};
// These aim at field coverage, not at sensible documents: the Workload volume sets configMap,
// secret, persistentVolumeClaim and emptyDir all at once. Many optional fields hold 0 or false,
// such as maxParallel 0 or readOnly false, so a writer that dropped such values as if unset would
// show up. Lists mix both forms of a value, as in allowHosts with "a" and {"param":"h"}, and
// maxMessageBytes is the largest unsigned 64-bit number. A new field in a record should be added
// to its sample here.
inline const Sample kSamples[] = {
    {ObjectKind::Test, R"({"timeout":"1m","selector":{"matchLabels":{"a":"b"}},"environments":["st*"],
      "browser":{"startUrl":{"param":"u","format":"https://{}"},"allowHosts":["a",{"param":"h"}],
        "viewport":{"width":1280,"height":720,"deviceScaleFactor":2,"mobile":true},"locale":"en","timezone":{"param":"tz"},
        "colorScheme":"dark","permissions":["geolocation"],"geolocation":{"latitude":1.5,"longitude":-2,"accuracy":3},
        "cookies":[{"name":"c","value":{"param":"v"},"domain":"d","path":"/","secure":false,"httpOnly":true,"sameSite":"Lax"}],
        "httpAuth":{"user":"u","password":"pw","hosts":["h"]}},
      "desktop":{"app":"calc","args":["a",{"param":"p"}],"allowHosts":["h"]},"evidence":"trace",
      "secrets":{"a":{"secretRef":"s"},"b":{"required":true}},
      "params":{"p":{"type":"list","required":true,"default":[1,"x",{"t":true}],"values":["a"],"alert":true,"description":"d"}},
      "imports":["m1","m2"],"script":"run","files":{"f":{"text":"t"},"g":{"base64":"Zg=="}}})"},
    {ObjectKind::TestModule, R"({"script":"export const a = 1;"})"},
    {ObjectKind::Environment, R"({"selector":{},"values":{"a":1,"b":{"secretRef":"s"},"c":[1.5,"x"]}})"},
    {ObjectKind::Monitor, R"({"test":"t","interval":"5m","selector":{"matchLabels":{"x":"y"}},"timeout":"1m",
      "environment":"e","params":{"a":{"b":[null,1]}}})"},
    {ObjectKind::Secret, R"({"minAssurance":"high","grant":{},"constraints":{"charset":"printable","maxLength":10},
      "source":{"connection":"c","path":"p","key":"k"},"allowInUnreviewed":true})"},
    {ObjectKind::Suite, R"({"tests":["a*"],"testSelector":{},"setup":"s","teardown":"t","selector":{"matchLabels":{"a":"b"}},
      "environment":"e","params":{"a":1},"matrix":{"b":["x",2]},"matrixExclude":[{"b":"x"}],
      "cases":[{"name":"c","params":{"x":true}}],"quarantine":["q"],"retries":2,"maxParallel":0,"failFast":true,
      "schedule":"0 * * * *","timezone":"UTC","notify":[{"kind":"github","url":"https://x","on":["failed"],
      "secretRef":"s","repo":"o/r","context":"c"}]})"},
    {ObjectKind::Usage, R"({"selector":{},"interval":"1h","port":9100,"products":[{"name":"p","match":["a*"]}],
      "apps":{"unmapped":"drop"},"web":{"domains":["*.x"],"idleThreshold":"1m"}})"},
    {ObjectKind::Workload, R"({"connector":"c/n","agentKind":"alloy","version":"1.0","image":"i","replicas":3,
      "labels":{"a":"b"},"podAnnotations":{"c":"d"},"ports":[{"name":"http","port":80,"protocol":"TCP",
      "routes":[{"name":"r","host":"h"}]}],"resources":{"requests":{"cpu":"1"},"limits":{"memory":"1Gi"}},
      "persistence":{"size":"1Gi","storageClass":"s"},"volumes":[{"name":"v","mountPath":"/m","readOnly":false,
      "configMap":"c","secret":"s","persistentVolumeClaim":"p","emptyDir":{"sizeLimit":"1","medium":"Memory"},
      "projected":{"sources":[{"configMap":{"name":"c","items":[{"key":"k","path":"p"}],"optional":false},
      "secret":{"name":"s"},"downwardAPI":{"items":[{"path":"p","fieldPath":"f"}]}}]}}],"maxUnavailable":0,
      "nodeSelector":{"n":"x"},"tolerations":[{"key":"k","operator":"Exists","value":"v","effect":"e"}],
      "priorityClassName":"p","topologySpread":[{"topologyKey":"zone","maxSkew":2,"whenUnsatisfiable":"x"}],
      "env":[{"name":"A","value":"v","valueFrom":{"configMapKeyRef":{"name":"c","key":"k","optional":true},
      "secretKeyRef":{"name":"s","key":"k"},"fieldRef":{"fieldPath":"f"},"resourceFieldRef":{"resource":"r","divisor":"1"}}}],
      "podMonitor":{"port":"http","path":"/m","interval":"30s","scrapeTimeout":"10s"}})"},
    {ObjectKind::RolloutPolicy, R"({"appliesTo":{"agentKinds":["telegraf","otelcol"]},"stages":[{"name":"s",
      "selector":{},"bakeTime":"1h","windows":[{"days":["mon"],"from":"1","to":"2","timeZone":"UTC"}],"approval":true}],
      "guardrails":{"minInSyncRatio":0.5,"maxHealthRegression":1,"maxNotReporting":0.25}})"},
    {ObjectKind::ApprovalPolicy, R"({"anyHost":{},"requireExternalRef":true,"externalRefPattern":"X-.*"})"},
    {ObjectKind::Placement, R"({"among":{},"count":2,"spread":"zone","label":{"a":"b"},"grace":"1m"})"},
    {ObjectKind::Targets, R"({"usableBy":{"teams":["t"]},"key":"name","attrs":{"a":"b"},"max":5,
      "limits":{"removedPercent":10,"removedMin":1},"source":{"connection":"c","object":"record:host","networkView":"v",
      "networks":["10.0.0.0/8"],"networkAttrs":{"a":"b"},"name":"n","dnsView":"d","hosts":{"selector":{}}}})"},
    {ObjectKind::Pipeline, R"({"layer":"l","inputs":{"in":{"source":"s","profile":"otlp-grpc","url":"u","username":"n",
      "password":{"secretRef":"p"},"usableBy":{"teams":["t"]},"senders":{}}}})"},
    {ObjectKind::Attachment, R"({"agentKind":"vector","pipeline":"p","input":"i","selector":{},"measurements":["m"],
      "tagpass":{"a":["b"]},"tagdrop":{"c":["d"]},"enabled":true})"},
    {ObjectKind::Destination, R"({"kind":"grafana-cloud","environment":"e","connection":"c","tenantFormat":"f",
      "rings":{"r":{"endpoints":{"a":"b"},"tiers":["hot"],"realms":["x"],"tenants":["t"],"tenantTemplate":"tt",
      "tls":{"caFile":"ca","verifyCertificate":false,"verifyHostname":false},"auth":{"strategy":"s","username":"u",
      "password":{"secretRef":"p"},"token":{"secretRef":"t"},"saslMechanism":"m"},"sheddable":true}},
      "retentions":{"raw":{"duration":"7d","downsampling":false,"compactorPolicy":"c","tenants":["t"]}},
      "tenantOverrides":{"a":"b"}})"},
    {ObjectKind::DataStream, R"({"fabric":"f","signal":"traces","tenantPrefix":"t","facets":{"a":"b"},
      "producers":[{"name":"p","label":"l","kind":"fleet","agentKind":"mendrel-agent","selector":{},"stage":"s",
      "direct":true,"facets":{"a":"b"},"measurements":["m"],"wireSenders":false,"ingress":{"protocol":"syslog",
      "port":514,"exposeRoute":true,"routeHost":"h","via":"v","auth":{"username":"u","password":{"secretRef":"p"}}},
      "delivery":{"timeout":"1s","contentEncoding":"gzip","database":"d","httpProxy":"p","tlsCaSecret":{"secretRef":"c"},
      "insecureSkipVerify":true,"headers":{"a":"b"},"hosts":["h"],"topic":"t","maxMessageBytes":18446744073709551615,
      "index":"i","apiKeySecret":{"secretRef":"k"},"routeName":"r","when":"w","codec":"c"}}],
      "hygiene":{"dropEmptyLabels":true,"normalizeHostLabel":true,"stripLabels":["x"],"stripWhenPrefix":"",
      "setLabels":{"a":"b"}},"identity":{"provider":"p","table":"t","areas":["a"],"emitDiagnostics":false},
      "metricPolicy":{"mode":"observe","grafanaConnection":"g","keep":["k"],"junk":["j"],"quarantineExpr":"e",
      "quarantine":{"destination":"d","ring":"r","tenant":"t","retention":"x"}},
      "logContract":{"schema":"s","dataset":"d","idAttribute":"i","onInvalid":"drop"}})"},
    {ObjectKind::Fabric, R"({"facets":{"tenant":["a","b"]},"gateways":{"g":{"label":"l","url":"u","targetStage":"s",
      "targetPort":8080,"backendRouteHost":"b","fromStage":"f","tlsCaSecret":{"secretRef":"c"},"insecureSkipVerify":true,
      "metricsQuery":"q"}},"stages":{"edge":{"label":"l","agentKind":"logstash","version":"0.61.0","connectors":["c"],
      "connectorSelector":{},"hostSelector":{"matchLabels":{"a":"b"}},"baseDomain":"d","portRange":[9000,9100],
      "entryWhen":{"a":"b"},"forwardTo":"core","isolateBy":["x"],"sheddableGroups":["g"],"replicasByGroup":{"blue":0},
      "priorityClasses":{"a":"b"},"nodeSelector":{"a":"b"},"resources":{"replicas":0,"cpuRequest":"1",
      "memoryRequest":"1Gi","memoryLimit":"2Gi"}}},"classify":[{"name":"r","when":{"stream":"s","producer":"p",
      "signal":"logs","tagEquals":{"a":"b"},"tagAnyKey":"k","tagIn":["x"],"namePrefix":"n","hostSuffix":"h"},
      "setFacets":{"a":"b"}}],"routes":[{"name":"r","fromStage":"edge","continue":true,"signal":"metrics","stream":"s",
      "matchFacets":{"a":"b"},"delivery":"disk-buffered","bufferEvents":0,"target":{"destination":"d","ring":"r",
      "retention":"x","tenant":"t","stage":"s","action":"discard"}}],"mirrors":[{"name":"m","stage":"s",
      "matchFacets":{"a":"b"},"nameIn":["n"],"targetUrl":"u","ttl":"1h","maxSamples":0,"rateLimitPerSec":1}],
      "tests":[{"name":"t","stream":"s","producer":"p","facets":{"a":"b"},"sample":{"signal":"traces","name":"n",
      "tags":{"a":"b"}},"expect":{"destination":"d","ring":"r","tenant":"t","stages":["s"],"action":"a",
      "disposition":"x","dropped":false}}]})"},
};

// Settings samples are keyed by a name string instead of an ObjectKind. Some nested records are
// filled in and others are present but empty, such as "heartbeat":{} under vector and alloy, which
// covers the case of a record that is there with no field set.
inline const std::pair<const char*, const char*> kSettingsSamples[] = {
    {"telegraf", R"({"watchInterval":"1m","heartbeat":{"interval":"1m","logLevel":"info","logLimit":5},
      "status":{"fail":"f","warn":"w"},"telemetry":{"enabled":false,"interval":"1m","selector":{}},
      "projectedLabels":["a"],"hostTag":"inventory","tap":{"enabled":true,"maxSeconds":1,"maxEvents":2,"redact":["r"]}})"},
    {"elastic-agent", R"({"pollTimeout":"1m","projectedLabels":["a"],"upgradeSourceUri":"https://x"})"},
    {"vector", R"({"pollInterval":"1m","heartbeat":{},"projectedLabels":["a"],"telemetry":{},"tap":{}})"},
    {"logstash", R"({"pollInterval":"1m","heartbeat":{"interval":"1m","caFile":"c"},"projectedLabels":["a"],"tap":{}})"},
    {"alloy", R"({"pollInterval":"1m","stabilityLevel":"public-preview","communityComponents":true,"heartbeat":{},
      "projectedLabels":["a"],"tap":{}})"},
    {"otelcol", R"({"projectedLabels":["a"]})"},
    {"tests", R"({"metricLabels":["a"],"failedRunsKept":1,"passedRunsKept":2,"suiteRunsKept":3})"},
    {"usage", R"({"metricLabels":["a"]})"},
    {"retention", R"({"statusEvents":"1d","agentLogs":"1d","secretDeliveries":"1d","artifactsUnreferenced":"1d",
      "silentAgents":"1d","diagnostics":"1d"})"},
    {"assistant", R"({"defaultModel":"m","promptAddendum":"p","mcp":true})"},
    {"alerting", R"({"labels":["a"],"requiredTags":["b"],"requiredAnyTags":["c"],"forbiddenTags":["d"],
      "forbiddenAlertLabels":["e"]})"},
};


// Builds random JSON out of real field names, so that part of it gets past the readers. The order
// of use is fixed: add_keys as often as needed, then finish once, and only then tree or mutate,
// because both may draw from the pool that finish fills. Every draw advances one shared generator,
// so adding, removing or reordering a draw changes all the values after it.
class TreeMaker {
public:
    // The same seed with the same keys and the same calls gives the same trees on one standard
    // library. The mt19937 sequence is fixed by the standard, but the way uniform_int_distribution
    // maps it to a range is not.
    explicit TreeMaker(uint32_t seed) : rng_(seed) {}

    // Copies each view into an owned string, so the caller's key storage may go away afterwards.
    // Names shared by several records are kept once and therefore get no extra weight.
    void add_keys(const std::vector<std::string_view>& keys) {
        for (auto k : keys) keys_.insert(std::string(k));
    }
    // Copies the set into a vector so that a key can be picked by index. The set is sorted, so the
    // pool does not depend on the order in which records were added. Keys added later stay out of
    // the pool until this runs again.
    void finish() { pool_.assign(keys_.begin(), keys_.end()); }

    // Returns a random value with at most `depth` levels of arrays and objects. Each nested call
    // passes depth - 1, and at 0 only scalars can be drawn, which ends the recursion: tree(4) can
    // nest four containers, with scalars inside the innermost.
    Json tree(int depth) {
        // With depth left, 6 draws in 10 give a scalar, 2 an array and 2 an object. At depth 0 the
        // range shrinks to cases 0 to 5, the scalars.
        switch (pick(depth > 0 ? 10 : 6)) {
            case 0: return nullptr;
            case 1: return pick(2) == 0;
            // Gives -2 to 2. The cast has to come before the subtraction: pick returns an unsigned
            // size_t, and 0 - 2 would wrap to a huge positive number.
            case 2: return static_cast<int64_t>(pick(5)) - 2;
            // Values around integer limits: 65535 is the largest unsigned 16-bit number and 65536
            // the first beyond it, 4294967296 is one past unsigned 32 bits, and 9007199254740993
            // is 2^53 + 1, which a double cannot hold exactly.
            case 3: return std::vector<int64_t>{-1, 0, 65535, 65536, 4294967296, 9007199254740993}[pick(6)];
            // 2.0 and 1e16 are whole numbers stored as doubles, and -1e300 lies far outside the
            // 64-bit integer range, so readers of integer fields meet all three.
            case 4: return std::vector<double>{0.5, 2.0, -1e300, 1e16}[pick(4)];
            case 5: return word();
            case 6:
            case 7: {
                Json a = Json::array();
                // The count is drawn once, from 0 to 4, so empty arrays occur too.
                for (size_t n = pick(5); n > 0; --n) a.push_back(tree(depth - 1));
                return a;
            }
            default: {
                Json o = Json::object();
                // Draws 0 to 5 entries, but a repeated key overwrites the earlier value, so the
                // object may end up smaller. The right side of the assignment is evaluated first,
                // so the value is drawn before its key.
                for (size_t n = pick(6); n > 0; --n) o[key()] = tree(depth - 1);
                return o;
            }
        }
    }

    // A copy of `v` with one part replaced, dropped or added.
    Json mutate(Json v, int depth) {
        // Replaces the whole value when the depth is used up, when there is nothing to descend
        // into, or otherwise one time in four. The empty check also protects the code below, since
        // pick(v.size()) needs a size above zero. The new tree is random and can happen to equal
        // the old value.
        if (depth == 0 || (!v.is_object() && !v.is_array()) || v.empty() || pick(4) == 0) return tree(2);
        if (v.is_array()) {
            size_t i = pick(v.size());
            if (pick(5) == 0) v.erase(i);
            else v[i] = mutate(v[i], depth - 1);
            return v;
        }
        auto it = v.begin();
        std::advance(it, pick(v.size()));
        // The key is copied because erasing the entry would leave the iterator, and a reference to
        // its key, invalid.
        std::string k = it.key();
        switch (pick(6)) {
            case 0: v.erase(k); break;
            // This usually adds an entry, but replaces one if the drawn key is already in the
            // object.
            case 1: v[key()] = tree(2); break;
            // Four draws in six go one level down, so most changes land inside nested values. The
            // child is passed by value and the changed copy is stored back under the same key.
            default: v[k] = mutate(v[k], depth - 1);
        }
        return v;
    }

private:
    // Uniform index from 0 to n - 1. n must be at least 1: for 0 the subtraction wraps, and the
    // result could be any size_t.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    // One key in eight is the fixed "zz", drawn without the pool; the others are collected field
    // names. The pool must not be empty here.
    std::string key() { return pick(8) == 0 ? std::string("zz") : pool_[pick(pool_.size())]; }
    // One string in three comes from key(), so field names also turn up as values. The rest come
    // from a list that holds words the samples use as field values, such as "syslog" and
    // "disk-buffered", which gives fields with a fixed set of words a chance to read.
    std::string word() {
        static const char* words[] = {"x",     "",       "metrics", "vector", "telegraf", "enforce", "address",
                                      "low",   "any",    "string",  "off",    "webhook",  "syslog",  "fleet",
                                      "1m",    "record:host", "disk-buffered", "thanos", "public-preview", "agent"};
        return pick(3) == 0 ? key() : words[pick(std::size(words))];
    }

    std::mt19937 rng_;
    std::set<std::string> keys_;
    std::vector<std::string> pool_;
};

// Feeds `rounds` random trees to the reader of T. A rejected tree is fine as long as the error
// carries a message; an accepted one must survive the round trip. read_ok is added to and never
// reset, so a caller can tell whether any tree was accepted at all.
template <class T>
void fuzz_one(TreeMaker& maker, int rounds, int& read_ok) {
    for (int i = 0; i < rounds; ++i) {
        Json tree = maker.tree(4);
        auto read = read_typed<json::Nested<T>>(tree);
        if (auto* e = std::get_if<DocumentReadError>(&read)) {
            EXPECT_FALSE(e->message.empty());
            continue;
        }
        ++read_ok;
        // The tree serves only as the failure label. The record is compared with its own rewritten
        // form, not with the tree it was read from.
        expect_round_trip(std::get<T>(read), tree.dump());
    }
}

// Runs the types in list order, since a comma fold goes left to right. They share one maker and
// one counter, so reordering AllRecords changes the trees each type gets for a given seed, and
// read_ok is the total over all types.
template <class... T>
void fuzz_all(Types<T...>, TreeMaker& maker, int rounds, int& read_ok) {
    (fuzz_one<T>(maker, rounds, read_ok), ...);
}

// Collects the field names of every listed record through its static desc(). Run it before
// maker.finish(), which is left to the caller.
template <class... T>
void keys_of_all(Types<T...>, TreeMaker& maker) {
    (maker.add_keys(T::desc().keys()), ...);
}

}  // namespace mendrel::documents::kinds::round_trip
