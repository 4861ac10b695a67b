// No piece of a secret leaves a `mendrel-agent test run` in real Chromium
// when the browser hands the text that holds it in pieces: a textarea whose
// value the browser splits into text nodes of 8,192 characters with the
// secret across the split, and paragraphs whose text a page script builds
// from several text nodes and elements with the secret across them. The
// script prints the snapshot, reads the texts and checks one; every byte
// the run wrote (standard output and error, every file name and file under
// --out: the snapshot evidence, result.json) is searched for every 6-byte
// piece of the secret.

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/local/local_files.hpp"
#include "agent/local/site_runs.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"

using mendrel::test::TempFolder;
namespace fs = std::filesystem;
namespace http = mendrel::test;

// Named apart: the sources of a test program are compiled together.
namespace secret_pieces {
namespace {

using mendrel::test::slurp;

const std::string kSecret = "hunter2quokkazebra";

// The page never holds the secret whole in its source: the parts are
// joined by its script, each into text nodes of its own.
std::string pieces_page() {
    return "<html><head><title>pieces</title></head><body>\n"
           "<textarea id=\"area\" aria-label=\"Area\"></textarea>\n"
           "<p id=\"nodes\"></p>\n"
           "<p id=\"tags\">hun<b>ter2qu</b><i>okkaz</i>ebra and more</p>\n"
           "<p id=\"link\">hunt<a href=\"/x\">er2quokka</a>zebra</p>\n"
           "<script>\n"
           "const parts = ['hunter', '2quokkazebra'];\n"
           // The split falls after "hunter": 8186 + 6 characters.
           "document.getElementById('area').value = 'x'.repeat(8186) + parts.join('') + ' tail';\n"
           "const p = document.getElementById('nodes');\n"
           "for (const t of ['start hu', 'nter2', 'quo', 'kkazebr', 'a end']) p.appendChild(document.createTextNode(t));\n"
           "</script>\n"
           "<p id=\"done\">done</p></body></html>";
}

const char* kScript = R"(app.waitFor('#done');
app.step('read');
const snap = app.snapshot();
print(JSON.stringify(snap));
print(app.readText('#area'));
print(app.readText('#nodes'));
print(app.readText('#tags'));
print(app.readText('#link'));
print(app.readText());
app.step('check');
app.expectText('#nodes', 'nothing of the kind');
)";

TEST(SecretPieces, ATextInPiecesIsMaskedAsOne) {
    const std::map<std::string, std::string> secrets = {{"pw", kSecret}};
    http::HttpServer server{pieces_page()};

    TempFolder dir;
    const auto [secrets_path, secret_refs] = mendrel::test::secrets_file(dir, secrets);
    const fs::path test = dir.write("pieces.toml", mendrel::test::site_test_doc("pieces", kScript, "/", secret_refs));
    const fs::path out = dir.path / "out";
    const auto r = mendrel::test::run_site_test(test, server.port(), secrets_path, out);

    const std::string result = slurp(out / "result.json");
    ASSERT_FALSE(result.empty()) << r.out << r.err;
    // The texts were read and printed: the run reached the check, which
    // failed.
    EXPECT_NE(r.out.find("<secret:pw>"), std::string::npos) << r.out;
    EXPECT_NE(result.find("\"result\": \"failed\""), std::string::npos) << result;
    EXPECT_NE(result.find("xxxxxxxx"), std::string::npos) << result;

    bool snapshot_kept = false;
    const auto written = mendrel::test::written_by(r, out);
    for (const auto& [where, bytes] : written)
        if (where.ends_with("snapshot.json") && bytes.find("<secret:pw>") != std::string::npos) snapshot_kept = true;
    EXPECT_TRUE(snapshot_kept);

    mendrel::test::expect_no_piece_written(written, {kSecret});
}

}  // namespace
}  // namespace secret_pieces
