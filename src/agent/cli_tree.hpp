#pragma once
// The declared command tree behind the command line (internal to the
// parser and its help output).

#include <string>
#include <string_view>
#include <vector>


namespace mendrel::agent::cli_tree {

// What the server's tokens and codes begin with (shown in help texts).
inline constexpr std::string_view enrollment_token_prefix = "mde_";
inline constexpr std::string_view pairing_code_prefix = "mdp_";

enum class Kind { Text, Path, Flag, U32, U64, List, Pairs };

struct Opt {
    std::string id;          // snake_case; the record field
    Kind kind = Kind::Text;
    std::string env;         // empty: no environment variable
    bool hide_env_value = false;
    bool required = false;
    std::string default_value;  // empty: no default
    std::string help;
    bool positional = false;
    char delimiter = 0;      // List: split each occurrence at this character
    std::string long_name;   // without dashes
    std::string value_name;
};

struct Cmd {
    std::string name;
    std::string about;
    bool hidden = false;
    std::vector<Opt> opts;
    std::vector<Cmd> subs;
    // The documentation section the help ends with; empty: none.
    std::string doc;
};

// The whole tree; option environment values are read through `env` when
// help is shown.
const Cmd& tree();

}  // namespace mendrel::agent::cli_tree
