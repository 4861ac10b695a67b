/*
 * Reads a delivered test from JSON text or from a value tree through one shared table, and writes
 * it back as JSON text. The writer is coded by hand and does not use the table, so a new member
 * has to be added in both places, at the same position. Browser, desktop and params values pass
 * through raw.
 */
#include "documents/objects/delivered_test.hpp"

#include "core/json_write.hpp"

namespace mendrel::documents {

using namespace json;

// The order of the entries sets the positions that match_test_field returns: `name` is 0,
// `script_hash` is 7 and `files` is 10. Inserting an entry in the middle shifts those after it.
// Unknown members are marked to be skipped here, while the browser and desktop tables refuse them.
const RecordDesc<MendrelAgentTest>& MendrelAgentTest::desc() {
    using T = MendrelAgentTest;
    static const RecordDesc<T> d{
        "MendrelAgentTest",
        {
            field<&T::name, Str>("name", Presence::required),
            field<&T::timeout, Str>("timeout", Presence::required),
            field<&T::browser, Opt<Any>>("browser", Presence::optional),
            field<&T::desktop, Opt<Any>>("desktop", Presence::optional),
            field<&T::secrets, MapOf<Str>>("secrets", Presence::defaulted),
            field<&T::evidence, Whole<EvidenceRule>>("evidence", Presence::defaulted),
            field<&T::script, Str>("script", Presence::required),
            field<&T::script_hash, Str>("script_hash", Presence::required),
            field<&T::params, MapOf<Any>>("params", Presence::defaulted),
            field<&T::environment, Opt<Str>>("environment", Presence::optional),
            field<&T::files, MapOf<Whole<FileContentRule>>>("files", Presence::defaulted),
        },
        Unknown::skip,
    };
    return d;
}

MendrelAgentTest deserialize_agent_test(TextReader& reader) { return read_record(reader, MendrelAgentTest::desc()); }

MendrelAgentTest read_agent_test_value(Json&& value) {
    return record_from_value(std::move(value), MendrelAgentTest::desc());
}

int match_test_field(std::string_view key) { return MendrelAgentTest::desc().find(key); }

// Members go out in table order, and maps go out sorted by key because they are std::map, so equal
// tests give the same member order.
void write_agent_test(std::string& out, const MendrelAgentTest& t) {
    ObjectWriter w(out);
    w.member("name", t.name);
    w.member("timeout", t.timeout);
    if (t.browser) w.value("browser", *t.browser);
    if (t.desktop) w.value("desktop", *t.desktop);
    if (!t.secrets.empty()) {
        // The nested writer works on the string that key() returns, so it must be ended before `w`
        // writes its next member.
        std::string& o = w.key("secrets");
        ObjectWriter m(o);
        for (const auto& [k, v] : t.secrets) m.member(k, v);
        m.end();
    }
    // Written even when it holds the default, unlike the empty maps and absent optionals around
    // it.
    w.member("evidence", evidence_mode_word(t.evidence));
    w.member("script", t.script);
    w.member("script_hash", t.script_hash);
    if (!t.params.empty()) {
        std::string& o = w.key("params");
        ObjectWriter m(o);
        for (const auto& [k, v] : t.params) m.value(k, v);
        m.end();
    }
    if (t.environment) w.member("environment", *t.environment);
    if (!t.files.empty()) {
        std::string& o = w.key("files");
        ObjectWriter m(o);
        // Each file goes back to its one-member object, so the output can be read again by
        // read_file_content.
        for (const auto& [k, v] : t.files) m.value(k, file_content_to_json(v));
        m.end();
    }
    w.end();
}

// Starts from an empty string; the other overload writes into a string the caller already holds.
std::string write_agent_test(const MendrelAgentTest& test) {
    std::string out;
    write_agent_test(out, test);
    return out;
}

}  // namespace mendrel::documents
