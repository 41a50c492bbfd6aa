// The write configuration of the four metadata fields: built-in defaults, the settings keys the
// user's choices live under, and the text forms of the stored values.
#pragma once

#include "core/xmp/written.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace metadata_sync {

/// What a template token without a value does.
enum class MissingPolicy { blank, fallback, skip_field };
/// How a single-valued token answers when the photo's subjects give different values.
enum class MultiPolicy { all, dominant, mixed };

/// How one field is written.
struct FieldConfig {
    std::string template_text;
    /// Absent: the field is not written ("skip").
    std::optional<xmp::WriteMode> mode;
    bool enabled = false;
    MissingPolicy missing = MissingPolicy::fallback;
    MultiPolicy multi = MultiPolicy::all;

    /// The built-in configuration of `field` (exact name); any other name gets an empty
    /// template, "fillIfEmpty", off.
    static FieldConfig defaults(std::string_view field);

    friend bool operator==(const FieldConfig&, const FieldConfig&) = default;
};

/// "sync." + field + "." + attribute; neither part is checked.
std::string setting_key(std::string_view field, std::string_view attribute);

/// "title", "description", "headline", "keywords": the written fields in write order.
const std::vector<std::string_view>& sync_field_names();
/// The XMP property a field writes ("dc:title"...); empty for another name.
std::string_view field_property(std::string_view field);
/// Whether the field's property is a language alternative (title and description).
bool field_lang_alt(std::string_view field);

/// "fillIfEmpty", "replace", "append" (the mode's own text for a free-text mode), "skip" when
/// absent.
std::string mode_text(const std::optional<xmp::WriteMode>& mode);
/// "blank", "fallback", "skipField".
std::string_view missing_text(MissingPolicy policy);
/// "blank" and "skipField" exactly; any other text is `fallback`.
MissingPolicy missing_from_text(std::string_view text);
/// "all", "dominant", "mixed".
std::string_view multi_text(MultiPolicy policy);
/// "mixed" and "dominant" exactly; any other text is `all`.
MultiPolicy multi_from_text(std::string_view text);

} // namespace metadata_sync
