#pragma once
// JavaScript test modules: a coarse tokenizer, the scanner of top-level
// import and export statements, and the bundler that joins a test script
// with the TestModules it imports into one script whose lines map back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mendrel::documents {

struct DocumentSet;
namespace kinds {
struct Test;
}

// ---- tokens ----

enum class TokenKind { Word, String, Punct, Other };

struct Token {
    TokenKind kind = TokenKind::Other;
    std::string text;  // Word: as written; String: decoded; Punct: the characters; Other: empty
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t depth = 0;  // brace depth before the token
    uint32_t line = 1;

    bool is_punct(std::string_view p) const { return kind == TokenKind::Punct && text == p; }
    bool is_word(std::string_view w) const { return kind == TokenKind::Word && text == w; }
};

struct TokenizeError {
    std::string message;
    uint32_t line = 1;
};

std::variant<std::vector<Token>, TokenizeError> tokenize(std::string_view text);

// ---- scanning ----

struct ImportBinding {
    enum class Kind { Default, Namespace, Named };
    Kind kind = Kind::Default;
    std::string imported;  // Named only
    std::string local;
};

struct ImportStatement {
    std::string specifier;
    std::vector<ImportBinding> bindings;
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t line = 1;
};

enum class ExportForm { Declaration, DefaultNamed, DefaultExpression, List, ListFrom, NamespaceFrom, AllFrom };

struct ExportStatement {
    ExportForm form = ExportForm::Declaration;
    std::vector<std::string> names;                           // Declaration
    std::string name;                                         // DefaultNamed
    std::vector<std::pair<std::string, std::string>> pairs;   // List, ListFrom
    std::string alias;                                        // NamespaceFrom
    std::string specifier;                                    // ListFrom, NamespaceFrom, AllFrom
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t line = 1;
};

struct ScanResult {
    std::vector<ImportStatement> imports;
    std::vector<ExportStatement> exports;
};

struct ModuleError {
    enum class Kind { Syntax, BadSpecifier, MissingModule, Cycle, ExportInTest, DuplicateExport, MissingExport };
    Kind kind = Kind::Syntax;
    std::string text;                // Syntax: the message; BadSpecifier: the specifier;
                                     // MissingModule: the name; DuplicateExport: the name;
                                     // MissingExport: the module name
    std::string export_name;         // MissingExport
    std::vector<std::string> chain;  // Cycle
    std::optional<uint32_t> line;
    // The module whose script holds the error, (name, document path); none
    // for the test's own script, a cycle and the Test's imports list. The
    // line is that script's.
    std::optional<std::pair<std::string, std::string>> module;

    std::string message() const;
    friend bool operator==(const ModuleError&, const ModuleError&) = default;
};

using ModuleErrors = std::vector<ModuleError>;

std::variant<ScanResult, ModuleErrors> scan_module(std::string_view script, bool allow_exports);

// ---- bundling ----

struct LineSegment {
    std::optional<std::pair<std::string, std::string>> module;  // (name, document path)
    uint32_t start = 1;
    uint32_t count = 0;

    friend bool operator==(const LineSegment&, const LineSegment&) = default;
};

// Byte offsets [first, second) in a script.
using ByteRange = std::pair<uint64_t, uint64_t>;

struct Bundle {
    std::string text;
    std::vector<LineSegment> segments;
    // Where `text` holds a module's exported function that no script of the
    // bundle imports and its own module never names elsewhere: code that
    // cannot run. In order, none overlapping.
    std::vector<ByteRange> unreachable;
};

// Line feeds, plus one when the text is not empty and does not end with one.
uint32_t line_count(std::string_view text);

// A module's code as the joined script holds it, its import and export
// statements replaced: for checking each module on its own.
struct ModuleCode {
    std::string name;
    std::string path;
    std::string code;
};

// The test's script joined with every module it imports, directly or
// through other modules, found by TestModule name in `documents`. With
// `modules`, the code of every module whose script could be scanned, in the
// order they were loaded, whether the joining succeeded or not.
std::variant<Bundle, ModuleErrors> bundle_test_modules(const DocumentSet& documents, const kinds::Test& test,
                                                       std::vector<ModuleCode>* modules = nullptr);
// True when the test lists imports, its script has an import statement, or
// the script cannot be scanned (the bundler then tells why).
bool needs_bundling(const kinds::Test& test);

}  // namespace mendrel::documents
