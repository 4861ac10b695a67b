#include "usage/app_keys.hpp"

#include <gtest/gtest.h>

namespace mendrel::usage {
namespace {

using documents::UnmappedMode;

ProductMap products(std::vector<documents::UsageProduct> list, UnmappedMode mode = UnmappedMode::drop) {
    return compile_products(list, mode);
}

std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

TEST(AppKeys, SrumNamesGiveTheirKeys) {
    struct Case {
        std::string name;
        const char* exe;
        const char* path;
        const char* package;
    };
    const Case cases[] = {
        {"\\Device\\HarddiskVolume3\\Program Files\\Editor\\Editor.EXE", "editor.exe",
         "\\device\\harddiskvolume3\\program files\\editor\\editor.exe", nullptr},
        {"C:\\Tools\\", "", "c:\\tools\\", nullptr},
        {"Vendor.Calc_1q2w3e!App", nullptr, nullptr, "vendor.calc"},
        {"Vendor.Calc_1q2w3e!calc.exe", "calc.exe", nullptr, "vendor.calc"},
        {"Vendor.Calc_beta!App", "vendor.calc_beta", nullptr, nullptr},
        {"!!editor.exe!1!0", "editor.exe", nullptr, nullptr},
        {"!!App", nullptr, nullptr, nullptr},
        {"tool.exe", "tool.exe", nullptr, nullptr},
        {" tool.exe ", "tool.exe", nullptr, nullptr},
        {std::string("tool.exe\0\0", 10), "tool.exe", nullptr, nullptr},
        {"Séance.EXE", "séance.exe", nullptr, nullptr},
        {"a_b", "a_b", nullptr, nullptr},
        {"pkg_9", nullptr, nullptr, "pkg"},
        {"x_1y_2", nullptr, nullptr, "x"},
    };
    for (const auto& c : cases) {
        AppKeys k = derive_app_keys(c.name);
        EXPECT_EQ(k.exe, opt(c.exe)) << c.name;
        EXPECT_EQ(k.path, opt(c.path)) << c.name;
        EXPECT_EQ(k.package, opt(c.package)) << c.name;
        EXPECT_FALSE(k.display_name) << c.name;
    }
}

TEST(AppKeys, BlankNamesGiveNoKeysAndAreNeverClassified) {
    AppKeys k = derive_app_keys(std::string(" \t\0\0", 4));
    EXPECT_FALSE(k.any());
    EXPECT_EQ(classify_app(products({}, UnmappedMode::bucket), k), std::nullopt);
}

TEST(AppKeys, FirstExeSegmentTakesFiveBytePiecesEndingInExe) {
    EXPECT_EQ(first_exe_segment("a.exe"), "a.exe");
    EXPECT_EQ(first_exe_segment(".exe"), std::nullopt);
    EXPECT_EQ(first_exe_segment("setup.EXE!run"), "setup.exe");
    EXPECT_EQ(first_exe_segment("x!.exe! Tool.exe "), "tool.exe");
    EXPECT_EQ(first_exe_segment("App!Other"), std::nullopt);
    EXPECT_EQ(first_exe_segment(""), std::nullopt);
}

TEST(AppKeys, ClassifyTakesTheFirstMatchingRuleInOrder) {
    auto map = products({{"Editor", {"EDITOR*.exe"}}, {"Everything", {"*"}}, {"Calc", {"vendor.calc"}}});
    EXPECT_EQ(classify_app(map, derive_app_keys("C:\\x\\editor64.exe")), "Editor");
    EXPECT_EQ(classify_app(map, derive_app_keys("Vendor.Calc_1q2w!App")), "Everything");
    AppKeys shown;
    shown.display_name = "editor2.exe";
    EXPECT_EQ(classify_app(map, shown), "Editor");
}

TEST(AppKeys, PatternsMatchThePathAndPackageKeys) {
    auto map = products({{"Tools", {"c:\\\\tools\\\\*"}}, {"Calc", {"vendor.*"}}});
    EXPECT_EQ(classify_app(map, derive_app_keys("C:\\Tools\\Run.exe")), "Tools");
    EXPECT_EQ(classify_app(map, derive_app_keys("Vendor.Calc_1q2w!App")), "Calc");
}

TEST(AppKeys, UnmappedApplicationsAreDroppedOrBucketed) {
    auto keys = derive_app_keys("unknown.exe");
    EXPECT_EQ(classify_app(products({{"Editor", {"editor.exe"}}}), keys), std::nullopt);
    EXPECT_EQ(classify_app(products({{"Editor", {"editor.exe"}}}, UnmappedMode::bucket), keys), "other");
}

TEST(AppKeys, TheFrameHostIsNeverClassified) {
    auto map = products({{"All", {"*"}}}, UnmappedMode::bucket);
    EXPECT_EQ(classify_app(map, derive_app_keys("C:\\Windows\\System32\\ApplicationFrameHost.exe")), std::nullopt);
}

TEST(AppKeys, ABadPatternNamesProductAndPatternAsWritten) {
    try {
        products({{"Ed\"it", {"ok", "Bad["}}});
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "product \"Ed\\\"it\": pattern \"Bad[\": unterminated [");
    }
}

}  // namespace
}  // namespace mendrel::usage
