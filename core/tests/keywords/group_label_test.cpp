// Animal-group keywords in six languages and their aliases.
#include "core/group_label/group_label.hpp"

#include <gtest/gtest.h>

namespace group_label_test {

using Texts = std::vector<std::string>;

TEST(GroupLabel, LocalisedNames) {
    struct Case {
        std::string_view label, code, expected;
    };
    // Labels must match exactly: "Bird" comes back unchanged even for French. Codes are looser:
    // "FR-ca" works as "fr", and an unsupported or empty code gives the English name.
    static const Case cases[] = {
        {"bird", "fr", "Oiseaux"}, {"bird", "FR-ca", "Oiseaux"}, {"bird", "pt", "Birds"},
        {"bird", "", "Birds"},     {"Bird", "fr", "Bird"},       {"Aves", "fr", "Aves"},
        {"insect", "de", "Insekten & Spinnentiere"}, {"marine animals", "ja", "海の生き物"},
        {"bird", "f\xc3\xa9", "Birds"},  // the third byte continues a character: no language
    };
    for (const auto& c : cases) EXPECT_EQ(group_label::group_label(c.label, c.code), c.expected) << c.label << c.code;

    // The exact variant returns nothing where group_label would fall back to English or echo the
    // label.
    EXPECT_EQ(group_label::group_label_exact("bird", "pt"), std::nullopt);
    EXPECT_EQ(group_label::group_label_exact("bird", "ja"), "鳥類");
    EXPECT_EQ(group_label::group_label_exact("Bird", "fr"), std::nullopt);
}

TEST(GroupLabel, Aliases) {
    // The label itself comes first, then the names by language, without repeats. French and
    // Spanish also say "Reptiles", so seven entries shrink to five; "insect" below keeps all
    // seven.
    EXPECT_EQ(group_label::group_label_aliases("reptiles"),
              (Texts{"reptiles", "Reptiles", "Reptilien", "Rettili", "爬虫類"}));
    EXPECT_EQ(group_label::group_label_aliases("insect"),
              (Texts{"insect", "Insects & Arachnids", "Insectes et Arachnides", "Insekten & Spinnentiere",
                     "Insectos y arácnidos", "Insetti e Aracnidi", "昆虫・クモ類"}));
    EXPECT_EQ(group_label::group_label_aliases("Fish"), Texts{"Fish"});
    EXPECT_EQ(group_label::group_label_aliases(""), Texts{""});

    const auto birds = group_label::group_label_aliases("bird");
    // The reverse lookup trims its input and accepts a name from any language, returning the full
    // list for that group.
    EXPECT_EQ(group_label::aliases_of_label(" Vögel "), birds);
    EXPECT_EQ(group_label::aliases_of_label("Aves"), birds);
    // Case counts here: "birds" is neither the key "bird" nor the name "Birds". The result is
    // empty, unlike group_label_aliases, which echoes an unknown label.
    EXPECT_EQ(group_label::aliases_of_label("birds"), Texts{});
}

} // namespace group_label_test
