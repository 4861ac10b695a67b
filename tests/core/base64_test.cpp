// Strict Base64: what it accepts and the first fault it names.

#include <gtest/gtest.h>

#include "core/base64.hpp"

namespace mendrel {
namespace {

// Pins the Base64 codec down from three sides: round trips through encode_base64 and
// decode_base64, an independent bit-by-bit encoder to compare against, and tables of malformed
// texts. Successful decodes are judged by their bytes, refused ones by the error they carry. That
// error renders one fault in two ways, text() and offset_text(), and the last test holds both
// against the same inputs.
TEST(Base64, DecodesPaddedTextAndRoundTrips) {
    EXPECT_EQ(decode_base64("").bytes, "");
    EXPECT_EQ(decode_base64("Zg==").bytes, "f");
    EXPECT_EQ(decode_base64("Zm8=").bytes, "fo");
    EXPECT_EQ(decode_base64("Zm9v").bytes, "foo");
    EXPECT_EQ(decode_base64("+/+/").bytes, "\xfb\xff\xbf");
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Dropping 0 to 7 bytes gives lengths 256 down to 249, so each remainder modulo 3, and with it
    // each padding form, is met.
    for (size_t n = 0; n < 8; ++n) {
        auto r = decode_base64(encode_base64(all.substr(0, all.size() - n)));
        ASSERT_TRUE(r.ok()) << n;
        EXPECT_EQ(r.bytes, all.substr(0, all.size() - n));
    }
}

// Every length from empty to a few vector steps and a long text: the
// symbols of each 6 bits in turn, then the padding.
TEST(Base64, EncodesEveryLengthAsTheBitsInTurn) {
    auto plain = [](const std::string& bytes) {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        uint32_t bits = 0;
        int held = 0;
        // Unsigned, so that bytes from 0x80 up don't sign-extend into the bits already held.
        for (unsigned char c : bytes) {
            // Old bits may shift out of the top: at most 4 are still owed when a byte arrives, so
            // only the low 12 matter.
            bits = (bits << 8) | c;
            held += 8;
            while (held >= 6) {
                held -= 6;
                out += alphabet[(bits >> held) & 63];
            }
        }
        // The 2 or 4 bits left over are filled with zeros on the right. For "f" (0x66), 25 gives
        // "Z", then the last two bits, 10, become 100000 = 32, "g".
        if (held > 0) out += alphabet[(bits << (6 - held)) & 63];
        while (out.size() % 4) out += '=';
        return out;
    };
    uint32_t seed = 7;
    std::string bytes;
    for (int i = 0; i < 5000; ++i) {
        // Unsigned arithmetic wraps, so each run tests the same bytes.
        seed = seed * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(seed >> 16));
    }
    for (size_t n = 0; n < 200; ++n) ASSERT_EQ(encode_base64(bytes.substr(0, n)), plain(bytes.substr(0, n))) << n;
    EXPECT_EQ(encode_base64(bytes), plain(bytes));
    EXPECT_EQ(encode_base64(std::string(100, '\xff')), plain(std::string(100, '\xff')));
}

// A wrong symbol outranks a wrong length: "Zm9v\n" has five characters, yet the newline is named.
// In "Zh==" the "h" is 33, 100001, whose low four bits belong to no byte and must be zero.
TEST(Base64, RefusesEveryMalformedText) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"AAAAAAAAAAAA*AAA", "invalid symbol at 12"},
        {"Zm9v\n", "invalid symbol at 4"},
        {"Zm9-", "invalid symbol at 3"},
        {"Zm9v_w==", "invalid symbol at 4"},
        {"Zg==Zg==", "invalid symbol at 4"},  // data after the padding
        {"Z", "invalid length at 1"},
        {"Zm9vZ", "invalid length at 5"},
        {"Zg", "invalid padding length at 2"},
        {"Zg=", "invalid padding length at 2"},
        {"Zm8", "invalid padding length at 3"},
        {"Zm9v=", "invalid padding length at 4"},
        {"Zm8==", "invalid padding length at 3"},
        {"====", "invalid padding length at 0"},
        {"Zh==", "non-zero trailing bits at 1"},
        {"Zm9=", "non-zero trailing bits at 2"},
    };
    for (const auto& c : cases) {
        auto r = decode_base64(c.text);
        // Must stop the test here, as the error is dereferenced next.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error->text(), c.message) << c.text;
        // Holds even when whole groups precede the fault, as in "Zm9v\n".
        EXPECT_TRUE(r.bytes.empty());
    }
}

// The second wording of the same faults, where a "=" before data is itself
// the wrong symbol.
TEST(Base64, OffsetWording) {
    EXPECT_EQ(decode_base64("aGk=").bytes, "hi");
    EXPECT_EQ(decode_base64("aGVsbG8=").bytes, "hello");
    EXPECT_EQ(decode_base64("YQ==").bytes, "a");
    // The positions can differ too: for "aGk=aGk=" offset_text() points at the "=" (61) at 3,
    // text() at the data after it, at 4.
    struct Case {
        const char* text;
        const char* offset_text;
        const char* text_form;
    } cases[] = {
        {"aGk", "Invalid padding", "invalid padding length at 3"},
        {"a===", "Invalid padding", "invalid length at 4"},
        {"aGk==", "Invalid padding", "invalid padding length at 3"},
        {"aG k=", "Invalid symbol 32, offset 2.", "invalid symbol at 2"},
        {"aG-_", "Invalid symbol 45, offset 2.", "invalid symbol at 2"},
        {"not base64", "Invalid symbol 32, offset 3.", "invalid symbol at 3"},
        {"aGk=\n", "Invalid symbol 61, offset 3.", "invalid symbol at 4"},
        {"=aGk", "Invalid symbol 61, offset 0.", "invalid symbol at 1"},
        {"aGk=aGk=", "Invalid symbol 61, offset 3.", "invalid symbol at 4"},
        {"a\n==", "Invalid symbol 10, offset 1.", "invalid symbol at 1"},
        {"YR==", "Invalid last symbol 82, offset 1.", "non-zero trailing bits at 1"},
        {"aGl=", "Invalid last symbol 108, offset 2.", "non-zero trailing bits at 2"},
    };
    for (const auto& c : cases) {
        auto r = decode_base64(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error->offset_text(), c.offset_text) << c.text;
        EXPECT_EQ(r.error->text(), c.text_form) << c.text;
    }
}

}  // namespace
}  // namespace mendrel
