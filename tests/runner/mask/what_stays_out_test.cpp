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

// A value at the documented depth is masked after any prefix: filler of
// escapes of every family, "=%3F" among them (an escaped "?" after "=", the
// head of a MIME word that never goes on), of any length, makes no
// stretch of the value that the decoders give up on.
TEST(WhatStaysOut, NoPrefixMakesThePassGiveUpOnAValue) {
    const Secrets s(Secrets::Table{{"pw", kOutValue}});
    struct Mix {
        const char* name;
        std::vector<const char*> units;
    };
    const std::vector<Mix> mixes = {
        {"the reported mix", {"%25 ", "=25 ", "&#37; ", "\\x25 ", "&amp; ", "=%3F "}},
        {"a richer mix", {"%25", "=25", "&#37;", "\\x25", "&amp;", "=%3F", "%3D", "=3F", "%2", "&#", "5", "7;", " "}},
    };
    const std::vector<std::string> values = {
        "%252551" + kOutRest,      "%5Cu0051" + kOutRest, "%26%2381%3B" + kOutRest,
        "%3D51" + kOutRest,        "&#37;51" + kOutRest,  "\\x2551" + kOutRest,
    };
    for (const Mix& mix : mixes)
        for (size_t kib : {16, 64, 256}) {
            std::string filler;
            uint32_t seed = 117;
            while (filler.size() < kib * 1024) {
                seed = seed * 1103515245u + 12345u;
                filler += mix.units[(seed >> 16) % mix.units.size()];
            }
            filler += " ";
            for (const std::string& value : values) {
                const std::string masked = redact_text(s, filler + value + " end");
                EXPECT_TRUE(masked.ends_with(" <secret:pw> end")) << mix.name << " " << kib << " KiB: " << value;
            }
        }
}

}  // namespace
}  // namespace mendrel
