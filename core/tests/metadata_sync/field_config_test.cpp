// Field defaults, settings keys and the stored text forms of the write configuration.
#include "core/metadata_sync/field_config.hpp"

#include <gtest/gtest.h>

namespace field_config_test {

using metadata_sync::FieldConfig;
using metadata_sync::MissingPolicy;
using metadata_sync::MultiPolicy;

TEST(FieldConfig, Defaults) {
    struct Case {
        const char* field;
        const char* template_text;
        const char* mode;
        bool enabled;
    };
    // Keywords is the only field that starts enabled and the only one that appends. The lookup is
    // case-sensitive, so "Title" is treated like the unknown "caption": an empty template,
    // disabled, and no error.
    const Case cases[] = {
        {"title", "{common-name-summary}", "fillIfEmpty", false},
        {"description", "An image of {common-name-summary} taken on {date} with a {lens}.", "fillIfEmpty", false},
        {"headline", "{common-name-summary} \u2014 {location}", "fillIfEmpty", false},
        {"keywords", "{common-name}", "append", true},
        {"Title", "", "fillIfEmpty", false},
        {"caption", "", "fillIfEmpty", false},
    };
    for (const Case& c : cases) {
        const FieldConfig d = FieldConfig::defaults(c.field);
        EXPECT_EQ(d.template_text, c.template_text) << c.field;
        EXPECT_EQ(metadata_sync::mode_text(d.mode), c.mode) << c.field;
        EXPECT_EQ(d.enabled, c.enabled) << c.field;
        // Both policies are the same for every field in the table, the unknown names included.
        EXPECT_EQ(d.missing, MissingPolicy::fallback) << c.field;
        EXPECT_EQ(d.multi, MultiPolicy::all) << c.field;
    }
}

TEST(FieldConfig, KeysAndTextForms) {
    // A key is "sync.", the field and the setting name joined by dots. Stored settings are found
    // by this exact text, so changing the form would orphan them.
    EXPECT_EQ(metadata_sync::setting_key("keywords", "global_template"), "sync.keywords.global_template");
    EXPECT_EQ(metadata_sync::setting_key("title", "template"), "sync.title.template");
    // An absent mode has a text form of its own, "skip", so it can be stored like the others.
    EXPECT_EQ(metadata_sync::mode_text(std::nullopt), "skip");
    EXPECT_EQ(metadata_sync::missing_from_text("blank"), MissingPolicy::blank);
    EXPECT_EQ(metadata_sync::missing_from_text("skipField"), MissingPolicy::skip_field);
    // Matching is exact: "Blank" is not "blank". Text that is not recognised gives the default
    // policy and no error, as does the empty text for the multi policy below.
    EXPECT_EQ(metadata_sync::missing_from_text("Blank"), MissingPolicy::fallback);
    EXPECT_EQ(metadata_sync::multi_from_text(""), MultiPolicy::all);
    EXPECT_EQ(metadata_sync::multi_from_text("dominant"), MultiPolicy::dominant);
    EXPECT_EQ(metadata_sync::multi_from_text("mixed"), MultiPolicy::mixed);
    // Each policy must survive being written and read back. A text that the reader does not know
    // would turn blank or skip_field into fallback and fail here.
    for (auto policy : {MissingPolicy::blank, MissingPolicy::fallback, MissingPolicy::skip_field})
        EXPECT_EQ(metadata_sync::missing_from_text(metadata_sync::missing_text(policy)), policy);
    for (auto policy : {MultiPolicy::all, MultiPolicy::dominant, MultiPolicy::mixed})
        EXPECT_EQ(metadata_sync::multi_from_text(metadata_sync::multi_text(policy)), policy);
    EXPECT_EQ(metadata_sync::field_property("headline"), "photoshop:Headline");
    EXPECT_TRUE(metadata_sync::field_lang_alt("description"));
    EXPECT_FALSE(metadata_sync::field_lang_alt("keywords"));
}

} // namespace field_config_test
