// JSON text written without a document matches what the JSON library writes for the same
// values and for the same stored texts once parsed.
#include "core/common/json_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace json_text_test {

using nlohmann::json;

TEST(JsonText, StringsAsTheLibraryWritesThem) {
    const std::string cases[] = {
        "",
        "plain",
        "quote \" and back \\ slash / kept",
        "\b\f\n\r\t",
        std::string("\x00\x01\x1f\x7f", 4),
        "Doñana – 東京 😀",
    };
    for (const std::string& text : cases) {
        std::string out = "x";
        EXPECT_TRUE(common::append_json_string(out, text));
        EXPECT_EQ(out, "x" + json(text).dump()) << text;
        EXPECT_TRUE(common::valid_utf8(text)) << text;
    }
    for (std::string bad : {"\xff", "ab\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        std::string out = "x";
        EXPECT_FALSE(common::append_json_string(out, bad));
        EXPECT_EQ(out, "x");
        EXPECT_FALSE(common::valid_utf8(bad));
    }
}

TEST(JsonText, NumbersAsTheLibraryWritesThem) {
    const double cases[] = {0.0,     -0.0,   1.0,    -3.0,  0.1,   static_cast<float>(0.1),
                            1e-5,    1e-4,   123.456, 1e15, 1e16,  1.7976931348623157e308,
                            5e-324,  2.5e-8, 100.0,   -1e21, 500.0, -42.0, 999999999999999.0,
                            -123456789012345.0,  4503599627370496.0, 1e14};
    for (double value : cases) {
        std::string out;
        common::append_json_number(out, value);
        EXPECT_EQ(out, json(value).dump()) << value;
    }
    for (double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        std::string out;
        common::append_json_number(out, value);
        EXPECT_EQ(out, "null");
    }
    std::string out;
    common::append_json_int(out, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(out, "-9223372036854775808");
}

TEST(JsonText, StoredTextsAsTheLibraryRewritesThem) {
    struct Case {
        std::string text;
        std::optional<std::string> genus;
        std::optional<std::string> species;
    };
    const Case cases[] = {
        {R"([{"label":"a","confidence":0.900000,"taxonomy":{"species":"pica","genus":"Pica"}},{"label":"b"}])",
         "Pica", "pica"},
        {R"( [ { "taxonomy" : { "genus" : "Bubo" } } , 2 ] )", "Bubo", std::nullopt},
        {R"([{"taxonomy":{"genus":3,"species":"x"}}])", std::nullopt, "x"},
        {R"([{"taxonomy":"flat"}])", std::nullopt, std::nullopt},
        {R"([{"a":1,"a":2}])", std::nullopt, std::nullopt},
        {R"([18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
         std::nullopt, std::nullopt},
        {R"([-0,-0.0,0.10,1E2,1e-7,2.50e+3,1e400])", std::nullopt, std::nullopt},
        {R"(["caf\u00e9","\/","\"","\ud83d\ude00"])", std::nullopt, std::nullopt},
        {R"([{"taxonomy":{"genus":"Ac\u0063ipiter","species":"nisus"}}])", "Accipiter", "nisus"},
        {"[\"tab\there\"]", std::nullopt, std::nullopt},
        {"\xef\xbb\xbf[1]", std::nullopt, std::nullopt},
        {"[\"\xff\"]", std::nullopt, std::nullopt},
        {R"([1,])", std::nullopt, std::nullopt},
        {R"([01])", std::nullopt, std::nullopt},
        {R"([1.])", std::nullopt, std::nullopt},
        {R"([-])", std::nullopt, std::nullopt},
        {R"([true,false,null,{}, []])", std::nullopt, std::nullopt},
        {R"({"b":[],"a":{"d":1,"c":2}})", std::nullopt, std::nullopt},
        {"[1] 2", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"nul", std::nullopt, std::nullopt},
        {std::string(100, '[') + std::string(100, ']'), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        for (bool first_only : {false, true}) {
            SCOPED_TRACE(c.text + (first_only ? " (first only)" : ""));
            json doc = json::parse(c.text, nullptr, false);
            if (!doc.is_discarded() && first_only && doc.is_array() && doc.size() > 1)
                doc = json::array({doc.front()});
            std::string out = "x";
            common::FirstTaxon first;
            common::append_parsed_json(out, c.text, first_only, &first);
            EXPECT_EQ(out, "x" + (doc.is_discarded() ? std::string("null") : doc.dump()));
            EXPECT_EQ(first.genus, c.genus);
            EXPECT_EQ(first.species, c.species);
        }
    }
}

} // namespace json_text_test
