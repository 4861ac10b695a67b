/*
 * Binds the members of the browser settings records to their JSON names through one static table
 * per record, and reads whole values through those tables. The Browser table reaches the tables of
 * its nested records through Nested, so a viewport read alone and one inside a browser follow the
 * same rules. The tables are marked Unknown::refuse, so a new member has to be entered here before
 * input may carry it.
 */
#include "documents/objects/delivered_browser.hpp"

namespace mendrel::documents {

using namespace json;

// The table is a function-local static: it is built on the first call, once even with several
// threads, and the returned reference stays valid afterwards. The other desc() functions work the
// same way.
const RecordDesc<Viewport>& Viewport::desc() {
    static const RecordDesc<Viewport> d{
        "Viewport",
        {
            field<&Viewport::width, U32>("width", Presence::required),
            field<&Viewport::height, U32>("height", Presence::required),
            field<&Viewport::device_scale_factor, Opt<F64>>("deviceScaleFactor", Presence::optional),
            field<&Viewport::mobile, Bool>("mobile", Presence::defaulted),
        },
        Unknown::refuse,
    };
    return d;
}

// `domain` is the one member that may stay empty in the record as "not given". `sameSite` is bound
// as plain text, so this table does not limit it to certain words.
const RecordDesc<Cookie>& Cookie::desc() {
    static const RecordDesc<Cookie> d{
        "Cookie",
        {
            field<&Cookie::name, Str>("name", Presence::required),
            field<&Cookie::value, Str>("value", Presence::required),
            field<&Cookie::domain, Opt<Str>>("domain", Presence::optional),
            field<&Cookie::path, Str>("path", Presence::required),
            field<&Cookie::secure, Bool>("secure", Presence::required),
            field<&Cookie::http_only, Bool>("httpOnly", Presence::defaulted),
            field<&Cookie::same_site, Str>("sameSite", Presence::required),
        },
        Unknown::refuse,
    };
    return d;
}

// The three members are required together: credentials without a `hosts` list do not form a valid
// record.
const RecordDesc<HttpAuth>& HttpAuth::desc() {
    static const RecordDesc<HttpAuth> d{
        "HttpAuth",
        {
            field<&HttpAuth::user, Str>("user", Presence::required),
            field<&HttpAuth::password, Str>("password", Presence::required),
            field<&HttpAuth::hosts, ListOf<Str>>("hosts", Presence::required),
        },
        Unknown::refuse,
    };
    return d;
}

// The table states type and presence only; it expresses no range for the coordinates.
const RecordDesc<Geolocation>& Geolocation::desc() {
    static const RecordDesc<Geolocation> d{
        "Geolocation",
        {
            field<&Geolocation::latitude, F64>("latitude", Presence::required),
            field<&Geolocation::longitude, F64>("longitude", Presence::required),
            field<&Geolocation::accuracy, Opt<F64>>("accuracy", Presence::optional),
        },
        Unknown::refuse,
    };
    return d;
}

// Single settings are optional, so "not given" stays distinct from a value, while lists are
// defaulted and make no difference between absent and empty. JSON names are camelCase, as in
// `allowHosts` for allow_hosts.
const RecordDesc<Browser>& Browser::desc() {
    static const RecordDesc<Browser> d{
        "Browser",
        {
            field<&Browser::start_url, Str>("startUrl", Presence::required),
            field<&Browser::allow_hosts, ListOf<Str>>("allowHosts", Presence::defaulted),
            field<&Browser::viewport, Opt<Nested<Viewport>>>("viewport", Presence::optional),
            field<&Browser::locale, Opt<Str>>("locale", Presence::optional),
            field<&Browser::timezone, Opt<Str>>("timezone", Presence::optional),
            field<&Browser::color_scheme, Opt<Str>>("colorScheme", Presence::optional),
            field<&Browser::permissions, ListOf<Str>>("permissions", Presence::defaulted),
            field<&Browser::geolocation, Opt<Nested<Geolocation>>>("geolocation", Presence::optional),
            field<&Browser::cookies, ListOf<Nested<Cookie>>>("cookies", Presence::defaulted),
            field<&Browser::http_auth, Opt<Nested<HttpAuth>>>("httpAuth", Presence::optional),
        },
        Unknown::refuse,
    };
    return d;
}

// The value is handed over for its contents to be moved out, so callers should not read it
// afterwards.
Browser browser_from_value(Json&& v) { return record_from_value(std::move(v), Browser::desc()); }
Viewport viewport_from_value(Json&& v) { return record_from_value(std::move(v), Viewport::desc()); }

}  // namespace mendrel::documents
