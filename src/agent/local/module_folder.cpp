#include "agent/local/module_folder.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/local/diagnostics.hpp"
#include "agent/local/written_lines.hpp"
#include "core/error.hpp"
#include "core/utf8_lossy.hpp"
#include "platform/fs.hpp"

namespace mendrel::agent {

namespace {

using FolderId = std::pair<uint64_t, uint64_t>;

std::optional<FolderId> folder_id(const platform::Path& dir) {
    const auto facts = platform::path_facts(dir);
    if (!facts.ok()) return std::nullopt;
    return FolderId{facts.value().device, facts.value().inode};
}

bool is_folder(const platform::Path& path) { return platform::is_folder_at(path); }

// "test-modules/" and the path below the root, its components joined by
// "/" (a backslash in a name stays a character).
std::string module_loader_path(const platform::Path& root, const platform::Path& file) {
    platform::Path relative = file.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") relative = file;
    std::string joined;
    for (const auto& part : relative) {
        if (part.empty() || part == "/") continue;
        if (!joined.empty()) joined += '/';
        joined += part.native();
    }
    return "test-modules/" + utf8::lossy(joined);
}

using Documents = std::vector<std::shared_ptr<const documents::LoadedDocument>>;
using FirstLines = std::map<std::string, uint32_t>;

void load_module(const platform::Path& root, const platform::Path& file, Documents& documents, std::vector<std::string>& messages,
                 FirstLines* first_lines) {
    std::string path = module_loader_path(root, file);
    std::string text;
    try {
        text = platform::read_text_file(file);
    } catch (const Error& e) {
        messages.push_back(fmt::format("{}: {}", path, e.root()));
        return;
    }
    auto loaded = documents::load_document_file(path, text);
    if (auto* issues = std::get_if<documents::DocumentIssues>(&loaded)) {
        for (auto& line : format_diagnostics(*issues)) messages.push_back(fmt::format("{}: {}", path, line));
        return;
    }
    if (first_lines) (*first_lines)[path] = script_first_line(text);
    documents.push_back(std::get<std::shared_ptr<const documents::LoadedDocument>>(std::move(loaded)));
}

void walk(const platform::Path& root, const platform::Path& dir, std::vector<FolderId>& inside, Documents& documents,
          std::vector<std::string>& messages, FirstLines* first_lines) {
    auto id = folder_id(dir);
    if (!id || std::find(inside.begin(), inside.end(), *id) != inside.end()) return;
    std::vector<platform::Path> entries;
    const auto listed = platform::visit_folder(dir, [&](const platform::FolderEntry& entry) {
        entries.push_back(entry.path);
        return platform::Visit::more;
    });
    if (!listed.ok() && entries.empty()) return;  // not a folder it can list; a listing cut short is taken as far as it went
    std::sort(entries.begin(), entries.end(),
              [](const platform::Path& a, const platform::Path& b) { return a.filename().native() < b.filename().native(); });
    inside.push_back(*id);
    for (const auto& entry : entries) {
        if (is_folder(entry)) walk(root, entry, inside, documents, messages, first_lines);
        else if (entry.extension() == ".toml") load_module(root, entry, documents, messages, first_lines);
    }
    inside.pop_back();
}

}  // namespace

std::optional<platform::Path> find_test_modules_folder(const platform::Path& file) {
    auto canonical = platform::canonical_path(file);
    platform::Path start = canonical.ok() ? std::move(canonical).value() : file;
    platform::Path folder = start.parent_path();
    for (int i = 0; i < 5; ++i) {
        platform::Path candidate = folder / "test-modules";
        if (is_folder(candidate)) return candidate;
        platform::Path up = folder.parent_path();
        if (up == folder || up.empty()) break;
        folder = std::move(up);
    }
    if (is_folder("test-modules")) return platform::Path("test-modules");
    return std::nullopt;
}

void load_test_modules(const platform::Path& root, const platform::Path& dir,
                       std::vector<std::shared_ptr<const documents::LoadedDocument>>& documents,
                       std::vector<std::string>& messages, FirstLines* first_lines) {
    std::vector<FolderId> inside;
    walk(root, dir, inside, documents, messages, first_lines);
}

}  // namespace mendrel::agent
