// Descriptions of DevTools remote objects.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/engines/cdp/remote_object.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// A description comes back only when the value is an object whose "description" key, in exactly
// that case, holds a string. An empty string still counts as one; everything in the loop,
// non-objects included, gives nullopt.
TEST(RemoteObject, Description) {
    EXPECT_EQ(remote_object_description(json::parse(R"j({"type":"object","description":"Map(2)"})j")), "Map(2)");
    EXPECT_EQ(remote_object_description(json::parse(R"({"description":""})")), "");
    for (const char* none : {R"({"description":1})", R"({"description":null})", R"({"description":{}})",
                             R"({"Description":"x"})", R"({})", R"("text")", R"(["description"])"})
        EXPECT_EQ(remote_object_description(json::parse(none)), std::nullopt) << none;
}

}  // namespace
}  // namespace mendrel::runner
