// Random value trees through every record reader give a record or one
// message, never a crash.
#include <gtest/gtest.h>

#include <variant>

#include "documents/kinds/round_trip_cases.hpp"

using namespace mendrel;
using namespace mendrel::documents::kinds;
using namespace mendrel::documents::kinds::round_trip;
using json::Json;

TEST(DocumentRoundTrip, RandomTreesThroughEveryRecordReader) {
    TreeMaker maker(20261214);
    keys_of_all(AllRecords{}, maker);
    maker.add_keys({"param", "format", "secretRef", "required", "text", "base64", "matchLabels", "matchExpressions"});
    maker.finish();
    int read_ok = 0;
    fuzz_all(AllRecords{}, maker, 200, read_ok);
    EXPECT_GT(read_ok, 0);
}

TEST(DocumentRoundTrip, MutatedDocumentsGiveABodyOrOneMessage) {
    TreeMaker maker(7);
    keys_of_all(AllRecords{}, maker);
    maker.finish();
    int read_ok = 0;
    int failed = 0;
    for (int round = 0; round < 300; ++round) {
        for (const auto& sample : kSamples) {
            Json tree = maker.mutate(json::parse(sample.spec), 6);
            auto read = read_typed_body(sample.kind, tree);
            if (auto* e = std::get_if<DocumentReadError>(&read)) {
                EXPECT_FALSE(e->message.empty());
                ++failed;
                continue;
            }
            ++read_ok;
            const auto& body = std::get<TypedBody>(read);
            auto back = read_typed_body(sample.kind, typed_body_to_value(body));
            ASSERT_TRUE(std::holds_alternative<TypedBody>(back)) << tree.dump();
            EXPECT_TRUE(std::get<TypedBody>(back) == body) << tree.dump();
        }
    }
    EXPECT_GT(read_ok, 0);
    EXPECT_GT(failed, 0);
}
