// The reader against Debian's PDF tools: qpdf checks the test writer's
// files and rewrites them (object streams, cross-reference streams,
// linearized, uncompressed, encrypted); pdftotext reads the same words from
// single-column documents.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/unicode_class.hpp"
#include "core/utf8.hpp"
#include "runner/engines/pdf/pdf_text.hpp"
#include "runner/support/pdf_writer.hpp"
#include "support/files.hpp"
#include "support/run_exe.hpp"

namespace mendrel::runner::pdf {
namespace {

namespace fs = std::filesystem;

// Words split at Unicode white space.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        auto c = utf8::decode(text, pos);
        if (!c) {
            // Steps one byte past the start of the broken sequence, wherever decode left the
            // position. The loop thus moves on, and a valid character right behind the bad byte is
            // still read.
            pos = start + 1;
            continue;
        }
        if (unicode::is_white_space(*c)) {
            if (!word.empty()) out.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is gathered.
            word.clear();
        } else {
            word.append(text.substr(start, pos - start));
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// Hands documents to external programs as files in a temporary folder and takes the results back
// as strings. rewrite and pdftotext both use the name in.pdf and each call overwrites the last, so
// a result has to be read before the next call, as these helpers do.
class PdfTools : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary that is destroyed at the end of this statement. That flushes
        // and closes the file before a program opens it by the returned path.
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
    std::string read(const std::string& file) const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        // A file that is missing or empty gives an empty string here and no error, which is why
        // the rewrite test checks for emptiness.
        s << in.rdbuf();
        return s.str();
    }
    test::ExeResult qpdf(std::vector<std::string> args) { return test::run_program("/usr/bin/qpdf", args); }
    // qpdf rewrites `bytes` with `options`.
    std::string rewrite(const std::string& bytes, std::vector<std::string> options) {
        const std::string in = write("in.pdf", bytes);
        std::vector<std::string> args = std::move(options);
        // qpdf takes its options first, then the input and the output file. An encryption list
        // ends in "--", so the file names after it are not taken for encryption settings.
        args.push_back(in);
        args.push_back(path("out.pdf"));
        auto r = qpdf(args);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value;
        // the helper goes on to read the output either way.
        EXPECT_EQ(r.status, 0) << r.err;
        return read(path("out.pdf"));
    }
    std::string pdftotext(const std::string& bytes) {
        const std::string in = write("in.pdf", bytes);
        // The last argument sends the text to standard output, where run_program picks it up.
        auto r = test::run_program("/usr/bin/pdftotext", {"-enc", "UTF-8", in, "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // Documents of each kind the writer makes.
    std::vector<std::pair<std::string, std::string>> documents() {
        std::vector<std::string> lines;
        for (int i = 0; i < 40; ++i) lines.push_back(fmt::format("Line {} of the first document, caf\xe9 {}", i, i * 7));
        // Accented and Greek letters go through F2's two-byte codes, so the comparisons with other
        // tools cover more than Latin text.
        const std::string f2 = test::pdf_hex(test::f2_codes(U"\u00c9t\u00e9 fini \u0394\u03b5\u03bb\u03c4\u03b1"));
        return {
            {"one page", test::lines_document(lines)},
            {"three fonts", test::text_document({
                                "BT /F1 12 Tf 72 720 Td (Hello) Tj 0 -14 Td [(spaced) -250 (words)] TJ ET",
                                "BT /F2 12 Tf 72 720 Td " + f2 + " Tj ET BT /F3 12 Tf 72 700 Td (costs 5 \x80) Tj ET",
                                test::lines_content({"third page", "last line"}),
                            })},
            {"object stream", test::text_document({test::lines_content({"packed objects"})}, {false, true})},
        };
    }

    // Must stay above dir_: members are initialised in the order of declaration, and dir_ is taken
    // from this folder's path.
    test::TempFolder folder_{"mendrel-pdf-"};
    const fs::path dir_ = folder_.path;
};

TEST_F(PdfTools, QpdfFindsTheWritersFilesSound) {
    for (const auto& [name, bytes] : documents()) {
        auto r = qpdf({"--check", write("check.pdf", bytes)});
        // qpdf exits with 3 for mere warnings, so a status of 0 rules these out along with errors.
        EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos) << name << r.out;
    }
}

TEST_F(PdfTools, QpdfRewritesReadAlike) {
    const std::vector<std::vector<std::string>> rewrites = {
        {"--object-streams=generate"},
        {"--linearize"},
        {"--linearize", "--object-streams=generate"},
        {"--stream-data=uncompress"},
        {"--qdf", "--object-streams=disable"},
        {"--compress-streams=y", "--recompress-flate", "--compression-level=9"},
    };
    for (const auto& [name, bytes] : documents()) {
        auto original = pdf_text(bytes, 65536);
        ASSERT_TRUE(original) << name;
        for (const auto& options : rewrites) {
            const std::string rewritten = rewrite(bytes, options);
            ASSERT_FALSE(rewritten.empty());
            // The rewrites change how objects are stored, numbered and compressed but not what the
            // pages show, so the text has to match exactly, line feeds included.
            EXPECT_EQ(pdf_text(rewritten, 65536), original) << name << " " << fmt::format("{}", fmt::join(options, " "));
        }
    }
}

TEST_F(PdfTools, EncryptedRewritesHaveNoText) {
    // Covers three key lengths, with AES and with RC4. qpdf refuses to write RC4 unless weak
    // cryptography is allowed, hence the extra option on the last two.
    const std::vector<std::vector<std::string>> encryptions = {
        {"--encrypt", "user", "owner", "256", "--"},
        {"--encrypt", "", "owner", "256", "--"},
        {"--encrypt", "user", "owner", "128", "--use-aes=y", "--"},
        {"--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--"},
        {"--allow-weak-crypto", "--encrypt", "user", "owner", "40", "--"},
    };
    for (const auto& [name, bytes] : documents())
        for (const auto& options : encryptions)
            EXPECT_EQ(pdf_text(rewrite(bytes, options), 65536), std::nullopt)
                << name << " " << fmt::format("{}", fmt::join(options, " "));
}

TEST_F(PdfTools, PdftotextReadsTheSameWords) {
    for (const auto& [name, bytes] : documents()) {
        auto ours = pdf_text(bytes, 65536);
        ASSERT_TRUE(ours) << name;
        // Compares words and not whole texts, since pdftotext chooses its own blanks and line
        // breaks and ends each page with a form feed. words splits at all of these.
        EXPECT_EQ(words(*ours), words(pdftotext(bytes))) << name;
    }
}

}  // namespace
}  // namespace mendrel::runner::pdf
