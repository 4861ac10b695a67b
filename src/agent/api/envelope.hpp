#pragma once
// One case-spool entry's entry.json: the run's result and the evidence files
// stored beside it, read back under the listener's answer rules and written
// compactly.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runner/api/result_records.hpp"

namespace mendrel::agent {

// One stored evidence file of an entry, one per item of the result's
// `evidence` list.
struct FileRef {
    uint64_t size = 0;
    std::string sha256;
    friend bool operator==(const FileRef&, const FileRef&) = default;
};

// As read back: the agent wrote it from a masked result
// (runner::ResultMasker::read_back makes one of it again).
struct Envelope {
    runner::RunResult result;
    std::vector<FileRef> files;
};

// Reads a whole entry.json or throws json::ReadError. Evidence items carry
// no bytes: those are the entry's files.
Envelope parse_envelope(std::string_view text);

// The entry.json text: {"result":<the result as the run writes it>,
// "files":[{"size":..,"sha256":".."},..]}, with nothing after it.
std::string serialize_envelope(const runner::MaskedResult& result, const std::vector<FileRef>& files);

}  // namespace mendrel::agent
