#pragma once
// The output folder of a local run: every evidence file under its part
// name, then result.json (the result indented by two blanks, one line feed
// after it) last, so a failed evidence write leaves an earlier result.json
// as it was. A run writes its evidence files as it takes them, so that a
// run with many large screenshots does not hold them all until its end.

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "core/locked.hpp"
#include "platform/fs_owned.hpp"
#include "platform/path.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

class OutputFolder final : public runner::EvidenceSink {
public:
    explicit OutputFolder(platform::Path out);
    ~OutputFolder() override;

    // As the run starts (never before: a run that does not start keeps the
    // earlier run's files): makes the folder and tries it with a file where
    // result.json will go. A folder that cannot take it keeps everything
    // as it was; its failure waits for finish(), so that the run still
    // runs and is told. Otherwise the earlier run's result.json, the
    // evidence files and downloads it lists are moved aside (a run that
    // never reaches its end leaves no other run's result to be read as its
    // own); finish() drops them once the new result.json is in place and
    // puts them back when it cannot be written. Nothing else in the folder
    // is touched.
    void prepare() noexcept;
    // Whether the folder took the try (the run's downloads go there only
    // then); true before prepare().
    bool ready() const { return !failure_; }

    // Writes the item's file now. After the first failure nothing more is
    // written; that failure waits for finish().
    void put(const runner::Evidence& item) noexcept override;
    // Writes result.json unless an evidence file failed, through the
    // atomic write: a reader finds the whole result or none; each step lists
    // the evidence it lacks, with why ("evidence_missing"). Throws
    // mendrel::Error with the first failure (the system's message).
    void finish(const runner::MaskedResult& result, const std::vector<runner::MissingEvidence>& missing = {});

private:
    struct Aside;
    // The folder, opened (and made) at the first need.
    const platform::OwnedFolder& opened();

    platform::Path out_;
    std::optional<platform::OwnedFolder> folder_;
    std::unique_ptr<Aside> aside_;
    std::exception_ptr failure_;
};

// The evidence sink of a local run: the output folder's files when there
// is one, and the list of what went missing, which the summary and
// result.json name.
class LocalEvidence final : public runner::MissingEvidenceSink {
public:
    explicit LocalEvidence(std::shared_ptr<OutputFolder> folder) : folder_(std::move(folder)) {}

    void put(const runner::Evidence& item) noexcept override;
    void missing(runner::MissingEvidence item) noexcept override;
    void steps_moved(const std::vector<uint64_t>& row_of) noexcept override;
    // A copy: a run abandoned after a stop may still be noting.
    std::vector<runner::MissingEvidence> missing_items() const { return missing_.get(); }

private:
    std::shared_ptr<OutputFolder> folder_;
    Locked<std::vector<runner::MissingEvidence>> missing_;
};

// The whole folder at once, for a result whose items still hold their
// bytes. Throws mendrel::Error with the first failure. An evidence part
// that is absolute or has an empty, "." or ".." component is refused: it
// would be written outside its place in the folder.
void write_result_json(const platform::Path& out, const runner::MaskedResult& result);

}  // namespace mendrel::agent
