// What masking finds after the generated shapes of a hostile page
// (tests/support/page_shapes.hpp), whose cost bench/browser/redact_whole.cpp
// measures: a value at the documented depth is masked after a prefix of
// every shape, cut at any length (mid-escape too), as it is alone.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/mask/secrets.hpp"
#include "support/page_shapes.hpp"

namespace mendrel {
namespace {

const std::string kShapedValue = "Qz7xK9\xE2\x82\xACpW2mVb4tRn";
const std::string kShapedRest = "z7xK9\xE2\x82\xACpW2mVb4tRn";

TEST(PageShapes, AValueAtTheDocumentedDepthIsMaskedAfterAnyPrefixOfEveryShape) {
    const Secrets s(Secrets::Table{{"pw", kShapedValue}});
    // The value as it stands, one layer of each family, and the deepest
    // the decoders read: three percent layers, two layers of other kinds.
    const std::vector<std::string> values = {
        kShapedValue, "%51" + kShapedRest, "&#81;" + kShapedRest, "\\u0051" + kShapedRest, "%252551" + kShapedRest, "%26%2381%3B" + kShapedRest,
        "\\x2551" + kShapedRest, "\\u0026#81;" + kShapedRest,
    };
    for (const std::string& value : values) ASSERT_EQ(redact_text(s, value), "<secret:pw>") << value;
    for (const auto& shape : test::page_shapes()) {
        const std::string text = test::page_text(shape, 17 * 1024 + 5);
        for (size_t prefix : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{100}, size_t{4099}, text.size()}) {
            const std::string before = test::page_text(shape, prefix);
            for (const std::string& value : values) {
                const std::string masked = redact_text(s, before + value + " end");
                EXPECT_TRUE(masked.find("<secret:pw>") != std::string::npos && masked.find("pW2mVb4tRn") == std::string::npos)
                    << shape.name << " after " << before.size() << " bytes: " << value << " -> "
                    << masked.substr(masked.size() > 120 ? masked.size() - 120 : 0);
            }
        }
    }
}

}  // namespace
}  // namespace mendrel
