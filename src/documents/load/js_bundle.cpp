/*
 * Links a test script and the TestModule documents it needs into one script. Modules are loaded
 * depth first, so a dependency comes before its dependents; each becomes a constant holding the
 * frozen exports of an immediately called function, and the test follows last. Linker's load, link
 * and check_imports must run in that order, as each reads what the former filled. Rewriting keeps
 * the line count of the sources, which lets the segments map bundle lines back to documents.
 * Errors are returned at the end of the first stage that finds them.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/types.hpp"
#include "documents/load/js_module.hpp"
#include "documents/load/document_set.hpp"
#include "documents/kinds/suite_documents.hpp"

namespace mendrel::documents {

// A last line without a newline counts too: "a\nb" and "a\nb\n" both give 2, the empty text 0.
uint32_t line_count(std::string_view text) {
    auto n = static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n') ++n;
    return n;
}

namespace {

using ExportTable = std::map<std::string, std::string>;

// A module to load and the line that asks for it; a name from the test's imports list has no line.
struct ModuleRoot {
    std::string name;
    std::optional<uint32_t> line;
};

// The scan holds byte offsets into source, so source must stay as it was scanned. The exports stay
// empty until Linker::link fills them.
struct LinkedModule {
    std::string name;
    std::string path;
    std::string source;
    ScanResult scan;
    ExportTable exports;
};

// Puts text in place of the bytes from start up to, but not including, end.
struct Replacement {
    uint64_t start;
    uint64_t end;
    std::string text;
};

// The number is the module's position in Linker::order; the declaration in the bundle and the
// references that emit and link write must use the same one.
std::string module_variable(size_t number) { return fmt::format("__mdr_mod_{}", number); }

std::string apply_replacements(std::string_view source, std::vector<Replacement> reps) {
    std::stable_sort(reps.begin(), reps.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    std::string out;
    out.reserve(source.size());
    size_t cursor = 0;
    for (const auto& r : reps) {
        // A range that overlaps an earlier one or leaves the source is skipped, and its original
        // text stays.
        if (r.start < cursor || r.end > source.size() || r.start > r.end) continue;
        out.append(source.substr(cursor, r.start - cursor));
        out += r.text;
        auto span = source.substr(r.start, r.end - r.start);
        // Newlines swallowed by the replacement are put back: an import over three lines that
        // becomes one line gets two newlines after it, so the code below keeps its line numbers.
        auto lost = std::count(span.begin(), span.end(), '\n') - std::count(r.text.begin(), r.text.end(), '\n');
        if (lost > 0) out.append(static_cast<size_t>(lost), '\n');
        cursor = r.end;
    }
    out.append(source.substr(cursor));
    return out;
}

// Turns the bindings into one const declaration, with the named ones gathered at the end: a
// default d and a named a as b from module 0 give "const d = __mdr_mod_0.default, { a: b } =
// __mdr_mod_0;". An import without bindings leaves a comment, since the module's own block already
// runs it.
std::string import_replacement(const ImportStatement& st, const std::string& var) {
    if (st.bindings.empty()) return fmt::format("/* import {} */", quote_text(st.specifier));
    std::vector<std::string> parts;
    std::vector<std::string> named;
    for (const auto& b : st.bindings) {
        switch (b.kind) {
        case ImportBinding::Kind::Default: parts.push_back(fmt::format("{} = {}.default", b.local, var)); break;
        case ImportBinding::Kind::Namespace: parts.push_back(fmt::format("{} = {}", b.local, var)); break;
        case ImportBinding::Kind::Named:
            named.push_back(b.local == b.imported ? b.local : fmt::format("{}: {}", b.imported, b.local));
            break;
        }
    }
    if (!named.empty()) parts.push_back(fmt::format("{{ {} }} = {}", fmt::join(named, ", "), var));
    return fmt::format("const {};", fmt::join(parts, ", "));
}

// The export names of each module that some script of the bundle may read;
// "*" when any of them.
using ReadExports = std::map<std::string, std::set<std::string>>;

// Adds to what earlier calls noted, so it has to see the test and all modules before the result is
// used.
void note_reads(const ScanResult& scan, ReadExports& read) {
    for (const auto& imp : scan.imports)
        for (const auto& b : imp.bindings) {
            switch (b.kind) {
            case ImportBinding::Kind::Default: read[imp.specifier].insert("default"); break;
            case ImportBinding::Kind::Namespace: read[imp.specifier].insert("*"); break;
            case ImportBinding::Kind::Named: read[imp.specifier].insert(b.imported); break;
            }
        }
    for (const auto& ex : scan.exports) {
        switch (ex.form) {
        case ExportForm::ListFrom:
            // The name in the source module counts as read even if no script reads the re-export.
            for (const auto& [theirs, exported] : ex.pairs) read[ex.specifier].insert(theirs);
            break;
        case ExportForm::NamespaceFrom:
        case ExportForm::AllFrom: read[ex.specifier].insert("*"); break;
        default: break;
        }
    }
}

// The local names a module exports only under names no script reads.
std::set<std::string> unread_locals(const ScanResult& scan, const std::set<std::string>& read) {
    std::set<std::string> unread;
    // A namespace import or an export of everything may reach any name, so nothing is reported as
    // unread.
    if (read.contains("*")) return unread;
    std::set<std::string> kept;
    auto add = [&](const std::string& local, const std::string& exported) {
        (read.contains(exported) ? kept : unread).insert(local);
    };
    for (const auto& ex : scan.exports) {
        switch (ex.form) {
        case ExportForm::Declaration:
            for (const auto& n : ex.names) add(n, n);
            break;
        case ExportForm::DefaultNamed: add(ex.name, "default"); break;
        case ExportForm::List:
            for (const auto& [local, exported] : ex.pairs) add(local, exported);
            break;
        default: break;
        }
    }
    // A local can be exported twice: with f exported as a and b and only a read, f lands in both
    // sets and must be kept.
    for (const auto& n : kept) unread.erase(n);
    return unread;
}

// The top-level function declarations of a module's emitted code named in
// `unread` and named nowhere else in that code (a call, a reference, a
// shadowing name alike), from `function` to its closing brace, shifted by
// `base`. Code that evaluates text could name anything: none then.
void unreachable_functions(std::string_view body, const std::set<std::string>& unread, uint64_t base,
                           std::vector<ByteRange>& out) {
    if (unread.empty()) return;
    auto tokenized = tokenize(body);
    auto* tokens = std::get_if<std::vector<Token>>(&tokenized);
    // Code that does not tokenize yields no ranges rather than an error.
    if (!tokens) return;
    const auto& t = *tokens;
    // Counts the mentions of each unread name in the whole body. The wrapper's return line is not
    // part of the body, so being listed there does not count as a use.
    std::map<std::string, size_t> named;
    for (const auto& tok : t) {
        if (tok.is_word("eval") || tok.is_word("Function")) return;
        if (tok.kind == TokenKind::Word && unread.contains(tok.text)) ++named[tok.text];
    }
    for (size_t i = 0; i < t.size(); ++i) {
        // Nested functions have a greater depth and are passed over.
        if (!t[i].is_word("function") || t[i].depth != 0) continue;
        size_t j = i + 1;
        if (j < t.size() && t[j].is_punct("*")) ++j;
        if (j >= t.size() || t[j].kind != TokenKind::Word || !unread.contains(t[j].text)) continue;
        const std::string& name = t[j].text;
        if (++j >= t.size() || !t[j].is_punct("(")) continue;
        // Skips the parameter list by matching parentheses, so that a brace in a default value
        // such as f(o = {}) is not taken for the function's body.
        size_t parens = 0;
        for (; j < t.size(); ++j) {
            if (t[j].is_punct("(")) ++parens;
            else if (t[j].is_punct(")") && --parens == 0) break;
        }
        if (++j >= t.size() || !t[j].is_punct("{") || t[j].depth != 0) continue;
        // The body's opening brace is expected at depth 0 and its closing brace at depth 1; deeper
        // closing braces belong to inner blocks.
        size_t close = j + 1;
        while (close < t.size() && !(t[close].is_punct("}") && t[close].depth == 1)) ++close;
        if (close >= t.size()) continue;
        // Its own name inside it (a recursive call) does not reach it.
        size_t inside = 0;
        for (size_t k = i; k <= close; ++k)
            if (t[k].is_word(name)) ++inside;
        // A function that calls itself once has two mentions, both inside, and is listed; one call
        // from elsewhere makes it 3 against 2 and keeps it. Two unread functions that name each
        // other are both kept.
        if (named[name] == inside) out.emplace_back(base + t[i].start, base + t[close].end);
        i = close;
    }
}

// Holds the state of one bundling run. load fills modules, loaded and order; link then fills
// number, registry and the modules' exports. Errors pile up in errors instead of being thrown, and
// the caller must look at them between the steps.
class Linker {
public:
    explicit Linker(const DocumentSet& docs) : docs_(docs) {}

    ModuleErrors errors;
    std::map<std::string, LinkedModule> modules;
    // Importers come first here, dependencies first in order: if A imports B, loaded is A, B and
    // order is B, A.
    std::vector<std::string> loaded;  // the names of `modules` in loading order
    std::vector<std::string> order;
    std::map<std::string, size_t> number;
    // Finished export tables by module name, mapping an exported name to the expression that
    // yields it inside that module's wrapper.
    std::map<std::string, ExportTable> registry;

    using ModuleRef = std::optional<std::pair<std::string, std::string>>;

    // `from`: the module whose import asks for this one; none for the test.
    void load(const std::string& name, std::optional<uint32_t> line, const ModuleRef& from = std::nullopt) {
        auto st = state_.find(name);
        if (st != state_.end() && st->second == State::Visiting) {
            // The chain runs from the first visit of the name back to it: with A and B on the
            // stack and B importing A, it is A, B, A.
            ModuleError e{ModuleError::Kind::Cycle};
            auto first = std::find(stack_.begin(), stack_.end(), name);
            e.chain.assign(first, stack_.end());
            e.chain.push_back(name);
            errors.push_back(std::move(e));
            return;
        }
        // Already loaded through another importer. A module that is missing or fails its scan
        // never gets a state, so each importer asking for it adds the error anew.
        if (st != state_.end()) return;
        const LoadedDocument* module_doc = docs_.find(ObjectKind::TestModule, name);
        if (!module_doc) {
            add_error({ModuleError::Kind::MissingModule, name, {}, {}, line}, from);
            return;
        }
        std::string source;
        if (const auto* typed = std::get_if<kinds::TypedBody>(&module_doc->document.body))
            if (const auto* module = std::get_if<kinds::TestModule>(typed)) source = module->script;
        const ModuleRef self = std::make_pair(name, module_doc->path);
        auto scanned = scan_module(source, true);
        if (auto* errs = std::get_if<ModuleErrors>(&scanned)) {
            for (auto& e : *errs) add_error(std::move(e), self);
            return;
        }
        LinkedModule m{name, module_doc->path, std::move(source), std::move(std::get<ScanResult>(scanned)), {}};
        // Must be taken before m is moved into the map.
        auto deps = dependencies(m.scan);
        modules.emplace(name, std::move(m));
        loaded.push_back(name);
        // Set before the dependencies are loaded; without it a cycle would recurse without end.
        state_[name] = State::Visiting;
        stack_.push_back(name);
        for (const auto& d : deps) load(d.name, d.line, self);
        stack_.pop_back();
        state_[name] = State::Done;
        order.push_back(name);
    }

    // Checks one script's import bindings against the finished export
    // tables; `from` is the module the script is, none for the test's.
    void check_imports(const ScanResult& scan, const ModuleRef& from = std::nullopt) {
        for (const auto& imp : scan.imports) {
            const ExportTable& table = registry[imp.specifier];
            for (const auto& b : imp.bindings) {
                if (b.kind == ImportBinding::Kind::Namespace) continue;
                // The conditional yields a temporary string, whose life the reference extends to
                // the end of the loop body.
                const std::string& want = b.kind == ImportBinding::Kind::Default ? std::string("default") : b.imported;
                if (!table.count(want))
                    add_error({ModuleError::Kind::MissingExport, imp.specifier, want, {}, imp.line}, from);
            }
        }
    }

    void link() {
        // All numbers are given out first because the re-export expressions below refer to other
        // modules by number.
        for (size_t i = 0; i < order.size(); ++i) number[order[i]] = i;
        for (const auto& name : order) {
            LinkedModule& m = modules.at(name);
            const ModuleRef self = std::make_pair(m.name, m.path);
            // The dependencies stand earlier in order, so their tables are already in the
            // registry.
            check_imports(m.scan, self);
            ExportTable table;
            auto add = [&](const std::string& exported, std::string expr, uint32_t line) {
                // The first export of a name keeps its place; a second one is reported.
                if (!table.emplace(exported, std::move(expr)).second)
                    add_error({ModuleError::Kind::DuplicateExport, exported, {}, {}, line}, self);
            };
            for (const auto& ex : m.scan.exports) {
                switch (ex.form) {
                case ExportForm::Declaration:
                    for (const auto& n : ex.names) add(n, n, ex.line);
                    break;
                case ExportForm::DefaultNamed: add("default", ex.name, ex.line); break;
                // Names the constant that emit writes in place of the export keywords.
                case ExportForm::DefaultExpression: add("default", "__mdr_default", ex.line); break;
                case ExportForm::List:
                    for (const auto& [local, exported] : ex.pairs) add(exported, local, ex.line);
                    break;
                case ExportForm::ListFrom: {
                    const ExportTable& other = registry[ex.specifier];
                    for (const auto& [theirs, exported] : ex.pairs) {
                        // A re-export reads from the other module's frozen object, as that
                        // module's locals are out of scope here.
                        if (other.count(theirs))
                            add(exported, fmt::format("{}[{}]", module_variable(number[ex.specifier]), quote_text(theirs)),
                                ex.line);
                        else
                            add_error({ModuleError::Kind::MissingExport, ex.specifier, theirs, {}, ex.line}, self);
                    }
                    break;
                }
                case ExportForm::NamespaceFrom: add(ex.alias, module_variable(number[ex.specifier]), ex.line); break;
                case ExportForm::AllFrom: {
                    const ExportTable& other = registry[ex.specifier];
                    // As in JavaScript, exporting everything leaves out the default export.
                    for (const auto& [n, expr] : other)
                        if (n != "default")
                            add(n, fmt::format("{}[{}]", module_variable(number[ex.specifier]), quote_text(n)), ex.line);
                    break;
                }
                }
            }
            // One copy stays with the module for its return object, the other serves lookups by
            // its importers.
            m.exports = table;
            registry[name] = std::move(table);
        }
    }

    // Replaces a script's import statements (and, for modules, its export keywords).
    std::string emit(std::string_view source, const ScanResult& scan) {
        // Needs number to be filled, and a scan made from this very source, because the
        // replacements use its offsets.
        std::vector<Replacement> reps;
        for (const auto& imp : scan.imports)
            reps.push_back({imp.start, imp.end, import_replacement(imp, module_variable(number[imp.specifier]))});
        // Dropping the keywords leaves a plain declaration; a default expression has no name of
        // its own and gets one.
        for (const auto& ex : scan.exports)
            reps.push_back({ex.start, ex.end, ex.form == ExportForm::DefaultExpression ? "const __mdr_default =" : ""});
        return apply_replacements(source, std::move(reps));
    }

private:
    enum class State { Visiting, Done };

    void add_error(ModuleError e, const ModuleRef& where) {
        e.module = where;
        errors.push_back(std::move(e));
    }

    // Lists each module once with the line that first names it, imports before re-exports.
    static std::vector<ModuleRoot> dependencies(const ScanResult& scan) {
        std::vector<ModuleRoot> out;
        auto add = [&](const std::string& name, uint32_t line) {
            for (const auto& r : out)
                if (r.name == name) return;
            out.push_back({name, line});
        };
        for (const auto& imp : scan.imports) add(imp.specifier, imp.line);
        for (const auto& ex : scan.exports)
            if (ex.form == ExportForm::ListFrom || ex.form == ExportForm::NamespaceFrom || ex.form == ExportForm::AllFrom)
                add(ex.specifier, ex.line);
        return out;
    }

    // Held by reference, so the document set must outlive the linker.
    const DocumentSet& docs_;
    std::map<std::string, State> state_;
    // The modules being visited, outermost first; load cuts a cycle's chain out of it.
    std::vector<std::string> stack_;
};

}  // namespace

// With no module to link, the result is the test's script unchanged. If modules is given, it
// receives the rewritten code of what was loaded even when loading had errors, so the caller may
// get both that code and ModuleErrors.
std::variant<Bundle, ModuleErrors> bundle_test_modules(const DocumentSet& documents, const kinds::Test& test,
                                                       std::vector<ModuleCode>* modules) {
    auto scanned = scan_module(test.script, false);
    if (auto* errs = std::get_if<ModuleErrors>(&scanned)) return std::move(*errs);
    const ScanResult& scan = std::get<ScanResult>(scanned);

    std::vector<ModuleRoot> roots;
    auto collected = [&](const std::string& name) {
        return std::any_of(roots.begin(), roots.end(), [&](const ModuleRoot& r) { return r.name == name; });
    };
    for (const auto& imp : scan.imports)
        if (!collected(imp.specifier)) roots.push_back({imp.specifier, imp.line});
    // A name that the script also imports is not added again and keeps the line of its import
    // statement.
    for (const auto& name : test.imports) {
        if (!is_valid_name(ObjectKind::TestModule, name))
            return ModuleErrors{{ModuleError::Kind::BadSpecifier, name, {}, {}, 1u}};
        if (!collected(name)) roots.push_back({name, std::nullopt});
    }

    if (roots.empty()) return Bundle{test.script, {LineSegment{std::nullopt, 1, line_count(test.script)}}};

    Linker linker(documents);
    for (const auto& r : roots) linker.load(r.name, r.line);
    if (modules) {
        // Numbered as far as loading got: the names of the modules' variables
        // do not change whether their code parses.
        for (size_t i = 0; i < linker.order.size(); ++i) linker.number[linker.order[i]] = i;
        for (const auto& name : linker.loaded) {
            const LinkedModule& m = linker.modules.at(name);
            modules->push_back(ModuleCode{m.name, m.path, linker.emit(m.source, m.scan)});
        }
    }
    // link looks up finished tables, which a cycle or a missing module would leave absent, so
    // loading errors end the run here.
    if (!linker.errors.empty()) return std::move(linker.errors);
    linker.link();
    if (!linker.errors.empty()) return std::move(linker.errors);
    linker.check_imports(scan);
    if (!linker.errors.empty()) return std::move(linker.errors);

    // Collected over all scripts before the first block is built, since a later module or the test
    // may read an earlier module's export.
    ReadExports read;
    note_reads(scan, read);
    for (const auto& name : linker.order) note_reads(linker.modules.at(name).scan, read);

    Bundle bundle;
    // The bundle line, counted from 1, on which the next block starts.
    uint32_t v = 1;
    for (size_t k = 0; k < linker.order.size(); ++k) {
        const LinkedModule& m = linker.modules.at(linker.order[k]);
        std::string body = linker.emit(m.source, m.scan);
        std::vector<std::string> entries;
        for (const auto& [name, expr] : m.exports) entries.push_back(fmt::format("{}: {}", quote_text(name), expr));
        std::string block = fmt::format("// -- test-module: {} --\nconst {} = (() => {{\n\"use strict\";\n", m.name,
                                        module_variable(k));
        // The base is where the body will begin in the finished bundle, so this must run before
        // the body is appended to the block.
        unreachable_functions(body, unread_locals(m.scan, read[m.name]), bundle.text.size() + block.size(),
                              bundle.unreachable);
        block += body;
        // Without the newline a body ending in a line comment would swallow the return statement.
        if (body.empty() || body.back() != '\n') block += '\n';
        // The object takes the exports' values when the module body ends; a variable reassigned
        // later does not change what importers see.
        block += fmt::format("return Object.freeze({{ {} }});\n}})();\n", fmt::join(entries, ", "));
        // Three header lines precede the body, hence v + 3.
        bundle.segments.push_back(LineSegment{std::make_pair(m.name, m.path), v + 3, line_count(body)});
        v += static_cast<uint32_t>(std::count(block.begin(), block.end(), '\n'));
        bundle.text += block;
    }
    std::string test_body = linker.emit(test.script, scan);
    bundle.text += "// -- test --\n";
    // One comment line stands before the test, so its code starts at v + 1.
    bundle.segments.push_back(LineSegment{std::nullopt, v + 1, line_count(test_body)});
    bundle.text += test_body;
    return bundle;
}

bool needs_bundling(const kinds::Test& test) {
    if (!test.imports.empty()) return true;
    auto scanned = scan_module(test.script, false);
    // A script that fails the scan counts as needing bundling, because bundle_test_modules is
    // where the scan's errors are returned.
    if (std::holds_alternative<ModuleErrors>(scanned)) return true;
    return !std::get<ScanResult>(scanned).imports.empty();
}

}  // namespace mendrel::documents
