// Template documents: parameters, instances, references in instance
// settings, tags and alerts, loaded through the loader (whose findings come
// sorted by message); the order in which the checks append is checked on
// the validator's own list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/check_doc.hpp"
#include "documents/documents_load.hpp"
#include "documents/checks/template_checks.hpp"

using namespace mendrel;
using namespace mendrel::documents;

namespace {

// Goes through the loader, so the rows that come back are in message order, and every expected
// list built on this helper has to be written in that order rather than in the order the checks
// run. Each row is one string, code|message|field, which is what the cases spell out.
std::vector<std::string> template_findings(const std::string& spec) {
    return documents::testing::load_findings("templates/t.toml", documents::testing::spec_document("Template", "t", spec));
}

// The findings in the order the checks appended them.
std::vector<std::string> appended(const std::string& spec) {
    // Uses the validator directly, so no sort comes between the checks and the list. The rows have
    // the same code|message|field form as in template_findings; an issue without a field gets "-"
    // so that the third part is still there.
    std::vector<std::string> out;
    for (const auto& issue : documents::testing::validate_toml("templates/t.toml",
                                                          documents::testing::spec_document("Template", "t", spec)))
        out.push_back(issue.code + "|" + issue.message + "|" + issue.field.value_or("-"));
    return out;
}

// One TOML spec body and the complete list of findings it must give. Bare keys such as agentKind
// and useTag have to come before the first table header in spec, because TOML gives a key to the
// table opened last.
struct TemplateCase {
    std::string spec;
    std::vector<std::string> want;
};

// Compares whole lists, so an additional finding fails a case just as a missing one does.
// EXPECT_EQ lets the loop go on after a mismatch, and the spec is printed to tell which case it
// was.
void run_templates(const std::vector<TemplateCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(template_findings(c.spec), c.want) << c.spec;
}

// Has to be the first piece of a spec, before any table header. The line break at the end lets the
// next piece be appended directly.
const std::string kTelegraf = "agentKind = \"telegraf\"\n";
const std::string kVector = "agentKind = \"vector\"\n";
// Leaves the instance table open: text appended after it, such as "forEach = ..." or "options =
// ...", sets keys of inputs.cpu. Parameter tables and useTag therefore go in front of it.
const std::string kCpu = "[spec.instances.\"inputs.cpu\"]\n";
// The key contains a dot, so the field path keeps it in quotes; without them it would read as two
// levels.
const std::string kCpuField = "spec.instances.\"inputs.cpu\"";
// Has a third name part because a vector instance without one is refused, which would add a
// finding to each case that uses it. It also leaves its table open for further keys.
const std::string kFile = "[spec.instances.\"sources.file.main\"]\n";

}  // namespace

TEST(TemplateChecks, ToSnakeCase) {
    // An ASCII capital is lowered and gets an underscore before it unless it is the first
    // character. Runs of capitals are split letter by letter (maxCPU gives max_c_p_u), an
    // underscore already there is not merged (a_B gives a__b), and the bytes of Ä pass through
    // unchanged. Alert parameters clash when these converted names meet, so a change here changes
    // which templates are accepted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cpuLimit", "cpu_limit"}, {"Limit", "limit"},     {"maxCPU", "max_c_p_u"}, {"a_B", "a__b"},
        {"x1Y", "x1_y"},           {"applied", "applied"}, {"", ""},                {"ÄbC", "Äb_c"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(to_snake_case(text), want) << text;
}

// Alert parameters share one set of marker fields, compared in snake case. cpuLimit and cpu_limit
// both give cpu_limit; the finding falls on the second, since 'L' sorts before '_' in byte order.
// The name applied is reserved, so applied and Applied are each refused on their own account,
// while appliedAt becomes applied_at and passes.
TEST(TemplateChecks, Parameters) {
    // These two names sit on either side of the length limit, which the message text does not
    // mention: 63 characters pass and 64 are refused with the same message as a bad character.
    const std::string p64(64, 'p'), p63(63, 'p');
    // Checks on one parameter do not stop each other. A required integer with default "x" is told
    // both that the default has the wrong type and that it may not have one, and a string alert
    // parameter on vector gets a finding for its type and one for the agent kind. With values
    // given, the default must be among them: "c" is refused against a and b.
    run_templates({
        {kTelegraf, {"template.no_instances|a template needs at least one instance|spec.instances"}},
        {kTelegraf + kCpu, {}},
        {kVector + "[spec.params.limit]\ntype = \"integer\"\nalert = true\n" + kFile,
         {"template.alerts_telegraf|alert parameters are for telegraf templates|spec.params.limit"}},
        {kTelegraf + "[spec.params.p]\ntype = \"string\"\nalert = true\n" + kCpu,
         {"template.alert_param|alert parameter p must be an integer or number|spec.params.p"}},
        {kVector + "[spec.params.p]\ntype = \"string\"\nalert = true\n" + kFile,
         {"template.alert_param|alert parameter p must be an integer or number|spec.params.p",
          "template.alerts_telegraf|alert parameters are for telegraf templates|spec.params.p"}},
        {kTelegraf + "[spec.params.cpuLimit]\ntype = \"integer\"\nalert = true\n[spec.params.cpu_limit]\ntype = \"number\"\nalert = true\n" + kCpu,
         {"template.alert_param|alert parameter cpu_limit repeats or reserves a marker field|spec.params.cpu_limit"}},
        {kTelegraf + "[spec.params.applied]\ntype = \"integer\"\nalert = true\n[spec.params.Applied]\ntype = \"integer\"\nalert = true\n"
                     "[spec.params.appliedAt]\ntype = \"integer\"\nalert = true\n" + kCpu,
         {"template.alert_param|alert parameter Applied repeats or reserves a marker field|spec.params.Applied",
          "template.alert_param|alert parameter applied repeats or reserves a marker field|spec.params.applied"}},
        // A marker field is taken only by alert parameters.
        {kTelegraf + "[spec.params.cpuLimit]\ntype = \"integer\"\n[spec.params.cpu_limit]\ntype = \"integer\"\nalert = true\n" + kCpu, {}},
        {kTelegraf + "[spec.params.p]\ntype = \"integer\"\nrequired = true\ndefault = \"x\"\n" + kCpu,
         {"template.param_default|default of p: expected a integer|spec.params.p",
          "template.param_default|parameter p is required and has a default|spec.params.p"}},
        {kTelegraf + "[spec.params.p]\ntype = \"string\"\nvalues = [\"a\", \"b\"]\ndefault = \"c\"\n" + kCpu,
         {"template.param_default|default of p: \"c\" is not one of a, b|spec.params.p"}},
        {kTelegraf + "[spec.params.hosts]\ntype = \"list\"\nvalues = [\"a\"]\n" + kCpu,
         {"template.param_values|values are for string parameters (hosts)|spec.params.hosts"}},
        {kTelegraf + "[spec.params.1abc]\ntype = \"string\"\n[spec.params.a-b]\ntype = \"string\"\n[spec.params." + p64 +
             "]\ntype = \"string\"\n[spec.params." + p63 + "]\ntype = \"string\"\n[spec.params._x]\ntype = \"string\"\n" + kCpu,
         {"template.param_name|parameter name \"1abc\" must match [A-Za-z][A-Za-z0-9_]*|spec.params.1abc",
          "template.param_name|parameter name \"_x\" must match [A-Za-z][A-Za-z0-9_]*|spec.params._x",
          "template.param_name|parameter name \"a-b\" must match [A-Za-z][A-Za-z0-9_]*|spec.params.a-b",
          "template.param_name|parameter name \"" + p64 + "\" must match [A-Za-z][A-Za-z0-9_]*|spec.params." + p64}},
    });
}

TEST(TemplateChecks, InstanceNames) {
    // The part of the message that vector and logstash share; each case puts the instance key and
    // the agent kind in front. It begins with a space because it follows the kind directly.
    const std::string vector_name =
        " template instances are named (<section>.<type>.<name>), the name joins the component id";
    // The reserved names are exactly marker and anything starting with marker-, so markers passes.
    // The rule holds for telegraf and alloy keys too, not just where a name part is required.
    // marker-2 is listed before marker because the rows are sorted by message and '-' comes before
    // ':' in byte order. settings.global on vector breaks two rules, as it has no name part and is
    // a settings instance; settings.agent on telegraf breaks one.
    run_templates({
        {kVector + "[spec.instances.\"sources.file\"]\n[spec.instances.\"sources.file.marker\"]\n[spec.instances.\"sources.file.marker-2\"]\n"
                   "[spec.instances.\"sources.file.markers\"]\n",
         {"template.reserved_name|sources.file.marker-2: instance names marker and marker-\u2026 are reserved|spec.instances.\"sources.file.marker-2\"",
          "template.reserved_name|sources.file.marker: instance names marker and marker-\u2026 are reserved|spec.instances.\"sources.file.marker\"",
          "template.vector_name|sources.file: vector" + vector_name + "|spec.instances.\"sources.file\""}},
        {"agentKind = \"logstash\"\n[spec.instances.\"input.file\"]\n[spec.instances.\"filter.grok.main\"]\n",
         {"template.vector_name|input.file: logstash" + vector_name + "|spec.instances.\"input.file\""}},
        {kTelegraf + "[spec.instances.\"inputs.cpu.marker\"]\n[spec.instances.\"settings.agent\"]\n",
         {"template.reserved_name|inputs.cpu.marker: instance names marker and marker-\u2026 are reserved|spec.instances.\"inputs.cpu.marker\"",
          "template.settings|templates hold no settings instances|spec.instances.\"settings.agent\""}},
        {kVector + "[spec.instances.\"settings.global\"]\n",
         {"template.vector_name|settings.global: vector" + vector_name + "|spec.instances.\"settings.global\"",
          "template.settings|templates hold no settings instances|spec.instances.\"settings.global\""}},
        // A refused key is the instance's only finding.
        {kTelegraf + "[spec.instances.\"Inputs.cpu\"]\nforEach = { param = \"nope\", tag = \"__x\" }\noptions = { a = { param = \"nope\" } }\n",
         {"spec.instance_key|instance key \"Inputs.cpu\": section must be one of inputs, outputs, processors, "
          "aggregators, secretstores, settings|spec.instances.\"Inputs.cpu\""}},
        {"agentKind = \"alloy\"\n[spec.instances.\"prometheus.scrape.marker\"]\n",
         {"template.reserved_name|prometheus.scrape.marker: instance names marker and marker-\u2026 are reserved|spec.instances.\"prometheus.scrape.marker\""}},
    });
}

TEST(TemplateChecks, ForEachAndTags) {
    // Opens a table of its own, so it must stand before the instance header; after it, the forEach
    // line would no longer belong to the instance.
    const std::string hosts = "[spec.params.hosts]\ntype = \"list\"\n";
    // Instances may repeat a tagged forEach as long as parameter and tag are both the same: two
    // with hosts and host_name pass, and a third with tag node brings one finding for the whole
    // template, placed on spec.instances. A forEach tag may not equal useTag either, which is why
    // site is refused there though it is well formed. On vector, the agent kind and the tag itself
    // are checked separately, so tag host gives two findings.
    run_templates({
        {kTelegraf + kCpu + "forEach = { param = \"nope\" }\n",
         {"template.unknown_param|inputs.cpu: forEach names no parameter \"nope\"|" + kCpuField}},
        {kTelegraf + "[spec.params.hosts]\ntype = \"string\"\n" + kCpu + "forEach = { param = \"hosts\" }\n",
         {"template.for_each|inputs.cpu: forEach parameter hosts is not a list|" + kCpuField}},
        // Lookups use the name as written, also a name that breaks its rule.
        {kTelegraf + "[spec.params.1x]\ntype = \"list\"\n" + kCpu + "forEach = { param = \"1x\" }\n",
         {"template.param_name|parameter name \"1x\" must match [A-Za-z][A-Za-z0-9_]*|spec.params.1x"}},
        {kTelegraf + hosts + "[spec.instances.\"inputs.a\"]\nforEach = { param = \"hosts\", tag = \"host_name\" }\n"
                             "[spec.instances.\"inputs.b\"]\nforEach = { param = \"hosts\", tag = \"host_name\" }\n",
         {}},
        {kTelegraf + hosts + "[spec.instances.\"inputs.a\"]\nforEach = { param = \"hosts\", tag = \"host_name\" }\n"
                             "[spec.instances.\"inputs.b\"]\nforEach = { param = \"hosts\", tag = \"host_name\" }\n"
                             "[spec.instances.\"inputs.c\"]\nforEach = { param = \"hosts\", tag = \"node\" }\n",
         {"template.for_each|every tagged forEach of a template names the same parameter and tag|spec.instances"}},
        {kTelegraf + "useTag = \"site\"\n" + hosts + kCpu + "forEach = { param = \"hosts\", tag = \"site\" }\n",
         {"template.tag|inputs.cpu: invalid or reserved forEach tag \"site\"|" + kCpuField}},
        {kVector + hosts + kFile + "forEach = { param = \"hosts\", tag = \"host\" }\n",
         {"template.tags_telegraf|forEach tags are for telegraf templates|spec.instances.\"sources.file.main\"",
          "template.tag|sources.file.main: invalid or reserved forEach tag \"host\"|spec.instances.\"sources.file.main\""}},
        {kTelegraf + "useTag = \"_\"\n" + kCpu, {}},
        {kTelegraf + "useTag = \"Site_2\"\n" + kCpu, {}},
        {kVector + "useTag = \"site\"\n" + kFile,
         {"template.tags_telegraf|useTag is for telegraf templates|spec.useTag"}},
        {kVector + "useTag = \"host\"\n" + kFile,
         {"template.tag|invalid or reserved useTag \"host\"|spec.useTag",
          "template.tags_telegraf|useTag is for telegraf templates|spec.useTag"}},
    });
    // The first three are reserved words; the others break the form by a double underscore in
    // front, a digit in front, no characters, a hyphen and a non-ASCII letter. The empty string is
    // reported as well, so a useTag that is present but empty is not treated as absent. A single
    // underscore passes in the cases above.
    for (std::string tag : {"host", "template", "template_version", "__x", "9lives", "", "a-b", "ä"})
        EXPECT_EQ(template_findings(kTelegraf + "useTag = \"" + tag + "\"\n" + kCpu),
                  std::vector<std::string>{"template.tag|invalid or reserved useTag \"" + tag + "\"|spec.useTag"})
            << tag;
}

TEST(TemplateChecks, References) {
    const std::string hosts = "[spec.params.hosts]\ntype = \"list\"\n";
    // Used by a case that expects this row alone and by one that expects it after another; "no
    // parameter" sorts before "{ each" because 'n' comes before '{'.
    const std::string each_needs = "template.reference|inputs.cpu: { each = true } needs forEach|" + kCpuField;
    // A table counts as a reference only in its exact form; otherwise it is ordinary option data
    // and passes. { param = "nope" } is reported, but adding x = 1, or giving param the number 5,
    // makes it plain data. each must be the boolean true, and tagKeys must be a list, though an
    // empty one counts. What stands inside the format of a reference is not searched. A component
    // must name an instance that has no forEach; naming the instance itself is accepted, as
    // transforms.remap.b does.
    run_templates({
        {kTelegraf + kCpu + "options = { a = { param = \"nope\" } }\n",
         {"template.reference|inputs.cpu: no parameter \"nope\"|" + kCpuField}},
        {kTelegraf + hosts + kCpu + "options = { a = { param = \"hosts\", format = \"x{}\" }, b = { param = \"hosts\", format = 3 } }\n", {}},
        {kTelegraf + kCpu + "options = { a = { param = 5 } }\n", {}},
        {kTelegraf + kCpu + "options = { a = { param = \"nope\", x = 1 } }\n", {}},
        {kTelegraf + kCpu + "options = { a = { each = false }, b = { each = \"true\" } }\n", {}},
        {kTelegraf + kCpu + "options = { a = { each = true } }\n", {each_needs}},
        {kTelegraf + kCpu + "options = { a = { each = true, param = \"nope\" } }\n", {}},
        {kTelegraf + hosts + kCpu + "forEach = { param = \"hosts\" }\noptions = { a = { each = true, format = { param = \"nope\" } } }\n", {}},
        {kTelegraf + kCpu + "options = { a = { component = \"x\", b = 1 }, c = { component = 1 }, d = { tagKeys = \"x\" }, e = { tagKeys = [\"a\"] } }\n", {}},
        {kTelegraf + kCpu + "options = { a = { component = \"inputs.cpu\" } }\n",
         {"template.reference|inputs.cpu: component references are for vector and logstash templates|" + kCpuField}},
        {kVector + "[spec.instances.\"sources.file.a\"]\noptions = { t = { tagKeys = [] } }\n",
         {"template.reference|sources.file.a: tagKeys is for telegraf templates|spec.instances.\"sources.file.a\""}},
        {kVector + hosts + "[spec.instances.\"sources.file.a\"]\nforEach = { param = \"hosts\" }\n"
                           "[spec.instances.\"transforms.remap.b\"]\noptions = { inputs = [{ component = \"sources.file.a\" }, { component = \"transforms.remap.b\" }, { component = \"sinks.x.y\" }] }\n",
         {"template.reference|transforms.remap.b: component \"sinks.x.y\" is no instance of the template without forEach|spec.instances.\"transforms.remap.b\"",
          "template.reference|transforms.remap.b: component \"sources.file.a\" is no instance of the template without forEach|spec.instances.\"transforms.remap.b\""}},
        // References inside lists, and lists inside lists.
        {kTelegraf + kCpu + "options = { a = [1, { param = \"nope\" }, [[{ each = true }]]] }\n",
         {"template.reference|inputs.cpu: no parameter \"nope\"|" + kCpuField, each_needs}},
    });
}

TEST(TemplateChecks, OrderOfFindings) {
    // Parameter issues in order, then instances, the tagged pairs after all
    // instance issues, useTag, and the alerts last; references in walk order.
    std::string spec = kTelegraf + "useTag = \"host\"\n"
                       "[spec.params.p]\ntype = \"integer\"\nrequired = true\ndefault = \"x\"\n[spec.params.hosts]\ntype = \"list\"\n"
                       "[spec.instances.\"inputs.a\"]\nforEach = { param = \"hosts\", tag = \"x\" }\n"
                       "options = { b = { param = \"aa\" }, a = { param = \"zz\" } }\n"
                       "[spec.instances.\"inputs.b\"]\nforEach = { param = \"hosts\", tag = \"y\" }\n"
                       "[spec.alerts.bad]\nexpr = \"up\"\nwindow = \"5m\"\nfor = \"5m\"\n";
    // The options are written b before a, yet zz, the value of a, is expected first: the walk goes
    // by key and not by position in the text. Sorting by message would put aa first, so this pair
    // also shows that the list is unsorted. The refused useTag still counts as set, since the
    // alert name is checked after it.
    EXPECT_EQ(appended(spec),
              (std::vector<std::string>{
                  "template.param_default|default of p: expected a integer|spec.params.p",
                  "template.param_default|parameter p is required and has a default|spec.params.p",
                  "template.reference|inputs.a: no parameter \"zz\"|spec.instances.\"inputs.a\"",
                  "template.reference|inputs.a: no parameter \"aa\"|spec.instances.\"inputs.a\"",
                  "template.for_each|every tagged forEach of a template names the same parameter and tag|spec.instances",
                  "template.tag|invalid or reserved useTag \"host\"|spec.useTag",
                  "template.alert_name|alert name \"bad\" must match [A-Z][A-Za-z0-9_]*|spec.alerts.bad",
              }));
}

TEST(TemplateChecks, Alerts) {
    // Valid timings for an open alert table, to be appended after its expr or absent, so that a
    // case shows just the fault it is about.
    const std::string ok_alert = "window = \"5m\"\nfor = \"10m\"\n";
    // A bare key of the spec, so it goes straight after the agent kind and before any table. Alert
    // cases on telegraf need it, as without useTag the alerts are not looked at further.
    const std::string site = "useTag = \"site\"\n";
    // Declares an ordinary parameter, which $param may not name in an alert. The table stays open,
    // so a case can append "alert = true" right after it to turn it into an alert parameter.
    const std::string limit = "[spec.params.limit]\ntype = \"integer\"\n";
    // 129 characters that all fit the pattern in the message, so the refusal comes from the length
    // alone.
    const std::string a129 = "A" + std::string(128, 'b');
    // Some findings end the work early: alerts on vector, or on telegraf without useTag, give one
    // finding however broken the alerts are, and an alert with both or neither of expr and absent
    // gets no word on its window or labels. A bad window does not end it, so "5x" is reported as a
    // duration and again by the query parser. Positions count in the query built around the text:
    // the argument of rate(up) is its sixth character but is reported at 7, so a change to that
    // wrapping moves these numbers. Each use of an unknown $param is reported, repeats included.
    run_templates({
        {kVector + kFile + "[spec.alerts.A]\nexpr = \"x\"\n" + ok_alert + "[spec.alerts.b]\nexpr = \"(\"\nwindow = \"x\"\nfor = \"x\"\n",
         {"template.alerts_telegraf|alerts are for telegraf templates|spec.alerts"}},
        {kTelegraf + kCpu + "[spec.alerts.a]\nexpr = \"(\"\nwindow = \"x\"\nfor = \"x\"\n",
         {"template.use_tag|a template with alerts sets useTag: its alerts tell the uses apart by it|spec.useTag"}},
        {kTelegraf + site + kCpu + "[spec.alerts.HighCpu]\nexpr = \"cpu_usage > 90\"\n" + ok_alert + "[spec.alerts.highCpu]\nexpr = \"up\"\n" +
             ok_alert + "[spec.alerts." + a129 + "]\nabsent = \"up\"\n" + ok_alert,
         {"template.alert_name|alert name \"" + a129 + "\" must match [A-Z][A-Za-z0-9_]*|spec.alerts." + a129,
          "template.alert_name|alert name \"highCpu\" must match [A-Z][A-Za-z0-9_]*|spec.alerts.highCpu"}},
        {kTelegraf + site + kCpu + "[spec.alerts.A]\nexpr = \"up\"\nabsent = \"up\"\nwindow = \"x\"\nfor = \"x\"\n"
                                   "[spec.alerts.B]\nwindow = \"x\"\nfor = \"x\"\nlabels = { __x = \"1\" }\n",
         {"template.alert|alert A has either expr or absent|spec.alerts.A",
          "template.alert|alert B has either expr or absent|spec.alerts.B"}},
        {kTelegraf + site + kCpu + "[spec.alerts.A]\nexpr = \"up\"\nwindow = \"5x\"\nfor = \"5m\"\n",
         {"spec.invalid_duration|alert A: invalid window \"5x\"|spec.alerts.A.window",
          "template.promql|alert A: parse error at character 128: invalid duration \"5x\"|spec.alerts.A"}},
        {kTelegraf + site + kCpu + "[spec.alerts.A]\nexpr = \"up\"\nwindow = \"1m\"\nfor = \"\"\n",
         {"spec.invalid_duration|alert A: invalid for \"\"|spec.alerts.A.for"}},
        {kTelegraf + site + kCpu + "[spec.alerts.A]\nexpr = \"up\"\n" + ok_alert + "labels = { host = \"h\", __name = \"x\", 1x = \"y\", _ok = \"\" }\n",
         {"template.alert_label|alert A: invalid label \"1x\"|spec.alerts.A",
          "template.alert_label|alert A: invalid label \"__name\"|spec.alerts.A"}},
        {kTelegraf + site + limit + kCpu + "[spec.alerts.A]\nexpr = \"up > $param.limit\"\n" + ok_alert,
         {"template.alert_param|alert A: $param.limit is no alert parameter|spec.alerts.A"}},
        {kTelegraf + site + kCpu + "[spec.alerts.A]\nexpr = \"up > $param.limit or up < $param.limit\"\n" + ok_alert,
         {"template.alert_param|alert A: $param.limit is no alert parameter|spec.alerts.A",
          "template.alert_param|alert A: $param.limit is no alert parameter|spec.alerts.A"}},
        {kTelegraf + site + limit + "alert = true\n" + kCpu + "[spec.alerts.A]\nexpr = \"rate(errors_total[$window]) > $param.limit\"\n" + ok_alert, {}},
        // The query check runs for both forms of alert.
        {kTelegraf + site + kCpu + "[spec.alerts.A]\nabsent = \"rate(up[1m])\"\n" + ok_alert,
         {"template.promql|alert A: parse error at character 146: ranges only allowed for vector selectors|spec.alerts.A"}},
        {kTelegraf + site + kCpu + "[spec.alerts.A]\nexpr = \"rate(up)\"\n" + ok_alert,
         {"template.promql|alert A: parse error at character 7: expected type range vector in call to function \"rate\", got instant vector|spec.alerts.A"}},
        {kTelegraf + site + kCpu + "[spec.alerts.A]\nabsent = \"up{job=\\\"a\\\"}\"\n" + ok_alert, {}},
    });
}
