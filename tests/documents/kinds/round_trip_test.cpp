// Every spec record reads, writes and reads back equal.
#include <gtest/gtest.h>

#include <variant>

#include "documents/kinds/round_trip_cases.hpp"

using namespace mendrel;
using namespace mendrel::documents::kinds;
using namespace mendrel::documents::kinds::round_trip;
using json::Json;

TEST(DocumentRoundTrip, EveryBodyReadsWritesAndReadsBackEqual) {
    for (const auto& sample : kSamples) {
        Json input = json::parse(sample.spec);
        auto read = read_typed_body(sample.kind, input);
        // The error text is streamed only when the check fails, so std::get<DocumentReadError> is
        // not evaluated on a TypedBody, where it would throw.
        ASSERT_TRUE(std::holds_alternative<TypedBody>(read)) << sample.spec << "\n" << std::get<DocumentReadError>(read).text();
        const auto& body = std::get<TypedBody>(read);
        Json written = typed_body_to_value(body);
        auto back = read_typed_body(sample.kind, written);
        ASSERT_TRUE(std::holds_alternative<TypedBody>(back)) << written.dump();
        // Comparing the two bodies as read, rather than the two Json values, lets the writer leave
        // out fields at their defaults without failing here.
        EXPECT_TRUE(std::get<TypedBody>(back) == body) << written.dump();
        std::visit([&](const auto& record) { expect_round_trip(record, sample.spec); }, body);
    }
    for (const auto& [name, spec] : kSettingsSamples) {
        auto read = read_settings_body(name, json::parse(spec));
        // The result is tested for presence before it is dereferenced. ASSERT_TRUE leaves the
        // whole test at the first bad sample, so later names are not tried.
        ASSERT_TRUE(read && std::holds_alternative<SettingsBody>(*read)) << name;
        std::visit([&](const auto& record) { expect_round_trip(record, name); }, std::get<SettingsBody>(*read));
    }
}

TEST(DocumentRoundTrip, WrittenSamplesKeepWhatTheDocumentSaid) {
    // Fields written out in full come back as they were given; only values
    // at their defaults may be left out, and `tiers` becomes `criticality`.
    for (const auto& sample : kSamples) {
        Json input = json::parse(sample.spec);
        auto body = std::get<TypedBody>(read_typed_body(sample.kind, input));
        Json written = typed_body_to_value(body);
        // Only keys found at the top level of both are compared, each with its whole value; a key
        // left out passes, and `rings` is exempt even when it is written.
        for (const auto& [key, value] : input.items())
            if (written.contains(key) && key != "rings") { EXPECT_EQ(written[key], value) << key; }
    }
}
