// Area and item members of species-list bodies, refused as the frame refuses a body.
#include "desktop/taxonomy/species_list_body.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace server {
namespace {

// Reads the nested members of species-list bodies in two steps: member_of finds the member, then a
// reader checks its shape and converts it. Lookup gives a null pointer for a body that is not an
// object, an absent key and an explicit null alike, so both readers treat these as "not given". A
// failure inside a member goes through member_refused, which adds the member's name to the
// refusal. The pointer refers into the caller's body, so that body must outlive it.
const nlohmann::json* member_of(const nlohmann::json& body, std::string_view key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return nullptr;
    return &*it;
}

// The frame's refusal of a body member, with the member's name before the reason.
std::unexpected<Rejection> member_refused(std::string_view key, const Rejection& inner) {
    // The inner reason may already start with this prefix, so it is cut off first and appears
    // once. A sequence error in "items" ends as the prefix followed by "items: invalid type,
    // expected a sequence".
    constexpr std::string_view prefix =
        "Failed to deserialize the JSON body into the target type: ";
    std::string reason = inner.text;
    if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
    return std::unexpected(Rejection{422, std::string(prefix) + std::string(key) + ": " + reason});
}

} // namespace

Read<std::optional<species_lists::Area>> read_area_member(const nlohmann::json& body,
                                                          std::string_view key, bool required) {
    const nlohmann::json* value = member_of(body, key);
    if (!value) {
        if (!required) return std::optional<species_lists::Area>{};
        // Asking the body for the key as a required number lets the frame word its own refusal of
        // a missing field. handle_species_list_generate dereferences the area without a further
        // test, so it relies on this refusal.
        JsonFields fields(body);
        fields.required_number(key);
        if (auto read = fields.finish(); !read) return std::unexpected(read.error());
        return std::optional<species_lists::Area>{};
    }
    JsonFields fields(*value);
    // Braced initialisers run left to right, so the members are read in the order south, west,
    // north, east. The values count only once finish() has accepted them.
    const species_lists::Area area{fields.required_number("south"), fields.required_number("west"),
                                   fields.required_number("north"), fields.required_number("east")};
    if (auto read = fields.finish(); !read) return member_refused(key, read.error());
    return std::optional{area};
}

Read<std::optional<std::vector<species_lists::ListItem>>>
read_items_member(const nlohmann::json& body, std::string_view key) {
    const nlohmann::json* value = member_of(body, key);
    // No member gives an empty optional, while an empty array gives an optional holding an empty
    // vector; an update passes that difference on to the store.
    if (!value) return std::optional<std::vector<species_lists::ListItem>>{};
    if (!value->is_array())
        return member_refused(key, Rejection{422, "invalid type, expected a sequence"});
    std::vector<species_lists::ListItem> items;
    items.reserve(value->size());
    for (const nlohmann::json& entry : *value) {
        JsonFields fields(entry);
        species_lists::ListItem item;
        item.node_id = fields.required_int64("nodeId");
        item.scientific_name = fields.required_text("scientificName");
        // The first bad item refuses the whole member, so a partly read list is never returned.
        if (auto read = fields.finish(); !read) return member_refused(key, read.error());
        items.push_back(std::move(item));
    }
    return std::optional{std::move(items)};
}

} // namespace server
