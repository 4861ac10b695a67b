// Each bound of what masking reads, shown from both sides: a value just
// inside it is masked, one just past it is the case the test notes name as
// staying out.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/mask/secrets.hpp"

namespace mendrel {
namespace {

const std::string kOutValue = "Qz7xK9\xE2\x82\xACpW2mVb4tRn";
const std::string kOutRest = "z7xK9\xE2\x82\xACpW2mVb4tRn";

// Filler dense in escapes of every family that each spell a lead.
std::string dense_filler(size_t bytes) {
    static const char* const units[] = {"%25", "=25", "&#37;", "\\x25", "&amp;", "%2", "=2", "&#", "5", "3", "7;", " "};
    std::string out;
    uint32_t seed = 92;
    while (out.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        out += units[(seed >> 16) % std::size(units)];
    }
    return out + " ";
}

TEST(WhatStaysOut, EachBoundMasksJustInsideItAndLeavesTheDocumentedCaseOutside) {
    const Secrets s(Secrets::Table{{"pw", kOutValue}});
    struct Case {
        const char* bound;
        std::string inside, outside;
    };
    const std::vector<Case> cases = {
        {"three layers of escapes", "%252551" + kOutRest, "%25252551" + kOutRest},
        {"three layers, mixed", "%2526%2523x51%253B" + kOutRest, "%252526%252523x51%25253B" + kOutRest},
        {"a character a transform inserts: a soft hyphen", "Qz7x&#75;9\xE2\x82\xACpW2mVb4tRn",
         "Qz7x&shy;K9\xE2\x82\xACpW2mVb4tRn"},
        {"a character a transform inserts: a zero-width space", "Qz7x\\u004b9\xE2\x82\xACpW2mVb4tRn",
         "Qz7x\\u200BK9\xE2\x82\xACpW2mVb4tRn"},
        {"a character a transform inserts: a NUL", "Qz7x%4B9\xE2\x82\xACpW2mVb4tRn", "Qz7x%00K9\xE2\x82\xACpW2mVb4tRn"},
    };
    for (const auto& c : cases) {
        const std::string in = redact_text(s, "[" + c.inside + "]");
        EXPECT_EQ(in, "[<secret:pw>]") << c.bound << ": " << c.inside;
        const std::string out = redact_text(s, "[" + c.outside + "]");
        EXPECT_EQ(out.find("<secret:pw>"), std::string::npos) << c.bound << ": " << c.outside;
    }
}

TEST(WhatStaysOut, DenseEscapesAroundAValueAreNoStretchOfIt) {
    // Two layers of families other than percent-encoding, a JavaScript
    // escape of an HTML reference, amid 3 KiB and amid 40 KiB of escapes
    // that each spell a lead: the pass follows them without giving up, so
    // the value is a short stretch of its own, read in all its ways.
    const Secrets s(Secrets::Table{{"pw", kOutValue}});
    const std::string value = "\\u0026#81;" + kOutRest;
    for (size_t kib : {3, 40}) {
        const std::string filler = dense_filler(kib * 1024);
        const std::string masked = redact_text(s, filler + value + filler);
        EXPECT_EQ(masked, filler + "<secret:pw>" + filler) << kib;
    }
}

}  // namespace
}  // namespace mendrel
