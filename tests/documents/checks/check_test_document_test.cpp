// The rules of Test documents, through the validator: each case a document
// whose whole issue list is compared.
#include <gtest/gtest.h>

#include <string>

#include "core/base64.hpp"
#include "documents/checks/check_doc.hpp"
#include "documents/checks/check_test_document.hpp"
#include "documents/checks/file_values.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using namespace mendrel::documents::testing;

namespace {

// Builds Test documents as TOML text, runs them through the validator and compares the issues with
// the expected ones, order included. A case's body is put together from head(), which supplies
// timeout and script, and from tables such as kBrowser and files(). Keys directly under [spec]
// have to come before the first table header, because TOML assigns a key to the last opened table.
// Script size and the decoding of file contents are tried by direct calls instead.
const std::string kTestPath = "tests/t.toml";
// Brings no issues of its own. It ends inside [spec.browser], so whatever follows it in a body has
// to open another table.
const std::string kBrowser = "[spec.browser]\nstartUrl = \"https://a.example\"\n";

DocumentIssues test_issues(const std::string& body) { return validate_toml(kTestPath, toml_document("Test", "t", body)); }

struct TestCheckCase {
    std::string name;
    std::string body;
    std::vector<Expected> expected;
};

void run_test_cases(const std::vector<TestCheckCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(test_issues(c.body), expected_issues(kTestPath, c.expected)) << c.name;
}

// Has to open the body, since toml_document puts it right below [spec]. The arguments go between
// quotes unescaped, so they must be valid inside a TOML string.
std::string head(std::string timeout = "1m", std::string script = "s") {
    return "timeout = \"" + timeout + "\"\nscript = \"" + script + "\"\n";
}

// Opens [spec.files], which TOML lets a document define once, so further files are added as plain
// lines after it. The contents come to n * bytes_each bytes.
std::string files(size_t n, size_t bytes_each) {
    std::string out = "[spec.files]\n";
    for (size_t i = 0; i < n; ++i)
        out += "\"f" + std::to_string(i) + ".txt\" = { text = \"" + std::string(bytes_each, 'x') + "\" }\n";
    return out;
}

}  // namespace

TEST(TestChecksTest, TimeoutScriptImports) {
    // 600s1ms is 600001 ms, one over the 600000 ms of 10m. A duration that cannot be read gives
    // spec.invalid_duration and no issue about the limit. Bad imports are reported in list order,
    // on spec.imports without an index.
    run_test_cases({
        {"good", head() + kBrowser, {}},
        {"ten minutes", head("10m") + kBrowser, {}},
        {"600s and a millisecond", head("600s1ms") + kBrowser, {{"test.timeout", "timeout is at most 10m", "spec.timeout"}}},
        {"11 minutes", head("11m") + kBrowser, {{"test.timeout", "timeout is at most 10m", "spec.timeout"}}},
        {"unreadable", head("ten minutes") + kBrowser,
         {{"spec.invalid_duration", "invalid duration \"ten minutes\"", "spec.timeout"}}},
        {"imports", head() + "imports = [\"ok.mod-1\", \"Upper\", \"end-\", \"\"]\n" + kBrowser,
         {{"test.imports", "invalid TestModule name \"Upper\"", "spec.imports"},
          {"test.imports", "invalid TestModule name \"end-\"", "spec.imports"},
          {"test.imports", "invalid TestModule name \"\"", "spec.imports"}}},
    });
}

TEST(TestChecksTest, ScriptSize) {
    // A spec file's strings stop at 256 KiB, so the rule is tried on the
    // record itself.
    auto document = read_toml_document(toml_document("Test", "t", head() + kBrowser));
    // A copy whose script can be replaced without going through TOML. The rest of the record stays
    // valid, so the script alone decides the result.
    kinds::Test test = std::get<kinds::Test>(std::get<kinds::TypedBody>(document.body));
    // 256 KiB is 256 * 1024 = 262144 bytes: that size passes and one byte more fails.
    for (auto [size, fails] : {std::pair{262144u, false}, std::pair{262145u, true}}) {
        test.script = std::string(size, 'x');
        // Fresh for each size, because check_test reports into the list it is given.
        DocumentIssues issues;
        check_test(kTestPath, test, issues);
        EXPECT_EQ(issues, fails ? expected_issues(kTestPath, {{"test.script_size", "script is larger than 256 KiB", "spec.script"}})
                                : DocumentIssues{})
            << size;
    }
}

TEST(TestChecksTest, Target) {
    const Expected target{"test.target", "a test has either browser or desktop", "spec"};
    // With both targets the settings inside them are not checked, so neither the ftp URL nor the
    // empty app is reported. A desktop test may have no files at all: 40 of them bring that one
    // message and not the limit of 32. With no target the files still go through the browser
    // rules. The last case writes the secrets first yet expects the browser issue first.
    run_test_cases({
        {"neither", head(), {target}},
        {"both, the settings not checked",
         head() + "[spec.browser]\nstartUrl = \"ftp://x\"\n[spec.desktop]\napp = \"\"\n", {target}},
        {"both with files",
         head() + "[spec.browser]\nstartUrl = \"https://x\"\n[spec.desktop]\napp = \"a\"\n" + files(1, 1),
         {target, {"test.files", "files are for browser tests (app.upload)", "spec.files"}}},
        {"desktop with files", head() + "[spec.desktop]\napp = \"a\"\n" + files(40, 1),
         {{"test.files", "files are for browser tests (app.upload)", "spec.files"}}},
        {"neither, files checked as a browser test's", head() + "[spec.files]\n\"readme\" = { text = \"x\" }\n",
         {target, {"test.files", "file name \"readme\" has no extension (orders.csv, logo.png)", "spec.files.readme"}}},
        {"browser rules run before the secrets", head() + "[spec.secrets]\n\"a-b\" = { required = true }\n" +
                                                     "[spec.browser]\nstartUrl = \"x\"\n",
         {{"test.start_url", "startUrl must be an http(s) URL", "spec.browser.startUrl"},
          {"test.secret_name", "secret name \"a-b\" must match [A-Za-z0-9_]+", "spec.secrets.a-b"}}},
    });
}

TEST(TestChecksTest, SecretsAndParameters) {
    // Issues follow the byte order of names, not the text: s comes before t. One entry can bring
    // several: a-b has a bad name and a bad reference, and wait fails for type, alert and values
    // in that order. A name of 63 characters passes, and one of 64 gets the same message as 1st. A
    // required parameter's default is still checked for type, so "80" for an integer adds a second
    // issue.
    run_test_cases({
        {"secrets",
         head() + "[spec.secrets]\nGOOD = { secretRef = \"db_pass\" }\n\"a-b\" = { secretRef = \"x-y\" }\n"
                  "empty = { secretRef = \"\" }\n" + kBrowser,
         {{"test.secret_name", "secret name \"a-b\" must match [A-Za-z0-9_]+", "spec.secrets.a-b"},
          {"test.secret_name", "secretRef \"x-y\" is not a Secret name", "spec.secrets.a-b"},
          {"test.secret_name", "secretRef \"\" is not a Secret name", "spec.secrets.empty"}}},
        {"parameter names",
         head() + "[spec.params]\n\"$a\" = { type = \"string\" }\n\"1st\" = { type = \"string\" }\n\"" +
             std::string(63, 'p') + "\" = { type = \"string\" }\n\"" + std::string(64, 'q') + "\" = { type = \"string\" }\n" +
             kBrowser,
         {{"test.param_name", "parameter name \"1st\" must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)", "spec.params.1st"},
          {"test.param_name",
           "parameter name \"" + std::string(64, 'q') + "\" must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)",
           "spec.params." + std::string(64, 'q')}}},
        {"parameter and secret",
         head() + "[spec.secrets]\nTOKEN = { required = true }\n[spec.params]\nTOKEN = { type = \"string\" }\n" + kBrowser,
         {{"test.param_name", "TOKEN is both a parameter and a secret", "spec.params.TOKEN"}}},
        {"required with a bad default",
         head() + "[spec.params]\nport = { type = \"integer\", required = true, default = \"80\" }\n" + kBrowser,
         {{"test.param_default", "parameter port is required and has a default", "spec.params.port"},
          {"test.param_default", "default of port: expected a integer", "spec.params.port"}}},
        {"duration with values and alert",
         head() + "[spec.params]\nwait = { type = \"duration\", values = [\"1s\"], alert = true }\n" + kBrowser,
         {{"test.param_type",
           "parameter wait: a test parameter is a string, integer, number, boolean or list, not a duration",
           "spec.params.wait"},
          {"test.param_type", "parameter wait: alert is for template parameters", "spec.params.wait"},
          {"test.param_values", "values are for string or list parameters (wait)", "spec.params.wait"}}},
        {"table and secret types",
         head() + "[spec.params]\nt = { type = \"table\" }\ns = { type = \"secret\" }\n" + kBrowser,
         {{"test.param_type", "parameter s: a test parameter is a string, integer, number, boolean or list, not a secret",
           "spec.params.s"},
          {"test.param_type", "parameter t: a test parameter is a string, integer, number, boolean or list, not a table",
           "spec.params.t"}}},
        {"values on string and list",
         head() + "[spec.params]\na = { type = \"string\", values = [\"x\"], default = \"y\" }\n"
                  "b = { type = \"list\", values = [\"x\"], default = [\"x\"] }\nc = { type = \"list\", default = [[1]] }\n" +
             kBrowser,
         {{"test.param_default", "default of a: \"y\" is not one of x", "spec.params.a"},
          {"test.param_default", "default of c: list elements must be strings, numbers or booleans", "spec.params.c"}}},
    });
}

TEST(TestChecksTest, Files) {
    // Base64 counts by its decoded bytes: three files of 196608 bytes
    // (262144 symbols each) and one text of 196608 make 786432.
    std::string base64_files = "[spec.files]\n";
    // 196608 bytes are 65536 groups of three, each encoded as four symbols, so the text has 262144
    // symbols without padding, just within the 256 KiB of a string.
    for (int i = 0; i < 3; ++i)
        base64_files += "\"b" + std::to_string(i) + ".bin\" = { base64 = \"" + encode_base64(std::string(196608, 'z')) + "\" }\n";
    // 768 KiB is 786432 bytes, which 32 files of 24576 reach exactly; 31 * 24576 + 24577 = 786433
    // is one too many. Counted by symbols, the passing base64 case would come to 3 * 262144 +
    // 196608 = 983040 and fail. In the last case a.bin sorts before a:b.csv because '.' is a lower
    // byte than ':', and eA== decodes, so that file is reported for its name alone.
    run_test_cases({
        {"33 small files", head() + kBrowser + files(33, 1),
         {{"test.files", "33 files; a test has at most 32", "spec.files"}}},
        {"32 files of 24576 bytes, 786432 in all", head() + kBrowser + files(32, 24576), {}},
        {"one byte over", head() + kBrowser + files(31, 24576) + "\"z.txt\" = { text = \"" + std::string(24577, 'x') + "\" }\n",
         {{"test.files", "the files are 786433 bytes; a test's files are at most 768 KiB in all", "spec.files"}}},
        {"base64 counts decoded",
         head() + kBrowser + base64_files + "\"t.txt\" = { text = \"" + std::string(196608, 't') + "\" }\n", {}},
        {"base64 one byte over",
         head() + kBrowser + base64_files + "\"t.txt\" = { text = \"" + std::string(196609, 't') + "\" }\n",
         {{"test.files", "the files are 786433 bytes; a test's files are at most 768 KiB in all", "spec.files"}}},
        {"bad base64 and bad names",
         head() + kBrowser + "[spec.files]\n\"a.bin\" = { base64 = \"@@\" }\n\".env\" = { text = \"x\" }\n"
                             "\"a:b.csv\" = { base64 = \"eA==\" }\n",
         {{"test.files", "file name \".env\" starts or ends with a dot or space", "spec.files..env"},
          {"test.files", "a.bin: base64 does not decode: invalid symbol at 0", "spec.files.a.bin"},
          {"test.files", "file name \"a:b.csv\" has ':', which a file name cannot have", "spec.files.a:b.csv"}}},
    });
}

TEST(TestChecksTest, Environments) {
    // A pattern of 253 characters is accepted and one of 254 is not. A lone * passes. The field
    // has no index, so the quoted entry in the message tells the issues apart.
    run_test_cases({
        {"patterns", head() + "environments = [\"prod-*\", \"staging\", \"a.b\", \"*\"]\n" + kBrowser, {}},
        {"bad patterns",
         head() + "environments = [\"Prod\", \"a_b\", \"\", \"" + std::string(254, 'e') + "\", \"" + std::string(253, 'e') +
             "\"]\n" + kBrowser,
         {{"test.environments", "\"Prod\" is not an environment name (lowercase letters, digits, . and -, * for any run of them)",
           "spec.environments"},
          {"test.environments", "\"a_b\" is not an environment name (lowercase letters, digits, . and -, * for any run of them)",
           "spec.environments"},
          {"test.environments", "\"\" is not an environment name (lowercase letters, digits, . and -, * for any run of them)",
           "spec.environments"},
          {"test.environments",
           "\"" + std::string(254, 'e') +
               "\" is not an environment name (lowercase letters, digits, . and -, * for any run of them)",
           "spec.environments"}}},
    });
}

TEST(TestChecksTest, FileValueBytes) {
    // One space, five letters and a line feed make 7: text is taken as it stands, untrimmed.
    EXPECT_EQ(file_value_bytes({FileContent::Kind::Text, " plain\n"}).value().size(), 7u);
    // The line feed between the symbols is skipped: aGVs gives hel and bG8= gives lo.
    auto decoded = file_value_bytes({FileContent::Kind::Base64, "aGVs\nbG8="});
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(std::string(decoded.value().begin(), decoded.value().end()), "hello");
    // Six symbols need two = signs to fill a group of four, and this text has one, at index 6.
    EXPECT_EQ(file_value_bytes({FileContent::Kind::Base64, "aGVsbA="}).error(),
              "base64 does not decode: invalid padding length at 6");
}
