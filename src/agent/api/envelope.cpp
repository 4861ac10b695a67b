/*
 * Reads and writes one entry.json text by way of record descriptors. Reading takes the whole text
 * through envelope_desc, which nests the run result's descriptor and the list of file records.
 * Writing puts down the same two keys and shares file_ref_desc with reading, so a change to a
 * file's fields reaches both directions.
 */
#include "agent/api/envelope.hpp"

#include "core/json_write.hpp"
#include "core/record.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

using namespace json;
using runner::RunResult;

namespace {

const RecordDesc<FileRef>& file_ref_desc() {
    using T = FileRef;
    static const RecordDesc<T> d{"FileRef",
                                 {
                                     field<&T::size, U64>("size", Presence::required),
                                     field<&T::sha256, Str>("sha256", Presence::required),
                                 }};
    return d;
}

const RecordDesc<Envelope>& envelope_desc() {
    using T = Envelope;
    // Both keys are required: an entry without evidence files still has to carry an empty `files`
    // list, which serialize_envelope writes for an empty vector.
    static const RecordDesc<T> d{"Envelope",
                                 {
                                     field<&T::result, Described<RunResult, runner::run_result_desc>>("result",
                                                                                                      Presence::required),
                                     field<&T::files, ListOf<Described<FileRef, file_ref_desc>>>("files",
                                                                                                 Presence::required),
                                 }};
    return d;
}

}  // namespace

Envelope parse_envelope(std::string_view text) {
    return read_document<Described<Envelope, envelope_desc>>(text);
}

std::string serialize_envelope(const runner::MaskedResult& result, const std::vector<FileRef>& files) {
    std::string out;
    ObjectWriter w(out);
    // The result is JSON text already, so it goes in as it stands, without quoting.
    w.raw("result", runner::run_result_json(result));
    write_value_text<ListOf<Described<FileRef, file_ref_desc>>>(w.key("files"), files);
    w.end();
    return out;
}

}  // namespace mendrel::agent
