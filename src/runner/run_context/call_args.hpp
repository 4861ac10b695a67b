#pragma once
// A call's arguments as its row in the operations table reads them. The
// dispatcher reads them in the row's order before the handler, up to the
// first that only the handler can read (a plain value): selectors, one of the
// test's files, files to upload, a key (the shell's keys refused on the
// desktop), and the options object held to the row. The selectors, once all
// are read, are checked to suit the kind of test before anything else. The
// handler takes what was read and reads the rest itself, so the first fault
// of a call is told in the row's order.

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "runner/files/uploads.hpp"
#include "runner/run_context/run_context.hpp"
#include "runner/selector/selector_args.hpp"
#include "runner/vocabulary/script_operations.hpp"
#include "runner/vocabulary/step_error.hpp"

namespace mendrel::runner {

// One of the test's files a call names.
struct TestFileArg {
    std::string name;
    const spec::FileContent* content = nullptr;
};

class CallArgs {
public:
    // The arguments as the script gave them, nothing read yet.
    explicit CallArgs(const std::vector<json::Json>& args) : args_(&args) {}

    // Argument `i` as the script gave it, null past the end.
    const json::Json& at(size_t i) const;
    const std::vector<json::Json>& all() const { return *args_; }
    // How many arguments the row's reading covered.
    size_t read_count() const { return read_count_; }

    // What was read of argument `i`, by its kind. `selectors` is null for a
    // selector argument the row lets be null and the call left null.
    const SelectorAlternatives* selectors(size_t i) const;
    const TestFileArg& file(size_t i) const;
    const std::vector<UploadFile>& files(size_t i) const;
    const std::string& key(size_t i) const;
    // The options object held to the row (null when left out), when the
    // reading reached it; else nothing.
    const std::optional<json::Json>& options() const { return options_; }

private:
    friend StepResult<CallArgs> read_call_args(const RunContext& run, const ScriptOperation& row,
                                               const std::vector<json::Json>& args);
    using Read = std::variant<std::monostate, std::optional<SelectorAlternatives>, TestFileArg,
                              std::vector<UploadFile>, std::string>;

    const std::vector<json::Json>* args_;
    std::array<Read, ScriptOperation::kMaxParams> read_{};
    size_t read_count_ = 0;
    std::optional<json::Json> options_;
};

// Reads the call's arguments in the row's order up to the first plain value;
// the first argument refused ends it with its refusal.
StepResult<CallArgs> read_call_args(const RunContext& run, const ScriptOperation& row,
                                    const std::vector<json::Json>& args);

}  // namespace mendrel::runner
