/*
 * Ties the members of the suite records to the keys of their JSON tables. Each desc() hands out a
 * single descriptor, so the rules for reading a record and for writing it sit in one place. A
 * field entry pairs a member with its key, a value kind, a presence rule and, in places, a write
 * rule. Larger records take in smaller ones through Nested, as Test does with TestBrowser, which
 * in turn holds TestCookie. Keys outside a table are refused, so a new member needs its own entry
 * before a document can set it.
 */
#include "documents/kinds/suite_documents.hpp"

namespace mendrel::documents::kinds {

using namespace json;
using namespace json::presence;

namespace {
using StrList = ListOf<Str>;
using StrTable = MapOf<Str>;
}  // namespace

// The two flags behave differently. secure is optional with Write::if_set, so an explicit false
// stays apart from an absent key and is written back. httpOnly is a plain bool with
// Write::if_true, so an absent key and a false give the same record, and that record is written
// without the key.
const RecordDesc<TestCookie>& TestCookie::desc() {
    // A function-local static is built once, on the first call, even when several threads arrive
    // together, and it lives until the program ends, so callers may keep the reference. Building
    // it on demand also frees it from the order in which source files initialise their globals.
    static const RecordDesc<TestCookie> d{"TestCookie",
                                          {
                                              field<&TestCookie::name, Str>("name", req),
                                              field<&TestCookie::value, PS>("value", req),
                                              field<&TestCookie::domain, Opt<Str>>("domain", opt),
                                              field<&TestCookie::path, Opt<Str>>("path", opt),
                                              field<&TestCookie::secure, Opt<Bool>>("secure", opt, Write::if_set),
                                              field<&TestCookie::http_only, Bool>("httpOnly", def, Write::if_true),
                                              field<&TestCookie::same_site, Opt<Str>>("sameSite", opt),
                                          },
                                          Unknown::refuse};
    return d;
}

// The password goes through SecretName and not Str because the document gives the name of a secret
// here, not its text. A document with an empty hosts list is written back without the key, and
// reads again to an equal record.
const RecordDesc<TestHttpAuth>& TestHttpAuth::desc() {
    static const RecordDesc<TestHttpAuth> d{"TestHttpAuth",
                                            {
                                                field<&TestHttpAuth::user, PS>("user", req),
                                                field<&TestHttpAuth::password, SecretName>("password", req),
                                                field<&TestHttpAuth::hosts, StrList>("hosts", def, Write::if_any),
                                            },
                                            Unknown::refuse};
    return d;
}

// startUrl is the one required key. allowHosts may be left out, but it is written even when empty,
// so a browser without it comes back with an explicit empty list. The other lists here,
// permissions and cookies, disappear when empty.
const RecordDesc<TestBrowser>& TestBrowser::desc() {
    static const RecordDesc<TestBrowser> d{
        "TestBrowser",
        {
            field<&TestBrowser::start_url, PS>("startUrl", req),
            field<&TestBrowser::allow_hosts, ListOf<PS>>("allowHosts", def, Write::always),
            field<&TestBrowser::viewport, Opt<Nested<Viewport>>>("viewport", opt),
            field<&TestBrowser::locale, Opt<PS>>("locale", opt),
            field<&TestBrowser::timezone, Opt<PS>>("timezone", opt),
            field<&TestBrowser::color_scheme, Opt<Str>>("colorScheme", opt),
            field<&TestBrowser::permissions, StrList>("permissions", def, Write::if_any),
            field<&TestBrowser::geolocation, Opt<Nested<Geolocation>>>("geolocation", opt),
            field<&TestBrowser::cookies, ListOf<Nested<TestCookie>>>("cookies", def, Write::if_any),
            field<&TestBrowser::http_auth, Opt<Nested<TestHttpAuth>>>("httpAuth", opt),
        },
        Unknown::refuse};
    return d;
}

// The allowHosts key has the same value kind as the browser's but another write rule: an empty
// list is left out here, where TestBrowser writes it. Sharing one rule between the two would
// change the written form of existing documents.
const RecordDesc<TestDesktop>& TestDesktop::desc() {
    static const RecordDesc<TestDesktop> d{"TestDesktop",
                                           {
                                               field<&TestDesktop::app, PS>("app", req),
                                               field<&TestDesktop::args, ListOf<PS>>("args", def, Write::if_any),
                                               field<&TestDesktop::allow_hosts, ListOf<PS>>("allowHosts", def,
                                                                                           Write::if_any),
                                           },
                                           Unknown::refuse};
    return d;
}

// The default is read as Any, so whether it agrees with the declared type is not settled by this
// table. Write::if_set looks at presence and not at truth: a default of false or 0 is still
// written, while required and alert are written just when true.
const RecordDesc<Param>& Param::desc() {
    static const RecordDesc<Param> d{"Param",
                                     {
                                         field<&Param::type, Word<ParamType>>("type", req),
                                         field<&Param::required, Bool>("required", def, Write::if_true),
                                         field<&Param::default_value, Opt<Any>>("default", opt, Write::if_set),
                                         field<&Param::values, StrList>("values", def, Write::if_any),
                                         field<&Param::alert, Bool>("alert", def, Write::if_true),
                                         field<&Param::description, Opt<Str>>("description", opt),
                                     },
                                     Unknown::refuse};
    return d;
}

// timeout and script are the required keys. browser and desktop are separate optional tables, and
// the presence rules here neither demand one nor exclude both. evidence is written every time, so
// a test that left it out comes back with its default mode spelled out. Secrets and files hand
// each map value to a rule of their own, where params uses the record table of Param.
const RecordDesc<Test>& Test::desc() {
    static const RecordDesc<Test> d{
        "Test",
        {
            field<&Test::timeout, DurationField>("timeout", req),
            field<&Test::selector, Opt<Selector>>("selector", opt, Write::if_set),
            field<&Test::environments, StrList>("environments", def, Write::if_any),
            field<&Test::browser, Opt<Nested<TestBrowser>>>("browser", opt, Write::if_set),
            field<&Test::desktop, Opt<Nested<TestDesktop>>>("desktop", opt, Write::if_set),
            field<&Test::evidence, Whole<EvidenceModeRule>>("evidence", def, Write::always),
            field<&Test::secrets, MapOf<Whole<SecretValueRule>>>("secrets", def, Write::if_any),
            field<&Test::params, MapOf<Nested<Param>>>("params", def, Write::if_any),
            field<&Test::imports, StrList>("imports", def, Write::if_any),
            field<&Test::script, Str>("script", req),
            field<&Test::files, MapOf<Whole<FileValueRule>>>("files", def, Write::if_any),
        },
        Unknown::refuse};
    return d;
}

// With script as the sole key and a required one, an empty table is refused.
const RecordDesc<TestModule>& TestModule::desc() {
    static const RecordDesc<TestModule> d{
        "TestModule", {field<&TestModule::script, Str>("script", req)}, Unknown::refuse};
    return d;
}

// Neither key is required, so an empty table reads as an environment with no selector and no
// values. The selector is optional here but required in Monitor. Values may be any JSON, nested
// tables included.
const RecordDesc<Environment>& Environment::desc() {
    static const RecordDesc<Environment> d{"Environment",
                                           {
                                               field<&Environment::selector, Opt<Selector>>("selector", opt,
                                                                                            Write::if_set),
                                               field<&Environment::values, MapOf<Any>>("values", def, Write::if_any),
                                           },
                                           Unknown::refuse};
    return d;
}

// interval and timeout are declared as plain Str, unlike the timeout of Test, which goes through
// DurationField, so this table applies no duration rule to them. params takes any JSON per entry,
// and its match with the parameters a test declares is not part of this table.
const RecordDesc<Monitor>& Monitor::desc() {
    static const RecordDesc<Monitor> d{"Monitor",
                                       {
                                           field<&Monitor::test, Str>("test", req),
                                           field<&Monitor::interval, Str>("interval", req),
                                           field<&Monitor::selector, Selector>("selector", req),
                                           field<&Monitor::timeout, Opt<Str>>("timeout", opt),
                                           field<&Monitor::environment, Opt<Str>>("environment", opt),
                                           field<&Monitor::params, MapOf<Any>>("params", def, Write::if_any),
                                       },
                                       Unknown::refuse};
    return d;
}

// window and for must be given, whatever the alert looks at. expr and absent are both optional, so
// this table alone does not express a choice between them. The key is plain for, as the trailing
// underscore exists just in C++.
const RecordDesc<Alert>& Alert::desc() {
    static const RecordDesc<Alert> d{"Alert",
                                     {
                                         field<&Alert::expr, Opt<Str>>("expr", opt),
                                         field<&Alert::absent, Opt<Str>>("absent", opt),
                                         field<&Alert::window, Str>("window", req),
                                         field<&Alert::for_, Str>("for", req),
                                         field<&Alert::summary, Opt<Str>>("summary", opt),
                                         field<&Alert::description, Opt<Str>>("description", opt),
                                         field<&Alert::labels, StrTable>("labels", def, Write::if_any),
                                     },
                                     Unknown::refuse};
    return d;
}

// param must be named, while tag may stay unset, and an unset tag is distinct from one that is
// given.
const RecordDesc<ForEach>& ForEach::desc() {
    static const RecordDesc<ForEach> d{"ForEach",
                                       {
                                           field<&ForEach::param, Str>("param", req),
                                           field<&ForEach::tag, Opt<Str>>("tag", opt),
                                       },
                                       Unknown::refuse};
    return d;
}

// Both maps hold texts and are dropped when empty, so a record with no defaults is written as an
// empty table, which reads back to an equal record.
const RecordDesc<UseDefaults>& UseDefaults::desc() {
    static const RecordDesc<UseDefaults> d{"UseDefaults",
                                           {
                                               field<&UseDefaults::tags, StrTable>("tags", def, Write::if_any),
                                               field<&UseDefaults::alert_labels, StrTable>("alertLabels", def,
                                                                                          Write::if_any),
                                           },
                                           Unknown::refuse};
    return d;
}

// The values under with can be any JSON, while tags and alertLabels take texts. For example, with
// may carry a list, but a tag may not. template is required and drops the C++ underscore in its
// key.
const RecordDesc<Use>& Use::desc() {
    static const RecordDesc<Use> d{"Use",
                                   {
                                       field<&Use::template_, Str>("template", req),
                                       field<&Use::with, MapOf<Any>>("with", def, Write::if_any),
                                       field<&Use::tags, StrTable>("tags", def, Write::if_any),
                                       field<&Use::alert_labels, StrTable>("alertLabels", def, Write::if_any),
                                       field<&Use::notes, Opt<Str>>("notes", opt),
                                   },
                                   Unknown::refuse};
    return d;
}

// teams is written even when empty, so a table that left the key out comes back with an explicit
// empty list. On reading, the two forms give the same record, and nothing here tells them apart.
const RecordDesc<UsableBy>& UsableBy::desc() {
    static const RecordDesc<UsableBy> d{
        "UsableBy", {field<&UsableBy::teams, StrList>("teams", def, Write::always)}, Unknown::refuse};
    return d;
}

}  // namespace mendrel::documents::kinds
