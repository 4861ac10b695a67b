#pragma once
// The spec records that the value layer reads: a Test's script, imports,
// parameter declarations and the ParamString fields of its target settings;
// a TestModule's script. Other fields of these documents are skipped here.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"

namespace mendrel::spec {

// A text written literally, or taken from a parameter and optionally placed
// into `format` at its first "{}".
struct ParamString {
    std::string literal;                // literal form
    std::optional<std::string> param;   // parameter form when set
    std::optional<std::string> format;

    bool is_param() const { return param.has_value(); }
    friend bool operator==(const ParamString&, const ParamString&) = default;
};

enum class ParamType { String, Integer, Number, Boolean, Duration, List, Table, Secret };

struct Param {
    ParamType type = ParamType::String;
    bool required = false;
    std::optional<json::Json> default_value;
    std::vector<std::string> values;
    bool alert = false;
    std::optional<std::string> description;

    static const json::RecordDesc<Param>& desc();
};

struct TestCookie {
    std::string name;
    ParamString value;
    static const json::RecordDesc<TestCookie>& desc();
};

struct TestHttpAuth {
    ParamString user;
    static const json::RecordDesc<TestHttpAuth>& desc();
};

struct TestBrowser {
    ParamString start_url;
    std::vector<ParamString> allow_hosts;
    std::optional<ParamString> locale;
    std::optional<ParamString> timezone;
    std::vector<TestCookie> cookies;
    std::optional<TestHttpAuth> http_auth;
    static const json::RecordDesc<TestBrowser>& desc();
};

struct TestDesktop {
    ParamString app;
    std::vector<ParamString> args;
    std::vector<ParamString> allow_hosts;
    static const json::RecordDesc<TestDesktop>& desc();
};

struct Test {
    std::string script;
    std::vector<std::string> imports;  // TestModule names, in document order
    std::optional<TestBrowser> browser;
    std::optional<TestDesktop> desktop;
    std::map<std::string, Param> params;
    static const json::RecordDesc<Test>& desc();
};

struct TestModule {
    std::string script;
    static const json::RecordDesc<TestModule>& desc();
};

// Reads a ParamString from a node; throws json::ReadError with
// "expected a string or { param = "<name>", format = "…{}…" }".
ParamString deserialize_param_string(const json::Json& node);

// The record rule of ParamString fields.
struct ParamStringRule {
    static constexpr std::string_view expecting = "a string or { param, format }";
    static ParamString apply(json::Json&& v) { return deserialize_param_string(v); }
};

}  // namespace mendrel::spec

namespace mendrel::json {
template <>
struct Words<spec::ParamType> {
    static const std::vector<std::string_view>& list();
};
}  // namespace mendrel::json
