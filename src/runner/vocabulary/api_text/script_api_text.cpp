#include "runner/vocabulary/api_text/script_api_text.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace mendrel::runner {

namespace {

// The argument as docs/tests.md writes it.
std::string documented_argument(const ScriptOperation& op, const OpParam& p) {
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
    return name;
}

// The function that hands the call over: a literal condition's call is
// made only when the condition does not hold, and the answer is given back
// unless the operation answers nothing.
std::string handing_function(const ScriptOperation& op) {
    std::string names, args, guard;
    for (const auto& p : op.params()) {
        names += (names.empty() ? "" : ", ") + script_name(p);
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
    if (op.prelude_function) return "own." + std::string(op.name);
    return handing_function(op);
}

// The rows' members of an object literal, one a line, each `member(row)`.
template <class Member, class Included>
std::string object_members(Member member, Included included) {
    std::string out;
    for (const auto& op : kScriptOperations) {
        if (!included(op)) continue;
        if (!out.empty()) out += ",\n";
        out += "    " + std::string(op.name) + ": " + member(op);
    }
    return out.empty() ? out : out + "\n";
}

std::string declared_comment(std::string_view doc);

// One option's line in an options interface, after its comment.
std::string declared_option(const OpOption& o) {
    std::string out;
    const std::string doc = option_text(o);
    if (!doc.empty()) {
        for (char c : declared_comment(doc)) {
            if (out.empty() || out.back() == '\n') out += "  ";
            out += c;
        }
    }
    return out + "  " + std::string(o.key) + "?: " + std::string(o.type) + ";\n";
}

// A number as the declarations and the reference write it: 0.25, 1, 10000.
std::string number_text(double v) {
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::string(buf, end);
}

}  // namespace

std::string option_range_text(const OptionRange& r) {
    std::string out = r.whole ? "A whole number from " : r.bounded_above ? "In " : "From ";
    if (r.whole || !r.bounded_above) return out + number_text(r.low);
    out += r.low_taken ? "[" : "(";
    out += number_text(r.low) + ", " + number_text(r.high);
    out += r.high_taken ? "]" : ")";
    return out;
}

std::string option_terms(const OpOption& o) {
    std::string out;
    if (const auto range = option_range(o.check)) {
        out = option_range_text(*range);
        if (o.check == OptionCheck::TimeoutOrInfinite) out += ", or Infinity";
    }
    if (!o.default_text.empty()) out += (out.empty() ? "Default " : "; default ") + std::string(o.default_text);
    return out.empty() ? out : out + ".";
}

std::string option_text(const OpOption& o) {
    const std::string terms = option_terms(o);
    if (o.doc.empty()) return terms;
    return terms.empty() ? std::string(o.doc) : std::string(o.doc) + " " + terms;
}

std::string documented_options() {
    std::string out = "| call | option | means |\n|---|---|---|\n";
    const auto rows_of = [&](std::string_view call, std::span<const OpOption> options) {
        for (const auto& o : options) {
            std::string text = option_text(o);
            for (auto& c : text)
                if (c == '\n') c = ' ';
            std::string escaped;
            for (char c : text) escaped += c == '|' ? std::string("\\|") : std::string(1, c);
            out += "| `" + std::string(call) + "` | `" + std::string(o.key) + "` | " + escaped + " |\n";
        }
    };
    for (const auto& op : kScriptOperations) {
        rows_of("app." + std::string(op.name), op.options());
        if (op.name != kOpWaitFor) continue;
        std::string forms;
        for (const auto& form : kWaitForForms)
            if (form.page_event) forms += (forms.empty() ? "" : ", ") + std::string(form.name);
        rows_of("app.waitFor({ " + forms + " })", kPageEventOptions);
    }
    return out;
}

std::string documented_call(const ScriptOperation& op) {
    std::string args;
    for (const auto& p : op.params()) args += (args.empty() ? "" : ", ") + documented_argument(op, p);
    return "app." + std::string(op.name) + "(" + args + ")";
}

std::string declared_method(const ScriptOperation& op) {
    std::string params;
    for (const auto& p : op.params())
        params += (params.empty() ? "" : ", ") + std::string(p.name) + (p.optional ? "?: " : ": ") + std::string(p.type);
    return std::string(op.name) + "(" + params + "): " + std::string(op.returns) + ";";
}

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
// of it so indented, but the empty ones.
std::string indented(const std::string& text, const std::string& indent) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] != '\n') out += indent;
    }
    return out;
}

// A method's comment: on one line, or a line of its own for each of its
// lines.
std::string declared_comment(std::string_view doc) {
    if (doc.find('\n') == std::string_view::npos) return "/** " + std::string(doc) + " */\n";
    std::string out = "/**\n";
    for (size_t from = 0;;) {
        const size_t nl = doc.find('\n', from);
        out += " * " + std::string(doc.substr(from, nl - from)) + "\n";
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    return out + " */\n";
}

// The options types the rows' options objects and waitFor's forms are of,
// in the order they first appear (an inline object type is declared where
// it is used).
std::vector<std::string> options_types(std::span<const ScriptOperation> rows) {
    std::vector<std::string> types;
    const auto add = [&](std::string_view type) {
        if (std::find(types.begin(), types.end(), type) == types.end()) types.emplace_back(type);
    };
    for (const auto& row : rows) {
        if (const auto at = row.options_at(); at && row.option_count > 0 && !row.params()[*at].type.starts_with("{"))
            add(row.params()[*at].type);
        if (row.name != kOpWaitFor) continue;
        for (const auto& form : kWaitForForms)
            if (!form.own_options.empty()) add(form.options);
    }
    return types;
}

}  // namespace

std::string declared_app_members(std::span<const ScriptOperation> rows) {
    std::string out;
    for (size_t g = 0; g < kOpGroupHeadings.size(); ++g) {
        std::string group;
        for (const auto& row : rows) {
            if (static_cast<size_t>(row.group) != g) continue;
            if (!row.doc.empty()) group += declared_comment(row.doc);
            group += declared_method(row) + "\n";
            if (row.name == kOpWaitFor) group += declared_wait_for_forms() + "\n";
        }
        if (group.empty()) continue;
        if (!out.empty()) out += "\n";
        if (!kOpGroupHeadings[g].empty()) out += "// " + std::string(kOpGroupHeadings[g]) + "\n";
        out += group;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::string declared_all_options(std::span<const ScriptOperation> rows) {
    std::string out;
    for (const auto& type : options_types(rows)) out += (out.empty() ? "" : "\n\n") + declared_options(type, rows);
    return out;
}

PrintedDeclarations print_declarations(const std::string& text, std::span<const ScriptOperation> rows) {
    const auto fail = [](std::string message) { return PrintedDeclarations{{}, std::move(message)}; };
    std::istringstream lines(text);
    std::string out;
    std::set<std::string> placed;
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find('@');
        const auto close = open == std::string::npos ? open : line.find('@', open + 1);
        if (close != std::string::npos) {
            const std::string marker = line.substr(open + 1, close - open - 1);
            const std::string indent = line.substr(0, open);
            std::string printed;
            if (marker == kMembersMarker) {
                printed = declared_app_members(rows);
            } else if (marker == kOptionsMarker) {
                printed = declared_all_options(rows);
            } else {
                return fail(": unknown marker @" + marker + "@");
            }
            if (!placed.insert(marker).second) return fail(": " + marker + " is placed twice");
            line = indent + indented(printed, indent) + line.substr(close + 1);
        }
        out += line + "\n";
    }
    if (!text.empty() && text.back() != '\n') out.pop_back();
    for (const std::string_view marker : {kMembersMarker, kOptionsMarker})
        if (!placed.count(std::string(marker))) return fail(" has no @" + std::string(marker) + "@ line");
    return {std::move(out), {}};
}

std::string script_app_members() {
    return object_members(script_function, [](const ScriptOperation&) { return true; });
}

std::string script_host_calls() {
    return object_members(handing_function, [](const ScriptOperation& op) {
        return op.prelude_function && op.handler != OpHandler::Script;
    });
}

}  // namespace mendrel::runner
