// Prints the texts the build takes from the operations table
// (spec/script/script_operations.hpp) into their templates:
//   print_script_api bootstrap <script_bootstrap.js.in> <out.js>
//     the script prelude, with the app object's members in place of the
//     template's @APP_MEMBERS@ line (the rows marked prelude_function take
//     the template's own functions);
//   print_script_api declarations <api.d.ts.in> <out.d.ts>
//     the test API's declarations, with each method of App in place of its
//     "@app.<name>@" line, waitFor's target-object forms in place of the
//     "@waitFor.forms@" line, and each options object's interface in place
//     of its "@options.<Type>@" line. Every row needs one such line, every
//     options type of a row one, and every such line a row.

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "runner/control/script_api_text.hpp"

namespace {

using mendrel::runner::find_script_operation;
using mendrel::runner::kScriptOperations;

bool fail(const std::string& message) {
    std::cerr << "error: " << message << "\n";
    return false;
}

bool bootstrap(std::string& text, const std::string& from) {
    const std::string marker = "@APP_MEMBERS@\n";
    const auto at = text.find(marker);
    if (at == std::string::npos) return fail(from + " has no @APP_MEMBERS@ line");
    // The functions the members take from the prelude are defined before them.
    for (const auto& row : kScriptOperations) {
        const std::string own = "    " + std::string(row.name) + ": function (";
        if (row.prelude_function && text.rfind(own, at) == std::string::npos)
            return fail(from + " defines no own." + std::string(row.name));
    }
    text.replace(at, marker.size(), mendrel::runner::script_app_members());
    return true;
}

// The text in place of a marker whose line begins with indent: every line
// of it so indented.
std::string indented(const std::string& text, const std::string& indent) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

bool declarations(std::string& text, const std::string& from) {
    std::istringstream lines(text);
    std::string out;
    std::set<std::string> placed;
    std::set<std::string> placed_options;
    bool forms_placed = false;
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find('@');
        const auto close = open == std::string::npos ? open : line.find('@', open + 1);
        if (close != std::string::npos) {
            const std::string marker = line.substr(open + 1, close - open - 1);
            const std::string indent = line.substr(0, open);
            std::string printed;
            if (marker.starts_with("app.")) {
                const std::string name = marker.substr(4);
                const auto* row = find_script_operation(name);
                if (!row) return fail(from + ": app." + name + " is not an operation of the table");
                if (!placed.insert(name).second) return fail(from + ": app." + name + " is placed twice");
                printed = mendrel::runner::declared_method(*row);
            } else if (marker.starts_with("options.")) {
                const std::string type = marker.substr(8);
                printed = mendrel::runner::declared_options(type);
                if (printed.empty()) return fail(from + ": " + type + " is no row's options");
                if (!placed_options.insert(type).second) return fail(from + ": " + type + " is placed twice");
            } else if (marker == "waitFor.forms") {
                if (forms_placed) return fail(from + ": waitFor.forms is placed twice");
                forms_placed = true;
                printed = mendrel::runner::declared_wait_for_forms();
            } else {
                return fail(from + ": unknown marker @" + marker + "@");
            }
            line = indent + indented(printed, indent) + line.substr(close + 1);
        }
        out += line + "\n";
    }
    if (!text.empty() && text.back() != '\n') out.pop_back();
    for (const auto& row : kScriptOperations) {
        if (!placed.count(std::string(row.name)))
            return fail(from + " has no @app." + std::string(row.name) + "@ line");
        if (const auto at = row.options_at(); at && row.option_count > 0) {
            // An inline object type ("{ x?: number; y?: number }") is declared where it is used.
            const std::string type(row.params()[*at].type);
            if (!type.starts_with("{") && !placed_options.count(type)) return fail(from + " has no @options." + type + "@ line");
        }
    }
    if (!forms_placed) return fail(from + " has no @waitFor.forms@ line");
    text = std::move(out);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode != "bootstrap" && mode != "declarations") {
        std::cerr << "usage: print_script_api bootstrap|declarations <template> <out>\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[2]), 1;
    std::stringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    if (!(mode == "bootstrap" ? bootstrap(text, argv[2]) : declarations(text, argv[2]))) return 1;
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return fail(std::string("cannot write ") + argv[3]), 1;
    return 0;
}
