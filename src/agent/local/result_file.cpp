#include "agent/local/result_file.hpp"

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "platform/fds.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "runner/api/result.hpp"

namespace mendrel::agent {

namespace {

// An earlier result.json larger than this is not read for its evidence
// list (the run's own bound on evidence is 16 MiB).
constexpr uintmax_t kMaxEarlierResult = 64u << 20;

// The folder of the run's kept downloads, inside the output folder.
const std::string kDownloadsFolder = "downloads";

void create_folders(const platform::Path& dir) {
    if (const auto made = platform::create_dirs(dir); !made.ok()) throw made.error().error();
}

// Creates or truncates the file and writes the bytes. A file that cannot
// be written whole is removed: an empty or cut file would pass for the
// evidence.
void write_whole(const platform::Path& file, std::string_view bytes) {
    auto opened = platform::open_for_writing(file, 0644);
    if (!opened.ok()) throw opened.error().error();
    auto wrote = platform::write_fully(opened.value(), bytes.data(), bytes.size());
    if (wrote.ok()) wrote = platform::close_fd(std::move(opened).value());
    if (!wrote.ok()) {
        platform::remove_file(file);
        throw wrote.error().error();
    }
}

// What the check before a run writes where result.json will go: a folder
// without room for this has none for the result.
constexpr size_t kProbeBytes = 64 * 1024;

// A part names a file inside the folder: relative, "/"-separated names
// none of which is empty, "." or "..".
bool is_inside_part(std::string_view part) {
    if (part.empty() || part.front() == '/') return false;
    size_t start = 0;
    while (true) {
        size_t end = part.find('/', start);
        std::string_view name = part.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (name.empty() || name == "." || name == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// The evidence parts an earlier result.json lists; none when it cannot be
// read as one.
std::vector<std::string> listed_parts(const platform::Path& result) {
    std::vector<std::string> parts;
    const auto size = platform::file_size_of(result);
    if (!size.ok() || size.value() > kMaxEarlierResult) return parts;
    try {
        const json::Json doc = json::parse(platform::read_file(result));
        const json::Json* evidence = json::member(doc, "evidence");
        if (!evidence || !evidence->is_array()) return parts;
        for (const auto& item : *evidence)
            if (const std::string* part = json::string_member(item, "part"); part && is_inside_part(*part))
                parts.push_back(*part);
    } catch (const std::exception&) {
        parts.clear();
    }
    return parts;
}

}  // namespace

void OutputFolder::prepare() {
    create_folders(out_);
    const platform::Path result = out_ / "result.json";
    if (platform::exists_no_follow(result)) {
        const std::vector<std::string> parts = listed_parts(result);
        if (const auto removed = platform::remove_file(result); !removed.ok()) throw removed.error().error();
        // Evidence of the earlier run that stays would pass for this run's.
        for (const auto& part : parts) platform::remove_path(out_ / part);
    }
    // So would the downloads an earlier run kept here.
    const platform::Path downloads = out_ / kDownloadsFolder;
    if (platform::exists_no_follow(downloads)) {
        if (const auto removed = platform::remove_tree(downloads); !removed.ok()) throw removed.error().error();
    }
    const platform::Path probe = out_ / "result.json.tmp";
    write_whole(probe, std::string(kProbeBytes, ' '));
    if (const auto removed = platform::remove_file(probe); !removed.ok()) throw removed.error().error();
}

void OutputFolder::put(const runner::Evidence& item) noexcept {
    if (failure_) return;
    try {
        create_folders(out_);
        if (!is_inside_part(item.part))
            throw Error("evidence part " + quote_text(item.part) + " is not a file name inside the folder");
        platform::Path file = out_ / item.part;
        if (file.has_parent_path()) create_folders(file.parent_path());
        write_whole(file, item.bytes);
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void OutputFolder::finish(const runner::RunResult& result, const std::vector<runner::MissingEvidence>& missing) {
    if (failure_) std::rethrow_exception(failure_);
    create_folders(out_);
    auto extras = [&](json::ObjectWriter& w, size_t step) {
        std::string* list = nullptr;
        for (const auto& m : missing) {
            if (m.step != step) continue;
            if (!list) {
                list = &w.key("evidence_missing");
                *list += '[';
            } else {
                *list += ',';
            }
            json::ObjectWriter item(*list);
            item.member("kind", runner::evidence_kind_word(m.kind));
            if (m.label) item.member("label", *m.label);
            item.member("reason", m.reason);
            item.end();
        }
        if (list) *list += ']';
    };
    // What the site answered the start page, then the downloads kept in
    // the folder, after the result's own members.
    auto downloads = [&](json::ObjectWriter& w) {
        if (result.start_page) {
            std::string& page = w.key("start_page");
            json::ObjectWriter item(page);
            item.member("url", result.start_page->url);
            item.member("status", uint64_t(result.start_page->status));
            item.end();
        }
        if (result.downloads.empty()) return;
        std::string& list = w.key("downloads");
        list += '[';
        for (size_t i = 0; i < result.downloads.size(); ++i) {
            const auto& d = result.downloads[i];
            if (i) list += ',';
            json::ObjectWriter item(list);
            item.member("name", d.name);
            item.member("size", d.size);
            if (d.step)
                item.member("step", *d.step);
            else
                item.raw("step", "null");
            item.end();
        }
        list += ']';
    };
    // Through the atomic write: a reader finds the whole result or none.
    platform::write_file_atomic(out_ / "result.json",
                                runner::run_result_json_indented(result, extras, downloads) + "\n");
}

void LocalEvidence::put(const runner::Evidence& item) noexcept {
    if (folder_) folder_->put(item);
}

void LocalEvidence::missing(runner::MissingEvidence item) noexcept {
    try {
        std::lock_guard lock(mutex_);
        missing_.push_back(std::move(item));
    } catch (...) {
        // Out of memory: the summary and result.json go without it.
    }
}

void LocalEvidence::steps_moved(const std::vector<uint64_t>& row_of) noexcept {
    std::lock_guard lock(mutex_);
    for (auto& item : missing_)
        if (item.step < row_of.size()) item.step = row_of[item.step];
}

void write_result_json(const platform::Path& out, const runner::RunResult& result) {
    OutputFolder folder(out);
    for (const auto& item : result.evidence) folder.put(item);
    folder.finish(result);
}

}  // namespace mendrel::agent
