// The template uses of Layer documents: use names, template names, tags and
// alert labels with their defaults, and the label keys and target sets of
// `with`; loaded through the loader (findings sorted by message) and, for
// the order of the checks, validated directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/check_doc.hpp"
#include "documents/documents_load.hpp"
#include "documents/checks/template_checks.hpp"

using namespace mendrel;
using namespace mendrel::documents;

namespace {

// Builds Layer documents around spec.uses and spec.useDefaults and checks the findings along two
// paths. findings goes through the loader, which sorts by message, and suits tests of what is
// reported; appended validates the same text directly and keeps the order in which the checks ran.
// Both get their text from layer, which writes the required top-level keys first, so bare keys in
// rest must come before any table header. The last test calls check_use_tags without a document.
std::string layer(const std::string& kind, const std::string& rest) {
    return documents::testing::spec_document("Layer", "l",
                                        "precedence = 1\nagentKind = \"" + kind + "\"\nselector = {}\n" + rest);
}

std::vector<std::string> findings(const std::string& kind, const std::string& rest) {
    return documents::testing::load_findings("layers/l.toml", layer(kind, rest));
}

// Joins code, message and field with bars, with a dash for an issue that has no field, so that
// expected lists read the same as those for findings.
std::vector<std::string> appended(const std::string& kind, const std::string& rest) {
    std::vector<std::string> out;
    for (const auto& issue : documents::testing::validate_toml("layers/l.toml", layer(kind, rest)))
        out.push_back(issue.code + "|" + issue.message + "|" + issue.field.value_or("-"));
    return out;
}

// The template name is valid, so a use built here raises no finding about it. The body lands
// inside the use's table and may open a subtable such as with. The name goes into the header as it
// is, so one with a space has to bring its own TOML quotes.
std::string use(const std::string& name, const std::string& body = "") {
    return "[spec.uses." + name + "]\ntemplate = \"web.checks-1\"\n" + body;
}

struct UseCase {
    std::string kind;
    std::string rest;
    std::vector<std::string> want;
};

}  // namespace

// Expected lists are in message order, not document order: the bad template name -x of use b comes
// before My_Template of use a.
TEST(LayerUses, Documents) {
    // Each is one character over its limit: use names may have 63 characters and tag values 256. A
    // value of exactly 256 is among the accepted ones below.
    const std::string n64(64, 'u'), v257(257, 'v');
    const std::string not_telegraf = "template.tags_telegraf|tags and alertLabels of uses are for telegraf layers|";
    // A use name must end as well as begin with a lower-case letter or digit: a-b and a_b pass, a-
    // and a_ do not. Tags in useDefaults reach every use, so a vector layer with two plain uses
    // gets three findings. A use's env = "prod" hides the bad default, which is then reported only
    // on useDefaults, while __x is reported in both places. Two names shared by tags and
    // alertLabels still give one clash finding.
    const std::vector<UseCase> cases = {
        {"telegraf", use("web", "tags = { site = \"hh\", _ = \"\" }\nalertLabels = { team = \"ops\" }\nwith = { limit = 3 }\n"), {}},
        {"vector", "[spec.useDefaults]\ntags = { site = \"hh\" }\n" + use("a") + use("b"),
         {not_telegraf + "spec.useDefaults", not_telegraf + "spec.uses.a", not_telegraf + "spec.uses.b"}},
        {"vector", use("a"), {}},
        {"telegraf", use("a1") + use("a-b") + use("a_b") + use("A1") + use("-a") + use("a-") + use("a_") + use(n64) + use("\"a b\""),
         {"template.use_name|use name \"-a\" must match [a-z0-9][a-z0-9_-]*, at most 63 characters|spec.uses.-a",
          "template.use_name|use name \"A1\" must match [a-z0-9][a-z0-9_-]*, at most 63 characters|spec.uses.A1",
          "template.use_name|use name \"a b\" must match [a-z0-9][a-z0-9_-]*, at most 63 characters|spec.uses.a b",
          "template.use_name|use name \"a-\" must match [a-z0-9][a-z0-9_-]*, at most 63 characters|spec.uses.a-",
          "template.use_name|use name \"a_\" must match [a-z0-9][a-z0-9_-]*, at most 63 characters|spec.uses.a_",
          "template.use_name|use name \"" + n64 + "\" must match [a-z0-9][a-z0-9_-]*, at most 63 characters|spec.uses." + n64}},
        {"telegraf", "[spec.uses.a]\ntemplate = \"My_Template\"\n[spec.uses.b]\ntemplate = \"-x\"\n",
         {"spec.invalid_name|invalid template name \"-x\"|spec.uses.b",
          "spec.invalid_name|invalid template name \"My_Template\"|spec.uses.a"}},
        {"telegraf", use("a", "tags = { __meta = \"x\", 9lives = \"x\", nl = \"a\\nb\", long = \"" + v257 + "\", ok = \"" +
                                  std::string(256, 'v') + "\", _ = \"\" }\n"),
         {"spec.invalid_tag|invalid tag or label \"9lives\"|spec.uses.a",
          "spec.invalid_tag|invalid tag or label \"__meta\"|spec.uses.a",
          "spec.invalid_tag|invalid tag or label \"long\"|spec.uses.a",
          "spec.invalid_tag|invalid tag or label \"nl\"|spec.uses.a"}},
        {"telegraf", use("a", "tags = { a = \"1\", b = \"2\" }\nalertLabels = { a = \"1\", b = \"2\" }\n"),
         {"template.tag|\"a\" is both a tag and an alert label|spec.uses.a"}},
        // Defaults count in every use; a use's own value replaces a default's.
        {"telegraf", "[spec.useDefaults]\ntags = { __x = \"1\", env = \"\\u0007\" }\nalertLabels = { site = \"x\" }\n" +
                         use("a", "tags = { env = \"prod\", site = \"hh\" }\n"),
         {"template.tag|\"site\" is both a tag and an alert label|spec.uses.a",
          "spec.invalid_tag|invalid tag or label \"__x\"|spec.useDefaults",
          "spec.invalid_tag|invalid tag or label \"__x\"|spec.uses.a",
          "spec.invalid_tag|invalid tag or label \"env\"|spec.useDefaults"}},
        {"telegraf", use("a", "[spec.uses.a.with]\nz = { label = \"Has Space\" }\ny = { label = \"ok\", x = 1 }\nx = { label = \"zone\" }\n"),
         {"spec.invalid_label|with.z: invalid label key \"Has Space\"|spec.uses.a"}},
        {"telegraf", use("a", "[spec.uses.a.with]\nhosts = { targets = \"web\", where = { site = \"hh\", zone = { label = \"Zone\" } } }\n"
                              "bad = { targets = \"Web\" }\nextra = { targets = \"web\", limit = 1 }\nfmt = { targets = \"web\", format = \"{x\" }\n"
                              "plain = { where = { a = 1 } }\n"),
         {"targets.ref|with.bad: targets names a target set|spec.uses.a",
          "targets.ref|with.extra: unknown key \"limit\" (targets, where, format)|spec.uses.a",
          "targets.ref|with.fmt: format \"{x\": unterminated {|spec.uses.a",
          "spec.invalid_label|with.hosts: invalid label key \"Zone\"|spec.uses.a"}},
    };
    // Streams the spec text, the only thing that tells the cases apart when one fails.
    for (const auto& c : cases) EXPECT_EQ(findings(c.kind, c.rest), c.want) << c.rest;
}

// Needs appended rather than findings, because the loader's sort by message would hide the order
// under test.
TEST(LayerUses, OrderOfFindings) {
    // useDefaults first; per use: name, template, tags (tags before alert
    // labels in each rule), then `with`; all of it after the instance
    // findings and before the layer's tag rule.
    std::string rest = "tags = { \"\" = \"x\" }\n[spec.useDefaults]\ntags = { template = \"1\" }\n"
                       "[spec.uses.B]\ntemplate = \"T\"\ntags = { __a = \"1\" }\nalertLabels = { host = \"h\", __b = \"2\" }\n"
                       "with = { k = { label = \"K\" } }\n"
                       "[spec.instances.\"Inputs.cpu\"]\n";
    // The reserved default tag template shows up twice, on useDefaults and again on use B, which
    // inherits it. Within B, the malformed names __a and __b are both reported before the reserved
    // template and host, so each rule runs over tags and alert labels before the next rule starts.
    EXPECT_EQ(appended("telegraf", rest),
              (std::vector<std::string>{
                  "spec.instance_key|instance key \"Inputs.cpu\": section must be one of inputs, outputs, processors, "
                  "aggregators, secretstores, settings|spec.instances.\"Inputs.cpu\"",
                  "template.tag|tag \"template\" is reserved|spec.useDefaults",
                  "template.use_name|use name \"B\" must match [a-z0-9][a-z0-9_-]*, at most 63 characters|spec.uses.B",
                  "spec.invalid_name|invalid template name \"T\"|spec.uses.B",
                  "spec.invalid_tag|invalid tag or label \"__a\"|spec.uses.B",
                  "spec.invalid_tag|invalid tag or label \"__b\"|spec.uses.B",
                  "template.tag|tag \"template\" is reserved|spec.uses.B",
                  "template.tag|tag \"host\" is reserved|spec.uses.B",
                  "spec.invalid_label|with.k: invalid label key \"K\"|spec.uses.B",
                  "spec.invalid_tag|empty tag key|spec.tags",
              }));
}

// For an agent kind other than telegraf, one filled map is enough for the finding and two empty
// ones give none. Both calls append to the same list, so the single issue also proves that the
// second call added nothing.
TEST(LayerUses, UseTagsAlone) {
    DocumentIssues issues;
    check_use_tags(kinds::AgentKind::otelcol, "layers/x.toml", "spec.uses.u", {}, {{"a", "b"}}, issues);
    check_use_tags(kinds::AgentKind::otelcol, "layers/x.toml", "spec.uses.v", {}, {}, issues);
    // Has to be the fatal ASSERT form: with an empty list, the access to issues[0] that follows
    // would be out of bounds.
    ASSERT_EQ(issues.size(), 1u);
    // Compares the whole struct, including the two trailing optionals, which this rule leaves
    // unset.
    EXPECT_EQ(issues[0], (DocumentIssue{"template.tags_telegraf", "tags and alertLabels of uses are for telegraf layers",
                                    "layers/x.toml", "spec.uses.u", std::nullopt, std::nullopt}));
}
