// Reading the user's groups and placing one detection in them.
#include "core/collections/gear_group_map.hpp"

#include "core/common/text.hpp"

#include <nlohmann/json.hpp>

namespace collections {
namespace {

// Turns the page's JSON into lookup maps and uses them to name a detection's group. Small helpers
// return a null pointer for a missing part, which the readers turn into an empty map or no value,
// so the object and array forms share one path. `group_of` then only reads the maps.
GearGroupMap::Names names_of(const nlohmann::json* value) {
    GearGroupMap::Names names;
    if (!value || !value->is_object()) return names;
    for (const auto& [key, group] : value->items())
        if (group.is_string()) names.emplace(key, group.get<std::string>());
    return names;
}

std::optional<std::string> text_of(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The pointer leads into the parsed document and holds only while that document lives; the readers
// copy what they need.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A short array is allowed: with two elements, the renaming map stays empty and `other` unset.
const nlohmann::json* element(const nlohmann::json& array, std::size_t at) {
    return at < array.size() ? &array[at] : nullptr;
}

const std::string* entry(const GearGroupMap::Names& names, std::string_view key) {
    auto found = names.find(key);
    return found == names.end() ? nullptr : &found->second;
}

} // namespace

GearGroupMap GearGroupMap::from_json(std::string_view text) {
    GearGroupMap map;
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return map;
    if (parsed.is_object()) {
        // Keys are kept exactly as sent. `group_of` looks up lower-cased names, so a class key
        // "Aves" would not be found, while "aves" is.
        map.cls = names_of(member(parsed, "cls"));
        map.fam = names_of(member(parsed, "fam"));
        map.raw = names_of(member(parsed, "raw"));
        map.other = text_of(member(parsed, "other"));
    } else if (parsed.is_array()) {
        map.cls = names_of(element(parsed, 0));
        map.fam = names_of(element(parsed, 1));
        map.raw = names_of(element(parsed, 2));
        map.other = text_of(element(parsed, 3));
    }
    return map;
}

std::string GearGroupMap::group_of(std::string_view class_name, std::string_view family,
                                   std::string_view raw_label) const {
    std::string group;
    const std::string c = common::lower_unicode(common::trim_unicode(class_name));
    if (!c.empty()) {
        const std::string f = common::lower_unicode(common::trim_unicode(family));
        // Family goes first because it is the narrower rule. With fam {"strigidae": "Owls"} and
        // cls {"aves": "Birds"}, class " Aves " and family "Strigidae" give "Owls"; any unlisted
        // family gives "Birds".
        if (const std::string* by_family = entry(fam, f))
            group = *by_family;
        else if (const std::string* by_class = entry(cls, c))
            group = *by_class;
        else if (other)
            group = *other;
        else
            group = c;
    } else {
        group = std::string(raw_label);
    }
    // The renaming is a single, case-sensitive step: with "Owls" -> "Night" and "Night" -> "Dark",
    // "Owls" ends as "Night".
    if (const std::string* renamed = entry(raw, group)) return *renamed;
    return group;
}

} // namespace collections
