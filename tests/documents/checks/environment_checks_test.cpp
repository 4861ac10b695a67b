// The rules of Environment documents, through the validator.
#include <gtest/gtest.h>

#include <string>

#include "documents/checks/check_doc.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using namespace mendrel::documents::testing;

namespace {

// Runs Environment documents through validate_spec and compares the complete issue list.
// environment_issues places a case's lines under [spec.values], so a case holds nothing but value
// entries. The null test changes the record after reading and then calls the validator itself.
const std::string kEnvironmentPath = "environments/prod.toml";
// Follows the value's name in the message; expected for lists with a nested list or table in them
// and for null.
const std::string kListForm = ": a value is a string, number, boolean, list of them or { secretRef = \"<Secret>\" }";
// Expected for a table that is not exactly one secretRef key with a string.
const std::string kTableForm = ": a table value is { secretRef = \"<Secret>\" }";

DocumentIssues environment_issues(const std::string& values) {
    return validate_toml(kEnvironmentPath, toml_document("Environment", "prod", "[spec.values]\n" + values));
}

}  // namespace

TEST(EnvironmentChecksTest, Values) {
    struct Case {
        std::string name, values;
        std::vector<Expected> expected;
    };
    // A name may start with a digit, as 1st does. The quoted "a.b" is one key, while db.host makes
    // a table db and is reported there. Issues come in byte order of names, so A precedes b though
    // written later. A bad name does not stop the value check: "bad name" brings both issues, the
    // name first. A well-formed reference with a bad Secret name gets its own message instead of
    // the table one.
    const Case cases[] = {
        {"empty", "", {}},
        {"plain values",
         "t = \"x\"\ni = 1\nf = 1.5\nb = true\nl = [1, \"a\", false]\ne = []\n\"$token\" = \"x\"\n\"1st\" = 2\n"
         "s = { secretRef = \"DB_PASSWORD\" }\nn = { secretRef = \"9_x\" }\n",
         {}},
        {"bad names",
         "\"a-b\" = 1\n\"a.b\" = 1\n\"\" = 1\n\"caf\u00e9\" = 1\n",
         {{"environment.value_name", "\"\" is not a parameter or secret name", "spec.values."},
          {"environment.value_name", "\"a-b\" is not a parameter or secret name", "spec.values.a-b"},
          {"environment.value_name", "\"a.b\" is not a parameter or secret name", "spec.values.a.b"},
          {"environment.value_name", "\"caf\u00e9\" is not a parameter or secret name", "spec.values.caf\u00e9"}}},
        {"lists", "a = [[1], [2]]\nb = [{ secretRef = \"X\" }]\n",
         {{"environment.value", "a" + kListForm, "spec.values.a"}, {"environment.value", "b" + kListForm, "spec.values.b"}}},
        {"secret references", "a = { secretRef = \"db-password\" }\nb = { secretRef = \"\" }\n",
         {{"environment.value", "secretRef \"db-password\" is not a Secret name", "spec.values.a"},
          {"environment.value", "secretRef \"\" is not a Secret name", "spec.values.b"}}},
        {"tables",
         "a = { secretRef = 1 }\nb = { secretRef = \"X\", other = 1 }\nc = {}\nd = { SecretRef = \"X\" }\ndb.host = \"h\"\n",
         {{"environment.value", "a" + kTableForm, "spec.values.a"},
          {"environment.value", "b" + kTableForm, "spec.values.b"},
          {"environment.value", "c" + kTableForm, "spec.values.c"},
          {"environment.value", "d" + kTableForm, "spec.values.d"},
          {"environment.value", "db" + kTableForm, "spec.values.db"}}},
        {"name and value", "\"bad name\" = { secretRef = \"x-y\" }\n",
         {{"environment.value_name", "\"bad name\" is not a parameter or secret name", "spec.values.bad name"},
          {"environment.value", "secretRef \"x-y\" is not a Secret name", "spec.values.bad name"}}},
        {"byte order of names", "b = [[1]]\nA = {}\n",
         {{"environment.value", "A" + kTableForm, "spec.values.A"}, {"environment.value", "b" + kListForm, "spec.values.b"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(environment_issues(c.values), expected_issues(kEnvironmentPath, c.expected)) << c.name;
}

TEST(EnvironmentChecksTest, NullValue) {
    // A TOML document never yields null; the rule covers it all the same.
    auto document = read_toml_document(toml_document("Environment", "prod", "[spec.values]\n"));
    // Edits the document in place through references, and indexing values with "n" adds the entry.
    std::get<kinds::Environment>(std::get<kinds::TypedBody>(document.body)).values["n"] = nullptr;
    // Null gets the message of plain values and lists, not the one for tables.
    EXPECT_EQ(validate_spec(kEnvironmentPath, document), expected_issues(kEnvironmentPath, {{"environment.value", "n" + kListForm, "spec.values.n"}}));
}
