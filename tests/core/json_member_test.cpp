/*
 * Checks the lookups that read JSON without throwing when a member is missing or has the wrong
 * type. Each lookup reports that in its own way: a null pointer, an empty optional, empty text,
 * false or a null value. The tests share one constant document and go from direct members, through
 * numbers and flags, to JSON Pointer paths.
 */
#include "core/json_member.hpp"

#include <gtest/gtest.h>

namespace mendrel::json {
namespace {

// "big" is 2^64-1, which fits only the unsigned range. The key "a/b" and, inside it, "~" are the
// two characters a JSON Pointer has to escape.
const Json kValue = parse(R"({"text":"x","null":null,"zero":0,"neg":-3,"big":18446744073709551615,"half":0.5,)"
                          R"("yes":true,"no":false,"list":[{"a":"first"},{"a":"second"}],"a/b":{"~":"escaped"}})");

TEST(JsonMembers, MissingNullAndWrongTypesGiveNothing) {
    EXPECT_EQ(member(kValue, "missing"), nullptr);
    ASSERT_NE(member(kValue, "null"), nullptr);  // a null member is there
    EXPECT_TRUE(member(kValue, "null")->is_null());
    EXPECT_EQ(member(Json::array({1}), "0"), nullptr);  // only objects have members
    EXPECT_EQ(member(Json("text"), "text"), nullptr);

    ASSERT_NE(string_member(kValue, "text"), nullptr);
    EXPECT_EQ(*string_member(kValue, "text"), "x");
    // A null member exists for member() but is no string, and a number is not turned into text.
    EXPECT_EQ(string_member(kValue, "null"), nullptr);
    EXPECT_EQ(string_member(kValue, "zero"), nullptr);

    EXPECT_EQ(text_member(kValue, "text"), "x");
    EXPECT_EQ(text_member(kValue, "zero"), "");
    EXPECT_EQ(text_member(kValue, "missing"), "");
    EXPECT_EQ(text_member(Json::array(), "a"), "");
}

// number_member widens integers to double, while the integer lookups demand an exact fit: 0.5 is
// not cut to 0, -3 does not wrap to unsigned, and 2^64-1 is refused as signed.
TEST(JsonMembers, NumbersAndFlags) {
    EXPECT_EQ(number_member(kValue, "zero"), 0.0);
    EXPECT_EQ(number_member(kValue, "neg"), -3.0);
    EXPECT_EQ(number_member(kValue, "half"), 0.5);
    EXPECT_EQ(number_member(kValue, "text"), std::nullopt);
    EXPECT_EQ(number_member(kValue, "yes"), std::nullopt);  // a boolean is no number
    EXPECT_EQ(number_member(kValue, "null"), std::nullopt);

    EXPECT_EQ(int64_member(kValue, "neg"), -3);
    EXPECT_EQ(int64_member(kValue, "zero"), 0);
    EXPECT_EQ(int64_member(kValue, "big"), std::nullopt);  // past the signed range
    EXPECT_EQ(int64_member(kValue, "half"), std::nullopt);

    EXPECT_EQ(uint64_member(kValue, "big"), 18446744073709551615u);
    EXPECT_EQ(uint64_member(kValue, "zero"), 0u);
    EXPECT_EQ(uint64_member(kValue, "neg"), std::nullopt);
    EXPECT_EQ(uint64_member(kValue, "half"), std::nullopt);

    EXPECT_TRUE(true_member(kValue, "yes"));
    EXPECT_FALSE(true_member(kValue, "no"));
    // Only the boolean true counts. The result is a plain bool, so a false flag, a number and a
    // missing member look alike to the caller.
    EXPECT_FALSE(true_member(kValue, "zero"));
    EXPECT_FALSE(true_member(kValue, "missing"));
}

TEST(JsonMembers, PointersEnterObjectsAndArrays) {
    struct Case {
        const char* pointer;
        const char* text;  // nullptr: no string there
    };
    // In a pointer `~1` stands for `/` and `~0` for `~`, so "/a~1b/~0" goes through the key "a/b"
    // to the key "~". Array steps must be plain indexes inside the array.
    const Case cases[] = {
        {"/list/0/a", "first"},
        {"/list/1/a", "second"},
        {"/list/2/a", nullptr},   // past the end
        {"/list/01/a", nullptr},  // leading zero
        {"/list/-/a", nullptr},
        {"/list/x", nullptr},
        {"/text/0", nullptr},  // a string has no members
        {"/a~1b/~0", "escaped"},
        {"/missing/a", nullptr},
        {"text", nullptr},  // not a pointer
    };
    for (const auto& c : cases) {
        const std::string* found = string_at(kValue, c.pointer);
        if (c.text) {
            // ASSERT rather than EXPECT, as the next check dereferences the pointer.
            ASSERT_NE(found, nullptr) << c.pointer;
            EXPECT_EQ(*found, c.text) << c.pointer;
            EXPECT_EQ(text_at(kValue, c.pointer), c.text);
        } else {
            EXPECT_EQ(found, nullptr) << c.pointer;
            EXPECT_EQ(text_at(kValue, c.pointer), "");
        }
    }
    // Compares addresses: the empty pointer names the root itself, not a copy of it.
    EXPECT_EQ(member_at(kValue, ""), &kValue);
    EXPECT_TRUE(member_at(kValue, "/list")->is_array());
    EXPECT_EQ(value_at(kValue, "/list/1"), Json({{"a", "second"}}));
    // Index 9 is past the two elements; value_at answers with a JSON null where member_at has a
    // pointer to return.
    EXPECT_TRUE(value_at(kValue, "/list/9").is_null());
}

}  // namespace
}  // namespace mendrel::json
