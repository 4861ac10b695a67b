/*
 * Checks the two searches that pick out, from a list of browser arguments, a switch that sets the
 * proxy or opens remote debugging. Both return the argument as it was written, value included, or
 * nothing.
 */
#include "runner/engines/browser/switches.hpp"

#include <gtest/gtest.h>

using namespace mendrel::runner;

// A name matches only when it is complete, ending there or at "=", so "--proxy-servers" passes
// unnoticed. One dash serves as well as two, but case and a leading space matter. With several
// matches the first in the list is returned.
TEST(Switches, ProxyFlags) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {{"--proxy-server"}, "--proxy-server"},
        {{"--proxy-server="}, "--proxy-server="},
        {{"--proxy-server=http://x:1"}, "--proxy-server=http://x:1"},
        {{"--proxy-servers"}, std::nullopt},
        {{"--proxy-server:x"}, std::nullopt},
        {{"--PROXY-SERVER=x"}, std::nullopt},
        {{" --proxy-server"}, std::nullopt},
        {{"--mute-audio", "--no-proxy-server", "--proxy-server=x"}, "--no-proxy-server"},
        {{"-proxy-server=x"}, "-proxy-server=x"},
        {{"-proxy-auto-detect"}, "-proxy-auto-detect"},
        {{"--proxy-bypass-list=*"}, "--proxy-bypass-list=*"},
        {{"--proxy-pac-url"}, "--proxy-pac-url"},
        {{"proxy-server"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = find_proxy_flag(c.args);
        // Copied into an owned string so both sides compare as the same type, with "nothing found"
        // kept distinct.
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.found);
    }
}

TEST(Switches, DevtoolsFlags) {
    EXPECT_EQ(find_devtools_flag({"--remote-debugging-port=9222"}), "--remote-debugging-port=9222");
    EXPECT_EQ(find_devtools_flag({"--remote-debugging-io-pipes"}), "--remote-debugging-io-pipes");
    EXPECT_EQ(find_devtools_flag({"-remote-debugging-pipe"}), "-remote-debugging-pipe");
    EXPECT_EQ(find_devtools_flag({"--remote-debugging-address=0.0.0.0"}), "--remote-debugging-address=0.0.0.0");
    EXPECT_FALSE(find_devtools_flag({"--remote-debugging-portx"}));
    EXPECT_FALSE(find_devtools_flag({"--proxy-server"}));
    EXPECT_FALSE(find_devtools_flag({}));
}
