/*
 * Turns the files of one upload call into files on disk and gives back their paths. A script's `{
 * name, text }` or `{ name, base64 }` object first becomes an `UploadFile` in memory; storing then
 * checks the names, takes the next batch number and writes the bytes. Handing the files to the
 * browser's account comes last, since it works from the written paths. The writing functions throw
 * on failure, and `store_upload_files` turns that into the operation's text.
 */
#include "runner/engines/files/uploads.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "core/utf8_lossy.hpp"
#include "platform/fds.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "documents/file_name.hpp"

namespace mendrel::runner {
namespace {

// Mode 0600 leaves the file readable by its owner alone, which is why
// `hand_uploads_to_browser_account` changes the owner afterwards.
void write_file(const platform::Path& path, const std::string& bytes) {
    // O_NOFOLLOW: a link planted under the name is never written through.
    if (const auto wrote = platform::write_plain_file(path, bytes, 0600, true); !wrote.ok())
        throw wrote.error().error();
}

}  // namespace

bool single_path_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Both separators are refused on every platform, so `a\b.txt` fails just as `a/b.txt` does.
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

std::vector<std::string> write_upload_files(const platform::Path& files_dir,
                                            Locked<uint64_t>& upload_batches,
                                            const std::vector<UploadFile>& files) {
    // All names are checked before the counter moves, so a refused call uses up no batch number
    // and leaves no folder behind.
    for (const auto& f : files)
        if (!single_path_component(f.name))
            throw Error(fmt::format("file name {} is not a plain file name", quote_text(f.name)));
    // Counting up and reading the number happen in one `with` call, so two uploads do not end up
    // with the same folder. A counter at 0 gives batch 1, and a number is not given back when a
    // later write fails.
    const uint64_t n = upload_batches.with([](uint64_t& given) { return ++given; });
    auto batch = files_dir / "uploads" / std::to_string(n);
    if (const auto made = platform::create_dirs(batch); !made.ok()) throw made.error().error();
    std::vector<std::string> paths;
    for (const auto& f : files) {
        auto path = batch / f.name;
        write_file(path, f.bytes);
        paths.push_back(utf8::lossy(path.string()));
    }
    return paths;
}

std::variant<std::vector<std::string>, std::string> store_upload_files(const platform::Path& files_dir,
                                                                       Locked<uint64_t>& upload_batches,
                                                                       const std::vector<UploadFile>& files) {
    // Only an `Error` becomes text here; other exceptions pass on to the caller.
    try {
        return write_upload_files(files_dir, upload_batches, files);
    } catch (const Error& e) {
        return fmt::format("writing the files: {}", e.display());
    }
}

std::optional<std::string> hand_uploads_to_browser_account(const std::vector<std::string>& paths) {
    if (paths.empty()) return std::nullopt;
    auto account = platform::local_service_account();
    if (!account) return std::string("writing the files: the browser's account (nobody) does not exist");
    // The folder is taken from the first path alone, so the paths must come from a single
    // `write_upload_files` call. For `uploads/3/a.txt` and `uploads/3/b.txt` the list is
    // `uploads/3`, then the two files.
    std::vector<platform::Path> owned{platform::Path(paths.front()).parent_path()};
    for (const auto& p : paths) owned.emplace_back(p);
    // Stops at the first failure; the entries before it have already changed owner.
    for (const auto& p : owned) {
        // A link planted under a name is never followed.
        if (const auto given = platform::change_owner_no_follow(p, account->first, account->second); !given.ok())
            return fmt::format("writing the files: handing {} to the browser's account: {}", p.string(),
                               given.error().text());
    }
    return std::nullopt;
}

StepResult<std::string> string_member(const json::Json& object, std::string_view key) {
    if (const std::string* text = json::string_member(object, key)) return *text;
    return StepError::error(fmt::format("{} must be a string", key));
}

std::string upload_usage_text() {
    return operation_text(kOpUpload,
                          " takes a name of the test's files, { name, text } or { name, base64 }, or an array of them "
                          "([] clears the input)");
}

std::variant<UploadFile, std::string> parse_upload_file_object(const json::Json& object) {
    // Unknown fields are refused before anything else, so a misspelt `base46` is named in the
    // message instead of being reported as missing content.
    for (const auto& [key, value] : object.items())  // ascending byte order
        if (key != "name" && key != "text" && key != "base64")
            return fmt::format("unknown field {}: {}", quote_text(key), upload_usage_text());
    const std::string* name_member = json::string_member(object, "name");
    if (!name_member) return fmt::format("a file the script makes needs a name: {}", upload_usage_text());
    const std::string& name = *name_member;
    if (auto refused = documents::check_file_name(name)) return *refused;
    const std::string one_of = fmt::format("{}: a file has a text or a base64 string, one of them", name);
    auto text = object.find("text");
    auto base64 = object.find("base64");
    if (text != object.end() && base64 != object.end()) return one_of;
    if (text != object.end()) {
        if (text->is_string()) return UploadFile{name, text->get<std::string>()};
        if (text->is_object() && text->contains("secret"))
            return fmt::format("{}: a file's content is a plain string, never a secret", name);
        return one_of;
    }
    if (base64 == object.end() || !base64->is_string()) return one_of;
    // White space is dropped before decoding; positions count without it.
    auto decoded = decode_base64_spaced(base64->get_ref<const std::string&>());
    if (!decoded.ok()) return fmt::format("{}: base64 does not decode: {}", name, decoded.error->text());
    return UploadFile{name, std::move(decoded.bytes)};
}

json::Json upload_answer_entries(const std::vector<UploadFile>& files) {
    json::Json list = json::Json::array();
    for (const auto& f : files) {
        json::Json entry = json::Json::object();
        entry["name"] = cut_text(f.name);
        // Counts the bytes that are written, not the base64 text: `aGVsbG8=` is reported as 5.
        entry["size"] = static_cast<uint64_t>(f.bytes.size());
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace mendrel::runner
