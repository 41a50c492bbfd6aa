// Percent-encoding: unreserved characters kept, every other byte (UTF-8 included) as %XX.
#include "core/common/percent.hpp"

#include <gtest/gtest.h>

namespace percent_test {

TEST(Percent, KeepsOnlyLettersDigitsAndThePlainSet) {
    struct Case {
        std::string_view text, plain, out;
    };
    static const Case cases[] = {
        {"a-b.c_d~e", "-._~", "a-b.c_d~e"},           {"a b/c?\r\n", "-._~", "a%20b%2Fc%3F%0D%0A"},
        {"caf\xC3\xA9", "-._~", "caf%C3%A9"},         {"*~", "*-._", "*%7E"},
        {std::string_view("\0x", 2), "-._~", "%00x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(common::percent_encoded(c.text, c.plain), c.out) << c.out;
}

} // namespace percent_test
