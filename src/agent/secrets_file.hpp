#pragma once
// The `--secrets` file of a local test run: a TOML table of string values
// keyed by Secret name.

#include <map>
#include <string>

#include "platform/path.hpp"

namespace mendrel::agent {

// Throws mendrel::Error "<path>: <cause>": the system's message when the file
// cannot be read, the TOML reader's bare message with line and column when it
// does not parse or holds a value that is not a string. The message never
// quotes the file's text: it holds secrets.
std::map<std::string, std::string> read_secrets_file(const platform::Path& path);

}  // namespace mendrel::agent
