#pragma once
// The test the server hands the runner (in a case, a monitor or an
// exploration request), read as delivered; the run preparation interprets it.

#include <map>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "documents/objects/files.hpp"

namespace mendrel::documents {

struct MendrelAgentTest {
    std::string name;
    std::string timeout;                 // a duration text, checked when the run is prepared
    std::optional<json::Json> browser;   // raw, read by browser_from_value at preparation
    std::optional<json::Json> desktop;   // raw, read by desktop_from_value at preparation
    std::map<std::string, std::string> secrets;
    EvidenceMode evidence = EvidenceMode::failure;
    std::string script;
    std::string script_hash;
    std::map<std::string, json::Json> params;
    std::optional<std::string> environment;
    std::map<std::string, FileContent> files;

    static const json::RecordDesc<MendrelAgentTest>& desc();
    friend bool operator==(const MendrelAgentTest&, const MendrelAgentTest&) = default;
};

// Text path: at the reader's position (the value of a `test` member).
MendrelAgentTest deserialize_agent_test(json::TextReader& reader);
// Value path.
MendrelAgentTest read_agent_test_value(json::Json&& value);
// The field position (0 to 10) of a member key, or -1.
int match_test_field(std::string_view key);

// One JSON object, members in field order; empty maps and absent optional
// members are left out.
void write_agent_test(std::string& out, const MendrelAgentTest& test);
std::string write_agent_test(const MendrelAgentTest& test);

}  // namespace mendrel::documents
