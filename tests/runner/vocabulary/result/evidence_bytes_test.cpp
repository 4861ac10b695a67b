// An evidence item's bytes are a masked document's or an image's: a run
// keeps no item from a plain text, and the documents' masker masks every
// text of the document it writes.

#include "runner/vocabulary/result/evidence_bytes.hpp"

#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "runner/operations/run_context/run_record.hpp"

namespace mendrel::runner {
namespace {

static_assert(!std::is_constructible_v<EvidenceBytes, std::string>);
static_assert(!std::is_convertible_v<std::string, EvidenceBytes>);
// The one door through which a run keeps an item (and its evidence sink,
// which writes a local run's files, gets it) takes no plain text.
static_assert(!std::is_invocable_v<decltype(&add_evidence_item), RunContext&, uint64_t, std::string, EvidenceKind,
                                   std::string_view, std::string, bool>);
static_assert(!std::is_invocable_v<decltype(&add_evidence), RunContext&, uint64_t, std::string, EvidenceKind,
                                   std::string_view, std::string>);

const std::string kDocumentSecret = "s3cr3t-Pw-xyz";

Secrets document_secrets() { return Secrets(Secrets::Table{{"pw", kDocumentSecret}}); }

TEST(EvidenceBytes, ADocumentIsMaskedInEveryTextItHolds) {
    json::Json doc = {{"entries",
                       {{{"url", "https://shop.test/login?pw=" + kDocumentSecret}, {"text", "typed " + kDocumentSecret}},
                        {{"headers", {{"authorization", "Bearer " + kDocumentSecret}}}}}}};
    const std::string text = std::move(DocumentMasker::document(document_secrets(), doc)).take();
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_NE(text.find("login?pw=<secret:pw>"), std::string::npos) << text;
    EXPECT_EQ(json::parse(text)["entries"][1]["headers"]["authorization"], "Bearer <secret:pw>");
}

TEST(EvidenceBytes, ASnapshotIsMaskedIndentedOrNotAtAllOnceStopped) {
    json::Json tree = {{"role", "textbox"}, {"name", "password"}, {"value", kDocumentSecret}};
    auto masked = DocumentMasker::snapshot_until(document_secrets(), tree, [] { return false; });
    ASSERT_TRUE(masked);
    const std::string text = std::move(*masked).take();
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_NE(text.find("\"value\": \"<secret:pw>\""), std::string::npos) << text;
    EXPECT_FALSE(DocumentMasker::snapshot_until(document_secrets(), tree, [] { return true; }));
}

TEST(EvidenceBytes, AnImageIsKeptAsItIs) {
    const std::string pixels("\x89PNG\r\n\0bin", 10);
    EXPECT_EQ(EvidenceBytes::image(pixels).take(), pixels);
    EXPECT_EQ(EvidenceBytes::image(pixels).size(), 10u);
}

}  // namespace
}  // namespace mendrel::runner
