// The rules of Fabric documents, pass by pass, with whole issue lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/fabric_checks.hpp"
#include "documents/checks/spec_text.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using documents::testing::Row;

namespace {

// Feeds small TOML specs to check_fabric and compares the whole list of issues, in order, with
// expected rows of code, message and field. The check helper reads a spec into a kinds::Fabric
// body, gathers the issues in a fresh DocumentIssues and turns them into rows, so the tests share
// no mutable state. kRoute and kStage together form a spec without findings, and tests build on
// one or both of them. Since whole vectors are compared, an extra or reordered issue fails a test
// just as a wrong message does.
constexpr std::string_view kFabricPath = "fabrics/main.toml";
// The discard target names neither a stage nor a destination, so this route depends on nothing
// else in the spec. The closing newline lets a test append the next table header directly.
const std::string kRoute = "[[spec.routes]]\ntarget = { action = \"discard\" }\n";
// One connector is enough to meet the rule that a stage needs connectors or a selector. No version
// is set, so the reader's default stands in and the version rule stays quiet.
const std::string kStage = "[spec.stages.edge]\nconnectors = [\"c1\"]\n";

// The spec passes through the reader before the rules run, so values the reader fills in, such as
// a stage's version, are already in place when check_fabric looks at them.
std::vector<Row> check(const std::string& spec) {
    auto body = documents::testing::read_body<kinds::Fabric>("Fabric", spec);
    DocumentIssues issues;
    check_fabric(std::string(kFabricPath), body, issues);
    return documents::testing::rows(issues, std::string(kFabricPath));
}

}  // namespace

// Ties default_stage_version() to what the reader stores for a stage without a version: if one
// changes without the other, the second expectation fails, while the literal pins the value
// itself.
TEST(FabricChecks, DefaultStageVersionIsTheReadersDefault) {
    EXPECT_EQ(default_stage_version(), "0.60.0");
    auto body = documents::testing::read_body<kinds::Fabric>("Fabric", kRoute + kStage);
    EXPECT_EQ(body.stages.at("edge").version, default_stage_version());
    // The base spec must be free of findings, or the tests that extend it would see rows unrelated
    // to the rule they target.
    EXPECT_EQ(check(kRoute + kStage), std::vector<Row>{});
}

// Gateways are reported by name, not in the order written: the last spec lists b, a, c and the
// rows come out as a, then b. Ports 1 and 65535 are the accepted ends of the range and 0 falls
// outside it. For the secret name, Ca_1 passes and ca-cert does not.
TEST(FabricChecks, RoutesAndGateways) {
    // Two equal stage names give different results depending on whether the stage exists. With the
    // known stage edge on both sides there is one finding about them being the same; with the
    // unknown core on both sides there are two unknown-stage findings and none about equality.
    const std::vector<std::pair<std::string, std::vector<Row>>> cases = {
        {kStage, {{"fabric.routes", "fabric needs at least one route", "spec.routes"}}},
        {kRoute + kStage + "[spec.gateways.gw]\nurl = \"   \"\ntargetStage = \"edge\"",
         {{"fabric.gateway", "gateway \"gw\" needs a non-empty url", "spec.gateways.gw.url"}}},
        {kRoute + kStage + "[spec.gateways.gw]\nurl = \"u\"\ntargetStage = \"edge\"\nfromStage = \"edge\"",
         {{"fabric.gateway", "gateway \"gw\": fromStage and targetStage cannot be the same (\"edge\")", "-"}}},
        {kRoute + kStage + "[spec.gateways.gw]\nurl = \"u\"\ntargetStage = \"core\"\nfromStage = \"core\"",
         {{"fabric.gateway", "gateway \"gw\": unknown targetStage \"core\"", "spec.gateways.gw.targetStage"},
          {"fabric.gateway", "gateway \"gw\": unknown fromStage \"core\"", "spec.gateways.gw.fromStage"}}},
        {kRoute + kStage +
             "[spec.gateways.b]\nurl = \"u\"\ntargetStage = \"edge\"\ntargetPort = 0\ntlsCaSecret = { secretRef = \"ca-cert\" }\n"
             "[spec.gateways.a]\nurl = \"u\"\ntargetStage = \"edge\"\ntargetPort = 65535\ntlsCaSecret = { secretRef = \"\" }\n"
             "[spec.gateways.c]\nurl = \"u\"\ntargetStage = \"edge\"\ntargetPort = 1\ntlsCaSecret = { secretRef = \"Ca_1\" }",
         {{"fabric.gateway", "gateway \"a\": invalid tlsCaSecret \"\"", "-"},
          {"fabric.gateway", "gateway \"b\": targetPort must be 1..=65535", "-"},
          {"fabric.gateway", "gateway \"b\": invalid tlsCaSecret \"ca-cert\"", "-"}}},
    };
    // The cases have no names, so the spec text is streamed into the failure message to show which
    // one broke.
    for (const auto& [spec, want] : cases) EXPECT_EQ(check(spec), want) << spec;
}

// The spec writes zeta first, yet alpha's findings lead. Stages mid and wide must add no rows: mid
// has an empty connectors list but a hostSelector, a one-port range of [1, 1], and a forwardTo
// that names itself, which the rule accepts because the stage exists.
TEST(FabricChecks, StagesInNameOrder) {
    const std::string spec = kRoute +
                             "[spec.stages.zeta]\nversion = \" \"\nportRange = [0, 10]\nforwardTo = \"nowhere\"\n"
                             "[spec.stages.alpha]\nversion = \"\"\nportRange = [200, 100]\n"
                             "[spec.stages.mid]\nconnectors = []\nhostSelector = { matchLabels = { a = \"b\" } }\nportRange = [1, 1]\nforwardTo = \"mid\"\n"
                             "[spec.stages.wide]\nconnectors = [\"x\"]\nportRange = [30000, 30100]";
    // Within a stage the order is version, target, port range, forwardTo, and an earlier finding
    // does not stop the later checks. The range fails in two ways: alpha's 200 is greater than
    // 100, and zeta starts at 0, below the minimum of 1.
    EXPECT_EQ(check(spec), (std::vector<Row>{
                               {"fabric.stage_version", "stage \"alpha\" needs an agent version", "spec.stages.alpha.version"},
                               {"fabric.stage_target", "stage \"alpha\" needs connectors, connectorSelector, or hostSelector", "spec.stages.alpha"},
                               {"fabric.port_range", "stage \"alpha\": portRange must have 1 <= start <= end", "-"},
                               {"fabric.stage_version", "stage \"zeta\" needs an agent version", "spec.stages.zeta.version"},
                               {"fabric.stage_target", "stage \"zeta\" needs connectors, connectorSelector, or hostSelector", "spec.stages.zeta"},
                               {"fabric.port_range", "stage \"zeta\": portRange must have 1 <= start <= end", "-"},
                               {"fabric.forward_to", "stage \"zeta\": unknown forwardTo stage \"nowhere\"", "spec.stages.zeta.forwardTo"},
                           }));
}

// Unlike stages and gateways, routes are an array and are reported in the order written. A route
// without a name gets a label that ends in its position counted from 1, so the fourth is
// logs-to-loki-4 and the fifth, with nothing to build on, is route-5.
TEST(FabricChecks, Routes) {
    const std::string spec = kStage +
                             "[[spec.routes]]\nname = \"r\"\ntarget = { action = \"discard\" }\n"
                             "[[spec.routes]]\nname = \"r\"\ncontinue = true\ntarget = { action = \"Discard\" }\n"
                             "[[spec.routes]]\nname = \"r\"\nfromStage = \"ghost\"\ncontinue = true\ntarget = { stage = \"edge\" }\n"
                             "[[spec.routes]]\nsignal = \"logs\"\ntarget = { destination = \"loki\", stage = \"ghost\" }\n"
                             "[[spec.routes]]\ntarget = {}\n"
                             "[[spec.routes]]\ntarget = { stage = \"ghost\" }\n";
    // The first r is not reported; the second and third each are. The third sets continue with an
    // unknown fromStage and gets only the stage finding, since the continue rule asks just that
    // fromStage is present. The fourth sets two targets and is still checked for its unknown
    // stage, so it yields two rows.
    EXPECT_EQ(check(spec), (std::vector<Row>{
                               {"fabric.route_duplicate", "duplicate route name \"r\"", "-"},
                               {"fabric.route_continue", "route \"r\": continue = true requires fromStage", "-"},
                               {"fabric.target", "route \"r\": unsupported action \"Discard\" (expected \"discard\")", "-"},
                               {"fabric.route_duplicate", "duplicate route name \"r\"", "-"},
                               {"fabric.stage", "route \"r\": unknown fromStage \"ghost\"", "-"},
                               {"fabric.target", "route \"logs-to-loki-4\": target must set exactly one of destination, stage, or action", "-"},
                               {"fabric.target", "route \"logs-to-loki-4\": unknown target stage \"ghost\"", "-"},
                               {"fabric.target", "route \"route-5\": target must set exactly one of destination, stage, or action", "-"},
                               {"fabric.target", "route \"hop-to-ghost-6\": unknown target stage \"ghost\"", "-"},
                           }));
}

// Mirrors a, d and e must pass. They cover both ends of the maxSamples range, 1 and 1000000, a ttl
// of "0", and a mirror that leaves maxSamples out; c goes one over with 1000001.
TEST(FabricChecks, Mirrors) {
    // Ends inside the new mirror's table, so the keys a test appends belong to that mirror until
    // the next header.
    const std::string m = "[[spec.mirrors]]\ntargetUrl = \"https://m\"\nstage = \"edge\"\n";
    const std::string spec = kRoute + kStage + m + "name = \"a\"\nttl = \"0\"\nmaxSamples = 1\n" + m +
                             "name = \"b\"\nttl = \"\"\nmaxSamples = 0\n" + m + "name = \"c\"\nttl = \"5x\"\nmaxSamples = 1000001\n" +
                             m + "name = \"d\"\nttl = \"1h\"\nmaxSamples = 1000000\n" + m + "name = \"e\"\nttl = \"1h\"\n" +
                             "[[spec.mirrors]]\nname = \"f\"\ntargetUrl = \"u\"\nstage = \"Edge\"\nttl = \"1m\"";
    // Stage names are compared with case, so Edge does not find edge. For one mirror the ttl
    // finding comes before the maxSamples finding.
    EXPECT_EQ(check(spec), (std::vector<Row>{
                               {"fabric.mirror", "mirror \"b\": invalid ttl \"\"", "-"},
                               {"fabric.mirror", "mirror \"b\": maxSamples must be 1..=1000000", "-"},
                               {"fabric.mirror", "mirror \"c\": invalid ttl \"5x\"", "-"},
                               {"fabric.mirror", "mirror \"c\": maxSamples must be 1..=1000000", "-"},
                               {"fabric.mirror", "mirror \"f\": unknown stage \"Edge\"", "-"},
                           }));
}

// Having no stages table is not a finding in itself; it only leaves every stage name unresolved.
TEST(FabricChecks, WithoutStagesEveryReferenceIsUnknown) {
    const std::string spec =
        "[[spec.routes]]\nname = \"r\"\nfromStage = \"s\"\ntarget = { stage = \"s\" }\n"
        "[spec.gateways.g]\nurl = \"u\"\ntargetStage = \"s\"\nfromStage = \"t\"\n"
        "[[spec.mirrors]]\nname = \"m\"\ntargetUrl = \"u\"\nstage = \"s\"\nttl = \"1m\"";
    // The spec writes the route ahead of the gateway, but gateway rows come first, then routes,
    // then mirrors: the order follows the passes of check_fabric, not the text.
    EXPECT_EQ(check(spec), (std::vector<Row>{
                               {"fabric.gateway", "gateway \"g\": unknown targetStage \"s\"", "spec.gateways.g.targetStage"},
                               {"fabric.gateway", "gateway \"g\": unknown fromStage \"t\"", "spec.gateways.g.fromStage"},
                               {"fabric.stage", "route \"r\": unknown fromStage \"s\"", "-"},
                               {"fabric.target", "route \"r\": unknown target stage \"s\"", "-"},
                               {"fabric.mirror", "mirror \"m\": unknown stage \"s\"", "-"},
                           }));
}
