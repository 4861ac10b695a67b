#pragma once
// The test modules of a local run: the nearest test-modules folder, and
// every TestModule file in it loaded under "test-modules/<relative path>".

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/load/loader.hpp"
#include "platform/path.hpp"

namespace mendrel::agent {

// The test-modules folder of the Test file's folder or one of its four
// nearest ancestors (the nearest wins), else "test-modules" in the working
// directory; none when neither exists.
std::optional<platform::Path> find_test_modules_folder(const platform::Path& file);

// Loads every ".toml" file below `dir` (sub-folders at the place of their
// name, links followed) and appends it to `documents`, or one message per
// problem to `messages`. A folder link that leads back into a folder the
// walk is inside is not entered again. With `first_lines`, the line each
// loaded module's script starts on in its file, by loader path.
void load_test_modules(const platform::Path& root, const platform::Path& dir,
                       std::vector<std::shared_ptr<const documents::LoadedDocument>>& documents,
                       std::vector<std::string>& messages,
                       std::map<std::string, uint32_t>* first_lines = nullptr);

}  // namespace mendrel::agent
