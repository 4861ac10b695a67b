// Whether a value is masked does not depend on what stands before it:
// escapes of other families, of any length, leave the value's own reading
// as it is.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/mask/pass_spelled_stretches.hpp"
#include "runner/mask/secrets.hpp"

namespace mendrel {
namespace {

const std::string kBeforeValue = "Qz7xK9\xE2\x82\xACpW2mVb4tRn";
const std::string kBeforeTail = "K9\xE2\x82\xACpW2mVb4tRn";

// The value written to each depth masking reads, and with escapes of
// several families side by side at one level.
const std::vector<std::string>& escaped_to_each_depth() {
    static const std::vector<std::string> values = {
        "Qz7x" + kBeforeTail,
        "%51z7x" + kBeforeTail,
        "=51z7x" + kBeforeTail,
        "&#81;z7x" + kBeforeTail,
        "\\x51z7x" + kBeforeTail,
        "\\u{51}z7x" + kBeforeTail,
        "%2551z7x" + kBeforeTail,
        "=5Cx51z7x" + kBeforeTail,
        "&amp;#81;z7x" + kBeforeTail,
        "%26%2381%3Bz7x" + kBeforeTail,
        "%252551z7x" + kBeforeTail,
        "%2526%2523x51%253Bz7x" + kBeforeTail,
        "&#81;\\x7a%37=78" + kBeforeTail,
        "&#81;\\x7a%37=78&#x4b;\\39 %E2%82%AC=70\\u0057" + kBeforeTail.substr(kBeforeTail.size() - 8),
        "%26%2381;%5Cx7a%2537=3D78" + kBeforeTail,
    };
    return values;
}

// Escapes of each family that spell no part of the value, as a hostile
// page writes them before it.
const std::vector<std::string>& prefix_escapes() {
    static const std::vector<std::string> units = {
        "\\000041 ", "%5Cx41 ", "=5Cx41 ", "=255Cx41 ", "%u005cu0041 ", "&#92;x41 ", "%26%2365; ", "+=2B%2B ",
        "&amp;#65; ", "%25", "&#37;", "\\x25", "=25", "=?UTF-8?Q?=41?= ", "\\u{41}", "&eacute;", "\\e9 ",
        "%C3%A9", "=\r\n", "\\u0041"};
    return units;
}

void expect_value_masked(const Secrets& s, const std::string& text, const std::string& what) {
    const std::string masked = redact_text(s, text);
    EXPECT_NE(masked.find("<secret:pw>"), std::string::npos) << what;
    EXPECT_EQ(masked.find("pW2mVb4tRn"), std::string::npos) << what;
}

TEST(WhatStandsBefore, EveryFamilyAsAPrefixOfAnyLengthLeavesTheValueMasked) {
    const Secrets s(Secrets::Table{{"pw", kBeforeValue}});
    for (const auto& unit : prefix_escapes())
        for (size_t length : {0, 90, 1024, 4096}) {
            std::string prefix;
            while (prefix.size() < length) prefix += unit;
            for (const auto& value : escaped_to_each_depth())
                expect_value_masked(s, prefix + value + " tail", "[" + unit + "] x " + std::to_string(length) + " before " + value);
        }
}

TEST(WhatStandsBefore, EveryFamilyAtOnceAsAPrefixLeavesTheValueMasked) {
    const Secrets s(Secrets::Table{{"pw", kBeforeValue}});
    std::string mixed;
    for (const auto& unit : prefix_escapes()) mixed += unit;
    for (size_t length : {90, 1024, 4096}) {
        std::string prefix;
        while (prefix.size() < length) prefix += mixed;
        prefix.resize(length);
        // Cut where a unit ends, so the value is not read into a cut escape.
        prefix += " ";
        for (const auto& value : escaped_to_each_depth()) {
            expect_value_masked(s, prefix + value + " " + kBeforeValue, "mixed x " + std::to_string(length) + " before " + value);
            // And the same value after another one: each is masked.
            const std::string twice = redact_text(s, prefix + value + " " + prefix + value);
            EXPECT_EQ(twice.find("pW2mVb4tRn"), std::string::npos) << value;
        }
    }
}

}  // namespace
}  // namespace mendrel
