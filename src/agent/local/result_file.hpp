#pragma once
// The output folder of a local run: every evidence file under its part
// name, then result.json (the result indented by two blanks, one line feed
// after it) last, so a failed evidence write leaves an earlier result.json
// as it was.

#include <filesystem>

#include "runner/run/run_result.hpp"

namespace mendrel::agent {

// Throws mendrel::Error with the first failure (the system's message). An
// evidence part that is absolute or has an empty, "." or ".." component is
// refused: it would be written outside its place in the folder.
void write_result_json(const std::filesystem::path& out, const runner::RunResult& result);

}  // namespace mendrel::agent
