#pragma once
// The documents the local run's tests write into their folders.

#include <filesystem>
#include <map>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/files.hpp"

namespace mendrel::test {

// A browser Test document; `spec_extra` goes into its [spec] table before
// the script, `tail` after it (tables of the spec).
inline std::string test_doc(const std::string& name, const std::string& script, const std::string& spec_extra = "",
                            const std::string& tail = "") {
    return "apiVersion = \"v1\"\nkind = \"Test\"\n[metadata]\nname = \"" + name +
           "\"\nowner = \"qa\"\n[spec]\ntimeout = \"90s\"\n" + spec_extra + "script = '''\n" + script + "'''\n" + tail;
}

inline std::string browser_table(const std::string& start_url = "\"http://127.0.0.1/\"") {
    return "browser = { startUrl = " + start_url + " }\n";
}

inline std::string module_doc(const std::string& name, const std::string& script) {
    return "apiVersion = \"v1\"\nkind = \"TestModule\"\n[metadata]\nname = \"" + name +
           "\"\nowner = \"qa\"\n[spec]\nscript = '''\n" + script + "'''\n";
}

inline std::string environment_doc(const std::string& name, const std::string& values) {
    return "apiVersion = \"v1\"\nkind = \"Environment\"\n[metadata]\nname = \"" + name +
           "\"\nowner = \"qa\"\n[spec.values]\n" + values;
}

// A TOML basic string holding `v`.
inline std::string toml_string(const std::string& v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

// A secrets file in `dir` holding `secrets`, and the test's [spec.secrets]
// table that names each of them.
struct SecretsFile {
    std::filesystem::path file;
    std::string table;
};
inline SecretsFile secrets_file(const TempFolder& dir, const std::map<std::string, std::string>& secrets) {
    std::string text, table = "[spec.secrets]\n";
    for (const auto& [name, v] : secrets) {
        text += name + " = " + toml_string(v) + "\n";
        table += name + " = { secretRef = \"" + name + "\" }\n";
    }
    return {dir.write("secrets.toml", text), table};
}

}  // namespace mendrel::test
