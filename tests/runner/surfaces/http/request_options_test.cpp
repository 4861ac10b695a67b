// The arguments of app.request: every refusal with its exact text, the
// defaults, and the request URL resolved against the page's address.

#include <gtest/gtest.h>

#include "runner/surfaces/http/request_options.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Returns the parser's refusal. Arguments that pass give "(accepted)", so a missing refusal shows
// up as a readable mismatch.
std::string error_of(const Json& m, const Json& u, const Json& o = nullptr) {
    auto r = parse_request_options(m, u, o);
    auto* e = std::get_if<std::string>(&r);
    return e ? *e : std::string("(accepted)");
}

// For arguments that must pass: a refusal is recorded with its text, and default options are
// returned so that the test can go on.
RequestOptions ok(const Json& m, const Json& u, const Json& o = nullptr) {
    auto r = parse_request_options(m, u, o);
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
    auto* v = std::get_if<RequestOptions>(&r);
    return v ? *v : RequestOptions{};
}

TEST(RequestOptions, Refusals) {
    const std::string url = "https://example.test/";
    struct Case {
        Json method, url, opts;
        std::string want;
    };
    const std::string methods = "(allowed: GET, POST, PUT, PATCH, DELETE, HEAD)";
    // The first row has neither method nor URL and expects the method's message, which fixes the
    // order of the checks. The text "null" is a method name like any other, unlike a JSON null. An
    // unsupported method is quoted trimmed but in the script's own case: " Options " becomes
    // "Options".
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "request needs an HTTP method (GET, POST, PUT, PATCH, DELETE, HEAD)"},
        {"  ", url, nullptr, "request needs an HTTP method (GET, POST, PUT, PATCH, DELETE, HEAD)"},
        {7, url, nullptr, "request needs an HTTP method (GET, POST, PUT, PATCH, DELETE, HEAD)"},
        {"null", url, nullptr, "request: unsupported method \"null\" " + methods},
        {" Options ", url, nullptr, "request: unsupported method \"Options\" " + methods},
        {"fetch", url, nullptr, "request: unsupported method \"fetch\" " + methods},
        {"GET", nullptr, nullptr, "request needs a URL"},
        {"GET", " \t", nullptr, "request needs a URL"},
        {"GET", url, "text", "options must be an object such as { headers: \u2026 }, not \"text\""},
        {"GET", url, Json::array(), "options must be an object such as { headers: \u2026 }, not []"},
        {"GET", url, {{"header", 1}, {"zzz", 2}},
         "unknown option \"header\" (known: headers, body, json, cookies, timeout)"},
        {"GET", url, {{"headers", "x"}}, "request: headers must be an object of string values"},
        {"GET", url, {{"headers", {{"X-N", 1}}}}, "request: header \"X-N\" value must be a string"},
        {"GET", url, {{"headers", {{"Bad Name", "v"}}}}, "request: invalid header name \"Bad Name\""},
        {"GET", url, {{"headers", {{"X-V", "a\nb"}}}}, "request: invalid value for header \"X-V\""},
        {"GET", url, {{"headers", {{"X-V", "a\x7f"}}}}, "request: invalid value for header \"X-V\""},
        {"GET", url, {{"body", ""}, {"json", 1}}, "request: pass body or json, not both"},
        {"GET", url, {{"body", 5}}, "request: body must be a string"},
        {"GET", url, {{"cookies", "yes"}}, "request: cookies must be true or false"},
        {"GET", url, {{"timeout", -1}}, "request: timeout must be a non-negative number of milliseconds"},
        {"GET", url, {{"timeout", -0.5}}, "request: timeout must be a non-negative number of milliseconds"},
        {"GET", url, {{"timeout", "10"}}, "request: timeout must be a non-negative number of milliseconds"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.method, c.url, c.opts), c.want) << c.want;
}

TEST(RequestOptions, ScriptsCannotSetFramingHostOrProxyHeaders) {
    // The names are spelled in mixed case because the check ignores case, while the message
    // repeats the script's spelling.
    for (const char* name : {"Host", "content-length", "Transfer-Encoding", "Connection", "Proxy-Authorization",
                             "proxy-connection"}) {
        EXPECT_EQ(error_of("GET", "http://a.test/", {{"headers", {{name, "x"}}}}),
                  std::string("request: header \"") + name + "\" is set by the runner, not the script");
    }
    // The checks keep their order: a value that is no text is named first.
    EXPECT_EQ(error_of("GET", "http://a.test/", {{"headers", {{"Host", 1}}}}),
              "request: header \"Host\" value must be a string");
}

TEST(RequestOptions, DefaultsAndValues) {
    auto r = ok(" patch ", "  https://a.test/x  ");
    EXPECT_EQ(r.method, "PATCH");
    // Only the spaces are taken off here. The parser does not judge the URL, which is why the bare
    // "u" passes below; check_request_url does that later, once the base is known.
    EXPECT_EQ(r.url, "https://a.test/x");
    EXPECT_TRUE(r.headers.empty());
    EXPECT_FALSE(r.body);
    EXPECT_EQ(r.timeout_ms, 15000u);
    EXPECT_FALSE(r.cookies);
    EXPECT_EQ(ok("get", "u").method, "GET");
    // Null options are absent.
    auto n = ok("POST", "u", {{"body", nullptr}, {"json", {{"b", 1}, {"a", nullptr}}}, {"timeout", nullptr}});
    EXPECT_EQ(n.body, R"({"a":null,"b":1})");
    EXPECT_EQ(n.headers, (std::vector<std::pair<std::string, std::string>>{{"content-type", "application/json"}}));
    EXPECT_EQ(n.timeout_ms, 15000u);
    // The json option writes any value as JSON, so a text gets its quotes; body would send it
    // bare.
    EXPECT_EQ(ok("POST", "u", {{"json", "text"}}).body, "\"text\"");
    // An empty body is present, which differs from no body at all.
    EXPECT_EQ(ok("POST", "u", {{"body", ""}}).body, "");
    // The fraction is dropped, not rounded: 1500.9 gives 1500.
    EXPECT_EQ(ok("GET", "u", {{"timeout", 1500.9}}).timeout_ms, 1500u);
    EXPECT_EQ(ok("GET", "u", {{"timeout", 0}}).timeout_ms, 0u);
    // Negative zero is not below zero, so it passes the check that refuses -0.5.
    EXPECT_EQ(ok("GET", "u", {{"timeout", -0.0}}).timeout_ms, 0u);
    // 1e30 does not fit in 64 bits. It is held at the largest value, because converting such a
    // double directly is undefined.
    EXPECT_EQ(ok("GET", "u", {{"timeout", 1e30}}).timeout_ms, UINT64_MAX);
    EXPECT_TRUE(ok("GET", "u", {{"cookies", true}}).cookies);
}

TEST(RequestOptions, HeadersKeepKeyOrderAndAGivenContentType) {
    // X-B and x-b are two keys to the JSON object. It sorts by byte, capitals first, which gives
    // A, Content-TYPE, X-B, x-b. Names are lower-cased after that, so both remain as separate
    // entries in that order.
    auto r = ok("POST", "u",
                {{"json", 1}, {"headers", {{"X-B", "2"}, {"Content-TYPE", "text/x"}, {"x-b", "3"}, {"A", ""}}}});
    std::vector<std::pair<std::string, std::string>> want = {
        {"a", ""}, {"content-type", "text/x"}, {"x-b", "2"}, {"x-b", "3"}};
    EXPECT_EQ(r.headers, want);
    EXPECT_EQ(r.body, "1");
    auto added = ok("POST", "u", {{"json", 1}, {"headers", {{"X-A", "1"}}}});
    // The default content type is added after the script's headers, and only when none of them
    // names one in any case.
    EXPECT_EQ(added.headers.back(), (std::pair<std::string, std::string>{"content-type", "application/json"}));
}

TEST(RequestUrl, ResolvesAgainstTheBase) {
    // Gives the resolved address, or the refusal with "error: " before it, so that both kinds of
    // result compare as text.
    auto text = [](std::string_view base, std::string_view u) {
        auto r = check_request_url(base, u);
        if (auto* e = std::get_if<std::string>(&r)) return "error: " + *e;
        return std::get<url::WebUrl>(r).href();
    };
    EXPECT_EQ(text("http://h.test/a/b/", "c"), "http://h.test/a/b/c");
    EXPECT_EQ(text("http://h.test/a/b/", "/c"), "http://h.test/c");
    // Without a trailing slash the last segment b is dropped first, leaving /a/; the two dots then
    // go up to the root. Query and fragment come from the reference.
    EXPECT_EQ(text("http://h.test/a/b", "../c?x#y"), "http://h.test/c?x#y");
    // A reference that starts with two slashes takes only the scheme from the base, so port 8080
    // is not carried over.
    EXPECT_EQ(text("http://h.test:8080/a", "//other.test/z"), "http://other.test/z");
    // An absolute URL ignores the base. Scheme and host are lower-cased, 443 is dropped as the
    // default port of https, and /p/./q/../r shrinks to /p/r.
    EXPECT_EQ(text("http://h.test/a", "HTTPS://EXAMPLE.Test:443/p/./q/../r"), "https://example.test/p/r");
    EXPECT_EQ(text("", "/c"), "error: invalid URL \"/c\": relative URL without a base");
    EXPECT_EQ(text("about:blank", "c"), "error: invalid URL \"c\": relative URL without a base");
    // A base that is no URL itself counts as no base; the message names the script's URL, not the
    // base.
    EXPECT_EQ(text("not a url", "c"), "error: invalid URL \"c\": relative URL without a base");
    // Ports end at 65535, so parsing already fails here, before the scheme is looked at.
    EXPECT_EQ(text("", "http://h.test:99999/"), "error: invalid URL \"http://h.test:99999/\": invalid port number");
    EXPECT_EQ(text("", "ftp://h.test/"),
              "error: request: unsupported URL scheme \"ftp\" (only http and https are allowed)");
    EXPECT_EQ(text("", "data:text/plain,x"),
              "error: request: unsupported URL scheme \"data\" (only http and https are allowed)");
}

}  // namespace
}  // namespace mendrel::runner
