#pragma once
// A browser Test document run with `mendrel-agent test run` against a site
// the test serves on 127.0.0.1, and every byte the run wrote, for the tests
// that look for what must not be there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/local/local_files.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/run_exe.hpp"

namespace mendrel::test {

// A browser Test document that starts at `path` of the site its "site"
// parameter names, keeps every evidence and takes the secrets `refs` (the
// [spec.secrets] table).
inline std::string site_test_doc(const std::string& name, const std::string& script, const std::string& path,
                                 const std::string& refs) {
    return test_doc(name, script,
                    "evidence = \"always\"\nbrowser = { startUrl = { param = \"site\", format = \"http://{}" + path +
                        "\" }, allowHosts = [\"127.0.0.1\"] }\n",
                    "[spec.params.site]\ntype = \"string\"\n" + refs);
}

// `test run` of `test` in Chromium with the site's "host:port" as its
// "site" parameter, the secrets file, and --out `out`; with no proxy and
// the default log, or the levels `log` names (MENDREL_LOG).
inline ExeResult run_site_test(const std::filesystem::path& test, uint16_t port, const std::filesystem::path& secrets,
                               const std::filesystem::path& out,
                               const std::optional<std::string>& log = std::nullopt) {
    return run_exe({"test", "run", test.string(), "--chromium", chromium_path(), "--no-sandbox", "--param",
                    "site=127.0.0.1:" + std::to_string(port), "--secrets", secrets.string(), "--out", out.string()},
                   {{"MENDREL_LOG", log}, {"NO_COLOR", "1"}, {"HTTPS_PROXY", std::nullopt},
                    {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}});
}

// What a run wrote, by where: its standard output and error, and the name
// and the bytes of every file under `out` (a folder's name too).
inline std::vector<std::pair<std::string, std::string>> written_by(const ExeResult& r, const std::filesystem::path& out) {
    std::vector<std::pair<std::string, std::string>> written = {{"stdout", r.out}, {"stderr", r.err}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        const std::string relative = std::filesystem::relative(entry.path(), out).generic_string();
        written.push_back({"the name " + relative, relative});
        if (entry.is_regular_file()) written.push_back({relative, slurp(entry.path())});
    }
    return written;
}

// Fails the test once for each place of `written` that holds a piece of
// `piece` bytes of any of `forms` (a secret's bytes in its encodings),
// showing the piece and what stands around it; `what` names the secret.
inline void expect_no_piece_written(const std::vector<std::pair<std::string, std::string>>& written,
                                    const std::vector<std::string>& forms, const std::string& what = "the secret",
                                    size_t piece = 6) {
    std::set<std::string> pieces;
    for (const auto& form : forms)
        for (size_t at = 0; at + piece <= form.size(); ++at) pieces.insert(form.substr(at, piece));
    for (const auto& [where, bytes] : written)
        for (size_t at = 0; at + piece <= bytes.size(); ++at)
            if (pieces.contains(bytes.substr(at, piece))) {
                ADD_FAILURE() << "a piece of " << what << " \"" << bytes.substr(at, piece) << "\" in " << where
                              << ": ..." << bytes.substr(at >= 60 ? at - 60 : 0, 60 + piece + 30) << "...";
                break;
            }
}

}  // namespace mendrel::test
