// Conformance of the TOML reader on a case set kept under data/toml: each
// valid/<name>.toml has valid/<name>.json in a tagged form
// ({"type": ..., "value": text} for scalars); each invalid/<name>.toml must
// fail with a syntax error.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "documents/toml.hpp"
#include "support/files.hpp"

using mendrel::json::Json;
namespace toml = mendrel::documents::toml;
namespace fs = std::filesystem;

namespace {

fs::path data_dir() { return fs::path(MENDREL_SOURCE_DIR) / "tests/documents/data/toml"; }

using mendrel::test::slurp;

// Recursion brings a parsed value into the form of the expectation files: scalars become an object
// of type and value, while arrays and tables stay bare containers. `a = [1]` gives {"a": [{"type":
// "integer", "value": "1"}]}.
Json tagged(const toml::Value& v) {
    using K = toml::Value::Kind;
    switch (v.kind) {
    case K::String: return Json{{"type", "string"}, {"value", v.text}};
    // Integers are compared as decimal text, so an expectation for `0xff` has to say "255".
    case K::Integer: return Json{{"type", "integer"}, {"value", std::to_string(v.integer)}};
    // The number itself is kept here, not a text, since one float has many spellings, such as 1e3
    // and 1000.0; same() turns the expected text into a number instead.
    case K::Float: return Json{{"type", "float"}, {"value", v.number}};
    case K::Boolean: return Json{{"type", "bool"}, {"value", v.boolean ? "true" : "false"}};
    case K::Datetime: return Json{{"type", "datetime"}, {"value", v.text}};
    case K::Array: {
        Json a = Json::array();
        for (const auto& e : v.array) a.push_back(tagged(e));
        return a;
    }
    case K::Table: {
        Json o = Json::object();
        for (const auto& [k, m] : v.table) o[k] = tagged(m);
        return o;
    }
    }
    return {};
}

// Floats are compared by value (the expectation holds their TOML text).
::testing::AssertionResult same(const Json& expected, const Json& actual, const std::string& at) {
    // This cannot mistake a document's own key `type` for the tag: in tagged form such a key holds
    // an object or an array, never the bare string "float".
    if (expected.is_object() && expected.contains("type") && expected["type"] == "float") {
        if (!actual.is_object() || actual.value("type", "") != "float")
            return ::testing::AssertionFailure() << at << ": expected a float";
        std::string text = expected["value"];
        double want = text == "inf" ? INFINITY : text == "-inf" ? -INFINITY : text == "nan" ? NAN : [&] {
            std::string t;
            // TOML allows underscores between digits, but std::stod stops at the first one:
            // "1_000.5" would read as 1.
            for (char c : text)
                if (c != '_') t += c;
            return std::stod(t);
        }();
        double got = actual["value"].get<double>();
        // NaN equals nothing, itself included, so it is tested by kind. The sign bits are compared
        // because == holds 0.0 and -0.0 to be equal.
        if (std::isnan(want) ? std::isnan(got) : (want == got && std::signbit(want) == std::signbit(got)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << at << ": float " << got << " != " << text;
    }
    if (expected.is_object() && actual.is_object()) {
        // With equal sizes, finding each expected key below proves that the key sets are the same;
        // without this check an extra key in the actual table would go unnoticed.
        if (expected.size() != actual.size())
            return ::testing::AssertionFailure() << at << ": " << actual.dump() << " != " << expected.dump();
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (!actual.contains(it.key())) return ::testing::AssertionFailure() << at << ": missing " << it.key();
            // The path grows on the way down, as in "$.a[0].value", so a failure names the place
            // where the two trees part. The first failure ends the comparison.
            auto r = same(it.value(), actual[it.key()], at + "." + it.key());
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    // Arrays of different lengths skip this block and reach the plain comparison at the end, which
    // fails and prints both whole.
    if (expected.is_array() && actual.is_array() && expected.size() == actual.size()) {
        for (size_t i = 0; i < expected.size(); ++i) {
            auto r = same(expected[i], actual[i], at + "[" + std::to_string(i) + "]");
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    // The strings inside a tagged scalar arrive here one at a time, after the object branch has
    // descended into "type" and "value". Mismatched shapes, such as an array against an object,
    // end here too.
    if (expected == actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << at << ": " << actual.dump() << " != " << expected.dump();
}

}  // namespace

TEST(TomlConformance, ValidDocumentsReadAsExpected) {
    size_t cases = 0;
    for (const auto& entry : fs::directory_iterator(data_dir() / "valid")) {
        // The expectations lie in the same folder and are no cases of their own.
        if (entry.path().extension() != ".toml") continue;
        ++cases;
        SCOPED_TRACE(entry.path().filename().string());
        auto parsed = toml::parse(slurp(entry.path()));
        // ASSERT leaves the whole test, so the root of a document that failed to parse is never
        // compared, and the documents after it are not read.
        ASSERT_FALSE(parsed.error) << parsed.error->message << " at " << parsed.error->offset;
        ASSERT_FALSE(parsed.too_deep);
        fs::path expected_path = entry.path();
        expected_path.replace_extension(".json");
        Json expected = mendrel::json::parse(slurp(expected_path));
        EXPECT_TRUE(same(expected, tagged(parsed.root), "$"));
    }
    // A folder without cases would otherwise pass with nothing checked.
    EXPECT_GT(cases, 0u);
}

// No extension is filtered here: whatever lies in the folder is parsed, counts as a case and has
// to fail.
TEST(TomlConformance, InvalidDocumentsFail) {
    size_t cases = 0;
    for (const auto& entry : fs::directory_iterator(data_dir() / "invalid")) {
        ++cases;
        SCOPED_TRACE(entry.path().filename().string());
        std::string text = slurp(entry.path());
        auto parsed = toml::parse(text);
        ASSERT_TRUE(parsed.error.has_value());
        EXPECT_FALSE(parsed.error->message.empty());
        // The offset may equal the size, since an error can stand at the very end of the text, as
        // with a string that is never closed.
        EXPECT_LE(parsed.error->offset, text.size());
    }
    EXPECT_GT(cases, 0u);
}
