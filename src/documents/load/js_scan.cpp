/*
 * Turns a script's tokens into lists of top-level import and export statements, or into a list of
 * errors with their lines. scan_module tokenizes first, then one Scanner walks the tokens and
 * hands each statement keyword to a parser that returns the index where the walk resumes. Parsers
 * pass a token index along by reference, and a syntax failure unwinds to the walk, which records
 * it and carries on. A single error is enough to make scan_module return the errors in place of
 * the statements.
 */
#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/types.hpp"
#include "documents/load/js_module.hpp"

namespace mendrel::documents {

// Leaves out the module member, so a caller that has several scripts must say itself which one the
// line belongs to.
std::string ModuleError::message() const {
    switch (kind) {
    case Kind::Syntax: return fmt::format("line {}: {}", line.value_or(1), text);
    case Kind::BadSpecifier:
        return fmt::format("line {}: module specifier {} must be a TestModule name (not a path or URL)",
                           line.value_or(1), quote_text(text));
    case Kind::MissingModule:
        if (line) return fmt::format("line {}: test module {} does not exist", *line, quote_text(text));
        return fmt::format("test module {} does not exist", quote_text(text));
    case Kind::Cycle: {
        std::string joined;
        // A chain of a, b, a reads "a -> b -> a"; the arrow goes before every entry but the first.
        for (size_t i = 0; i < chain.size(); ++i) {
            if (i) joined += " -> ";
            joined += chain[i];
        }
        return "circular test module import: " + joined;
    }
    case Kind::ExportInTest:
        return fmt::format("line {}: export statements are only allowed in TestModule scripts", line.value_or(1));
    case Kind::DuplicateExport: return fmt::format("line {}: duplicate export {}", line.value_or(1), quote_text(text));
    case Kind::MissingExport:
        return fmt::format("line {}: test module {} does not export {}", line.value_or(1), quote_text(text),
                           quote_text(export_name));
    }
    // Each kind returns above; this line only gives the function a result after the switch.
    return text;
}

namespace {

// Thrown by fail and caught in run, so it never leaves the Scanner. It keeps a bare pointer, so
// messages must be string literals or otherwise outlive the throw.
struct StatementError {
    const char* message;
};

// Holds a reference to the token vector, which must outlive the scanner and stay unchanged while
// it runs.
class Scanner {
public:
    Scanner(const std::vector<Token>& toks, bool allow_exports) : t_(toks), allow_exports_(allow_exports) {}

    ScanResult result;
    ModuleErrors errors;

    void run() {
        const size_t n = t_.size();
        // Tokens carry only their brace depth, so open parentheses and square brackets are counted
        // here.
        size_t paren = 0, bracket = 0;
        size_t k = 0;
        while (k < n) {
            const Token& tok = t_[k];
            if (is_statement_keyword(k, paren, bracket)) {
                size_t next = k + 1;
                try {
                    if (tok.text == "import") {
                        next = import_statement(k);
                    } else if (!allow_exports_) {
                        // The initializer is positional: kind, text, export_name, chain, line. The
                        // module member stays empty. The statement itself is not parsed; the walk
                        // goes on after the keyword, so each further export gets its own error.
                        errors.push_back({ModuleError::Kind::ExportInTest, {}, {}, {}, tok.line});
                    } else {
                        next = export_statement(k);
                    }
                } catch (const StatementError& e) {
                    // The line is that of the statement's keyword, not of the token that failed.
                    // Going on just after the keyword lets one pass report later statements too.
                    errors.push_back({ModuleError::Kind::Syntax, e.message, {}, {}, tok.line});
                    next = k + 1;
                }
                k = next;
                continue;
            }
            if (tok.kind == TokenKind::Punct) {
                // Both counters are unsigned, so a stray closer at zero is ignored; wrapping round
                // would hide every later statement.
                if (tok.text == "(") ++paren;
                else if (tok.text == ")" && paren > 0) --paren;
                else if (tok.text == "[") ++bracket;
                else if (tok.text == "]" && bracket > 0) --bracket;
            }
            ++k;
        }
    }

private:
    bool at(size_t j) const { return j < t_.size(); }
    bool punct_at(size_t j, std::string_view p) const { return at(j) && t_[j].is_punct(p); }
    bool word_at(size_t j) const { return at(j) && t_[j].kind == TokenKind::Word; }
    bool word_at(size_t j, std::string_view w) const { return at(j) && t_[j].is_word(w); }
    bool string_at(size_t j) const { return at(j) && t_[j].kind == TokenKind::String; }
    [[noreturn]] static void fail(const char* message) { throw StatementError{message}; }

    bool is_statement_keyword(size_t k, size_t paren, size_t bracket) const {
        const Token& tok = t_[k];
        if (tok.kind != TokenKind::Word || (tok.text != "import" && tok.text != "export")) return false;
        // A statement counts only outside all braces, parentheses and brackets, so the same word
        // inside a function body is passed over.
        if (tok.depth != 0 || paren != 0 || bracket != 0) return false;
        // After a dot the word is a property name, as in a.import.
        if (k > 0 && (t_[k - 1].is_punct(".") || t_[k - 1].is_punct("?."))) return false;
        if (k > 0 && (t_[k - 1].is_punct("{") || t_[k - 1].is_punct(",")) && punct_at(k + 1, ":")) return false;
        // The expressions import("x") and import.meta begin with the same word but are not
        // statements, so they stay in the script as they are.
        if (tok.text == "import" && (punct_at(k + 1, "(") || punct_at(k + 1, "."))) return false;
        return true;
    }

    // Records the error and does not throw, so the statement is still consumed as a whole and the
    // walk resumes after it.
    void check_specifier(const std::string& specifier, uint32_t line) {
        if (!is_valid_name(ObjectKind::TestModule, specifier))
            errors.push_back({ModuleError::Kind::BadSpecifier, specifier, {}, {}, line});
    }

    // Ends a statement after its module string at j - 1, taking a directly following ';'.
    uint64_t statement_end(size_t& j) {
        // The token at j - 1 must be the last one of the statement: the module string, or the
        // closing brace of a plain export list. For import "m"; the end moves on to cover the
        // semicolon, so replacing the range leaves none behind.
        uint64_t end = t_[j - 1].end;
        if (punct_at(j, ";")) {
            end = t_[j].end;
            ++j;
        }
        return end;
    }

    // After an entry of a bracketed list: true past a ',' (another entry
    // follows), false past the list's closing punctuator.
    bool list_goes_on(size_t& j, std::string_view close, const char* otherwise) {
        // Callers check for the closer at the top of their loop, which is why a trailing comma, as
        // in { a, }, is accepted.
        if (punct_at(j, ",")) {
            ++j;
            return true;
        }
        if (punct_at(j, close)) {
            ++j;
            return false;
        }
        fail(otherwise);
    }

    // The module string that follows a 'from' (at j - 1).
    std::string module_after_from(size_t& j) {
        if (!string_at(j)) fail("expected module name string after 'from'");
        return t_[j++].text;
    }

    // Parses the braces or the star form and appends to out, which may already hold a default
    // binding: import a, { b as c } gives Default a, then Named with imported b and local c.
    void import_clause(size_t& j, std::vector<ImportBinding>& out) {
        if (punct_at(j, "{")) {
            ++j;
            while (true) {
                if (punct_at(j, "}")) {
                    ++j;
                    return;
                }
                if (!word_at(j)) fail("expected exported name in import { ... }");
                // Both names start out equal; an "as" replaces only the local one.
                ImportBinding b{ImportBinding::Kind::Named, t_[j].text, t_[j].text};
                ++j;
                if (word_at(j, "as")) {
                    ++j;
                    if (!word_at(j)) fail("expected local identifier after 'as'");
                    b.local = t_[j].text;
                    ++j;
                }
                out.push_back(std::move(b));
                if (!list_goes_on(j, "}", "expected ',' or '}' in import { ... }")) return;
            }
        }
        if (punct_at(j, "*")) {
            ++j;
            if (!word_at(j, "as")) fail("expected 'as' after '*' in import statement");
            ++j;
            if (!word_at(j)) fail("expected identifier after '* as'");
            out.push_back({ImportBinding::Kind::Namespace, {}, t_[j].text});
            ++j;
            return;
        }
        fail("expected import bindings ({ ... }, * as ns, or default identifier)");
    }

    size_t import_statement(size_t k) {
        ImportStatement st;
        st.start = t_[k].start;
        st.line = t_[k].line;
        size_t j = k + 1;
        // A string straight after the keyword is an import without bindings, so no "from" is
        // expected.
        if (string_at(j)) {
            st.specifier = t_[j].text;
            ++j;
        } else {
            if (word_at(j)) {
                st.bindings.push_back({ImportBinding::Kind::Default, {}, t_[j].text});
                ++j;
                // After a default name and a comma a braces or star clause must follow; a second
                // plain name is refused by import_clause.
                if (punct_at(j, ",")) {
                    ++j;
                    import_clause(j, st.bindings);
                }
            } else {
                import_clause(j, st.bindings);
            }
            if (!word_at(j, "from")) fail("expected 'from' in import statement");
            ++j;
            st.specifier = module_after_from(j);
        }
        st.end = statement_end(j);
        check_specifier(st.specifier, st.line);
        result.imports.push_back(std::move(st));
        // The index lies past the whole statement, so none of its tokens are walked again.
        return j;
    }

    // The range from start to end is the part to be replaced. It covers a whole list or star
    // statement, but for a declaration only the word export, and for a default export only "export
    // default", so the code behind it stays.
    size_t export_statement(size_t k) {
        ExportStatement st;
        st.start = t_[k].start;
        st.end = t_[k].end;
        st.line = t_[k].line;
        const size_t j = k + 1;
        if (!at(j) || t_[j].kind == TokenKind::String || t_[j].kind == TokenKind::Other ||
            (t_[j].kind == TokenKind::Punct && t_[j].text != "*" && t_[j].text != "{"))
            fail("unsupported export syntax");
        const Token& t1 = t_[j];
        if (t1.is_punct("*")) return export_all_from(std::move(st), j + 1);
        if (t1.is_punct("{")) return export_list(std::move(st), j + 1);
        if (t1.is_word("let") || t1.is_word("var") || t1.is_word("const")) {
            export_variables(std::move(st), j + 1);
            // Only the keywords are skipped. The walk passes through the names and initializers
            // again, which keeps its parenthesis and bracket counts right and finds the next
            // statement even if the initializer's end was judged roughly.
            return k + 2;
        }
        if (t1.is_word("function") || t1.is_word("class")) {
            // The name must follow the keyword directly.
            if (!word_at(k + 2)) fail("expected identifier in exported declaration");
            st.form = ExportForm::Declaration;
            st.names.push_back(t_[k + 2].text);
            result.exports.push_back(std::move(st));
            return k + 2;
        }
        if (t1.is_word("default")) {
            st.end = t1.end;
            // With a name, as in export default function f() {}, the declaration also binds f in
            // the module, so the name is kept. In export default function () {} the token at k + 3
            // is a parenthesis, so it counts as an expression.
            if ((word_at(k + 2, "function") || word_at(k + 2, "class")) && word_at(k + 3)) {
                st.form = ExportForm::DefaultNamed;
                st.name = t_[k + 3].text;
                result.exports.push_back(std::move(st));
                return k + 3;
            }
            st.form = ExportForm::DefaultExpression;
            result.exports.push_back(std::move(st));
            return k + 2;
        }
        fail("unsupported export syntax");
    }

    // `export * from "m"` and `export * as ns from "m"`, from just after the '*'.
    size_t export_all_from(ExportStatement st, size_t j) {
        st.form = ExportForm::AllFrom;
        if (word_at(j, "as")) {
            ++j;
            if (!word_at(j)) fail("expected identifier after 'export * as'");
            st.alias = t_[j].text;
            st.form = ExportForm::NamespaceFrom;
            ++j;
        }
        if (!word_at(j, "from")) fail("expected 'from' in export * statement");
        ++j;
        st.specifier = module_after_from(j);
        st.end = statement_end(j);
        check_specifier(st.specifier, st.line);
        result.exports.push_back(std::move(st));
        return j;
    }

    // `export { a, b as c }` with an optional `from "m"`, from just after the '{'.
    size_t export_list(ExportStatement st, size_t j) {
        // An empty list is valid and leaves pairs empty. Each pair is (local, exported): { a, b as
        // c } gives (a, a) and (b, c).
        while (true) {
            if (!at(j) || (t_[j].kind != TokenKind::Word && !t_[j].is_punct("}")))
                fail("expected identifier in export { ... }");
            if (t_[j].is_punct("}")) {
                ++j;
                break;
            }
            std::string local = t_[j].text, exported = local;
            ++j;
            if (word_at(j, "as")) {
                ++j;
                if (!word_at(j)) fail("expected identifier after 'as' in export { ... }");
                exported = t_[j].text;
                ++j;
            }
            st.pairs.emplace_back(std::move(local), std::move(exported));
            if (!list_goes_on(j, "}", "expected ',' or '}' in export { ... }")) break;
        }
        // With "from", the first name of each pair belongs to the named module and not to this
        // script; ListFrom tells the two cases apart.
        if (word_at(j, "from")) {
            ++j;
            st.specifier = module_after_from(j);
            st.form = ExportForm::ListFrom;
            st.end = statement_end(j);
            check_specifier(st.specifier, st.line);
        } else {
            st.form = ExportForm::List;
            st.end = statement_end(j);
        }
        result.exports.push_back(std::move(st));
        return j;
    }

    // `export let|var|const` bindings, from just after the keyword.
    void export_variables(ExportStatement st, size_t j) {
        // One round per declarator. For const a = 1, { b, c: d } = f(); the first round adds a and
        // stops at the comma, the second adds b and d, and the semicolon ends the loop. The
        // property name c is not bound, so it is not exported.
        while (true) {
            binding_pattern(j, st.names);
            if (punct_at(j, "=")) {
                ++j;
                skip_initializer(j);
            }
            if (punct_at(j, ",")) {
                ++j;
                continue;
            }
            break;
        }
        // An empty pattern such as {} parses but binds nothing, so there would be nothing to
        // export.
        if (st.names.empty()) fail("expected binding name in export declaration");
        st.form = ExportForm::Declaration;
        result.exports.push_back(std::move(st));
    }

    // Patterns nested deeper than any real script are refused rather than
    // followed, so hostile input cannot exhaust the stack.
    static constexpr size_t kMaxPatternDepth = 256;

    // Appends each name the pattern binds, in source order, and leaves j just past the pattern. A
    // default value after the pattern is left to the caller. Nested patterns recurse with depth +
    // 1.
    void binding_pattern(size_t& j, std::vector<std::string>& names, size_t depth = 0) {
        if (depth > kMaxPatternDepth) fail("expected identifier or destructuring pattern");
        if (word_at(j)) {
            names.push_back(t_[j].text);
            ++j;
            return;
        }
        if (punct_at(j, "[")) {
            ++j;
            while (true) {
                if (!at(j)) fail("unterminated destructuring array pattern");
                if (punct_at(j, "]")) {
                    ++j;
                    return;
                }
                // A comma with no element before it is a hole: [, a] binds only a.
                if (punct_at(j, ",")) {
                    ++j;
                    continue;
                }
                if (punct_at(j, "...")) ++j;
                binding_pattern(j, names, depth + 1);
                if (punct_at(j, "=")) {
                    ++j;
                    skip_initializer(j);
                }
                if (!list_goes_on(j, "]", "expected ',' or ']' in destructuring pattern")) return;
            }
        }
        if (punct_at(j, "{")) {
            ++j;
            while (true) {
                if (!at(j)) fail("unterminated destructuring object pattern");
                if (punct_at(j, "}")) {
                    ++j;
                    return;
                }
                if (punct_at(j, "...")) {
                    ++j;
                    binding_pattern(j, names, depth + 1);
                } else if (punct_at(j, "[")) {
                    // A computed key is skipped up to its matching bracket. The first token raises
                    // nest to 1, so the decrement cannot wrap. For [k[0]] the count runs 1, 2, 1,
                    // 0. Without a match the loop ends at the last token and the colon check
                    // fails.
                    size_t nest = 0;
                    while (at(j)) {
                        if (t_[j].is_punct("[")) ++nest;
                        else if (t_[j].is_punct("]") && --nest == 0) {
                            ++j;
                            break;
                        }
                        ++j;
                    }
                    if (!punct_at(j, ":")) fail("expected ':' after computed property in destructuring");
                    ++j;
                    binding_pattern(j, names, depth + 1);
                } else if (string_at(j)) {
                    // A string key is not an identifier and cannot be bound itself, so a colon and
                    // a target pattern are required.
                    ++j;
                    if (!punct_at(j, ":")) fail("expected ':' after string property in destructuring");
                    ++j;
                    binding_pattern(j, names, depth + 1);
                } else if (word_at(j)) {
                    const std::string& key = t_[j].text;
                    ++j;
                    if (punct_at(j, ":")) {
                        ++j;
                        binding_pattern(j, names, depth + 1);
                    } else {
                        // Shorthand: without a colon the property name is also the bound name.
                        names.push_back(key);
                    }
                } else {
                    fail("expected property name in destructuring pattern");
                }
                if (punct_at(j, "=")) {
                    ++j;
                    skip_initializer(j);
                }
                if (!list_goes_on(j, "}", "expected ',' or '}' in destructuring pattern")) return;
            }
        }
        fail("expected identifier or destructuring pattern");
    }

    // Tells whether a line break after this token may end the expression. The listed words still
    // need an operand, so an expression goes on past them.
    static bool can_end_expression(const Token& t) {
        switch (t.kind) {
        case TokenKind::Word: {
            static constexpr std::string_view no[] = {"in",   "of",    "new",    "void",
                                                      "throw", "return", "typeof", "instanceof"};
            for (auto w : no)
                if (t.text == w) return false;
            return true;
        }
        case TokenKind::String:
        case TokenKind::Other: return true;
        case TokenKind::Punct: return t.text == ")" || t.text == "]" || t.text == "}";
        }
        return false;
    }

    // Tells whether a token at the start of a line carries on the expression of the line before.
    // The tokenizer splits most operators into single characters, so && is recognised by its first
    // &.
    static bool continues_expression(const Token& t) {
        if (t.kind != TokenKind::Punct || t.text.size() != 1) return false;
        return std::string_view("&(*+-./:<=?[|>").find(t.text[0]) != std::string_view::npos;
    }

    // Moves j to the token that ends an initializer without parsing it. Commas and semicolons
    // inside brackets do not count: in f(1, 2), b it stops at the second comma.
    void skip_initializer(size_t& j) {
        size_t nest = 0;
        while (at(j)) {
            const Token& t = t_[j];
            const bool one = t.kind == TokenKind::Punct && t.text.size() == 1;
            const char c = one ? t.text[0] : '\0';
            if (nest == 0) {
                // The closing bracket and brace belong to an enclosing pattern, as in { a = 1 },
                // and are left for the caller.
                if (c == ',' || c == ';' || c == ']' || c == '}') return;
                // Stands in for automatic semicolon insertion. With 1 on one line, foo on the next
                // ends the initializer, while + 2 carries it on. A value that starts on the line
                // after the equals sign is not cut off, because "=" cannot end an expression.
                if (j > 0 && t.line > t_[j - 1].line && !t.is_punct("?.") && !continues_expression(t) &&
                    can_end_expression(t_[j - 1]))
                    return;
            }
            if (c == '(' || c == '[' || c == '{') ++nest;
            else if ((c == ')' || c == ']' || c == '}') && nest > 0) --nest;
            ++j;
        }
    }

    const std::vector<Token>& t_;
    bool allow_exports_;
};

}  // namespace

std::variant<ScanResult, ModuleErrors> scan_module(std::string_view script, bool allow_exports) {
    auto tokens = tokenize(script);
    // A script that cannot be tokenized yields exactly this one error, as there are no tokens to
    // scan.
    if (auto* err = std::get_if<TokenizeError>(&tokens))
        return ModuleErrors{{ModuleError::Kind::Syntax, err->message, {}, {}, err->line}};
    // The scanner refers to the vector inside tokens, so that variant has to live until the run is
    // over.
    Scanner scanner(std::get<std::vector<Token>>(tokens), allow_exports);
    scanner.run();
    if (!scanner.errors.empty()) return std::move(scanner.errors);
    if (!allow_exports) scanner.result.exports.clear();
    return std::move(scanner.result);
}

}  // namespace mendrel::documents
