// SHA-256 digests as text.

#include <gtest/gtest.h>

#include "core/sha256.hpp"

namespace mendrel {
namespace {


// The digest is 64 lower-case hexadecimal digits, and empty input has one too rather than giving
// an empty text.
TEST(CommandHelpers, Sha256) {
    EXPECT_EQ(sha256_hex(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace mendrel
