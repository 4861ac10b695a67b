// Format templates, references to target sets, IPv4 networks and the rules
// of Targets documents (loaded through the loader).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/target_sets.hpp"
#include "documents/checks/check_doc.hpp"
#include "documents/documents_load.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using json::Json;
using Kind = FormatSegment::Kind;

namespace {

// Shorthands for expected segments, so a test can compare whole templates instead of their printed
// form.
FormatSegment text(std::string t) { return {Kind::Text, std::move(t)}; }
FormatSegment field(std::string t) { return {Kind::Field, std::move(t)}; }

// The segments as "T:text" / "F:name" joined by " ", or "error: message".
std::string format_of(std::string_view source) {
    // The parser returns a variant in which a string is the error message. After this early return
    // the only alternative left to read is the template, so the std::get below cannot throw.
    auto parsed = parse_format_template(source);
    if (auto* message = std::get_if<std::string>(&parsed)) return "error: " + *message;
    std::string out;
    // Segments print in source order, so the joined string also pins where one literal run ends
    // and the next field starts. For "host-{name}" it gives "T:host- F:name".
    for (const auto& s : std::get<FormatTemplate>(parsed).segments) {
        if (!out.empty()) out += " ";
        out += (s.kind == Kind::Text ? "T:" : "F:") + s.text;
    }
    return out;
}

// Puts the spec text into a Targets document named t and runs it through the loader. Each finding
// comes back as "code|message|field". Since the loader sorts by message, expected lists must be
// written in message order, not in the order the checks run.
std::vector<std::string> targets_findings(const std::string& spec) {
    return documents::testing::load_findings("targets/t.toml", documents::testing::spec_document("Targets", "t", spec));
}

}  // namespace

TEST(FormatTemplate, Table) {
    // The two lengths sit on either side of the limit for a field name: 63 characters are
    // accepted, 64 are not.
    const std::string f64(64, 'a'), f63(63, 'a');
    // Doubled braces stand for literal ones and join the text around them, so "a{{b}}c{x_1}" gives
    // one text segment "a{b}c" before the field. In "{{{name}}}" the first two braces are literal
    // and the third opens the field. A name runs to the next }, which is why "{a{b}" reports
    // {a{b}. At least one field is required, so "{{name}}" fails although its braces balance.
    // Messages quote the source with escapes, but repeat the bad field raw, as the last row shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{address}", "F:address"},
        {"host-{name}.{zone}", "T:host- F:name T:. F:zone"},
        {"{{{name}}}", "T:{ F:name T:}"},
        {"a{{b}}c{x_1}", "T:a{b}c F:x_1"},
        {"{a}{b}", "F:a F:b"},
        {"é{a}ü", "T:é F:a T:ü"},
        {"{{name}}", "error: format \"{{name}}\" names no field"},
        {"", "error: format \"\" names no field"},
        {"plain", "error: format \"plain\" names no field"},
        {"{Name}", "error: format \"{Name}\": {Name} is not a field"},
        {"x{}", "error: format \"x{}\": {} is not a field"},
        {"{1a}", "error: format \"{1a}\": {1a} is not a field"},
        {"{a{b}", "error: format \"{a{b}\": {a{b} is not a field"},
        {"{" + f64 + "}", "error: format \"{" + f64 + "}\": {" + f64 + "} is not a field"},
        {"{" + f63 + "}", "F:" + f63},
        {"{name", "error: format \"{name\": unterminated {"},
        {"ab{", "error: format \"ab{\": unterminated {"},
        {"{a}}x", "error: format \"{a}}x\": a single } (write }})"},
        {"{a}}", "error: format \"{a}}\": a single } (write }})"},
        {"}{a}", "error: format \"}{a}\": a single } (write }})"},
        {"{a}\t\"", "F:a T:\t\""},
        {"{\"}", "error: format \"{\\\"}\": {\"} is not a field"},
    };
    for (const auto& [source, want] : cases) EXPECT_EQ(format_of(source), want) << source;
    // Checks the parsed structure itself once, because the table above only sees the flattened
    // string.
    auto parsed = parse_format_template("host-{name}");
    ASSERT_TRUE(std::holds_alternative<FormatTemplate>(parsed));
    EXPECT_EQ(std::get<FormatTemplate>(parsed).segments, (std::vector<FormatSegment>{text("host-"), field("name")}));
}

TEST(TargetSetRef, ReadsReferences) {
    // A plain string under where is a literal condition, while a table with label marks the value
    // as a label key. That difference is the bool in WhereCondition.
    auto read = read_target_set_ref(Json::parse(R"({"targets":"web","where":{"site":"hh","zone":{"label":"zone"}}})"));
    ASSERT_TRUE(std::holds_alternative<TargetSetRef>(read));
    // With no format given, the reference falls back to the single field address, as if
    // "{address}" had been written.
    TargetSetRef want{"web",
                      {WhereCondition{"site", false, "hh"}, WhereCondition{"zone", true, "zone"}},
                      FormatTemplate{{field("address")}}};
    EXPECT_EQ(std::get<TargetSetRef>(read), want);

    // Here format comes before targets, so key order does not matter. A target set name may
    // contain a dot, and a reference without where has an empty condition list.
    auto formatted = read_target_set_ref(Json::parse(R"({"format":"{name}:9100","targets":"db.main"})"));
    ASSERT_TRUE(std::holds_alternative<TargetSetRef>(formatted));
    EXPECT_EQ(std::get<TargetSetRef>(formatted), (TargetSetRef{"db.main", {}, FormatTemplate{{field("name"), text(":9100")}}}));
}

TEST(TargetSetRef, NotReferencesAndFaults) {
    // The reader has three outcomes: a reference, an error string, or "not a reference". Only an
    // object with a targets key is taken for a reference, so where alone, a lone label table or an
    // array holding the word "targets" is left to other readings and gives no error.
    const std::vector<std::string> not_refs = {
        R"("web")", R"(5)", R"({})", R"({"where":{"a":"b"}})", R"(["targets"])", R"({"label":"zone"})",
    };
    // The loop variable is the JSON source and hides the text() helper inside the loop.
    for (const auto& text : not_refs)
        EXPECT_TRUE(std::holds_alternative<NotTargetSetRef>(read_target_set_ref(Json::parse(text)))) << text;

    // Once targets is present, a bad value is an error and no longer "not a reference", as with
    // the number 7. Only one message is returned, and rows with two faults fix the order: unknown
    // keys come before the name, so "Web" with limit reports limit, and where comes before format.
    // The label table must hold label alone, with a string value.
    const std::vector<std::pair<std::string, std::string>> faults = {
        {R"({"targets":"web","limit":3})", "unknown key \"limit\" (targets, where, format)"},
        {R"({"targets":"Web","limit":3})", "unknown key \"limit\" (targets, where, format)"},
        {R"({"targets":"Web"})", "targets names a target set"},
        {R"({"targets":7})", "targets names a target set"},
        {R"({"targets":"-web"})", "targets names a target set"},
        {R"({"targets":"web","where":"site"})", "where is a table of attribute = value"},
        {R"({"targets":"web","where":{"zone":{"label":"z","x":1}}})", "where.zone is a string or { label = \"<key>\" }"},
        {R"({"targets":"web","where":{"zone":{"label":3}}})", "where.zone is a string or { label = \"<key>\" }"},
        {R"({"targets":"web","where":{"a b":4}})", "where.a b is a string or { label = \"<key>\" }"},
        {R"({"targets":"web","where":{"a":4},"format":5})", "where.a is a string or { label = \"<key>\" }"},
        {R"({"targets":"web","format":5})", "format is a string"},
        {R"({"targets":"web","format":"x"})", "format \"x\" names no field"},
    };
    for (const auto& [text, want] : faults) {
        auto read = read_target_set_ref(Json::parse(text));
        // Stops the test here on a wrong alternative, since the std::get below would throw.
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << text;
        EXPECT_EQ(std::get<std::string>(read), want) << text;
    }
}

TEST(Ipv4Cidr, Table) {
    // The two halves follow different rules. The prefix may have one plus sign and any number of
    // leading zeros, so "+024" reads as 24, and must end up within 0 to 32; a very long number is
    // refused and does not wrap round. The address is strict: exactly four octets of 0 to 255,
    // with no sign, no leading zero ("010" and "00" fail) and no blanks. The slash and at least
    // one digit after it are required.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"10.0.0.0/8", true},
        {"10.0.0.0/+024", true},
        {"192.168.100.200/32", true},
        {"0.0.0.0/0", true},
        {"255.255.255.255/00032", true},
        {"10.0.0.0/+0000000000000000000000000000032", true},
        {"10.0.0.0", false},
        {"10.0.0.0/", false},
        {"10.0.0.0/+", false},
        {"10.0.0.0/33", false},
        {"10.0.0.0/-1", false},
        {"10.0.0.0/8/8", false},
        {"10.0.0.0/ 8", false},
        {"10.0.0.0/99999999999999999999999", false},
        {"010.0.0.0/8", false},
        {"1.2.3.00/8", false},
        {"256.0.0.0/8", false},
        {"1.2.3/8", false},
        {"1.2.3.4.5/8", false},
        {"1..2.3/8", false},
        {"1.2.3.+4/8", false},
        {" 1.2.3.4/8", false},
        {"/8", false},
        {"", false},
    };
    for (const auto& [cidr, want] : cases) EXPECT_EQ(is_ipv4_cidr(cidr), want) << cidr;
}

TEST(ExtensibleAttributeName, Table) {
    // Spaces, slashes and non-ASCII letters are allowed, and the length limit lies between 128 and
    // 129. Refused are the characters = ~ , & and control characters, including DEL and U+0085,
    // which lies outside ASCII.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Site", true},      {"Ort / Raum", true}, {"Größe", true},      {std::string(128, 'a'), true},
        {"", false},         {std::string(129, 'a'), false},           {"a=b", false},
        {"a~b", false},      {"a,b", false},       {"a&b", false},        {"a\tb", false},
        {"a\u0085b", false}, {"a\x7f", false},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(is_extensible_attribute_name(name), want) << name;
}

TEST(TargetsChecks, Documents) {
    // A connection without an object is the push form. Its attributes are then read from plain
    // column names.
    const std::string push = "[spec.source]\nconnection = \"ib-1\"\n";
    // This fragment ends inside the hosts table, so a source key such as dnsView has to be placed
    // before it, and attributes need a header of their own after it. An empty selector is
    // accepted.
    const std::string hosts = "[spec.source.hosts]\nselector = {}\n";
    // Leaves the spec.source table open for more keys. On its own it is incomplete: an ipv4address
    // query needs exactly one of networks and networkAttrs, and both having none and having both
    // give the same finding.
    const std::string ipv4 = "[spec.source]\nconnection = \"ib\"\nobject = \"ipv4address\"\n";
    // Also left open; a record:host query needs a name pattern to be complete.
    const std::string host_query = "[spec.source]\nconnection = \"ib\"\nobject = \"record:host\"\n";
    // The same finding covers both wrong counts: connection together with hosts, and neither of
    // them.
    const std::string not_both =
        "targets.source|source names a connection (with an Infoblox query or for pushes) or hosts, not both|spec.source";
    // Each is one character over a limit: 128 for an attribute name, and 256 for an attribute
    // value or a view.
    const std::string a129(129, 'a'), v257(257, 'v');
    // An empty want means the document must load without findings.
    struct Case {
        std::string spec;
        std::vector<std::string> want;
    };
    // The kind of source decides what an attribute may be read from: hosts take labels.<label
    // key>, record:host takes extattrs.<attribute>, ipv4address also takes
    // network.extattrs.<attribute>, and pushes take a column name. An attribute can fail twice,
    // once for its own name and once for what it reads, as Room does. A badly named connection
    // still counts as present, so "Ib" beside hosts gives both findings. TOML assigns a key to the
    // last header above it, hence max and limits stand before the source fragments.
    const std::vector<Case> cases = {
        {push, {}},
        {hosts + "[spec.attrs]\nrole = \"labels.app.kubernetes.io/role\"\n", {}},
        {ipv4 + "networks = [\"10.0.0.0/8\"]\n[spec.attrs]\nsite = \"network.extattrs.Site\"\nroom = \"extattrs.Room\"\n", {}},
        {host_query + "name = \"web-*\"\ndnsView = \"default\"\n[spec.attrs]\nsite = \"extattrs.Site\"\n", {}},
        // connection and hosts: no query check, attribute names still checked, source texts not
        {"[spec.attrs]\naddress = \"whatever\"\n[spec.source]\nconnection = \"ib\"\nnetworks = [\"x\"]\n[spec.source.hosts]\nselector = {}\n",
         {"targets.attr|attribute \"address\" must match [a-z][a-z0-9_]* and not be key, address or name|spec.attrs.address",
          not_both}},
        {"[spec.source]\n", {not_both}},
        {"[spec.source]\nobject = \"ipv4address\"\n", {not_both}},
        {push + "networks = [\"10.0.0.0/8\"]\n[spec.attrs]\nsite = \"Loc\"\nzone = \"loc\"\n",
         {"targets.attr|attribute site: \"Loc\" is not a column name ([a-z][a-z0-9_]*)|spec.attrs.site",
          "targets.source|query fields (networkView, networks, networkAttrs, name, dnsView) need an object|spec.source"}},
        {"[spec.source]\ndnsView = \"x\"\n" + hosts,
         {"targets.source|query fields (networkView, networks, networkAttrs, name, dnsView) need an object|spec.source"}},
        {"[spec.source]\nconnection = \"Ib\"\n", {"spec.invalid_name|invalid connection name \"Ib\"|spec.source.connection"}},
        {"[spec.source]\nconnection = \"-ib\"\n", {"spec.invalid_name|invalid connection name \"-ib\"|spec.source.connection"}},
        {"[spec.source]\nconnection = \"ib-\"\n", {}},
        {"[spec.source]\nconnection = \"Ib\"\n[spec.source.hosts]\nselector = {}\n",
         {"spec.invalid_name|invalid connection name \"Ib\"|spec.source.connection", not_both}},
        {host_query + "networkView = \"nv\"\n",
         {"targets.query|networkView, networks and networkAttrs are for ipv4address|spec.source",
          "targets.query|record:host takes a name pattern|spec.source"}},
        {host_query + "name = \"web-[\"\n", {"targets.query|name \"web-[\": unterminated [|spec.source.name"}},
        {host_query + "name = \"[b-a]\"\n", {"targets.query|name \"[b-a]\": reversed range b-a|spec.source.name"}},
        {ipv4 + "networks = [\"10.0.0.0/8\"]\nnetworkAttrs = { Site = \"hh\" }\n",
         {"targets.query|ipv4address takes networks or networkAttrs|spec.source"}},
        {ipv4, {"targets.query|ipv4address takes networks or networkAttrs|spec.source"}},
        {ipv4 + "networks = [\"10.0.0.0/8\", \"10.1.0.0\", \"10.2.0.0/40\"]\nname = \"x\"\n",
         {"targets.query|\"10.1.0.0\" is not an IPv4 network in CIDR notation|spec.source.networks",
          "targets.query|\"10.2.0.0/40\" is not an IPv4 network in CIDR notation|spec.source.networks",
          "targets.query|name and dnsView are for record:host|spec.source"}},
        {ipv4 + "networkAttrs = { \"a=b\" = \"x\", " + a129 + " = \"y\", ok = \"" + v257 + "\", fine = \"\" }\n",
         {"targets.query|invalid extensible attribute \"a=b\"|spec.source.networkAttrs",
          "targets.query|invalid extensible attribute \"" + a129 + "\"|spec.source.networkAttrs",
          "targets.query|invalid extensible attribute \"ok\"|spec.source.networkAttrs"}},
        {host_query + "name = \"w\"\ndnsView = \"" + v257 + "\"\nnetworkView = \"\"\n",
         {"targets.query|invalid view \"\"|spec.source",
          "targets.query|invalid view \"" + v257 + "\"|spec.source",
          "targets.query|networkView, networks and networkAttrs are for ipv4address|spec.source"}},
        {host_query + "name = \"w\"\ndnsView = \"a\\tb\"\n", {"targets.query|invalid view \"a\\tb\"|spec.source"}},
        {"max = 0\n" + push, {"targets.max|max is 1 to 20000|spec.max"}},
        {"max = 20001\n" + push, {"targets.max|max is 1 to 20000|spec.max"}},
        {"max = 1\n" + push, {}},
        {"max = 20000\n" + push, {}},
        {"limits = { removedPercent = 100, removedMin = 99999 }\n" + push, {}},
        {"limits = { removedPercent = 101 }\n" + push, {"targets.limits|removedPercent is at most 100|spec.limits"}},
        {hosts + "[spec.attrs]\nrole = \"app\"\nzone = \"labels.\"\nkey = \"labels.Zone\"\n",
         {"targets.attr|attribute \"key\" must match [a-z][a-z0-9_]* and not be key, address or name|spec.attrs.key",
          "targets.attr|attribute key: \"labels.Zone\" is not labels.<label key>|spec.attrs.key",
          "targets.attr|attribute role: \"app\" is not labels.<label key>|spec.attrs.role",
          "targets.attr|attribute zone: \"labels.\" is not labels.<label key>|spec.attrs.zone"}},
        {host_query + "name = \"w\"\n[spec.attrs]\nsite = \"network.extattrs.Site\"\nRoom = \"extattrs.a=b\"\n",
         {"targets.attr|attribute \"Room\" must match [a-z][a-z0-9_]* and not be key, address or name|spec.attrs.Room",
          "targets.attr|attribute Room: \"extattrs.a=b\" is not extattrs.<attribute>|spec.attrs.Room",
          "targets.attr|attribute site: \"network.extattrs.Site\" is not extattrs.<attribute>|spec.attrs.site"}},
        {ipv4 + "networks = [\"10.0.0.0/8\"]\n[spec.attrs]\nsite = \"Site\"\n",
         {"targets.attr|attribute site: \"Site\" is not extattrs.<attribute> or network.extattrs.<attribute>|spec.attrs.site"}},
    };
    // Compares whole lists, so an extra finding fails a row just as a missing one does.
    for (const auto& c : cases) EXPECT_EQ(targets_findings(c.spec), c.want) << c.spec;
}

// The checks append in their own order; the loader then sorts by message.
TEST(TargetsChecks, OrderOfFindings) {
    // Reads the document without the loader's checks and then calls check_targets directly,
    // because the loader's sort would hide the order under test.
    auto document = documents::testing::read_toml_document(documents::testing::spec_document(
        "Targets", "t", "max = 0\n[spec.attrs]\nb = \"x\"\nA = \"y\"\n[spec.source]\nconnection = \"Ib\"\nobject = \"ipv4address\"\n"));
    // Points into document, which therefore has to stay alive until the checks have run.
    const auto* targets = std::get_if<kinds::Targets>(&std::get<kinds::TypedBody>(document.body));
    ASSERT_NE(targets, nullptr);
    DocumentIssues issues;
    check_targets("targets/t.toml", *targets, issues);
    std::vector<std::string> codes;
    for (const auto& issue : issues) codes.push_back(issue.code + " " + issue.field.value_or("-"));
    // The connection name comes first, then the query, max and the attributes. Attributes go in
    // key order, so A precedes b although b is written first. A appears twice because both its
    // name and its source text are wrong, while b has only a wrong source text.
    EXPECT_EQ(codes, (std::vector<std::string>{"spec.invalid_name spec.source.connection", "targets.query spec.source",
                                               "targets.max spec.max", "targets.attr spec.attrs.A",
                                               "targets.attr spec.attrs.A", "targets.attr spec.attrs.b"}));
}
