#include <gtest/gtest.h>

#include "documents/canonical.hpp"
#include "documents/comments.hpp"
#include "documents/parse.hpp"

using mendrel::ObjectKind;
using mendrel::json::Json;
using namespace mendrel::documents;

namespace {

Json tree(std::string_view text) {
    auto r = parse_document_toml(text);
    if (auto* e = std::get_if<DocumentSyntaxError>(&r)) {
        ADD_FAILURE() << e->message;
        return Json::object();
    }
    return std::get<Json>(r);
}

std::string canon(std::string_view text, ObjectKind kind = ObjectKind::Test, bool comments = false) {
    return write_canonical_document(tree(text), kind, comments ? collect_document_comments(text) : DocumentComments{});
}

const char* kHead = "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = \"t\"\n";

}  // namespace

TEST(Canonical, EmptySpec) {
    EXPECT_EQ(canon("apiVersion='v1'\nkind='Test'\nmetadata.name='t'\nspec={}\n"), std::string(kHead) + "\n[spec]\n");
}

TEST(Canonical, BrowserSectionWithoutSpecHeader) {
    EXPECT_EQ(canon("apiVersion='v1'\nkind='Test'\nmetadata.name='t'\n[spec.browser]\nlocale='en'\nstartUrl='u'\n"),
              std::string(kHead) + "\n[spec.browser]\nstartUrl = \"u\"\nlocale = \"en\"\n");
}

TEST(Canonical, SmallBrowserTableIsOneLine) {
    EXPECT_EQ(canon("apiVersion='v1'\nkind='Test'\nmetadata.name='t'\n[spec.browser]\nstartUrl='u'\nallowHosts=['h']\n"),
              std::string(kHead) + "\n[spec]\nbrowser = { allowHosts = [\"h\"], startUrl = \"u\" }\n");
    // Deeper tables follow the same rule; under a free-form section a browser table is always a line.
    EXPECT_EQ(canon("[spec.x.browser]\nstartUrl='u'\nlocale='en'\n[spec.tags.browser]\nstartUrl='u'\nlocale='en'\n",
                    ObjectKind::Layer),
              "[spec.tags]\nbrowser = { locale = \"en\", startUrl = \"u\" }\n\n[spec.x.browser]\nlocale = \"en\"\nstartUrl = \"u\"\n");
}

TEST(Canonical, TestKeyOrder) {
    std::string src = R"T(apiVersion='v1'
kind='Test'
metadata.name='t'
[spec]
zeta = 1
files = { "a.txt" = { text = "x" } }
params = {}
script = "app.step()"
imports = ["m"]
secrets = {}
evidence = "always"
desktop.app = "notepad"
desktop.args = ["a", "b", "c", "d", "e"]
desktop.allowHosts = []
desktop.extra = 1
desktop.more = 2
environments = ["dev"]
selector = { matchLabels = { a = "b" } }
timeout = "60s"
browser = { startUrl = "u", locale = "en" }
)T";
    std::string want = std::string(kHead) + R"T(
[spec]
timeout = "60s"
selector = { matchLabels = { a = "b" } }
environments = ["dev"]
evidence = "always"
secrets = {}
imports = ["m"]
script = "app.step()"
params = {}
zeta = 1

[spec.browser]
startUrl = "u"
locale = "en"

[spec.desktop]
app = "notepad"
args = ["a", "b", "c", "d", "e"]
allowHosts = []
extra = 1
more = 2

[spec.files]
"a.txt" = { text = "x" }
)T";
    EXPECT_EQ(canon(src), want);
}

TEST(Canonical, ArrayOfPlainTablesUnderSelector) {
    EXPECT_EQ(canon("[[spec.selector]]\na = 1\n", ObjectKind::Monitor), "[spec]\nselector = [{ a = 1 }]\n");
    EXPECT_EQ(canon("[[spec.hosts]]\na = 1\n[[spec.other]]\na = 1\n[[spec.other]]\nb = 2\n", ObjectKind::Targets),
              "[spec]\nhosts = [{ a = 1 }]\n\n[[spec.other]]\na = 1\n\n[[spec.other]]\nb = 2\n");
    EXPECT_EQ(canon("[spec]\nxs = [{ a = 1 }, { secretRef = 's' }]\n", ObjectKind::Targets),
              "[spec]\nxs = [{ a = 1 }, { secretRef = \"s\" }]\n");
}

TEST(Canonical, SuiteCasesWithComments) {
    std::string src = R"T(apiVersion = "v1"
kind = "Suite"
[metadata]
name = "s"
[spec]
tests = ["a"]
[[spec.cases]]
params = { b = 1, a = "x" }
name = "one"
# before the second case
[[spec.cases]]
name = "two"  # the second
params.long = "............................................................................................................................"
)T";
    std::string want = R"T(apiVersion = "v1"
kind = "Suite"

[metadata]
name = "s"

[spec]
tests = ["a"]

[[spec.cases]]
name = "one"
params = { a = "x", b = 1 }

# before the second case
[[spec.cases]]
name = "two"  # the second
params = { long = "............................................................................................................................" }
)T";
    EXPECT_EQ(canon(src, ObjectKind::Suite, true), want);
}

TEST(Canonical, FreeFormTags) {
    std::string four80 = "{ a = \"" + std::string(49, 'x') + "\", b = 1, c = 2, d = 3 }";
    ASSERT_EQ(four80.size(), 80u);
    std::string src = "[spec.tags]\nsmall = " + four80 + "\nbig = { a = \"" + std::string(50, 'x') +
                      "\", b = 1, c = 2, d = 3 }\nfive = { a = 1, b = 2, c = 3, d = 4, e = 5 }\n";
    std::string want = "[spec.tags]\nsmall = " + four80 + "\n\n[spec.tags.big]\na = \"" + std::string(50, 'x') +
                       "\"\nb = 1\nc = 2\nd = 3\n\n[spec.tags.five]\na = 1\nb = 2\nc = 3\nd = 4\ne = 5\n";
    EXPECT_EQ(canon(src, ObjectKind::Layer), want);
}

TEST(Canonical, ParameterDefinitions) {
    // { type = "string", description = "..." } sized to exactly 120 bytes inline
    std::string prefix = "{ type = \"string\", description = \"";
    std::string d120(120 - prefix.size() - 3, 'd');
    std::string src = "[spec.params.fits]\ndescription = \"" + d120 + "\"\ntype = \"string\"\n[spec.params.long]\ndescription = \"" +
                      d120 + "d\"\ntype = \"string\"\n[spec.params.empty]\n";
    std::string want = "[spec.params]\nempty = {  }\nfits = " + prefix + d120 +
                       "\" }\n\n[spec.params.long]\ndescription = \"" + d120 + "d\"\ntype = \"string\"\n";
    EXPECT_EQ(canon(src, ObjectKind::Template), want);
}

TEST(Canonical, FilesAndSecretsAlwaysLines) {
    std::string big(200, 'x');
    std::string src = "[spec.files.'a.txt']\ntext = '" + big + "'\nmore = 1\nother = 2\nx = 3\ny = 4\n";
    EXPECT_EQ(canon(src), "[spec.files]\n\"a.txt\" = { more = 1, other = 2, text = \"" + big +
                              "\", x = 3, y = 4 }\n");
}

TEST(Canonical, QuotedKeysInHeaders) {
    EXPECT_EQ(canon("[spec.'a.b'.'c d']\nx = { y = { z = 1 } }\n", ObjectKind::Layer),
              "[spec.\"a.b\".\"c d\".x.y]\nz = 1\n");
}

TEST(Canonical, Comments) {
    std::string src = "# about the kind\nkind = \"Test\"  # eol\napiVersion = \"v1\"\n[metadata]\nname = \"t\"\n\n# closing one\n   # closing two   \n";
    EXPECT_EQ(canon(src, ObjectKind::Test, true),
              "apiVersion = \"v1\"\n# about the kind\nkind = \"Test\"  # eol\n\n[metadata]\nname = \"t\"\n\n# closing one\n# closing two\n");
    EXPECT_EQ(canon("kind = 'Test' # x\n"), "kind = \"Test\"\n");
}

TEST(Canonical, EquivalentSourcesGiveTheSameText) {
    std::string a = R"T(apiVersion = "v1"
kind = "Test"
metadata = { name = "t", labels = { team = "a" } }
[spec]
script = 'app.step("x")'
browser = { startUrl = "https://a", allowHosts = ["a"], locale = "en" }
[spec.params.p]
type = "string"
)T";
    std::string b = R"T(kind="Test"
apiVersion="v1"
[spec.params]
p.type = 'string'
[spec]
browser.locale = "en"
browser.allowHosts = [ "a" ]
browser."startUrl" = "https://a"
script = "app.step(\"x\")"
[metadata.labels]
team = "a"
[metadata]
name = "t"
)T";
    EXPECT_EQ(canon(a), canon(b));
}

TEST(Comments, Collected) {
    std::string src = "# lead a\n# lead b\na = 1 # eol a\n\n[t]  # header comment dropped\n# lead t.x\nx = [\n  1, # inside\n]  # eol x\n[[arr]]\n[[arr]]\n# lead arr 1 y\ny = 2\n# end\n";
    DocumentComments c = collect_document_comments(src);
    EXPECT_EQ(c.leading[(LocationPath{"a"})], (std::vector<std::string>{"# lead a", "# lead b"}));
    EXPECT_EQ(c.end_of_line[(LocationPath{"a"})], "# eol a");
    EXPECT_EQ(c.leading[(LocationPath{"t", "x"})], (std::vector<std::string>{"# lead t.x"}));
    EXPECT_EQ(c.end_of_line[(LocationPath{"t", "x"})], "# eol x");
    EXPECT_EQ(c.leading[(LocationPath{"arr", "1", "y"})], (std::vector<std::string>{"# lead arr 1 y"}));
    EXPECT_EQ(c.closing, (std::vector<std::string>{"# end"}));
    EXPECT_EQ(c.end_of_line.size(), 2u);
    EXPECT_TRUE(collect_document_comments("a = = 1 # x\n").leading.empty());
}
