// Prints the texts the build takes from the operations table
// (documents/script/script_operations.hpp) into their templates:
//   print_script_api bootstrap <script_bootstrap.js.in> <out.js>
//     the script prelude, with the app object's members in place of the
//     template's @APP_MEMBERS@ line (the rows marked prelude_function take
//     the template's own functions) and the calls those functions hand
//     their arguments over with in place of its @HOST_CALLS@ line;
//   print_script_api declarations <api.d.ts.in> <out.d.ts>
//     the test API's declarations, with the methods of App (each row's in
//     its group, after its comment) in place of the "@app.members@" line
//     and every options object's interface in place of the "@options@"
//     line.

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "runner/vocabulary/api_text/script_api_text.hpp"

namespace {

using mendrel::runner::kScriptOperations;

bool fail(const std::string& message) {
    std::cerr << "error: " << message << "\n";
    return false;
}

bool bootstrap(std::string& text, const std::string& from) {
    const std::string calls = "@HOST_CALLS@\n";
    const auto calls_at = text.find(calls);
    if (calls_at == std::string::npos) return fail(from + " has no @HOST_CALLS@ line");
    text.replace(calls_at, calls.size(), mendrel::runner::script_host_calls());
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

bool declarations(std::string& text, const std::string& from) {
    auto printed = mendrel::runner::print_declarations(text, kScriptOperations);
    if (!printed.error.empty()) return fail(from + printed.error);
    text = std::move(printed.text);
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
