/*
 * Matches receipt reason words and reads the options of an open request from a JSON value. The
 * options table nests the browser and viewport tables, so their stricter handling of unknown
 * members applies inside those two members, while unknown members at this level are skipped.
 */
#include "documents/objects/worker.hpp"

namespace mendrel::documents {

using namespace json;

// The accepted words come from the MENDREL_WORDS list in the header; other text fails.
ReceiptReason match_reject_reason(std::string_view text) { return word_or_fail<ReceiptReason>(text); }

// Names at this level are snake_case, while the nested records use camelCase: `allow_hosts` here,
// `allowHosts` inside `browser`. `start_url` may be missing here, although a given `browser` must
// carry its own `startUrl`.
const RecordDesc<OpenOptions>& OpenOptions::desc() {
    using T = OpenOptions;
    static const RecordDesc<T> d{"OpenOptions",
                                 {
                                     field<&T::start_url, Str>("start_url", Presence::defaulted),
                                     field<&T::app, Opt<Str>>("app", Presence::optional),
                                     field<&T::args, ListOf<Str>>("args", Presence::defaulted),
                                     field<&T::allow_hosts, ListOf<Str>>("allow_hosts", Presence::defaulted),
                                     field<&T::viewport, Opt<Nested<Viewport>>>("viewport", Presence::optional),
                                     field<&T::browser, Opt<Nested<Browser>>>("browser", Presence::optional),
                                     field<&T::secret_values, MapOf<Str>>("secret_values", Presence::defaulted),
                                     field<&T::secrets_withheld, MapOf<Str>>("secrets_withheld", Presence::defaulted),
                                     field<&T::screenshot, Bool>("screenshot", Presence::defaulted),
                                 },
                                 Unknown::skip};
    return d;
}

OpenOptions open_options_from_value(Json&& v) { return record_from_value(std::move(v), OpenOptions::desc()); }

}  // namespace mendrel::documents
