// JSON text written without a document matches what the JSON library writes for the same
// values and for the same stored texts once parsed.
#include "core/common/json_text.hpp"

#include "core/bioclip/ranking.hpp"
#include "core/common/candidate_text.hpp"
#include "core/tests/support/detection_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace json_text_test {

using nlohmann::json;

// The buffer starts as "x" to show that text is appended, not assigned. A refused string must
// leave that "x" alone, with no opening quote or valid part of the text behind it.
TEST(JsonText, StringsAsTheLibraryWritesThem) {
    // The row with control bytes gives its length because it begins with a zero byte. It also
    // holds 0x7f, which is ASCII but not among the characters JSON requires to be escaped.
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
    // In order: a byte that never occurs in UTF-8, a two-byte sequence cut short after valid
    // letters, an overlong "/", the surrogate U+D800, and U+110000, one past the last code point.
    for (std::string bad : {"\xff", "ab\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        std::string out = "x";
        EXPECT_FALSE(common::append_json_string(out, bad));
        EXPECT_EQ(out, "x");
        EXPECT_FALSE(common::valid_utf8(bad));
    }
}

// Digits, sign and notation must all match the library, not just the value: -0.0 keeps its sign
// and 1.0 its ".0".
TEST(JsonText, NumbersAsTheLibraryWritesThem) {
    // The pairs 1e14 and 1e15, and 1e-4 and 1e-5, lie on either side of the points where the
    // library changes between plain and exponent notation. The float 0.1 widens to a double other
    // than 0.1, so it needs more digits.
    const double cases[] = {0.0,     -0.0,   1.0,    -3.0,  0.1,   static_cast<float>(0.1),
                            1e-5,    1e-4,   123.456, 1e15, 1e16,  1.7976931348623157e308,
                            5e-324,  2.5e-8, 100.0,   -1e21, 500.0, -42.0, 999999999999999.0,
                            -123456789012345.0,  4503599627370496.0, 1e14};
    for (double value : cases) {
        std::string out;
        common::append_json_number(out, value);
        EXPECT_EQ(out, json(value).dump()) << value;
    }
    // JSON has no text for these values, and the library writes null for them.
    for (double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        std::string out;
        common::append_json_number(out, value);
        EXPECT_EQ(out, "null");
    }
    std::string out;
    // The magnitude of the smallest value does not fit in a positive int64_t, so negating it
    // before printing would overflow.
    common::append_json_int(out, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(out, "-9223372036854775808");
}

TEST(JsonText, StoredTextsAsTheLibraryRewritesThem) {
    // `genus` and `species` are what the first element's taxonomy should yield. Each is judged
    // alone and stays unset when it is missing or not a string: {"genus":3,"species":"x"} gives
    // only the species.
    struct Case {
        std::string text;
        std::optional<std::string> genus;
        std::optional<std::string> species;
    };
    // The rows lean on library behaviour that has to be matched: the last of two equal keys wins,
    // object keys come out sorted, a leading byte order mark is skipped, 18446744073709551616 no
    // longer fits an unsigned integer and becomes a double, and 1e400 makes the whole text
    // invalid.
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
            // With exceptions off, a malformed text gives a discarded value instead of a throw;
            // the expected output is then "null".
            json doc = json::parse(c.text, nullptr, false);
            // Only a list of more than one element is shortened, and it stays a list:
            // [{"taxonomy":…},2] becomes [{"taxonomy":…}]. An object is written whole even with
            // `first_only`.
            if (!doc.is_discarded() && first_only && doc.is_array() && doc.size() > 1)
                doc = json::array({doc.front()});
            std::string out = "x";
            common::FirstTaxon first;
            common::append_parsed_json(out, c.text, first_only, &first);
            EXPECT_EQ(out, "x" + (doc.is_discarded() ? std::string("null") : doc.dump()));
            // The names come from the first element, so they are the same for both values of
            // `first_only`.
            EXPECT_EQ(first.genus, c.genus);
            EXPECT_EQ(first.species, c.species);
        }
    }
}

// Candidate lists as the species stage writes them, as the test library stores them and as
// other writers may have: the lists' own reader takes the plain ones, the rest go the general
// road; either way the bytes and the first taxonomy are the library's.
TEST(JsonText, CandidateListsAsTheLibraryRewritesThem) {
    bioclip::SpeciesResult owl;
    owl.label = "Bubo bubo (Eurasian Eagle-Owl)";
    owl.taxonomy = R"({"kingdom":"Animalia","class":"Aves","genus":"Bubo","species":"bubo"})";
    owl.common_name = "Eurasian Eagle-Owl";
    owl.confidence = 0.7312f;
    owl.cosine = 0.318f;
    owl.catalog_id = 4021;
    // The copy starts from `owl` and changes what matters: a label with multi-byte characters, a
    // null inside the taxonomy, no common name, and floats at awkward places, such as 0.99999994f,
    // the largest float below one.
    bioclip::SpeciesResult dog = owl;
    dog.label = "Canis lupus familiaris (Chien, Ωmega 🐕)";
    dog.taxonomy = R"({"genus":"Canis","species":"lupus familiaris","family":null})";
    dog.common_name.reset();
    dog.confidence = 1e-7f;
    dog.cosine = 0.1f;
    dog.catalog_id = 0;
    dog.via_dog_prototype = true;
    dog.dog_prototype_cos = 0.99999994f;
    // Apart from the taxonomy every field keeps its default, and the taxonomy is not JSON, so this
    // shows how the writer's output for such a record reads back.
    bioclip::SpeciesResult bare;
    bare.taxonomy = "not an object";
    struct Case {
        std::string text;
        bool own_reader; // taken by the candidate lists' reader
    };
    // The two groups mark the border of the fast reader, often one step apart: catalogId
    // 18446744073709551615 is taken and 18446744073709551616 is not, "genus":null is taken and
    // "genus":3 is not. The refused rows include valid JSON as well as malformed texts.
    const Case cases[] = {
        {bioclip::to_json_text(std::vector{owl, dog, bare}), true},
        {bioclip::to_json_text(std::vector{dog}), true},
        {testing_support::sample_candidates(3), true},
        {"[]", true},
        {"[{}]", true},
        {R"([{"label":"x","taxonomy":{}},{"taxonomy":null,"label":"y"}])", true},
        {R"([{"confidence":0.900000,"cosineSimilarity":1E2,"catalogId":18446744073709551615,"dogPrototypeCos":-0,"label":"a"}])", true},
        {R"([{"confidence":-0.0,"cosineSimilarity":2.50e-3,"catalogId":-9223372036854775808,"viaDogPrototype":false}])", true},
        {R"([{"confidence":0.30000000000000004,"catalogId":123456789012345678,"commonName":null}])", true},
        {R"([{"taxonomy":"flat","label":"Épervier d’Europe"}])", true},
        {R"([{"taxonomy":{"species":"nisus","genus":"Accipiter","family":"Accipitridae"}}])", true},
        {R"([{"taxonomy":{"genus":null,"species":"x"}}])", true},
        // The general road's: escapes, blanks, repeated keys, other members and values, ranges.
        {R"([{"label":"caf\u00e9 \"owl\""}])", false},
        {R"([{"label":"tab\there"}])", false},
        {"[{\"label\":\"raw\ttab\"}]", false},
        {R"([ {"label":"a"} ])", false},
        {R"([{"label":"a","label":"b"}])", false},
        {R"([{"taxonomy":{"genus":"A","genus":"B"}}])", false},
        {R"([{"taxonomy":{"genus":"Pica"},"taxonomy":{"species":"pica"}}])", false},
        {R"([{"label":"a","breed":"collie"}])", false},
        {R"([{"taxonomy":{"genus":3}}])", false},
        {R"([{"label":{"nested":1}}])", false},
        {R"([{"confidence":[0.5]}])", false},
        {R"([{"catalogId":18446744073709551616}])", false},
        {R"([{"confidence":1e400}])", false},
        {R"([{"confidence":01}])", false},
        {R"([{"confidence":1.}])", false},
        {R"([{"label":"a"},])", false},
        {R"([{"label":"a"}] trailing)", false},
        {R"([{"label":"a"})", false},
        {"[{\"label\":\"\xff\"}]", false},
        {"[{\"label\":\"\xc0\xaf\"}]", false},
        {R"({"label":"not a list"})", false},
        {R"([1,2])", false},
        {"", false},
    };
    for (const Case& c : cases) {
        for (bool first_only : {false, true}) {
            SCOPED_TRACE(c.text + (first_only ? " (first only)" : ""));
            json doc = json::parse(c.text, nullptr, false);
            std::optional<std::string> genus, species;
            // The checks go from the outside in, because indexing a value of the wrong type would
            // throw. The expected names are taken from the library's document, so the rows need
            // not list them.
            if (!doc.is_discarded() && doc.is_array() && !doc.empty() && doc[0].is_object() &&
                doc[0].contains("taxonomy") && doc[0]["taxonomy"].is_object()) {
                // This reference points into `doc`, so it must be done with before `doc` is
                // replaced below.
                const json& taxonomy = doc[0]["taxonomy"];
                if (taxonomy.contains("genus") && taxonomy["genus"].is_string())
                    genus = taxonomy["genus"].get<std::string>();
                if (taxonomy.contains("species") && taxonomy["species"].is_string())
                    species = taxonomy["species"].get<std::string>();
            }
            if (!doc.is_discarded() && first_only && doc.is_array() && doc.size() > 1)
                doc = json::array({doc.front()});
            const std::string expected = doc.is_discarded() ? "null" : doc.dump();
            std::string own = "x";
            common::FirstTaxon own_first;
            // The return value tells whether the reader took the text. A refusal must leave the
            // buffer as it was, so that the general road can append to the same buffer without
            // undoing anything.
            EXPECT_EQ(common::append_candidate_list(own, c.text, first_only, &own_first),
                      c.own_reader);
            if (c.own_reader) {
                EXPECT_EQ(own, "x" + expected);
                EXPECT_EQ(own_first.genus, genus);
                EXPECT_EQ(own_first.species, species);
            } else {
                EXPECT_EQ(own, "x");
            }
            std::string out = "x";
            common::FirstTaxon first;
            // The general entry point must give the same bytes and names for both groups,
            // whichever reader does the work.
            common::append_parsed_json(out, c.text, first_only, &first);
            EXPECT_EQ(out, "x" + expected);
            EXPECT_EQ(first.genus, genus);
            EXPECT_EQ(first.species, species);
        }
    }
}

// Texts of every length around the sixteen-byte steps, with the stopping byte at each place.
TEST(JsonText, PlainPrefixStopsAtTheFirstByteToLookAt) {
    // Forty bytes make two full steps of sixteen and a rest of eight, so the stopping byte falls
    // on both sides of positions 16 and 32 and in the shorter tail. Without a stopping byte the
    // answer is the whole length, zero for empty text.
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string plain(length, 'a');
        EXPECT_EQ(common::plain_ascii_prefix(plain), length);
        for (std::size_t at = 0; at < length; ++at)
            for (char stop : {'"', '\\', '\x1f', '\x80', '\xff', '\0'}) {
                // The stopping bytes are the two ASCII characters JSON must escape, the highest
                // and lowest control characters, and the lowest and highest bytes outside ASCII.
                // These ends of the ranges would expose a comparison that is off by one or treats
                // bytes above 0x7f as negative.
                std::string text = plain;
                text[at] = stop;
                EXPECT_EQ(common::plain_ascii_prefix(text), at) << length << " " << at;
            }
    }
}

} // namespace json_text_test
