// Template resolution, subject groups and the language-token helpers.
#include "core/metadata_sync/templates.hpp"

#include "core/tests/metadata_sync/metadata_sync_fixture.hpp"

#include <gtest/gtest.h>

namespace templates_test {

using metadata_sync::MissingPolicy;
using metadata_sync::MultiPolicy;
using metadata_sync::PhotoFacts;
using metadata_sync::ResolveContext;
using metadata_sync::TokenWarning;
using namespace metadata_sync_fixture;

// Exercises template resolution, the grouping of subjects and the helpers for language tokens.
// context_of builds the policies that the cases of the first table pass, with a template and
// facts, to resolve_template, whose value and warnings are both compared. No value and an empty
// value are different results: skip_field with a missing token gives nullopt, while the other
// policies give a text that may be empty. The later tests check the order of groups and the
// parsing, listing and removal of tokens such as {common-name:de}.
ResolveContext context_of(MissingPolicy missing, MultiPolicy multi = MultiPolicy::all,
                          std::map<std::string, std::string> fallbacks = {}) {
    ResolveContext context;
    context.missing = missing;
    context.multi = multi;
    context.fallbacks = std::move(fallbacks);
    return context;
}

TEST(Templates, Resolve) {
    // The three MultiPolicy cases share this warning; only the value differs: "Red Fox, Wolf",
    // "Red Fox" or "Mixed". The names stand in group order, the more frequent one first.
    const auto several = TokenWarning::several("common-name", {"Red Fox", "Wolf"});
    PhotoFacts with_alt = two_foxes_one_wolf();
    // A language has to be listed here before its tokens are known, which is why {common-name:fr}
    // stays in the text as unknown. The wolf has no German name, so {common-name:de} is left with
    // the single value Rotfuchs and gives no warning about several names.
    with_alt.alt_languages = {"de"};
    PhotoFacts three_foxes;
    // Three equal subjects form one group, yet {subject-count} must give 3: it counts subjects,
    // not groups.
    three_foxes.subjects = {fox(), fox(), fox()};
    struct Case {
        const char* name;
        std::string template_text;
        PhotoFacts facts;
        ResolveContext context;
        std::optional<std::string> value;
        std::vector<TokenWarning> warnings;
    };
    // The innermost pair of braces makes the token: "{a{date}}" becomes "{a2024-05-01}", and
    // "{{specie}}" keeps its outer pair as text. An unclosed brace is plain text and gives no
    // warning. With a blank {location} the trailing space goes but the dash stays; if the summary
    // is missing too, only the dash is left, and a text without letters or digits counts as empty.
    const Case cases[] = {
        {"all", "{common-name}", two_foxes_one_wolf(), context_of(MissingPolicy::fallback), "Red Fox, Wolf", {several}},
        {"dominant", "{common-name}", two_foxes_one_wolf(),
         context_of(MissingPolicy::fallback, MultiPolicy::dominant), "Red Fox", {several}},
        {"mixed", "{common-name}", two_foxes_one_wolf(), context_of(MissingPolicy::fallback, MultiPolicy::mixed),
         "Mixed", {several}},
        {"summary", "{common-name-summary}", two_foxes_one_wolf(), context_of(MissingPolicy::fallback),
         "2 \u00d7 Red Fox, 1 \u00d7 Wolf", {}},
        {"summary of one", "{common-name-summary}", one_fox(), context_of(MissingPolicy::fallback), "1 \u00d7 Red Fox", {}},
        {"literal braces", "{common-name} {{specie}}", one_fox(), context_of(MissingPolicy::fallback),
         "Red Fox {Vulpes vulpes}", {}},
        {"nested brace", "{a{date}}", two_foxes_one_wolf(), context_of(MissingPolicy::fallback), "{a2024-05-01}", {}},
        {"unknown stays", "{foo}", one_fox(), context_of(MissingPolicy::fallback), "{foo}", {TokenWarning::unknown("foo")}},
        // Kept in the text, but a text without letters or digits resolves to the empty value.
        {"empty token", "{}", one_fox(), context_of(MissingPolicy::fallback), "", {TokenWarning::unknown("")}},
        {"empty token in text", "Fox {}", one_fox(), context_of(MissingPolicy::fallback), "Fox {}",
         {TokenWarning::unknown("")}},
        {"blanks inside braces", "{ date }", two_foxes_one_wolf(), context_of(MissingPolicy::fallback), "{ date }",
         {TokenWarning::unknown(" date ")}},
        {"no closing brace", "Taken on {date", one_fox(), context_of(MissingPolicy::fallback), "Taken on {date", {}},
        {"blank keeps dash", "{common-name-summary} \u2014 {location}", one_fox(), context_of(MissingPolicy::blank),
         "1 \u00d7 Red Fox \u2014", {TokenWarning::missing_of("location")}},
        {"no alphanumeric is empty", "{common-name-summary} \u2014 {location}", PhotoFacts{},
         context_of(MissingPolicy::blank), "",
         {TokenWarning::missing_of("common-name-summary"), TokenWarning::missing_of("location")}},
        {"skip field", "{common-name-summary} \u2014 {location}", one_fox(), context_of(MissingPolicy::skip_field),
         std::nullopt, {TokenWarning::missing_of("location")}},
        {"fallback", "At {location}", one_fox(), context_of(MissingPolicy::fallback, MultiPolicy::all,
                                                            {{"location", "somewhere"}}),
         "At somewhere", {TokenWarning::missing_of("location")}},
        {"alt name fallback of base", "{common-name:de}", [] {
             PhotoFacts f;
             f.subjects = {wolf()};
             // German is configured but the wolf has no German name, so the token is missing, not
             // unknown. Its fallback is found under "common-name", the token without its language,
             // while the warning keeps the full token.
             f.alt_languages = {"de"};
             return f;
         }(),
         context_of(MissingPolicy::fallback, MultiPolicy::all, {{"common-name", "n/a"}}), "n/a",
         {TokenWarning::missing_of("common-name:de")}},
        {"alt name unconfigured", "{common-name:fr}", two_foxes_one_wolf(), context_of(MissingPolicy::fallback),
         "{common-name:fr}", {TokenWarning::unknown("common-name:fr")}},
        {"alt name upper case", "{common-name:FR}", with_alt, context_of(MissingPolicy::fallback), "{common-name:FR}",
         {TokenWarning::unknown("common-name:FR")}},
        {"alt name trimmed, several untrimmed", "{common-name:de}", with_alt, context_of(MissingPolicy::fallback),
         "Rotfuchs", {}},
        {"alt summary", "{common-name-summary:de}", with_alt, context_of(MissingPolicy::fallback), "2 \u00d7 Rotfuchs",
         {}},
        {"count missing", "{subject-count}", PhotoFacts{}, context_of(MissingPolicy::fallback), "",
         {TokenWarning::missing_of("subject-count")}},
        {"count", "{subject-count}", three_foxes, context_of(MissingPolicy::fallback), "3", {}},
        {"empty template", "", one_fox(), context_of(MissingPolicy::fallback), "", {}},
        {"blank template", "   ", one_fox(), context_of(MissingPolicy::fallback), "", {}},
        {"synonyms", "{synonyms}", one_fox(), context_of(MissingPolicy::fallback), "Renard roux, Zorro rojo", {}},
    };
    for (const Case& c : cases) {
        const auto resolution = metadata_sync::resolve_template(c.template_text, c.facts, c.context);
        EXPECT_EQ(resolution.value, c.value) << c.name;
        EXPECT_EQ(resolution.warnings, c.warnings) << c.name;
    }
}

TEST(Templates, GroupsSortByCountThenLabel) {
    metadata_sync::Subject bare;
    // The copy keeps the wolf's genus and family; the new taxon_id and common_name are expected to
    // be enough for a group of its own.
    auto owl = wolf();
    owl.taxon_id = "Strix aluco";
    owl.common_name = "Tawny Owl";
    // The two foxes lead with a count of 2. The three single subjects follow by label: the empty
    // one of bare, then Tawny Owl, then Wolf. A subject without any name is kept as a group.
    const auto groups = metadata_sync::groupes({owl, wolf(), fox(), bare, fox()});
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].first.common_name, "Red Fox");
    EXPECT_EQ(groups[0].second, 2u);
    EXPECT_EQ(metadata_sync::libelle(groups[1].first), "");
    EXPECT_EQ(groups[2].first.common_name, "Tawny Owl");
    EXPECT_EQ(groups[3].first.common_name, "Wolf");
}

TEST(Templates, LanguageTokens) {
    // Codes are trimmed and lower-cased, so the second fr is a repeat and goes; xx1 is no valid
    // code. es is well formed but is left out once three languages are in.
    EXPECT_EQ(metadata_sync::parse_alt_languages(" FR, de,fr, xx1, it, es"), (std::vector<std::string>{"fr", "de", "it"}));
    EXPECT_EQ(metadata_sync::parse_alt_languages(""), std::vector<std::string>{});
    EXPECT_EQ(metadata_sync::split_alt_token("common-name-summary:fra"),
              (std::pair<std::string, std::string>{"common-name-summary", "fra"}));
    // Refused are an upper-case code, one of four letters, an empty one, a base token that has no
    // language form, and a token without a colon. The three-letter "fra" above is accepted.
    for (const char* not_alt : {"common-name:FR", "common-name:fren", "common-name:", "genus:fr", "common-name"})
        EXPECT_FALSE(metadata_sync::split_alt_token(not_alt)) << not_alt;
    // A token nested in other braces is found too. Each language is listed once, in order of first
    // appearance.
    EXPECT_EQ(metadata_sync::alt_token_languages("{common-name:de} {x {common-name-summary:it}} {common-name:de"),
              (std::vector<std::string>{"de", "it"}));

    struct Case {
        const char* in;
        // True for a keyword template, where an item that becomes empty must take its comma with
        // it.
        bool keyword_list;
        const char* out;
    };
    // Removal also tidies what surrounds the token: an emptied pair of brackets goes, and of two
    // equal separators one stays, so "Fox — {common-name:de} — {date}" becomes "Fox — {date}".
    // Different separators, as in "— |", both stay. A text without a token of the removed language
    // comes back unchanged, double blank included.
    const Case cases[] = {
        {"Fox \u2014 {common-name:de} | {date}", false, "Fox \u2014 | {date}"},
        {"Fox ({common-name:de})", false, "Fox"},
        {"Fox \u2014 {common-name:de} \u2014 {date}", false, "Fox \u2014 {date}"},
        {"{common-name}, {common-name:de}, {genus}", true, "{common-name}, {genus}"},
        {"{{common-name-summary:de}} , {date}", true, "{date}"},
        {"Fox  {common-name:fr}", false, "Fox  {common-name:fr}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(metadata_sync::without_language_tokens(c.in, c.keyword_list, {"de"}), c.out) << c.in;

    const auto tokens = metadata_sync::sync_tokens({"fr"});
    // Fifteen fixed tokens fill indices 0 to 14, and the one language adds two at the end, 15 and
    // 16.
    ASSERT_EQ(tokens.size(), 17u);
    // Indices 6 and 7 lie on either side of the step from taxonomy to capture, so a token added or
    // moved before them shows up here.
    EXPECT_EQ(tokens[6], (metadata_sync::SyncToken{"class", "taxonomy"}));
    EXPECT_EQ(tokens[7], (metadata_sync::SyncToken{"date", "capture"}));
    EXPECT_EQ(tokens[14], (metadata_sync::SyncToken{"subject-count", "aggregate"}));
    EXPECT_EQ(tokens[15], (metadata_sync::SyncToken{"common-name:fr", "taxonomy"}));
    EXPECT_EQ(tokens[16], (metadata_sync::SyncToken{"common-name-summary:fr", "aggregate"}));
}

} // namespace templates_test
