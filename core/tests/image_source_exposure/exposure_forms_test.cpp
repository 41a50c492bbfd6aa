// Canonical exposure texts and focal-length reading, as tables of text in and text out.
#include "core/image_source/exposure_forms.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Text that cannot be read as a value is expected back as it came, apart from outer spaces, so
// `expected` is never a failure marker.
struct TextCase {
    const char* input;
    const char* expected;
};

TEST(ExposureForms, CanonicalShutter) {
    // Times below one second become 1/N, so 0.004 gives 1/250 and 0.5 gives 1/2; longer ones stay
    // decimal. Numbers are rounded to one decimal and a trailing .0 is dropped: 2.02 gives "2 s",
    // while 1/3.2 keeps its decimal. Zero, negative values and a zero denominator are left alone.
    static const TextCase cases[] = {
        {"1/250", "1/250 s"},
        {"0.004", "1/250 s"},
        {"1/250 sec.", "1/250 s"},
        {"1/333.3333333333333", "1/333 s"},
        {"1/3.2", "1/3.2 s"},
        {"2.5", "2.5 s"},
        {"30\"", "30 s"},
        {"1/1", "1 s"},
        {"Auto", "Auto"},
        {"1/2000", "1/2000 s"},
        {"0.5", "1/2 s"},
        {"2", "2 s"},
        {"n/a", "n/a"},
        {"2.5s", "2.5 s"},
        {"  1/500 s  ", "1/500 s"},
        {"1/2,5", "1/2.5 s"},
        {"1.3", "1.3 s"},
        {"2.02", "2 s"},
        {"1/9.96", "1/10 s"},    // rounds to 10.0: whole, so read as a time
        {"1/0.5", "2 s"},        // denominator below 1: the whole ratio is the time
        {"10/4000", "1/400 s"},  // a ratio of any numerator
        {"1/2000 s", "1/2000 s"}, // already canonical
        {"0", "0"},
        {"-1/250", "-1/250"},
        {"1/0", "1/0"},
        {"", ""},
        {"  ", ""},
        {"1/250 сек", "1/250 s"}, // a unit in another alphabet
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_source::canonical_shutter(c.input), c.expected) << "input: " << c.input;
}

TEST(ExposureForms, CanonicalAperture) {
    // One decimal is shown below 10 and none in the rows from 10 up. The choice follows the
    // rounding: 9.96 becomes 10.0 and prints as f/10, while 9.9 stays f/9.9. A comma works as a
    // decimal point, and 28/10 is divided as a ratio.
    static const TextCase cases[] = {
        {"2.8", "f/2.8"},
        {"F2.8", "f/2.8"},
        {"f/4", "f/4.0"},
        {"28/10", "f/2.8"},
        {"9.96", "f/10"},
        {"abc", "abc"},
        {"f/8", "f/8.0"},
        {"11", "f/11"},
        {"n/a", "n/a"},
        {"6.3", "f/6.3"},
        {"9.9", "f/9.9"},
        {"\xc6\x92/5.6", "f/5.6"}, // florin sign
        {"  f / 5,6 ", "f/5.6"},
        {"f/11.0", "f/11"},
        {"f/0", "f/0"},
        {"-2.8", "-2.8"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_source::canonical_aperture(c.input), c.expected) << "input: " << c.input;
}

TEST(ExposureForms, ParseFocalMm) {
    struct Case {
        const char* input;
        std::optional<double> expected;
    };
    // The first number in the text wins, so a zoom range gives its short end and "80.5.3" stops at
    // 80.5. The result is rounded to one decimal, which turns 0.04 into zero and so into no value.
    // The upper limit lies between 99999.9, accepted, and 100000, refused.
    static const Case cases[] = {
        {"24-70mm", 24.0},
        {"f=50,0 mm", 50.0},
        {"80.5.3", 80.5},
        {"600", 600.0},
        {"600 mm", 600.0},
        {"600.0 mm", 600.0},
        {"600mm", 600.0},
        {"24,5 mm", 24.5},
        {"5.64 mm", 5.6},
        {"400.", 400.0},
        {"mm", std::nullopt},
        {"", std::nullopt},
        {"0.04 mm", std::nullopt},
        {"100000", std::nullopt},
        {"99999.9", 99999.9},
        {"0", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_source::parse_focal_mm(c.input), c.expected) << "input: " << c.input;
}

TEST(ExposureForms, CanonicalTextByFieldName) {
    struct Case {
        const char* field;
        const char* text;
        std::optional<std::string> expected;
    };
    // Field names are matched exactly, case included, and only the exposure fields have a
    // canonical form; others give no value rather than the text unchanged.
    static const Case cases[] = {
        {"shutter_speed", "0.5", "1/2 s"},
        {"aperture", "8", "f/8.0"},
        {"iso", "200", std::nullopt},
        {"Aperture", "8", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_source::canonical_exposure_text(c.field, c.text), c.expected) << c.field;
}

} // namespace
