/*
 * Holds the parsed form of the suite tables and of the smaller tables that layers and templates
 * use. The records are plain values that own their texts, lists and maps and compare member by
 * member. Their static desc() functions return the tables that tie members to document keys, so a
 * member added here takes part in equality at once but is neither read nor written until its table
 * lists it. Optional members keep an absent key apart from a given one, which plain members cannot
 * do.
 */
#pragma once
// The records of Test, TestModule, Environment and Monitor documents: the
// test's browser and desktop settings, its parameter declarations, secrets
// and files. A viewport and a geolocation are the delivered test's records
// themselves (documents/objects/delivered_browser.hpp); a document's cookies, HTTP
// authentication and browser hold parameterised texts and unresolved
// defaults, and become the delivered records when the test's target is
// resolved (documents/checks/target.hpp).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "documents/kinds/enums.hpp"
#include "documents/kinds/frame.hpp"
#include "documents/objects/delivered_browser.hpp"

namespace mendrel::documents::kinds {

using documents::Geolocation;
using documents::Viewport;

struct TestCookie {
    std::string name;
    // May carry parameters, unlike the name, domain and path, which are plain texts.
    ParamString value;
    std::optional<std::string> domain;
    std::optional<std::string> path;
    // Has three states: unset, true and false. Turning it into a plain bool would lose the
    // difference between a document that says false and one that says nothing.
    std::optional<bool> secure;
    bool http_only = false;
    std::optional<std::string> same_site;
    static const json::RecordDesc<TestCookie>& desc();
    friend bool operator==(const TestCookie&, const TestCookie&) = default;
};

struct TestHttpAuth {
    ParamString user;
    std::string password;  // the name of one of the test's secrets
    // Empty both when the key is absent and when the document gives an empty list.
    std::vector<std::string> hosts;
    static const json::RecordDesc<TestHttpAuth>& desc();
    friend bool operator==(const TestHttpAuth&, const TestHttpAuth&) = default;
};

struct TestBrowser {
    ParamString start_url;
    std::vector<ParamString> allow_hosts;
    std::optional<Viewport> viewport;
    std::optional<ParamString> locale;
    std::optional<ParamString> timezone;
    std::optional<std::string> color_scheme;
    std::vector<std::string> permissions;
    std::optional<Geolocation> geolocation;
    std::vector<TestCookie> cookies;
    std::optional<TestHttpAuth> http_auth;
    static const json::RecordDesc<TestBrowser>& desc();
    friend bool operator==(const TestBrowser&, const TestBrowser&) = default;
};

struct TestDesktop {
    ParamString app;
    std::vector<ParamString> args;
    std::vector<ParamString> allow_hosts;
    static const json::RecordDesc<TestDesktop>& desc();
    friend bool operator==(const TestDesktop&, const TestDesktop&) = default;
};

struct Param {
    // A starting value for records built in code; a document must name its type.
    ParamType type = ParamType::string;
    bool required = false;
    // Unset means that no default is declared. A held JSON false or 0 is a declared default, so
    // test for presence and not for truth.
    std::optional<json::Json> default_value;
    std::vector<std::string> values;
    bool alert = false;
    std::optional<std::string> description;
    static const json::RecordDesc<Param>& desc();
    friend bool operator==(const Param&, const Param&) = default;
};

struct Test {
    DurationText timeout;
    std::optional<LabelSelector> selector;
    std::vector<std::string> environments;
    // Two independent optionals, so the type itself can hold both, one or neither; code that needs
    // a particular one must check it first.
    std::optional<TestBrowser> browser;
    std::optional<TestDesktop> desktop;
    // Stays at failure when the document names no mode.
    EvidenceMode evidence = EvidenceMode::failure;
    // Maps iterate in key order, so the order of entries in the document is not kept here, nor in
    // params and files.
    std::map<std::string, SecretValue> secrets;
    std::map<std::string, Param> params;
    std::vector<std::string> imports;  // TestModule names, in document order
    std::string script;
    std::map<std::string, FileValue> files;
    static const json::RecordDesc<Test>& desc();
    friend bool operator==(const Test&, const Test&) = default;
};

struct TestModule {
    std::string script;
    static const json::RecordDesc<TestModule>& desc();
    friend bool operator==(const TestModule&, const TestModule&) = default;
};

struct Environment {
    std::optional<LabelSelector> selector;
    // Left as JSON because the table fixes no type for a value.
    std::map<std::string, json::Json> values;
    static const json::RecordDesc<Environment>& desc();
    friend bool operator==(const Environment&, const Environment&) = default;
};

struct Monitor {
    std::string test;
    // Kept as plain text, so code that needs a length of time must parse it.
    std::string interval;
    LabelSelector selector;
    std::optional<std::string> timeout;
    std::optional<std::string> environment;
    std::map<std::string, json::Json> params;
    static const json::RecordDesc<Monitor>& desc();
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// Template parameters and alerts, and the parts of layers and templates read
// through the same frame.
struct Alert {
    // Either member can be unset; check before use.
    std::optional<std::string> expr;
    std::optional<std::string> absent;
    std::string window;
    // The underscore is there because for is a C++ keyword; the document key has none.
    std::string for_;
    std::optional<std::string> summary;
    std::optional<std::string> description;
    std::map<std::string, std::string> labels;
    static const json::RecordDesc<Alert>& desc();
    friend bool operator==(const Alert&, const Alert&) = default;
};

struct ForEach {
    std::string param;
    std::optional<std::string> tag;
    static const json::RecordDesc<ForEach>& desc();
    friend bool operator==(const ForEach&, const ForEach&) = default;
};

struct UseDefaults {
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> alert_labels;
    static const json::RecordDesc<UseDefaults>& desc();
    friend bool operator==(const UseDefaults&, const UseDefaults&) = default;
};

struct Use {
    // The document key is template, a word C++ reserves.
    std::string template_;
    // Any JSON per entry, unlike the two text maps below.
    std::map<std::string, json::Json> with;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> alert_labels;
    std::optional<std::string> notes;
    static const json::RecordDesc<Use>& desc();
    friend bool operator==(const Use&, const Use&) = default;
};

struct UsableBy {
    // An empty list does not show whether the document gave the key.
    std::vector<std::string> teams;
    static const json::RecordDesc<UsableBy>& desc();
    friend bool operator==(const UsableBy&, const UsableBy&) = default;
};

}  // namespace mendrel::documents::kinds
