// The strict base64 codec: the RFC 4648 vectors both ways, every non-canonical text refused, and
// the URL-safe encoder without padding.
#include "core/common/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base64_test {

// Each row runs both ways against a fixed text, so an encoder and decoder that share a mistake
// cannot agree with each other. The one- to six-letter rows pass through the remainders modulo
// three twice: "f" leaves one byte and ends in "==", "fo" leaves two and ends in "=", "foo" leaves
// none.
TEST(Base64, RfcVectorsEncodeAndDecodeBack) {
    struct Case {
        std::string_view bytes, text;
    };
    // The last row gives its length because it holds a zero byte, where a view made from the bare
    // literal would end.
    static const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\xff\xfe\x00\x3f", 4), "//4APw=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(common::base64_encode(c.bytes), c.text);
        auto decoded = common::base64_decode(c.text);
        ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes) << c.text;
    }
}

TEST(Base64, UrlSafeAlphabetWithoutPadding) {
    struct Case {
        std::string_view bytes, text;
    };
    static const Case cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {std::string_view("\xff\xfe\x00\x3f", 4), "__4APw"},
        {"\xfb\xff", "-_8"},
    };
    // Every row goes through both overloads, text and bytes. For "\xfb\xff" the six-bit groups are
    // 62, 63 and 60, hence "-_8".
    for (const Case& c : cases) {
        EXPECT_EQ(common::base64url_encode(c.bytes), c.text) << c.text;
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(common::base64url_encode({data, c.bytes.size()}), c.text) << c.text;
    }
}

TEST(Base64, NonCanonicalTextsAreRefused) {
    struct Case {
        std::string_view text, why;
    };
    // Some rows have two defects and so pin which one is reported: "Zm9v\nYg==" has nine
    // characters, so its length is named, not the line break. In "Zh==" the "h" is 33 (100001),
    // whose low four bits belong to no byte and must be zero, as in "Zg==".
    static const Case cases[] = {
        {"Zg", "the length is not a multiple of four"},    // padding missing
        {"Zg=", "the length is not a multiple of four"},   // one "=" missing
        {"Zg===", "the length is not a multiple of four"}, // an "=" too many
        {"Zm8==", "the length is not a multiple of four"},
        {"Z===", "padding before the end"}, // three "="
        {"====", "padding before the end"},
        {"Zg==Zm8=", "padding before the end"},       // padding inside
        {"Zm 9", "a character outside the alphabet"}, // a blank
        {"Zm9v\nYg==", "the length is not a multiple of four"},
        {"Zm9\n", "a character outside the alphabet"}, // a line break
        {"Zm-_", "a character outside the alphabet"},  // the URL-safe alphabet
        {"Zh==", "non-zero bits after the last byte"},
        {"Zm9=", "non-zero bits after the last byte"},
        {"abc", "the length is not a multiple of four"},
    };
    for (const Case& c : cases) {
        auto decoded = common::base64_decode(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().code, Errc::parse);
        EXPECT_EQ(decoded.error().message, "invalid base64: " + std::string(c.why)) << c.text;
    }
}

} // namespace base64_test
