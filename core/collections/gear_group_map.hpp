// The user's own animal groups, sent by the page as JSON: lower-case class and family names
// mapped to group names, a group for everything else, and a last renaming of the result.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace collections {

struct GearGroupMap {
    using Names = std::map<std::string, std::string, std::less<>>;
    Names cls;                        ///< lower-case class -> group
    Names fam;                        ///< lower-case family -> group
    Names raw;                        ///< renaming applied last to whatever the rule produced
    std::optional<std::string> other; ///< group of a known class that neither map names

    /// Reads {"cls": {...}, "fam": {...}, "raw": {...}, "other": "..."} or the array of these
    /// four in that order. Never fails: text that is not such JSON gives the default (no group
    /// for everything else, empty maps); an absent or non-object map is empty, entries whose
    /// value is not a text are left out, and an "other" that is not a text is none.
    static GearGroupMap from_json(std::string_view text);

    /// The user's group of a detection: with a class (trimmed, lower-cased) the family map's
    /// entry for the trimmed, lower-cased family, else the class map's, else `other`, else the
    /// lower-cased class; without a class the raw label unchanged. Then `raw` renames that name
    /// when it has an entry for it. Never fails.
    std::string group_of(std::string_view class_name, std::string_view family,
                         std::string_view raw_label) const;
};

} // namespace collections
