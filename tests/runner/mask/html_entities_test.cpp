// HTML's named references as the table the build prints from its data file
// reads them: characters of every UTF-8 length, names that stand for two
// code points, and the legacy names HTML reads without ";".

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "runner/mask/html_entities.hpp"
#include "runner/mask/html_entity_table.hpp"

namespace mendrel {
namespace {

TEST(HtmlEntities, NamesReadAsHtmlReadsThem) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> named, legacy;
    };
    const Case cases[] = {
        {"amp;", "&", std::nullopt},
        {"amp", "&", "&"},
        {"lt", "<", "<"},
        {"nbsp;", "\u00a0", std::nullopt},
        {"AElig", "\u00c6", "\u00c6"},
        {"notin;", "\u2209", std::nullopt},
        {"not", "\u00ac", "\u00ac"},
        {"notin", std::nullopt, std::nullopt},  // only "not" is legacy
        {"Afr;", "\U0001d504", std::nullopt},
        {"NotEqualTilde;", "\u2242\u0338", std::nullopt},
        {"copysr;", "\u2117", std::nullopt},
        {"zwnj;", "\u200c", std::nullopt},
        {"nosuchname;", std::nullopt, std::nullopt},
        {"AMP;", "&", std::nullopt},
        {"amp;;", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(html_named_reference(c.name), c.named);
        EXPECT_EQ(html_legacy_reference(c.name), c.legacy);
    }
}

TEST(HtmlEntities, TableIsWholeAndSorted) {
    const auto table = html_entity_table();
    ASSERT_EQ(table.size(), 2231u);  // every name of HTML's table
    for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
    EXPECT_EQ(table.front().name, "AElig");
    EXPECT_EQ(table.back().name, "zwnj;");
}

}  // namespace
}  // namespace mendrel
