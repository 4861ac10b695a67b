// Loading spec files: the whole loader (path rule, text, document, the
// checks of its kind, canonical text) over a set of valid documents of mixed
// kinds, against the TOML reading alone on the same texts.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "documents/load/loader.hpp"
#include "documents/parse.hpp"

namespace {

using namespace mendrel;

// The caller's text goes in straight after the [spec] line, so its bare keys must come first: once
// a header such as [spec.browser] opens, later bare keys belong to that table. Nothing is escaped,
// so the kind, the name and the spec must already be valid TOML text.
std::string document(std::string_view kind, const std::string& name, const std::string& spec) {
    return "apiVersion = \"v1\"\nkind = \"" + std::string(kind) + "\"\n\n[metadata]\nname = \"" + name +
           "\"\nowner = \"team-a\"\nlabels = { tier = \"web\", team = \"checkout\" }\n\n[spec]\n" + spec;
}

// One valid document of each kind in turn, named apart by `i`.
std::pair<std::string, std::string> nth_document(size_t i) {
    const std::string n = std::to_string(i);
    // The remainder picks the kind, and the full index goes into both the file name and
    // metadata.name, which stay equal: 9 leaves 1, so test-modules/helpers-9.toml holds a
    // TestModule named helpers-9. Over the 1000 documents each kind comes up 125 times.
    switch (i % 8) {
        // Two layers of escapes meet here. The script is a multi-line TOML string with real line
        // breaks, while the users.csv text keeps a backslash and an n, which the TOML reader turns
        // into a line break.
        case 0:
            return {"tests/web/login-" + n + ".toml",
                    document("Test", "login-" + n,
                             "timeout = \"2m\"\nimports = [\"helpers\"]\n"
                             "script = \"\"\"\napp.step('open');\napp.fill('#user', params.user);\n"
                             "app.fill('#password', app.secret('PASSWORD'));\napp.click({ role: 'button', name: 'Sign in' });\n"
                             "app.expectText('h1', 'Welcome');\n\"\"\"\n"
                             "[spec.browser]\nstartUrl = \"https://shop.example/login\"\nallowHosts = [\"shop.example\", \"cdn.example\"]\n"
                             "locale = \"en-GB\"\ntimezone = \"Europe/London\"\nviewport = { width = 1280, height = 800 }\n"
                             "[spec.params.user]\ntype = \"string\"\ndefault = \"demo\"\n"
                             "[spec.params.retries]\ntype = \"integer\"\ndefault = 2\n"
                             "[spec.secrets]\nPASSWORD = { secretRef = \"shop_password\" }\n"
                             "[spec.files]\n\"users.csv\" = { text = \"name,role\\nada,admin\\n\" }\n")};
        case 1:
            return {"test-modules/helpers-" + n + ".toml",
                    document("TestModule", "helpers-" + n,
                             "script = \"export function signIn(app, user) { app.fill('#user', user); }\"\n")};
        case 2:
            return {"environments/staging-" + n + ".toml",
                    document("Environment", "staging-" + n,
                             "[spec.values]\nuser = \"qa\"\nretries = 3\nregions = [\"eu\", \"us\"]\n"
                             "PASSWORD = { secretRef = \"staging_password\" }\n")};
        case 3:
            return {"monitors/login-" + n + ".toml",
                    document("Monitor", "login-" + n, "test = \"login\"\ninterval = \"5m\"\ntimeout = \"60s\"\nselector = { matchLabels = { site = \"eu\" } }\n")};
        case 4:
            return {"suites/nightly-" + n + ".toml",
                    document("Suite", "nightly-" + n,
                             "tests = [\"checkout\", \"login-*\"]\nschedule = \"*/15 9-17 * * MON-FRI\"\n"
                             "timezone = \"Europe/Berlin\"\nmatrix = { browser = [\"chromium\"], size = [1, 2] }\n")};
        case 5:
            return {"workloads/logs-" + n + ".toml",
                    document("Workload", "logs-" + n,
                             "connector = \"prod.eu-1/observability\"\nagentKind = \"vector\"\nversion = \"0.38.1\"\n"
                             "replicas = 2\n")};
        // The double brackets make routes an array with one table in it. The next header gives its
        // full path from spec, so stages becomes a sibling of routes and not a part of that route.
        case 6:
            return {"fabrics/main-" + n + ".toml",
                    document("Fabric", "main-" + n,
                             "[[spec.routes]]\ntarget = { action = \"discard\" }\n[spec.stages.edge]\nconnectors = [\"c1\"]\n")};
        // Remainder 7 lands here. The quotes keep inputs.cpu a single key; without them TOML would
        // read the dot as a further level, cpu inside inputs.
        default:
            return {"layers/base-" + n + ".toml",
                    document("Layer", "base-" + n,
                             "precedence = 1\nselector = {}\nagentKind = \"telegraf\"\n"
                             "[spec.instances.\"inputs.cpu\"]\n[spec.tags]\nteam = \"a\"\n")};
    }
}

// Built on the first call and kept until the program ends, so both benchmarks read the very same
// texts.
const std::vector<std::pair<std::string, std::string>>& documents() {
    static const auto docs = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (size_t i = 0; i < 1000; ++i) out.push_back(nth_document(i));
        return out;
    }();
    return docs;
}

// Whether every document of the set loads; names the first that does not.
bool all_valid(benchmark::State& state) {
    for (const auto& [path, text] : documents()) {
        auto result = documents::load_document_file(path, text);
        // The loader reports a bad document through its return value, so the issues alternative
        // has to be looked for. An empty issue list gives a question mark, since taking element 0
        // of it would be undefined.
        if (auto* issues = std::get_if<documents::DocumentIssues>(&result)) {
            std::string why = path + ": " + (issues->empty() ? std::string("?") : (*issues)[0].code + " " + (*issues)[0].message);
            state.SkipWithError(why.c_str());
            return false;
        }
    }
    return true;
}

void BM_DocumentLoad(benchmark::State& state) {
    // Checked before timing: a document turned away early could cost less than a full load and
    // make the figure look better than it is.
    if (!all_valid(state)) return;
    for (auto _ : state)
        for (const auto& [path, text] : documents()) {
            auto result = documents::load_document_file(path, text);
            benchmark::DoNotOptimize(result);
        }
    // One iteration covers the whole set, so 20 ms per iteration means 20 us per document, or
    // 50000 items per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(documents().size()));
}
BENCHMARK(BM_DocumentLoad)->Unit(benchmark::kMillisecond);

void BM_DocumentLoad_tomlparse(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& [path, text] : documents()) {
            auto parsed = documents::parse_document_toml(text);
            benchmark::DoNotOptimize(parsed);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(documents().size()));
}
BENCHMARK(BM_DocumentLoad_tomlparse)->Unit(benchmark::kMillisecond);

}  // namespace
