/*
 * Turns one path and its TOML text into a shared immutable document or a list of findings. Path
 * rule, value tree, typed document, checks and canonical text follow in that order, and the first
 * stage that fails ends the run, so each stage can rely on the ones before it. The layout recorded
 * while parsing is kept until the end, where it supplies the comments of the canonical text.
 */
#include "documents/load/loader.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "documents/canonical.hpp"
#include "documents/comments.hpp"
#include "documents/checks/validate.hpp"
#include "documents/parse.hpp"
#include "documents/toml.hpp"

namespace mendrel::documents {

namespace {

// Relies on push_issue appending to the empty list, so that back() is the new finding.
DocumentIssues one_issue(std::string code, std::string message, const std::string& path,
                     std::optional<uint32_t> line = std::nullopt) {
    DocumentIssues issues;
    push_issue(issues, std::move(code), std::move(message), path);
    issues.back().line = line;
    return issues;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// ".toml" alone meets the minimum length but fails on its leading dot, so the shortest accepted
// paths look like "a.toml".
bool is_valid_document_path(std::string_view path) {
    if (path.size() < 5 || path.size() > kMaxDocumentPathBytes) return false;
    if (!path.ends_with(".toml") || path.starts_with("/")) return false;
    size_t at = 0;
    while (at < path.size()) {
        // The loop advances only because decode moves `at` past the character it read.
        auto c = utf8::decode(path, at);
        if (!c || *c == '\\' || is_control(*c)) return false;
    }
    size_t start = 0;
    // "a//b.toml" fails on its empty second segment, and "../a.toml" fails on the leading dot.
    for (;;) {
        size_t end = path.find('/', start);
        std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment.empty() || segment.front() == '.') return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

LoadResult load_document_file(const std::string& path, std::string_view text) {
    if (!is_valid_document_path(path)) return one_issue("spec.invalid_path", fmt::format("invalid spec path {}", path), path);

    // One reading gives both the value tree and the layout the comments are
    // collected from.
    std::vector<toml::LayoutEvent> layout;
    auto tree = parse_document_toml(text, &layout);
    if (auto* failure = std::get_if<DocumentSyntaxError>(&tree))
        return one_issue("spec.syntax", std::move(failure->message), path, failure->line);

    auto read = kinds::read_document_value(std::get<json::Json>(tree));
    // Drops the value tree early; from here on only the typed document is read.
    tree = json::Json();
    if (auto* message = std::get_if<std::string>(&read)) return one_issue("spec.schema", std::move(*message), path);
    auto& document = std::get<kinds::Document>(read);

    DocumentIssues issues = validate_spec(path, document);
    if (!issues.empty()) {
        // The sort is stable, so findings with equal messages keep the order in which the checks
        // gave them.
        std::stable_sort(issues.begin(), issues.end(),
                         [](const DocumentIssue& a, const DocumentIssue& b) { return a.message < b.message; });
        return issues;
    }

    // This has to come before the document is moved into the result below.
    std::string canonical = write_canonical_document(kinds::write_document_value(document), document.kind,
                                                     collect_document_comments(std::move(layout)));
    // Canonical text can be longer than the input, so passing the parser's file limit does not
    // settle this one; exactly 1048576 bytes still passes.
    if (canonical.size() > kMaxCanonicalBytes)
        return one_issue("spec.syntax",
                         fmt::format("file is {} bytes in canonical form, the limit is {}", canonical.size(),
                                     kMaxCanonicalBytes),
                         path);
    return std::make_shared<const LoadedDocument>(LoadedDocument{std::move(document), path, std::move(canonical)});
}

}  // namespace mendrel::documents
