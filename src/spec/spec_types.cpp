/*
 * Maps the spec's JSON documents to their C++ records. Each desc() builds one static table on its
 * first call and returns that same table afterwards, tying a document key to a member, a reading
 * rule and a presence. Records nest through these tables, from Test to its browser, desktop and
 * parameters. Texts that may come from a parameter use the PS rule, which ends in
 * deserialize_param_string.
 */
#include "spec/spec_types.hpp"

namespace mendrel::json {
// The words stand in the order of the ParamType enumerators, from "string" for String to "secret"
// for Secret; keep both lists in step when adding a type.
const std::vector<std::string_view>& Words<spec::ParamType>::list() {
    static const std::vector<std::string_view> words = {"string",   "integer", "number", "boolean",
                                                        "duration", "list",    "table",  "secret"};
    return words;
}
}  // namespace mendrel::json

namespace mendrel::spec {

using namespace json;
using PS = Whole<ParamStringRule>;

ParamString deserialize_param_string(const Json& node) {
    if (node.is_string()) return ParamString{node.get<std::string>(), std::nullopt, std::nullopt};
    if (node.is_object()) {
        // One key other than these two rejects the whole object, so a misspelled "format" is
        // reported instead of being silently ignored.
        bool ok = true;
        for (auto it = node.begin(); it != node.end(); ++it)
            if (it.key() != "param" && it.key() != "format") ok = false;
        auto param = node.find("param");
        auto format = node.find("format");
        // `format` may be absent, but when present it must be a string: an explicit null is
        // refused. Its content is not examined here.
        if (ok && param != node.end() && param->is_string() && (format == node.end() || format->is_string())) {
            ParamString out;
            out.param = param->get<std::string>();
            if (format != node.end()) out.format = format->get<std::string>();
            return out;
        }
    }
    throw custom("expected a string or { param = \"<name>\", format = \"\u2026{}\u2026\" }");
}

// The only record here that passes Unknown::refuse. `default` is taken as any JSON value, and this
// table does not compare it with `type` or `values`.
const RecordDesc<Param>& Param::desc() {
    static const RecordDesc<Param> d{
        "Param",
        {
            field<&Param::type, Word<ParamType>>("type", Presence::required),
            field<&Param::required, Bool>("required", Presence::defaulted),
            field<&Param::default_value, Opt<Any>>("default", Presence::optional),
            field<&Param::values, ListOf<Str>>("values", Presence::defaulted),
            field<&Param::alert, Bool>("alert", Presence::defaulted),
            field<&Param::description, Opt<Str>>("description", Presence::optional),
        },
        Unknown::refuse};
    return d;
}

// The name is a fixed text; only the value can be taken from a parameter.
const RecordDesc<TestCookie>& TestCookie::desc() {
    static const RecordDesc<TestCookie> d{"Cookie",
                                          {
                                              field<&TestCookie::name, Str>("name", Presence::required),
                                              field<&TestCookie::value, PS>("value", Presence::required),
                                          },
                                          Unknown::skip};
    return d;
}

const RecordDesc<TestHttpAuth>& TestHttpAuth::desc() {
    static const RecordDesc<TestHttpAuth> d{"HttpAuth",
                                            {field<&TestHttpAuth::user, PS>("user", Presence::required)},
                                            Unknown::skip};
    return d;
}

// The key strings are the document's camelCase spelling and differ from the member names, so
// renaming a member must not change them.
const RecordDesc<TestBrowser>& TestBrowser::desc() {
    static const RecordDesc<TestBrowser> d{
        "Browser",
        {
            field<&TestBrowser::start_url, PS>("startUrl", Presence::required),
            field<&TestBrowser::allow_hosts, ListOf<PS>>("allowHosts", Presence::defaulted),
            field<&TestBrowser::locale, Opt<PS>>("locale", Presence::optional),
            field<&TestBrowser::timezone, Opt<PS>>("timezone", Presence::optional),
            field<&TestBrowser::cookies, ListOf<Nested<TestCookie>>>("cookies", Presence::defaulted),
            field<&TestBrowser::http_auth, Opt<Nested<TestHttpAuth>>>("httpAuth", Presence::optional),
        },
        Unknown::skip};
    return d;
}

// Only `app` is required; `args` and `allowHosts` may be left out, and each of their elements can
// be a literal or a parameter reference.
const RecordDesc<TestDesktop>& TestDesktop::desc() {
    static const RecordDesc<TestDesktop> d{
        "Desktop",
        {
            field<&TestDesktop::app, PS>("app", Presence::required),
            field<&TestDesktop::args, ListOf<PS>>("args", Presence::defaulted),
            field<&TestDesktop::allow_hosts, ListOf<PS>>("allowHosts", Presence::defaulted),
        },
        Unknown::skip};
    return d;
}

// `browser` and `desktop` are independent options, so this table accepts both, one or neither.
// `imports` keeps document order, while `params` lands in a map and is walked in name order.
const RecordDesc<Test>& Test::desc() {
    static const RecordDesc<Test> d{
        "Test",
        {
            field<&Test::script, Str>("script", Presence::required),
            field<&Test::imports, ListOf<Str>>("imports", Presence::defaulted),
            field<&Test::browser, Opt<Nested<TestBrowser>>>("browser", Presence::optional),
            field<&Test::desktop, Opt<Nested<TestDesktop>>>("desktop", Presence::optional),
            field<&Test::params, MapOf<Nested<Param>>>("params", Presence::defaulted),
        },
        Unknown::skip};
    return d;
}

const RecordDesc<TestModule>& TestModule::desc() {
    static const RecordDesc<TestModule> d{"TestModule",
                                          {field<&TestModule::script, Str>("script", Presence::required)},
                                          Unknown::skip};
    return d;
}

}  // namespace mendrel::spec
