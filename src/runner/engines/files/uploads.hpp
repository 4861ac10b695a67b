#pragma once
// Writing the files of one app.upload call into a fresh numbered batch
// folder of the run's uploads folder, and reading text members of option
// objects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/locked.hpp"
#include "platform/path.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {

struct UploadFile {
    std::string name;   // a file name with an extension
    std::string bytes;  // the content

    bool operator==(const UploadFile&) const = default;
};

// True for a name that stays inside the folder it is written to: one path
// component, not "." or "..", without separators or NUL.
bool single_path_component(std::string_view name);

// Writes the files into batch folder n (n = the run's counter, counted up
// once per call) of "uploads" inside the run's files folder; gives their
// full paths in order. Throws mendrel::Error with the system's text; a name
// that is not a single path component is refused before anything is made.
std::vector<std::string> write_upload_files(const platform::Path& files_dir,
                                            Locked<uint64_t>& upload_batches,
                                            const std::vector<UploadFile>& files);

// write_upload_files with its failure as the operation's text
// "writing the files: {}".
std::variant<std::vector<std::string>, std::string> store_upload_files(const platform::Path& files_dir,
                                                                       Locked<uint64_t>& upload_batches,
                                                                       const std::vector<UploadFile>& files);

// Gives the written files and their batch folder to the account a browser
// launched as the service account runs under, so that it can read them
// (they are written private to the agent's account). The failure as the
// operation's text "writing the files: {}".
std::optional<std::string> hand_uploads_to_browser_account(const std::vector<std::string>& paths);

// The text member `key` of an option object, else the error "{key} must be
// a string".
StepResult<std::string> string_member(const json::Json& object, std::string_view key);

// One file a script makes, { name, text } or { name, base64 }, or the
// message that refuses it.
std::variant<UploadFile, std::string> parse_upload_file_object(const json::Json& object);

// What upload takes, as its refusals of a malformed argument say it.
std::string upload_usage_text();

// {name, size} of each file, in order, for the upload's answer.
json::Json upload_answer_entries(const std::vector<UploadFile>& files);

}  // namespace mendrel::runner
