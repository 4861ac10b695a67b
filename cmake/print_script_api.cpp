// Prints the texts the build takes from the operations table:
//   print_script_api bootstrap <script_bootstrap.js.in> <out.js>
// writes the script prelude with the app object's members in place of the
// template's @APP_MEMBERS@ line.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "runner/control/script_api_text.hpp"

int main(int argc, char** argv) {
    const std::string usage = "usage: print_script_api bootstrap <template> <out>";
    if (argc != 4 || std::string(argv[1]) != "bootstrap") {
        std::cerr << usage << "\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "error: cannot read " << argv[2] << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    const std::string marker = "@APP_MEMBERS@\n";
    const auto at = script.find(marker);
    if (at == std::string::npos) {
        std::cerr << "error: " << argv[2] << " has no " << marker;
        return 1;
    }
    script.replace(at, marker.size(), mendrel::runner::script_app_members());
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << script;
    if (!out) {
        std::cerr << "error: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
