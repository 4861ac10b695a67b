/*
 * Prints the rows of the script operation table as text in three forms: the call as documentation
 * shows it, the typed declarations, and the JavaScript members of the app object.
 * print_declarations drives the declaration side: it goes through a template line by line, swaps
 * each marker for the text of declared_method, declared_options or declared_wait_for_forms, and
 * then checks that nothing the rows call for was left out. The JavaScript side goes through
 * object_members, which differs per caller only in which rows it takes and how it writes a row.
 */
#include "runner/api_text/script_api_text.hpp"

#include <set>
#include <sstream>
#include <string_view>

namespace mendrel::runner {

namespace {

// The argument as docs/tests.md writes it.
std::string documented_argument(const ScriptOperation& op, const OpParam& p) {
    // The order decides: text given in the row wins over the derived forms. An options parameter
    // with the keys a and b becomes "{ a, b }"; one without keys falls through to its plain name.
    if (!p.doc.empty()) return std::string(p.doc);
    if (p.kind == ArgKind::Selectors && p.name == "selector") return "sel";
    if (p.kind == ArgKind::Options && op.option_count > 0) {
        std::string keys;
        for (const auto& o : op.options()) keys += (keys.empty() ? "" : ", ") + std::string(o.key);
        return "{ " + keys + " }";
    }
    return std::string(p.name);
}

// The parameter's name in the app object's function: short forms of the
// common ones, and never the name of one of the prelude's helpers.
std::string script_name(const OpParam& p) {
    if (p.name == "selector") return "sel";
    if (p.name == "options") return "opts";
    if (p.name == "condition") return "cond";
    if (p.name == "text") return "t";
    return std::string(p.name);
}

// Writes one argument of the generated call, wrapped in the conversion its row asks for. The short
// names matter here: a parameter named "text" gives "text(t)", while "text(text)" would call the
// parameter itself, since it would hide the helper inside the function.
std::string passed(const OpParam& p) {
    const std::string name = script_name(p);
    switch (p.pass) {
        case Pass::Opt:
            return "opt(" + name + ")";
        case Pass::Val:
            return "val(" + name + ")";
        case Pass::Text:
            return "text(" + name + ")";
        case Pass::String:
            return "String(" + name + ")";
        case Pass::Number:
            return "Number(" + name + ")";
        case Pass::Boolean:
            return "Boolean(" + name + ")";
    }
    // Reached for a pass value without a case above; the argument is then handed over unwrapped.
    return name;
}

// The function that hands the call over: a literal condition's call is
// made only when the condition does not hold, and the answer is given back
// unless the operation answers nothing.
std::string handing_function(const ScriptOperation& op) {
    std::string names, args, guard;
    for (const auto& p : op.params()) {
        names += (names.empty() ? "" : ", ") + script_name(p);
        // A condition stays in the parameter list but is left out of the call's arguments. For an
        // operation x that answers something, with a selector passed as Val and a condition, the
        // result is: function (sel, cond) { if (!cond) return call("x", [val(sel)]); }
        if (p.kind == ArgKind::Condition) {
            guard = "if (!" + script_name(p) + ") ";
            continue;
        }
        args += (args.empty() ? "" : ", ") + passed(p);
    }
    const std::string answer = op.returns == "void" ? "" : "return ";
    return "function (" + names + ") { " + guard + answer + "call(\"" + std::string(op.name) + "\", [" + args +
           "]); }";
}

// The app object's function of the row: the prelude's own, or the one that
// hands the call over.
std::string script_function(const ScriptOperation& op) {
    // The name is looked up on the script object "own", so the prelude must define a function
    // there under exactly the row's name.
    if (op.prelude_function) return "own." + std::string(op.name);
    return handing_function(op);
}

// The rows' members of an object literal, one a line, each `member(row)`.
template <class Member, class Included>
std::string object_members(Member member, Included included) {
    // The separator goes in before every member but the first, so the skipped rows leave no stray
    // commas and the last member has none. With no row taken the result is empty, without even the
    // line end.
    std::string out;
    for (const auto& op : kScriptOperations) {
        if (!included(op)) continue;
        if (!out.empty()) out += ",\n";
        out += "    " + std::string(op.name) + ": " + member(op);
    }
    return out.empty() ? out : out + "\n";
}

// One option's line in an options interface, after its comment.
std::string declared_option(const OpOption& o) {
    std::string out;
    if (!o.doc.empty()) out += "  /** " + std::string(o.doc) + " */\n";
    return out + "  " + std::string(o.key) + "?: " + std::string(o.type) + ";\n";
}

}  // namespace

std::string documented_call(const ScriptOperation& op) {
    std::string args;
    for (const auto& p : op.params()) args += (args.empty() ? "" : ", ") + documented_argument(op, p);
    return "app." + std::string(op.name) + "(" + args + ")";
}

// Unlike the generated functions, the declaration keeps the row's full parameter names. An
// optional parameter b of type number is written "b?: number".
std::string declared_method(const ScriptOperation& op) {
    std::string params;
    for (const auto& p : op.params())
        params += (params.empty() ? "" : ", ") + std::string(p.name) + (p.optional ? "?: " : ": ") + std::string(p.type);
    return std::string(op.name) + "(" + params + "): " + std::string(op.returns) + ";";
}

// Takes the first row whose options parameter has this type, and the waitFor forms only if no row
// has it. The text has no line end after the closing brace. An empty result means that nobody
// declares the type, which print_declarations reports as a failure.
std::string declared_options(std::string_view type, std::span<const ScriptOperation> rows) {
    const auto base_takes = [](const ScriptOperation* base, std::string_view key) {
        if (!base) return false;
        for (const auto& o : base->options())
            if (o.key == key) return true;
        return false;
    };
    for (const auto& op : rows) {
        const auto at = op.options_at();
        if (!at || op.params()[*at].type != type) continue;
        const OpParam& p = op.params()[*at];
        const ScriptOperation* base = nullptr;
        // The base is found through the row that takes it as its own options type; its keys are
        // then left out below, because "extends" already brings them in.
        for (const auto& other : rows)
            if (auto b = other.options_at(); b && !p.base.empty() && other.params()[*b].type == p.base) {
                base = &other;
                break;
            }
        std::string out = "interface " + std::string(type) + (p.base.empty() ? "" : " extends " + std::string(p.base)) + " {\n";
        for (const auto& o : op.options()) {
            if (base_takes(base, o.key)) continue;
            out += declared_option(o);
        }
        return out + "}";
    }
    // A waitFor form's own options.
    for (const auto& form : kWaitForForms) {
        if (form.options != type || form.own_options.empty()) continue;
        std::string out = "interface " + std::string(type) + " {\n";
        for (const auto& o : form.own_options) out += declared_option(o);
        return out + "}";
    }
    return {};
}

// Writes one overload per form, with line breaks between them but none at the end, so that the
// template's own line end closes the last one.
std::string declared_wait_for_forms() {
    std::string out;
    for (const auto& form : kWaitForForms) {
        std::string keys;
        for (const auto& k : form.keys())
            keys += (keys.empty() ? "" : "; ") + std::string(k.name) + (k.optional ? "?: " : ": ") + std::string(k.type);
        out += (out.empty() ? "" : "\n") + std::string(kOpWaitFor) + "(target: { " + keys + " }, options?: " +
               std::string(form.options) + "): " + std::string(form.returns) + ";";
    }
    return out;
}

namespace {

// The text in place of a marker whose line begins with indent: every line
// of it so indented.
std::string indented(const std::string& text, const std::string& indent) {
    // The first line gets no indent here, because the caller has already put it in front: "a\nb"
    // with an indent of two spaces becomes "a\n  b".
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

// The pointer leads into the caller's rows and lives only as long as they do; null means no row
// has the name.
const ScriptOperation* row_named(std::span<const ScriptOperation> rows, std::string_view name) {
    for (const auto& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

}  // namespace

// The result carries either the finished text or a message, never both. The messages begin with a
// colon or a space, so they read on from a name put before them.
PrintedDeclarations print_declarations(const std::string& text, std::span<const ScriptOperation> rows) {
    const auto fail = [](std::string message) { return PrintedDeclarations{{}, std::move(message)}; };
    std::istringstream lines(text);
    std::string out;
    std::set<std::string> placed;
    std::set<std::string> placed_options;
    bool forms_placed = false;
    for (std::string line; std::getline(lines, line);) {
        // A line holds at most one marker, between its first two '@'. A line with a single '@' is
        // copied as it is, but one with two for another purpose fails as an unknown marker.
        const auto open = line.find('@');
        const auto close = open == std::string::npos ? open : line.find('@', open + 1);
        if (close != std::string::npos) {
            const std::string marker = line.substr(open + 1, close - open - 1);
            // Everything before the marker counts as the indent, not only blanks, and is repeated
            // on each further line of the printed text.
            const std::string indent = line.substr(0, open);
            std::string printed;
            if (marker.starts_with("app.")) {
                const std::string name = marker.substr(4);
                const auto* row = row_named(rows, name);
                if (!row) return fail(": app." + name + " is not an operation of the table");
                if (!placed.insert(name).second) return fail(": app." + name + " is placed twice");
                printed = declared_method(*row);
            } else if (marker.starts_with("options.")) {
                const std::string type = marker.substr(8);
                printed = declared_options(type, rows);
                if (printed.empty()) return fail(": " + type + " is no row's options");
                if (!placed_options.insert(type).second) return fail(": " + type + " is placed twice");
            } else if (marker == "waitFor.forms") {
                if (forms_placed) return fail(": waitFor.forms is placed twice");
                forms_placed = true;
                printed = declared_wait_for_forms();
            } else {
                return fail(": unknown marker @" + marker + "@");
            }
            line = indent + indented(printed, indent) + line.substr(close + 1);
        }
        out += line + "\n";
    }
    // getline drops the line ends and the loop puts one after every line, so a template that did
    // not end in one has the last taken off again. The check for empty text keeps pop_back away
    // from an empty string.
    if (!text.empty() && text.back() != '\n') out.pop_back();
    // This makes the template complete: a row added to the table without its marker fails here
    // instead of silently missing from the declarations. Options types need a marker only when the
    // row has options to declare.
    for (const auto& row : rows) {
        if (!placed.count(std::string(row.name))) return fail(" has no @app." + std::string(row.name) + "@ line");
        if (const auto at = row.options_at(); at && row.option_count > 0) {
            // An inline object type ("{ x?: number; y?: number }") is declared where it is used.
            const std::string type(row.params()[*at].type);
            if (!type.starts_with("{") && !placed_options.count(type))
                return fail(" has no @options." + type + "@ line");
        }
    }
    if (!forms_placed) return fail(" has no @waitFor.forms@ line");
    for (const auto& form : kWaitForForms)
        if (!form.own_options.empty() && !placed_options.count(std::string(form.options)))
            return fail(" has no @options." + std::string(form.options) + "@ line");
    return {std::move(out), {}};
}

// Takes every row, so the app object has a member for each operation, whether the prelude's own
// function or a generated one.
std::string script_app_members() {
    return object_members(script_function, [](const ScriptOperation&) { return true; });
}

// Covers the operations that the prelude wraps but that are not handled in the script itself.
// handing_function is used directly, since script_function would only give "own." and the name
// again for these rows.
std::string script_host_calls() {
    return object_members(handing_function, [](const ScriptOperation& op) {
        return op.prelude_function && op.handler != OpHandler::Script;
    });
}

}  // namespace mendrel::runner
