#include "agent/local/result_file.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "platform/fds.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

namespace {

// An earlier result.json larger than this is not read for its evidence
// list (the run's own bound on evidence is 16 MiB).
constexpr uintmax_t kMaxEarlierResult = 64u << 20;

// The folder of the run's kept downloads, inside the output folder.
const std::string kDownloadsFolder = "downloads";

// Where an earlier run's files wait while the new run is under way: a
// folder of the agent's own in the output folder, with the list of what
// was moved there, so that a run cut short (a kill) leaves them for the
// next run, which knows them by that list and touches nothing else.
const std::string kAsideFolder = ".mendrel-earlier";
const std::string kAsideList = ".mendrel-earlier/list";
const std::string kAsideFiles = ".mendrel-earlier/files/";
// The list names at most what an earlier result.json could.
constexpr uint64_t kMaxAsideList = 16u << 20;

// What the check before a run writes where result.json will go: a folder
// without room for this has none for the result.
constexpr size_t kProbeBytes = 64 * 1024;
const std::string kProbeName = "result.json.tmp";

[[noreturn]] void fail_with(const platform::OsError& error) { throw error.error(); }

// The names an earlier result.json of ours lists (its evidence parts and
// downloads), result.json itself first; none but result.json when it
// cannot be read as one.
std::vector<std::string> earlier_names(const platform::OwnedFolder& folder) {
    std::vector<std::string> names{"result.json"};
    const auto text = folder.read("result.json", kMaxEarlierResult);
    if (!text.ok()) return names;
    try {
        const json::Json doc = json::parse(text.value());
        if (const json::Json* evidence = json::member(doc, "evidence"); evidence && evidence->is_array())
            for (const auto& item : *evidence)
                if (const std::string* part = json::string_member(item, "part");
                    part && platform::is_name_inside(*part))
                    names.push_back(*part);
        if (const json::Json* downloads = json::member(doc, "downloads"); downloads && downloads->is_array())
            for (const auto& item : *downloads)
                if (const std::string* name = json::string_member(item, "name");
                    name && name->find('/') == std::string::npos) {
                    std::string part = kDownloadsFolder + "/" + *name;
                    if (platform::is_name_inside(part)) names.push_back(std::move(part));
                }
    } catch (const std::exception&) {
        names.resize(1);
    }
    return names;
}

// The names a list of ours holds; none when it cannot be read.
std::optional<std::vector<std::string>> aside_names(const platform::OwnedFolder& folder) {
    const auto text = folder.read(kAsideList, kMaxAsideList);
    if (!text.ok()) return std::nullopt;
    std::vector<std::string> names;
    size_t start = 0;
    const std::string& t = text.value();
    while (start < t.size()) {
        size_t end = t.find('\n', start);
        if (end == std::string::npos) end = t.size();
        std::string name = t.substr(start, end - start);
        if (platform::is_name_inside(name)) names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

// Removes the folders on the names' ways (under `prefix`) that hold
// nothing any more, the deepest first; one that holds anything stays.
void remove_emptied_folders(const platform::OwnedFolder& folder, const std::vector<std::string>& names,
                            const std::string& prefix) {
    std::vector<std::string> folders;
    for (const auto& name : names)
        for (size_t at = name.rfind('/'); at != std::string::npos && at > 0; at = name.rfind('/', at - 1))
            folders.push_back(prefix + name.substr(0, at));
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size() || (a.size() == b.size() && a < b); });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& f : folders) folder.remove_empty_folder(f);
}

// Drops what waits aside: only the listed files, then the list and the
// folders that are left empty.
void drop_aside(const platform::OwnedFolder& folder, const std::vector<std::string>& names) {
    bool all = true;
    for (const auto& name : names) all &= folder.remove(kAsideFiles + name).ok();
    remove_emptied_folders(folder, names, kAsideFiles);
    if (!all) return;
    folder.remove(kAsideList);
    folder.remove_empty_folder(kAsideFiles.substr(0, kAsideFiles.size() - 1));
    folder.remove_empty_folder(kAsideFolder);
}

// Puts what waits aside back in its place, over what the new run wrote
// there; what cannot go back stays aside with its list.
void put_back(const platform::OwnedFolder& folder, const std::vector<std::string>& names) {
    bool all = true;
    for (const auto& name : names) {
        if (folder.kind_of(kAsideFiles + name) == platform::EntryKind::unknown) continue;
        all &= folder.move(kAsideFiles + name, name).ok();
    }
    if (all) drop_aside(folder, names);
}

}  // namespace

struct OutputFolder::Aside {
    std::vector<std::string> names;
};

OutputFolder::OutputFolder(platform::Path out) : out_(std::move(out)) {}

OutputFolder::~OutputFolder() {
    // A folder made ready whose run was never finished gets the earlier
    // run back.
    if (aside_ && folder_) put_back(*folder_, aside_->names);
}

const platform::OwnedFolder& OutputFolder::opened() {
    if (!folder_) {
        auto opened = platform::OwnedFolder::open(out_, true);
        if (!opened.ok()) fail_with(opened.error());
        folder_.emplace(std::move(opened).value());
    }
    return *folder_;
}

void OutputFolder::prepare() noexcept {
    if (failure_ || aside_) return;
    try {
        const platform::OwnedFolder& folder = opened();
        // The try comes first: a folder that cannot take the result loses
        // nothing of the earlier run. A leftover of a try cut short goes
        // (as a link, if one is there).
        folder.remove(kProbeName);
        if (const auto wrote = folder.write(kProbeName, std::string(kProbeBytes, ' ')); !wrote.ok())
            fail_with(wrote.error());
        if (const auto removed = folder.remove(kProbeName); !removed.ok()) fail_with(removed.error());
        const bool earlier_result = folder.kind_of("result.json") == platform::EntryKind::file;
        if (folder.kind_of(kAsideFolder) != platform::EntryKind::unknown) {
            // A run cut short left the run before it aside: that run is
            // the last whole one, unless a result stands in the folder.
            auto leftover = aside_names(folder);
            if (!leftover)
                throw Error(fmt::format("{} is in the way: it holds no list of an earlier run's files", kAsideFolder));
            if (!earlier_result) {
                aside_ = std::make_unique<Aside>(Aside{std::move(*leftover)});
                return;
            }
            drop_aside(folder, *leftover);
        }
        if (!earlier_result) return;
        std::vector<std::string> names = earlier_names(folder);
        if (const auto made = folder.make_folder(kAsideFolder, 0700); !made.ok()) fail_with(made.error());
        std::string list;
        for (const auto& name : names) list += name + "\n";
        if (const auto wrote = folder.write(kAsideList, list, 0600); !wrote.ok()) {
            folder.remove_empty_folder(kAsideFolder);
            fail_with(wrote.error());
        }
        aside_ = std::make_unique<Aside>(Aside{names});
        // A name that is not there, or lies behind a link, stays as it is;
        // a link is moved as a link.
        for (const auto& name : names) {
            const auto kind = folder.kind_of(name);
            if (kind != platform::EntryKind::file && kind != platform::EntryKind::link) continue;
            folder.move(name, kAsideFiles + name);
        }
        remove_emptied_folders(folder, names, "");
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void OutputFolder::put(const runner::Evidence& item) noexcept {
    if (failure_) return;
    try {
        const platform::OwnedFolder& folder = opened();
        if (!platform::is_name_inside(item.part))
            throw Error("evidence part " + quote_text(item.part) + " is not a file name inside the folder");
        if (const auto wrote = folder.write(item.part, item.bytes); !wrote.ok()) fail_with(wrote.error());
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void OutputFolder::finish(const runner::MaskedResult& masked, const std::vector<runner::MissingEvidence>& missing) {
    const runner::RunResult& result = *masked;
    // The earlier run comes back when this one's result cannot be written.
    auto give_back = [&] {
        if (aside_ && folder_) put_back(*folder_, aside_->names);
        aside_.reset();
    };
    if (failure_) {
        give_back();
        std::rethrow_exception(failure_);
    }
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
            if (m.label) item.member("label", m.label->view());
            item.member("reason", m.reason.view());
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
    try {
        const platform::OwnedFolder& folder = opened();
        // Through the atomic write: a reader finds the whole result or none.
        const std::string text = runner::run_result_json_indented(masked, extras, downloads) + "\n";
        if (const auto wrote = folder.write_replacing("result.json", text); !wrote.ok()) fail_with(wrote.error());
    } catch (...) {
        give_back();
        throw;
    }
    // The new result is in place: the earlier run's files go.
    if (aside_ && folder_) drop_aside(*folder_, aside_->names);
    aside_.reset();
}

void LocalEvidence::put(const runner::Evidence& item) noexcept {
    if (folder_) folder_->put(item);
}

void LocalEvidence::missing(runner::MissingEvidence item) noexcept {
    try {
        missing_.with([&](std::vector<runner::MissingEvidence>& missing) { missing.push_back(std::move(item)); });
    } catch (...) {
        // Out of memory: the summary and result.json go without it.
    }
}

void LocalEvidence::steps_moved(const std::vector<uint64_t>& row_of) noexcept {
    missing_.with([&](std::vector<runner::MissingEvidence>& missing) {
        for (auto& item : missing)
            if (item.step < row_of.size()) item.step = row_of[item.step];
    });
}

void write_result_json(const platform::Path& out, const runner::MaskedResult& result) {
    OutputFolder folder(out);
    for (const auto& item : result->evidence) folder.put(item);
    folder.finish(result);
}

}  // namespace mendrel::agent
