#include "agent/usage/metrics.hpp"

#include <gtest/gtest.h>

#include "usage_fixture.hpp"

namespace mendrel::agent {
namespace {

const std::string kHeaders[] = {
    "# HELP mendrel_app_active_seconds_total Seconds a product was in the foreground with user input.\n"
    "# TYPE mendrel_app_active_seconds_total counter\n",
    "# HELP mendrel_app_foreground_seconds_total Seconds a product was in the foreground.\n"
    "# TYPE mendrel_app_foreground_seconds_total counter\n",
    "# HELP mendrel_app_installed 1 for a product installed on this host.\n"
    "# TYPE mendrel_app_installed gauge\n",
    "# HELP mendrel_web_active_seconds_total Seconds an allowlisted domain was in the active tab.\n"
    "# TYPE mendrel_web_active_seconds_total counter\n",
    "# HELP mendrel_usage_up 1 when a collector last ran without error.\n"
    "# TYPE mendrel_usage_up gauge\n",
    "# HELP mendrel_usage_collection_timestamp_seconds When a collector last succeeded.\n"
    "# TYPE mendrel_usage_collection_timestamp_seconds gauge\n",
};

TEST(UsageMetrics, AnEmptyStoreHasEveryHeaderAndTheCollectorUp) {
    auto text = render_usage_metrics({}, {}, {}, {{"srum", true, std::nullopt}});
    EXPECT_EQ(text, kHeaders[0] + kHeaders[1] + kHeaders[2] + kHeaders[3] + kHeaders[4] +
                        "mendrel_usage_up{source=\"srum\"} 1\n" + kHeaders[5]);
    auto [ok, out] = usage_test::promtool_check(text);
    EXPECT_TRUE(ok) << out;
}

TEST(UsageMetrics, SamplesInTheirFamiliesWithEscapedLabels) {
    std::map<std::string, Totals> apps = {{"A\"b\\c\nd", {0.5, 120}}, {"Éditeur", {1e16, 1e-7}}};
    std::map<std::string, double> web = {{"example.com", 61}};
    std::vector<usage::InstalledProduct> installed = {{"Éditeur", "1.0 \"beta\""}, {"A\"b\\c\nd", ""}};
    auto text = render_usage_metrics(apps, web, installed, {{"srum", false, 1700000000}});
    EXPECT_EQ(text, kHeaders[0] +
                        "mendrel_app_active_seconds_total{product=\"A\\\"b\\\\c\\nd\"} 0.5\n"
                        "mendrel_app_active_seconds_total{product=\"Éditeur\"} 10000000000000000\n" +
                        kHeaders[1] +
                        "mendrel_app_foreground_seconds_total{product=\"A\\\"b\\\\c\\nd\"} 120\n"
                        "mendrel_app_foreground_seconds_total{product=\"Éditeur\"} 0.0000001\n" +
                        kHeaders[2] +
                        "mendrel_app_installed{product=\"Éditeur\",version=\"1.0 \\\"beta\\\"\"} 1\n"
                        "mendrel_app_installed{product=\"A\\\"b\\\\c\\nd\",version=\"\"} 1\n" +
                        kHeaders[3] + "mendrel_web_active_seconds_total{domain=\"example.com\"} 61\n" + kHeaders[4] +
                        "mendrel_usage_up{source=\"srum\"} 0\n" + kHeaders[5] +
                        "mendrel_usage_collection_timestamp_seconds{source=\"srum\"} 1700000000\n");
    auto [ok, out] = usage_test::promtool_check(text);
    EXPECT_TRUE(ok) << out;
}

TEST(UsageMetrics, EscapesOnlyBackslashQuoteAndLineFeed) {
    EXPECT_EQ(escape_label_value("a\\b\"c\nd\te\r\x01é"), "a\\\\b\\\"c\\nd\te\r\x01é");
}

}  // namespace
}  // namespace mendrel::agent
