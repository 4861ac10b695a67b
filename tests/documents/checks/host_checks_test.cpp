// The host of a URL and the allowHosts match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/host_checks.hpp"

using namespace mendrel::documents;

// Runs url_host and host_in_allow_hosts over tables of inputs, the first to pin which part of a
// URL counts as its host, the second to pin how a host is matched against list entries.
TEST(DocumentHostsTest, UrlHost) {
    // The last @ before the path, query or fragment ends the user part: a@b@host gives host, but
    // h?x=a@b gives h. Without a scheme the text comes back whole, so b.c:8080 keeps its port.
    const std::pair<std::string, std::string> cases[] = {
        {"https://someone@Intranet:8443/path?q#f", "Intranet"},
        {"http://a@b@host/", "host"},
        {"https://[2001:db8::1]", "2001:db8::1"},
        {"https://[::1]:8443/", "::1"},
        {"https://[::1", "::1"},
        {"http://", ""},
        {"https://someone@", ""},
        {"b.c/login", "b.c/login"},
        {"b.c:8080", "b.c:8080"},
        {"*.b.c", "*.b.c"},
        {"ftp://h/x", "h"},
        {"https://h?x=a@b", "h"},
        {"https://h#a@b", "h"},
        {"https://u:p@h.example:1/", "h.example"},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
}

TEST(DocumentHostsTest, HostInAllowHosts) {
    struct Case {
        std::vector<std::string> list;
        std::string host;
        bool admitted;
    };
    // A *. entry needs at least one further label: *.b.c admits x.a.b.c but neither b.c nor ab.c.
    // Case, outer whitespace and a trailing dot are ignored.
    const Case cases[] = {
        {{"B.C."}, " b.c ", true},
        {{"b.c"}, "", false},
        {{"b.c"}, "...", false},
        {{"*.b.c"}, "b.c", false},
        {{"*.b.c"}, "X.B.C.", true},
        {{"*.b.c"}, "x.a.b.c", true},
        {{"*.b.c"}, "ab.c", false},
        {{"*"}, "*", true},
        {{"*"}, "a", false},
        {{"b.c:8080"}, "b.c", false},
        {{"*.b.c"}, "*.b.c", true},
        {{"*.c"}, "*.b.c", true},
        {{"b.c"}, "*.b.c", false},
        {{}, "b.c", false},
        {{"", " ", "..", "b.c"}, "b.c", true},
        {{"\xC2\xA0" "b.c\xE3\x80\x80"}, "b.c", true},
        {{"a.b.c", "*.d"}, "x.d", true},
        {{"*."}, "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_in_allow_hosts(c.list, c.host), c.admitted) << c.host << " in " << ::testing::PrintToString(c.list);
}
