// The rules of Workload documents, document by document: each case writes
// the spec table in TOML and compares the whole issue list in rule order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/workload_checks.hpp"
#include "documents/semver.hpp"
#include "documents/checks/spec_text.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using documents::testing::Row;

namespace {

constexpr std::string_view kWorkloadPath = "workloads/logs.toml";
// The base ends in a newline because a case's text is appended to it directly. It has to come
// first: in TOML, a key written after a header such as [spec.labels] belongs to that table.
constexpr std::string_view kBase = "connector = \"prod.eu-1/observability\"\nagentKind = \"vector\"\nversion = \"0.38.1\"\n";

// Cases are plain brace lists, so the order of these fields is part of every case. The name stands
// last and has a default, which lets a case leave it out.
struct WorkloadCase {
    std::string what;
    std::string spec;  // added to the base; may override its keys
    // Each row is a rule id, a message and a key path. The list is compared whole, so a missing
    // row, an extra one or another order fails the case, and an empty list demands a document
    // without issues.
    std::vector<Row> want;
    std::string name = "logs";
};

// This helper shares its name with the function under test. Inside this namespace plain lookup
// stops at the helper, so the four-argument call below is found through the namespaces of its
// argument types.
std::vector<Row> check_workload(const WorkloadCase& c) {
    // The choice below rests on the literal text "connector =", with one blank. A case that sets
    // version or agentKind itself must write connector in that form too; otherwise the base goes
    // in front and the key stands twice, which TOML forbids.
    std::string spec = c.spec;
    // A case that sets a base key writes the whole table itself.
    if (spec.find("connector =") == std::string::npos) spec = std::string(kBase) + spec;
    auto body = documents::testing::read_body<kinds::Workload>("Workload", spec, c.name);
    DocumentIssues issues;
    check_workload(std::string(kWorkloadPath), c.name, body, issues);
    return documents::testing::rows(issues, std::string(kWorkloadPath));
}

void run_workloads(const std::vector<WorkloadCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(check_workload(c), c.want) << c.what;
}

// Cases that are not about paths mount their volumes here. Several volumes of one document share
// the path and no row is expected for it, so a repeated mountPath raises no issue.
const std::string kMount = "mountPath = \"/srv/x\"";
// This is the end of the mountPath message and is compared letter for letter, so the order of the
// paths matters too.
const std::string kReserved = "/etc/vector, /var/lib/vector, /var/run/secrets, /tmp";

}  // namespace

// Apart from the valid ones, each case breaks one value and expects exactly one row, which also
// shows that its other values pass. Limits are tested from both sides: 52 and 53 letters for the
// name, 100 and 101 for replicas.
TEST(WorkloadChecks, DocumentValues) {
    // The text ends where a case adds its quoted value. It contains "connector =", which keeps the
    // base out, so it brings its own agentKind and version; were "1" no valid version, these cases
    // would show a second row.
    const std::string bad_conn = "agentKind = \"vector\"\nversion = \"1\"\nconnector = ";
    // A version may start with v, as the telegraf case shows, or have two numbers. In an image,
    // the colon of a registry's port is refused like that of a tag. An empty image is refused as
    // well, while a spec without the key passes, as the first case shows.
    run_workloads({
        {"a valid workload", "", {}},
        {"name of 52 letters", "", {}, std::string(52, 'a')},
        {"name of 53 letters", "", {{"workload.name", "a Workload's name is a DNS label of at most 52 characters", "metadata.name"}}, std::string(53, 'a')},
        {"name with a trailing hyphen", "", {{"workload.name", "a Workload's name is a DNS label of at most 52 characters", "metadata.name"}}, "web-"},
        {"connector with two slashes", bad_conn + "\"prod/obs/x\"", {{"workload.connector", "connector \"prod/obs/x\" is not <cluster>/<namespace>", "spec.connector"}}},
        {"connector without slash", bad_conn + "\"prod\"", {{"workload.connector", "connector \"prod\" is not <cluster>/<namespace>", "spec.connector"}}},
        {"connector without cluster", bad_conn + "\"/obs\"", {{"workload.connector", "connector \"/obs\" is not <cluster>/<namespace>", "spec.connector"}}},
        {"connector without namespace", bad_conn + "\"prod/\"", {{"workload.connector", "connector \"prod/\" is not <cluster>/<namespace>", "spec.connector"}}},
        {"connector in capitals", bad_conn + "\"Prod/obs\"", {{"workload.connector", "connector \"Prod/obs\" is not <cluster>/<namespace>", "spec.connector"}}},
        {"telegraf", "connector = \"a/b\"\nversion = \"v0.38.1\"\nagentKind = \"telegraf\"", {{"workload.agent_kind", "Workloads run Vector", "spec.agentKind"}}},
        {"two-number version", "connector = \"a/b\"\nagentKind = \"vector\"\nversion = \"0.38\"", {}},
        {"version with a trailing blank", "connector = \"a/b\"\nagentKind = \"vector\"\nversion = \"0.38.1 \"", {{"workload.version", "version \"0.38.1 \" is not a Vector version", "spec.version"}}},
        {"version latest", "connector = \"a/b\"\nagentKind = \"vector\"\nversion = \"latest\"", {{"workload.version", "version \"latest\" is not a Vector version", "spec.version"}}},
        {"plain image", "image = \"team/vector\"", {}},
        {"image with tag", "image = \"team/vector:0.38.1\"", {{"workload.image", "image is a repository without tag or digest", "spec.image"}}},
        {"image with digest", "image = \"team/vector@sha256\"", {{"workload.image", "image is a repository without tag or digest", "spec.image"}}},
        {"registry with port", "image = \"registry.local:5000/vector\"", {{"workload.image", "image is a repository without tag or digest", "spec.image"}}},
        {"empty image", "image = \"\"", {{"workload.image", "image is a repository without tag or digest", "spec.image"}}},
        {"100 replicas", "replicas = 100", {}},
        {"101 replicas", "replicas = 101", {{"workload.replicas", "replicas is at most 100", "spec.replicas"}}},
    });
}

// The check for reserved labels and the check of their form are independent: "k8s.app" fails the
// first, "Team" the second and "k8s.App" both, with two rows for one key. Rows need not follow the
// text: the annotation "a b" is written second but expected first.
TEST(WorkloadChecks, LabelsAndAnnotations) {
    std::string long_value(257, 'v');
    run_workloads({
        {"k8s label then a bad key", "[spec.labels]\n\"k8s.app\" = \"x\"\nTeam = \"a\"",
         {{"workload.labels", "label \"k8s.app\": k8s.* labels come from the connector", "spec.labels"},
          {"workload.labels", "invalid label \"Team\"", "spec.labels"}}},
        {"value of 257 characters", "[spec.labels]\ntier = \"" + long_value + "\"",
         {{"workload.labels", "invalid label \"tier\"", "spec.labels"}}},
        {"a k8s key with a capital yields both", "[spec.labels]\n\"k8s.App\" = \"x\"",
         {{"workload.labels", "label \"k8s.App\": k8s.* labels come from the connector", "spec.labels"},
          {"workload.labels", "invalid label \"k8s.App\"", "spec.labels"}}},
        {"reserved and malformed annotations", "[spec.podAnnotations]\n\"seccomp.security.alpha.kubernetes.io/pod\" = \"x\"\n\"a b\" = \"y\"\n\"example.com/ok\" = \"z\"",
         {{"workload.pod_annotations", "annotation \"a b\" is not a key like example.com/name", "spec.podAnnotations"},
          {"workload.pod_annotations", "annotation \"seccomp.security.alpha.kubernetes.io/pod\" is the connector's or changes the pods' security profile", "spec.podAnnotations"}}},
    });
}

// Rows go port by port, with the name before the number: the long name and 8686 of the first port
// come before port 0 of the second. Protocols are compared with their case, so "tcp" is refused.
TEST(WorkloadChecks, PortsAndRoutes) {
    // One message stands for a malformed, an overlong and a repeated name, so the row itself does
    // not tell which it was.
    const std::string port_msg = " must be a unique DNS label of at most 15 characters";
    const std::string route_msg = " must be a unique DNS label of at most 63 characters";
    // A route without a name takes the document's name and the port's, so "logs" and "web" give
    // "logs-web". Two such routes on one port collide and yield one row, not two, and the name row
    // comes before the host row. Given names must be unique over the whole document, so "r" on
    // ports a and b collides.
    run_workloads({
        {"two ports named web", "[[spec.ports]]\nname = \"web\"\nport = 80\n[[spec.ports]]\nname = \"web\"\nport = 81",
         {{"workload.port", "port name \"web\"" + port_msg, "spec.ports"}}},
        {"long port name, port 8686 and 0",
         "[[spec.ports]]\nname = \"metrics-exporter-1\"\nport = 8686\n[[spec.ports]]\nname = \"b\"\nport = 0",
         {{"workload.port", "port name \"metrics-exporter-1\"" + port_msg, "spec.ports"},
          {"workload.port", "port 8686 is not available (8686 is the Vector API's)", "spec.ports"},
          {"workload.port", "port 0 is not available (8686 is the Vector API's)", "spec.ports"}}},
        {"UDP with a route, tcp in lower case",
         "[[spec.ports]]\nname = \"a\"\nport = 1\nprotocol = \"UDP\"\nroutes = [{ name = \"r\" }]\n"
         "[[spec.ports]]\nname = \"b\"\nport = 2\nprotocol = \"UDP\"\n"
         "[[spec.ports]]\nname = \"c\"\nport = 3\nprotocol = \"TCP\"\nroutes = [{ name = \"s\" }]\n"
         "[[spec.ports]]\nname = \"d\"\nport = 4\nprotocol = \"tcp\"",
         {{"workload.port", "protocol \"UDP\": TCP, or UDP without routes", "spec.ports"},
          {"workload.port", "protocol \"tcp\": TCP, or UDP without routes", "spec.ports"}}},
        {"two derived route names collide",
         "[[spec.ports]]\nname = \"web\"\nport = 80\nroutes = [{}, { host = \"a..b\" }]",
         {{"workload.route", "route name \"logs-web\"" + route_msg, "spec.ports"},
          {"workload.route", "route host \"a..b\" is not a DNS name", "spec.ports"}}},
        {"route names are unique across ports",
         "[[spec.ports]]\nname = \"a\"\nport = 1\nroutes = [{ name = \"r\" }]\n"
         "[[spec.ports]]\nname = \"b\"\nport = 2\nroutes = [{ name = \"r\" }]",
         {{"workload.route", "route name \"r\"" + route_msg, "spec.ports"}}},
    });
    // A bad document name is reported once, not again through derived route names.
    std::string sixty(60, 'a');
    // Sixty letters plus "-web" make 64, one over the route limit of 63. The derived name would
    // earn a row of its own if it were reported here, and the single expected row rules that out.
    run_workloads({{"derived name from a bad document name", "[[spec.ports]]\nname = \"web\"\nport = 80\nroutes = [{}]",
          {{"workload.name", "a Workload's name is a DNS label of at most 52 characters", "metadata.name"}},
          sixty}});
    // Both parts sit exactly at their own limit and pass. Joined with a hyphen they make 52 + 1 +
    // 15 = 68 letters, over the 63 a route may have, so the fault lies in the derived name alone.
    std::string fifty_two(52, 'a'), fifteen(15, 'p');
    run_workloads({{"derived name too long from good parts",
          "[[spec.ports]]\nname = \"" + fifteen + "\"\nport = 80\nroutes = [{}]",
          {{"workload.route", "route name \"" + fifty_two + "-" + fifteen + "\"" + route_msg, "spec.ports"}},
          fifty_two}});
}

TEST(WorkloadChecks, SpreadAndEnvironment) {
    // One message covers the key, maxSkew and whenUnsatisfiable, so the three rows for "zone" are
    // identical. Their number alone shows that the fourth "zone" entry, which leaves the other two
    // values out, passes.
    const std::string spread_msg =
        ": a label key, maxSkew 1 to 10, whenUnsatisfiable ScheduleAnyway or DoNotSchedule";
    // Reserved env prefixes include the underscore: "LD_" is refused, "VECTOR" passes. The second
    // HOME gets two rows, one as a repeated name and one for having neither value nor valueFrom.
    // Entry H names two sources and gets the row for their number, but none for its fieldPath "x".
    // D and F are the passing neighbours of E, which has an empty label key, and G, whose divisor
    // "1MB" is no quantity.
    run_workloads({
        {"spreads",
         "[[spec.topologySpread]]\ntopologyKey = \"zone\"\nmaxSkew = 0\n"
         "[[spec.topologySpread]]\ntopologyKey = \"zone\"\nmaxSkew = 11\n"
         "[[spec.topologySpread]]\ntopologyKey = \"zone\"\nwhenUnsatisfiable = \"scheduleAnyway\"\n"
         "[[spec.topologySpread]]\ntopologyKey = \"zone\"\n"
         "[[spec.topologySpread]]\ntopologyKey = \"Zone\"\nmaxSkew = 10\nwhenUnsatisfiable = \"DoNotSchedule\"",
         {{"workload.topology_spread", "topologySpread \"zone\"" + spread_msg, "spec.topologySpread"},
          {"workload.topology_spread", "topologySpread \"zone\"" + spread_msg, "spec.topologySpread"},
          {"workload.topology_spread", "topologySpread \"zone\"" + spread_msg, "spec.topologySpread"},
          {"workload.topology_spread", "topologySpread \"Zone\"" + spread_msg, "spec.topologySpread"}}},
        {"env names",
         "[[spec.env]]\nname = \"1ST\"\nvalue = \"x\"\n[[spec.env]]\nname = \"VECTOR_LOG\"\nvalue = \"x\"\n"
         "[[spec.env]]\nname = \"LD_\"\nvalue = \"x\"\n[[spec.env]]\nname = \"VECTOR\"\nvalue = \"x\"\n"
         "[[spec.env]]\nname = \"HOME\"\nvalue = \"x\"\n[[spec.env]]\nname = \"HOME\"",
         {{"workload.env", "env name \"1ST\" must be a unique identifier", "spec.env"},
          {"workload.env", "env name \"VECTOR_LOG\": VECTOR_*, MENDREL_* and LD_* are reserved", "spec.env"},
          {"workload.env", "env name \"LD_\": VECTOR_*, MENDREL_* and LD_* are reserved", "spec.env"},
          {"workload.env", "env name \"HOME\" must be a unique identifier", "spec.env"},
          {"workload.env", "env \"HOME\": names value or valueFrom", "spec.env"}}},
        {"env sources",
         "[[spec.env]]\nname = \"A\"\nvalue = \"x\"\nvalueFrom = { fieldRef = { fieldPath = \"metadata.name\" } }\n"
         "[[spec.env]]\nname = \"B\"\nvalueFrom = {}\n"
         "[[spec.env]]\nname = \"C\"\nvalueFrom = { configMapKeyRef = { name = \"Cfg\", key = \"a\" } }\n"
         "[[spec.env]]\nname = \"D\"\nvalueFrom = { fieldRef = { fieldPath = \"metadata.labels['app']\" } }\n"
         "[[spec.env]]\nname = \"E\"\nvalueFrom = { fieldRef = { fieldPath = \"metadata.labels['']\" } }\n"
         "[[spec.env]]\nname = \"F\"\nvalueFrom = { resourceFieldRef = { resource = \"limits.memory\", divisor = \"1Mi\" } }\n"
         "[[spec.env]]\nname = \"G\"\nvalueFrom = { resourceFieldRef = { resource = \"limits.memory\", divisor = \"1MB\" } }\n"
         "[[spec.env]]\nname = \"H\"\nvalueFrom = { secretKeyRef = { name = \"s\", key = \"k\" }, fieldRef = { fieldPath = \"x\" } }",
         {{"workload.env", "env \"A\": names value or valueFrom, not both", "spec.env"},
          {"workload.env", "env \"B\": valueFrom names exactly one of configMapKeyRef, secretKeyRef, fieldRef, resourceFieldRef", "spec.env"},
          {"workload.env", "env \"C\": \"Cfg\"/\"a\" is not an object name and key", "spec.env"},
          {"workload.env", "env \"E\": fieldRef \"metadata.labels['']\" is not a pod field of the downward API", "spec.env"},
          {"workload.env", "env \"G\": resourceFieldRef \"limits.memory\": limits or requests of cpu, memory, ephemeral-storage, a quantity as divisor", "spec.env"},
          {"workload.env", "env \"H\": valueFrom names exactly one of configMapKeyRef, secretKeyRef, fieldRef, resourceFieldRef", "spec.env"}}},
    });
}

// A port whose own name is refused does not count as one of the Workload's ports. "Web" therefore
// gives a row under spec.ports and another under spec.podMonitor.port, though both places spell it
// alike.
TEST(WorkloadChecks, MonitorResourcesAndPersistence) {
    // An optional key is checked once it is written: scrapeTimeout "" is refused, while the case
    // about the path without slash leaves it out and gets no row for it. Resources fail for an
    // unknown name, as "gpu" with the sound quantity "1", or for a bad quantity, as "-1" on cpu.
    run_workloads({
        {"monitor on a malformed port",
         "[[spec.ports]]\nname = \"Web\"\nport = 80\n[spec.podMonitor]\nport = \"Web\"\npath = \"/met rics\"\ninterval = \"1.5s\"\nscrapeTimeout = \"\"",
         {{"workload.port", "port name \"Web\" must be a unique DNS label of at most 15 characters", "spec.ports"},
          {"workload.pod_monitor", "podMonitor port \"Web\" is not one of the Workload's ports", "spec.podMonitor.port"},
          {"workload.pod_monitor", "podMonitor path is an absolute URL path", "spec.podMonitor.path"},
          {"workload.pod_monitor", "podMonitor interval \"1.5s\" is not a duration like 30s or 1m", "spec.podMonitor.interval"},
          {"workload.pod_monitor", "podMonitor scrapeTimeout \"\" is not a duration like 30s or 1m", "spec.podMonitor.scrapeTimeout"}}},
        {"a good monitor",
         "[[spec.ports]]\nname = \"metrics\"\nport = 9598\n[spec.podMonitor]\nport = \"metrics\"\npath = \"/metrics\"\ninterval = \"1m30s\"\nscrapeTimeout = \"500ms\"",
         {}},
        {"monitor path without slash", "[[spec.ports]]\nname = \"m\"\nport = 1\n[spec.podMonitor]\nport = \"m\"\npath = \"metrics\"",
         {{"workload.pod_monitor", "podMonitor path is an absolute URL path", "spec.podMonitor.path"}}},
        {"resources",
         "[spec.resources]\nrequests = { cpu = \"500m\", memory = \"1Gi\", gpu = \"1\" }\nlimits = { cpu = \"-1\" }",
         {{"workload.resources", "gpu = \"1\": cpu, memory or ephemeral-storage with a quantity", "spec.resources"},
          {"workload.resources", "cpu = \"-1\": cpu, memory or ephemeral-storage with a quantity", "spec.resources"}}},
        {"persistence", "[spec.persistence]\nsize = \"10GB\"\nstorageClass = \"Fast\"",
         {{"workload.persistence", "size \"10GB\" is not a quantity", "spec.persistence.size"},
          {"workload.persistence", "storageClass is a DNS name", "spec.persistence.storageClass"}}},
    });
}

// Faults of one volume add up. The volume data gets three rows, for its name, for its number of
// sources and for the object name "Sec", which is still checked although there is already one
// source too many.
TEST(WorkloadChecks, Volumes) {
    const std::string outside = " must be absolute and outside " + kReserved;
    // Inside one source a single fault is reported. The emptyDir of b has a bad sizeLimit and a
    // bad medium but gets the sizeLimit row alone, and the projected b gets a row for its empty
    // source but none for the name "X". Reserved paths are compared by whole path parts:
    // "/var/lib/vector/x" lies inside one, "/var/lib/vectors" does not.
    run_workloads({
        {"reserved name, two sources",
         "[[spec.volumes]]\nname = \"data\"\n" + kMount + "\nconfigMap = \"cfg\"\nsecret = \"Sec\"",
         {{"workload.volume", "volume name \"data\" is reserved, repeated or no DNS label", "spec.volumes"},
          {"workload.volume", "volume \"data\" names exactly one of configMap, secret, persistentVolumeClaim, emptyDir, projected", "spec.volumes"},
          {"workload.volume", "volume \"data\": the object is a DNS name", "spec.volumes"}}},
        {"repeated name and no source",
         "[[spec.volumes]]\nname = \"v\"\n" + kMount + "\nemptyDir = {}\n[[spec.volumes]]\nname = \"v\"\n" + kMount,
         {{"workload.volume", "volume name \"v\" is reserved, repeated or no DNS label", "spec.volumes"},
          {"workload.volume", "volume \"v\" names exactly one of configMap, secret, persistentVolumeClaim, emptyDir, projected", "spec.volumes"}}},
        {"emptyDir medium",
         "[[spec.volumes]]\nname = \"a\"\n" + kMount + "\nemptyDir = { medium = \"memory\" }\n"
         "[[spec.volumes]]\nname = \"b\"\n" + kMount + "\nemptyDir = { sizeLimit = \"1Gx\", medium = \"memory\" }\n"
         "[[spec.volumes]]\nname = \"c\"\n" + kMount + "\nemptyDir = { sizeLimit = \"1Gi\", medium = \"Memory\" }",
         {{"workload.volume", "volume \"a\": emptyDir medium is Memory or left out", "spec.volumes"},
          {"workload.volume", "volume \"b\": emptyDir sizeLimit is not a quantity", "spec.volumes"}}},
        {"projected sources",
         "[[spec.volumes]]\nname = \"a\"\n" + kMount + "\nprojected = { sources = [] }\n"
         "[[spec.volumes]]\nname = \"b\"\n" + kMount + "\nprojected = { sources = [{}, { configMap = { name = \"X\" } }] }\n"
         "[[spec.volumes]]\nname = \"c\"\n" + kMount + "\nprojected = { sources = [{ secret = { name = \"s\", items = [{ key = \"k\", path = \"../k\" }] } }] }\n"
         "[[spec.volumes]]\nname = \"d\"\n" + kMount + "\nprojected = { sources = [{ configMap = { name = \"c\" } }, { downwardAPI = { items = [] } }] }\n"
         "[[spec.volumes]]\nname = \"e\"\n" + kMount + "\nprojected = { sources = [{ downwardAPI = { items = [{ path = \"l\", fieldPath = \"metadata.labels\" }] } }] }",
         {{"workload.volume", "volume \"a\": projected has no sources", "spec.volumes"},
          {"workload.volume", "volume \"b\": a projected source names exactly one of configMap, secret, downwardAPI", "spec.volumes"},
          {"workload.volume", "volume \"c\": projected \"s\": an object name, keys and relative paths without ..", "spec.volumes"},
          {"workload.volume", "volume \"d\": projected downwardAPI: relative paths and metadata fields (name, namespace, uid, labels, annotations)", "spec.volumes"}}},
        {"mount paths",
         "[[spec.volumes]]\nname = \"a\"\nmountPath = \"/var/lib/vector\"\nemptyDir = {}\n"
         "[[spec.volumes]]\nname = \"b\"\nmountPath = \"/var/lib/vector/x\"\nemptyDir = {}\n"
         "[[spec.volumes]]\nname = \"c\"\nmountPath = \"/data/../etc\"\nemptyDir = {}\n"
         "[[spec.volumes]]\nname = \"d\"\nmountPath = \"data\"\nemptyDir = {}\n"
         "[[spec.volumes]]\nname = \"e\"\nmountPath = \"/var/lib/vectors\"\nemptyDir = {}\n"
         "[[spec.volumes]]\nname = \"f\"\nmountPath = \"\"\nemptyDir = {}",
         {{"workload.volume", "mountPath \"/var/lib/vector\"" + outside, "spec.volumes"},
          {"workload.volume", "mountPath \"/var/lib/vector/x\"" + outside, "spec.volumes"},
          {"workload.volume", "mountPath \"/data/../etc\"" + outside, "spec.volumes"},
          {"workload.volume", "mountPath \"data\"" + outside, "spec.volumes"},
          {"workload.volume", "mountPath \"\"" + outside, "spec.volumes"}}},
    });
}

// A mount at the root or at a folder that holds a reserved path would hide
// the collector's own files as surely as one at the reserved path itself.
TEST(WorkloadChecks, MountAboveAReservedPathIsRefused) {
    const std::string outside = " must be absolute and outside " + kReserved;
    // "/var" lies above /var/lib/vector and /var/run/secrets, and "/etc/" above /etc/vector, its
    // last slash making no difference. Path parts count in this direction too: "/var/li" begins
    // the text "/var/lib/vector" but is no folder above it, so it passes, as does "/etc/other", a
    // neighbour of /etc/vector.
    run_workloads({{"root and ancestors",
          "[[spec.volumes]]\nname = \"a\"\nmountPath = \"/\"\nemptyDir = {}\n"
          "[[spec.volumes]]\nname = \"b\"\nmountPath = \"/var\"\nemptyDir = {}\n"
          "[[spec.volumes]]\nname = \"c\"\nmountPath = \"/etc/\"\nemptyDir = {}\n"
          "[[spec.volumes]]\nname = \"d\"\nmountPath = \"/var/run\"\nemptyDir = {}\n"
          "[[spec.volumes]]\nname = \"e\"\nmountPath = \"/var/li\"\nemptyDir = {}\n"
          "[[spec.volumes]]\nname = \"f\"\nmountPath = \"/etc/other\"\nemptyDir = {}",
          {{"workload.volume", "mountPath \"/\"" + outside, "spec.volumes"},
           {"workload.volume", "mountPath \"/var\"" + outside, "spec.volumes"},
           {"workload.volume", "mountPath \"/etc/\"" + outside, "spec.volumes"},
           {"workload.volume", "mountPath \"/var/run\"" + outside, "spec.volumes"}}}});
}

// Rows follow the rules and not the text: priorityClassName is written first and its row comes
// last. It cannot be written last, because after a [[spec.tolerations]] header TOML would read it
// as a key of that toleration.
TEST(WorkloadChecks, TolerationsAndPriorityClass) {
    // The message holds no index, so the two toleration rows are alike; they stand for "exists" in
    // lower case and for the effect "Never". The empty second entry passes, so operator and effect
    // may both be left out.
    run_workloads({{"tolerations",
          "priorityClassName = \"High\"\n[[spec.tolerations]]\noperator = \"exists\"\n[[spec.tolerations]]\n"
          "[[spec.tolerations]]\noperator = \"Exists\"\neffect = \"NoExecute\"\n[[spec.tolerations]]\neffect = \"Never\"",
          {{"workload.toleration", "a toleration's operator is Equal or Exists, its effect NoSchedule, PreferNoSchedule or NoExecute", "spec.tolerations"},
           {"workload.toleration", "a toleration's operator is Equal or Exists, its effect NoSchedule, PreferNoSchedule or NoExecute", "spec.tolerations"},
           {"workload.priority_class", "priorityClassName is a DNS name", "spec.priorityClassName"}}}});
}

// The parser takes more than the Workload check does: " v1.2.3 " with its blanks is accepted here,
// while the version "0.38.1 " is refused in DocumentValues.
TEST(WorkloadChecks, LenientVersions) {
    for (const char* text : {"v0.38.1", "0.38", "1", "1.2-rc.1", "2+build5", " v1.2.3 ", "vv1"})
        EXPECT_TRUE(parse_version_lenient(text).has_value()) << text;
    // Leniency ends at the numbers: a fourth one, a leading zero, a gap between dots and a hyphen
    // with nothing after it are refused.
    for (const char* text : {"1.2.3.4", "latest", "", "01.2.3", "1..2", "1.2.3-"})
        EXPECT_FALSE(parse_version_lenient(text).has_value()) << text;
    // The missing third number becomes 0, and the text after the hyphen is split at the dot, so
    // "rc" and "1" are two strings.
    auto v = parse_version_lenient("1.2-rc.1");
    // ASSERT leaves the test on an empty result, before the lines below dereference it.
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 2u);
    EXPECT_EQ(v->patch, 0u);
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
}
