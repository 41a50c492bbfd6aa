// Field defaults and stored text forms of the metadata write configuration.
#include "core/metadata_sync/field_config.hpp"

namespace metadata_sync {

namespace {

// Keeps the written metadata fields in one constant table and answers from it their names,
// properties and default settings, looking rows up by exact field name. Separate helpers turn
// write modes and the missing-value and multi-value policies into stored text, and policy text
// back into values. Unknown names or policy texts yield a default instead of an error.
struct FieldRow {
    std::string_view name;
    std::string_view property;
    bool lang_alt;
    std::string_view template_text;
    std::string_view mode;
    bool enabled;
};

// The one table of the written fields; the headline holds an em dash between two blanks.
constexpr FieldRow kFieldRows[] = {
    {"title", "dc:title", true, "{common-name-summary}", "fillIfEmpty", false},
    {"description", "dc:description", true,
     "An image of {common-name-summary} taken on {date} with a {lens}.", "fillIfEmpty", false},
    {"headline", "photoshop:Headline", false, "{common-name-summary} \u2014 {location}",
     "fillIfEmpty", false},
    {"keywords", "dc:subject", false, "{common-name}", "append", true},
};

// The returned pointer refers to the static table and stays valid; null means an unknown field,
// which callers must handle.
const FieldRow* field_row(std::string_view field) {
    for (const FieldRow& row : kFieldRows)
        if (row.name == field) return &row;
    return nullptr;
}

} // namespace

FieldConfig FieldConfig::defaults(std::string_view field) {
    FieldConfig config;
    // Set before the lookup so that an unknown field still gets a mode; a matching row overwrites
    // it, as "keywords" does with "append".
    config.mode = xmp::WriteMode::fill_if_empty();
    if (const FieldRow* row = field_row(field)) {
        config.template_text = std::string(row->template_text);
        config.mode = xmp::WriteMode::from_text(row->mode);
        config.enabled = row->enabled;
    }
    return config;
}

// For "title" and "mode" the key is "sync.title.mode". Changing this form would orphan settings
// stored under the old keys.
std::string setting_key(std::string_view field, std::string_view attribute) {
    std::string key = "sync.";
    key += field;
    key += '.';
    key += attribute;
    return key;
}

const std::vector<std::string_view>& sync_field_names() {
    // Built once on first use, in table order; the views point at string literals, so they never
    // dangle.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const FieldRow& row : kFieldRows)
            out.push_back(row.name);
        return out;
    }();
    return names;
}

std::string_view field_property(std::string_view field) {
    const FieldRow* row = field_row(field);
    // An unknown field gives an empty view.
    return row != nullptr ? row->property : std::string_view();
}

bool field_lang_alt(std::string_view field) {
    const FieldRow* row = field_row(field);
    return row != nullptr && row->lang_alt;
}

std::string mode_text(const std::optional<xmp::WriteMode>& mode) {
    // An absent mode is stored as "skip".
    return mode ? mode->text() : std::string("skip");
}

std::string_view missing_text(MissingPolicy policy) {
    switch (policy) {
    case MissingPolicy::blank: return "blank";
    case MissingPolicy::skip_field: return "skipField";
    case MissingPolicy::fallback: break;
    }
    // Outside the switch, so a value that matches no case also gets the default text.
    return "fallback";
}

// Matching is exact and case-sensitive: "skipfield" becomes fallback. These spellings must stay in
// step with missing_text, or a saved choice is lost on reading.
MissingPolicy missing_from_text(std::string_view text) {
    if (text == "blank") return MissingPolicy::blank;
    if (text == "skipField") return MissingPolicy::skip_field;
    return MissingPolicy::fallback;
}

std::string_view multi_text(MultiPolicy policy) {
    switch (policy) {
    case MultiPolicy::dominant: return "dominant";
    case MultiPolicy::mixed: return "mixed";
    case MultiPolicy::all: break;
    }
    return "all";
}

// The inverse of multi_text for its three texts; other input, including empty text, becomes all.
MultiPolicy multi_from_text(std::string_view text) {
    if (text == "mixed") return MultiPolicy::mixed;
    if (text == "dominant") return MultiPolicy::dominant;
    return MultiPolicy::all;
}

} // namespace metadata_sync
