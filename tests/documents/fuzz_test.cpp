// Random input must never crash or hang the TOML reader, the canonical
// writer, the JavaScript bundler or the cron parser. Seeds are fixed, so failures reproduce.

#include <random>

#include <gtest/gtest.h>

#include "documents/canonical.hpp"
#include "documents/comments.hpp"
#include "documents/cron.hpp"
#include "documents/load/js_module.hpp"
#include "documents/load/document_set.hpp"
#include "documents/parse.hpp"
#include "documents/kinds/suite_documents.hpp"

using namespace mendrel::documents;
using mendrel::Error;
using mendrel::parse_cron;
using mendrel::ObjectKind;
using mendrel::json::Json;

namespace {

// Joins between 0 and max_len - 1 random entries of vocab, so an empty text is one of the inputs.
// Both vocab.size() and max_len must be non-zero, since each is the right side of a modulo.
std::string pieces(std::mt19937& rng, const std::vector<std::string>& vocab, size_t max_len) {
    std::string out;
    size_t n = rng() % max_len;
    for (size_t i = 0; i < n; ++i) out += vocab[rng() % vocab.size()];
    return out;
}

// Applies 1 to 8 random edits to its own copy of s. The loop stops early once erasing has emptied
// the string, because rng() % s.size() would then divide by zero.
std::string mutate(std::mt19937& rng, std::string s) {
    size_t edits = 1 + rng() % 8;
    for (size_t i = 0; i < edits && !s.empty(); ++i) {
        size_t at = rng() % s.size();
        switch (rng() % 4) {
        case 0: s[at] = static_cast<char>(rng() % 256); break;
        // The count may run past the end; std::string::erase cuts it at the last character, so
        // only the start must be in range.
        case 1: s.erase(at, 1 + rng() % 4); break;
        // The literal holds 17 characters, so index 17 picks its terminating NUL. A zero byte is
        // therefore among the inserted characters.
        case 2: s.insert(at, 1, "[]{}=\"'.,#\n\\ aZ0-"[rng() % 18]); break;
        // substr makes a separate copy first, so the string can be inserted into itself. The piece
        // has at most 15 characters and is cut at the end of s.
        case 3: s.insert(at, s.substr(rng() % s.size(), rng() % 16)); break;
        }
    }
    return s;
}

// Whole tokens, some valid and some broken, combine into nearly correct TOML far more often than
// random characters would.
const std::vector<std::string> kTomlVocab = {
    "a", "b", "spec", "metadata", ".", "=", " ", "\n", "\r\n", "[", "]", "[[", "]]", "{", "}", ",", "\"s\"", "'l'",
    "\"\"\"m\nl\"\"\"", "'''x'''", "1", "-2", "0x1f", "1.5e3", "inf", "nan", "true", "1979-05-27", "07:32:00", "T",
    "Z", "#c", "\\", "\\u00e9", "\"\\x41\"", "é", "\t", "_", "+",
};

// Valid starting text for mutate. It has a comment, a multi-line literal string, inline tables and
// an array of tables, so a few edits can reach the reader's deeper paths.
const std::string kTomlSeed = R"T(apiVersion = "v1"
kind = "Test"
[metadata]
name = "t" # name
labels = { a = "b" }
[spec]
script = '''
app.step("x")
'''
browser = { startUrl = "https://a", allowHosts = ["a", "b"] }
[[spec.cases]]
name = "one"
params = { x = 1.5, y = [1, 2, { z = true }] }
)T";

}  // namespace

TEST(Fuzz, TomlReaderAndCanonicalWriter) {
    std::mt19937 rng(20261214);
    size_t parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        // Odd rounds damage the valid seed and even rounds string tokens together, at most 79 of
        // them.
        std::string text = (i % 2) ? mutate(rng, kTomlSeed) : pieces(rng, kTomlVocab, 80);
        auto r = parse_document_toml(text);
        if (auto* tree = std::get_if<Json>(&r)) {
            ++parsed;
            // Comments are collected from the original text, not from the tree, which does not
            // carry them.
            std::string canonical = write_canonical_document(*tree, ObjectKind::Test, collect_document_comments(text));
            // The canonical text reads back as the same tree (no comments affect values).
            auto again = parse_document_toml(canonical);
            // Only readability is asserted here; CanonicalRoundTripKeepsValues compares the
            // values.
            ASSERT_TRUE(std::holds_alternative<Json>(again)) << text << "\n---\n" << canonical;
        } else {
            auto& e = std::get<DocumentSyntaxError>(r);
            EXPECT_FALSE(e.message.empty());
        }
    }
    // Without this the test would still pass if every input were refused and the writer never ran.
    EXPECT_GT(parsed, 0u);
}

// Results are dropped on purpose: either outcome is fine, and only a crash, a hang or an escaping
// exception fails the test.
TEST(Fuzz, TomlRandomBytes) {
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        std::string text(rng() % 200, '\0');
        for (auto& c : text) c = static_cast<char>(rng() % 256);
        (void)parse_document_toml(text);
        (void)collect_document_comments(text);
    }
}

TEST(Fuzz, CanonicalRoundTripKeepsValues) {
    // Documents made only of valid pieces read back to the same tree.
    std::mt19937 rng(99);
    const std::vector<std::string> keys = {"a", "b.c", "spec", "tags", "with", "params", "browser", "x y", "é", ""};
    for (int i = 0; i < 300; ++i) {
        std::function<Json(int)> gen = [&](int depth) -> Json {
            // Cases 0 to 3 are scalars. Past depth 3 only those can be drawn, which bounds the
            // recursion: with gen(1) at the top, containers occur at depths 1 to 3 and depth 4
            // holds leaves. Of the 7 draws above that, 4 gives an array and both 5 and 6 give an
            // object.
            switch (depth > 3 ? rng() % 4 : rng() % 7) {
            case 0: return Json(static_cast<uint64_t>(rng() % 1000));
            // Gives -1 to -1000; the final - 1 keeps zero out of the negative case.
            case 1: return Json(-static_cast<int64_t>(rng() % 1000) - 1);
            // Most sevenths have no finite binary or decimal form, so equality after reading
            // depends on the writer printing enough digits.
            case 2: return Json(static_cast<double>(rng()) / 7.0);
            // Newline, both quote characters and a backslash in one string test the writer's
            // quoting and escaping.
            case 3: return Json(std::string("s\n'x\"\\") + keys[rng() % keys.size()]);
            case 4: {
                Json a = Json::array();
                for (size_t k = rng() % 3; k > 0; --k) a.push_back(gen(depth + 1));
                return a;
            }
            default: {
                Json o = Json::object();
                // A key drawn twice overwrites its earlier value, so the object may end up with
                // fewer than k members.
                for (size_t k = rng() % 4; k > 0; --k) o[keys[rng() % keys.size()]] = gen(depth + 1);
                return o;
            }
            }
        };
        Json spec = Json::object();
        for (size_t k = 1 + rng() % 5; k > 0; --k) spec[keys[rng() % keys.size()]] = gen(1);
        Json doc = {{"apiVersion", "v1"}, {"kind", "Test"}, {"metadata", {{"name", "n"}}}, {"spec", spec}};
        std::string text = write_canonical_document(doc, ObjectKind::Test, {});
        auto back = parse_document_toml(text);
        ASSERT_TRUE(std::holds_alternative<Json>(back)) << std::get<DocumentSyntaxError>(back).message << "\n" << text;
        EXPECT_EQ(std::get<Json>(back), doc) << text;
        // Writing the tree that was read back must give the identical text, so canonical form is
        // stable under rewriting.
        EXPECT_EQ(write_canonical_document(std::get<Json>(back), ObjectKind::Test, {}), text);
    }
}

TEST(Fuzz, JavaScriptBundler) {
    const std::vector<std::string> vocab = {
        "import", "export", "from", "as", "default", "const", "let", "function", "class", " ", "\n", "{", "}", "(",
        ")", "[", "]", ",", ";", "*", "=", ":", "...", "'a'", "'b'", "\"c\"", "'./x'", "x", "y", "/", "`", "${",
        "/*", "*/", "//", "\\", "'", "\"", "1.5", "?.", ".", "return", "é", "€",
    };
    std::mt19937 rng(424242);
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::shared_ptr<const LoadedDocument>> modules;
        for (const char* name : {"a", "b", "c"}) {
            // Modules are built directly instead of being loaded, so random script text reaches
            // the bundler unchecked. Their names match the quoted 'a', 'b' and "c" in vocab, which
            // lets random import statements hit real modules.
            kinds::Document d{ObjectKind::TestModule, {}, kinds::TypedBody(kinds::TestModule{pieces(rng, vocab, 60)})};
            d.metadata.name = name;
            modules.push_back(std::make_shared<const LoadedDocument>(
                LoadedDocument{std::move(d), std::string("test-modules/") + name + ".toml", ""}));
        }
        DocumentSet docs = build_document_set(modules);
        // The full name is needed: inside a TEST body, plain Test means the gtest base class.
        mendrel::documents::kinds::Test test;
        test.script = pieces(rng, vocab, 60);
        if (rng() % 3 == 0) test.imports = {"a", "c"};
        auto r = bundle_test_modules(docs, test);
        if (auto* b = std::get_if<Bundle>(&r)) {
            EXPECT_FALSE(b->segments.empty());
        } else {
            for (const auto& e : std::get<ModuleErrors>(r)) EXPECT_FALSE(e.message().empty());
        }
        (void)needs_bundling(test);
    }
}

// Nesting this deep would exhaust the stack of a reader that recurses once per bracket without a
// limit. The scanner must answer with errors, while the tokenizer accepts unbalanced brackets.
TEST(Fuzz, JavaScriptDeepNesting) {
    std::string deep = "export const " + std::string(200000, '[') + "a";
    auto r = scan_module(deep, true);
    EXPECT_TRUE(std::holds_alternative<ModuleErrors>(r));
    std::string braces(200000, '{');
    EXPECT_TRUE(std::holds_alternative<std::vector<Token>>(tokenize(braces)));
    std::string templates;
    for (int i = 0; i < 50000; ++i) templates += "`${";
    // An open substitution at the end is no error of its own: only template text can be unterminated.
    EXPECT_TRUE(std::holds_alternative<std::vector<Token>>(tokenize(templates)));
    // The extra backtick opens a template inside the innermost substitution, and its text never
    // ends.
    EXPECT_TRUE(std::holds_alternative<TokenizeError>(tokenize(templates + "`")));
}

TEST(Fuzz, Cron) {
    const std::vector<std::string> vocab = {"*", "/", "-", ",", " ", "\t", "0", "1", "5", "7", "60", "+", "MON",
                                            "jan", "x", "?", "\u3000", "99999999999", "#", "L"};
    std::mt19937 rng(5678);
    for (int i = 0; i < 20000; ++i) {
        try {
            auto s = parse_cron(pieces(rng, vocab, 24));
            // Bit 7 must stay clear even though "7" is in the vocabulary.
            EXPECT_EQ(s.days_of_week & 0x80, 0);
            // The start lies in a span of about three years of Unix time, which includes daylight
            // saving changes in Berlin.
            auto after = std::chrono::sys_seconds(std::chrono::seconds(1700000000 + rng() % 100000000));
            // No next time is an accepted answer; a returned one must be strictly later than the
            // start.
            if (auto next = next_cron_time(s, after, "Europe/Berlin")) {
                EXPECT_GT(*next, after);
            }
        } catch (const Error& e) {
            EXPECT_FALSE(e.display().empty());
        }
    }
}
