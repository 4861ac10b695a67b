/*
 * Describes monitors and usage settings to the record reader and offers entry points that read
 * them from a text reader. Monitors are pulled from their array one at a time, so a caller can
 * handle each before the next is read, while the usage settings are read as one record. Duration
 * members stay text at this stage.
 */
#include "documents/objects/monitor.hpp"

#include "core/answer_int.hpp"

namespace mendrel::documents {

using namespace json;

// The nested test uses MendrelAgentTest's own table, so a test inside a monitor is read by the
// same rules as one delivered elsewhere.
const RecordDesc<MendrelAgentMonitor>& MendrelAgentMonitor::desc() {
    using T = MendrelAgentMonitor;
    static const RecordDesc<T> d{
        "MendrelAgentMonitor",
        {
            field<&T::name, Str>("name", Presence::required),
            field<&T::interval, Str>("interval", Presence::required),
            field<&T::timeout, Str>("timeout", Presence::required),
            field<&T::test, Nested<MendrelAgentTest>>("test", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

// `match` is required as a member, yet nothing in this table demands that the list has entries.
const RecordDesc<UsageProduct>& UsageProduct::desc() {
    static const RecordDesc<UsageProduct> d{
        "UsageProduct",
        {
            field<&UsageProduct::name, Str>("name", Presence::required),
            field<&UsageProduct::match, ListOf<Str>>("match", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

const RecordDesc<UsageWeb>& UsageWeb::desc() {
    static const RecordDesc<UsageWeb> d{
        "UsageWeb",
        {
            field<&UsageWeb::domains, ListOf<Str>>("domains", Presence::required),
            field<&UsageWeb::idle_threshold, Str>("idle_threshold", Presence::required),
        },
        Unknown::skip,
    };
    return d;
}

// `port` is read as a 16-bit unsigned integer, and `unmapped` takes its words from the Words
// specialisation in the header. A missing `web` leaves the optional empty.
const RecordDesc<UsageConfig>& UsageConfig::desc() {
    using T = UsageConfig;
    static const RecordDesc<T> d{
        "UsageConfig",
        {
            field<&T::object, Str>("object", Presence::required),
            field<&T::interval, Str>("interval", Presence::required),
            field<&T::port, AnswerInt<uint16_t>>("port", Presence::required),
            field<&T::unmapped, Word<UnmappedMode>>("unmapped", Presence::required),
            field<&T::products, ListOf<Nested<UsageProduct>>>("products", Presence::defaulted),
            field<&T::web, Opt<Nested<UsageWeb>>>("web", Presence::optional),
        },
        Unknown::skip,
    };
    return d;
}

namespace {

// `first` belongs to the caller and must be the same variable for all calls on one array, since
// seq_next uses it to tell the first element from later ones. For an array of two, the calls give
// an element, an element, then nullopt. T needs a static desc().
template <class T>
std::optional<T> next_element(TextReader& reader, bool& first) {
    if (!reader.seq_next(first)) return std::nullopt;
    return read_record(reader, T::desc());
}

}  // namespace

// Call it until it returns nullopt; a new array needs `first` set to true again.
std::optional<MendrelAgentMonitor> deserialize_agent_monitor(TextReader& reader, bool& first) {
    return next_element<MendrelAgentMonitor>(reader, first);
}

// Reads the word by itself, by the same Word rule that the `unmapped` member uses.
UnmappedMode deserialize_unmapped_mode(TextReader& reader) { return Word<UnmappedMode>::read(reader); }

UsageConfig deserialize_usage_config(TextReader& reader) { return read_record(reader, UsageConfig::desc()); }

}  // namespace mendrel::documents
