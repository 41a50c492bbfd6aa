// Species number keys and tree rows of the detection list.
#include "desktop/detections/detection_rows.hpp"

#include "core/common/text.hpp"
#include "desktop/detections/row_cells.hpp"

#include <nlohmann/json.hpp>

namespace server {

using nlohmann::json;

// The returned view owns nothing. It points into `validated_species`, `species` or `joined`, so
// the caller must keep these alive and unchanged while using it.
std::optional<std::string_view>
species_number_key(std::string_view state, std::optional<std::string_view> validated_species,
                   std::optional<std::string_view> genus, std::optional<std::string_view> species,
                   std::string& joined) {
    if (state == "validated" || state == "overridden") {
        if (!validated_species) return std::nullopt;
        std::string_view name = *validated_species;
        // Cuts at the first parenthesis: "Merlin (Falco columbarius)" becomes "Merlin". With no
        // parenthesis `find` returns npos and the whole name stays. A name that starts with one
        // leaves nothing, and so no key.
        name = common::trim_ascii(name.substr(0, name.find('(')));
        if (name.empty()) return std::nullopt;
        return name;
    }
    const bool has_genus = genus && !genus->empty();
    const bool has_species = species && !species->empty();
    if (has_genus && has_species) {
        // Genus "Falco" and species "columbarius" give "Falco columbarius".
        joined.assign(*genus);
        joined += ' ';
        joined += *species;
        return std::string_view(joined);
    }
    // A species without a genus is used as it stands, while a genus alone is too broad to give a
    // key.
    if (!has_genus && has_species) return species;
    return std::nullopt;
}

std::optional<std::string> species_number_key(std::string_view state,
                                              const std::optional<std::string>& validated_species,
                                              const std::optional<std::string>& genus,
                                              const std::optional<std::string>& species) {
    auto view = [](const std::optional<std::string>& text) {
        return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    std::string joined;
    auto key =
        species_number_key(state, view(validated_species), view(genus), view(species), joined);
    // The key is copied while `joined` is still alive, since the view may point into it.
    return key ? std::optional<std::string>(*key) : std::nullopt;
}

// Reads cells by the positions that `tree_columns` lays down, so the two must change together.
Result<json> detection_tree_row(const db::QueryResult& rows, std::size_t r) {
    static constexpr const char* RANKS[] = {"kingdom", "phylum", "class", "order",
                                            "family",  "genus",  "species"};
    Cells c(rows, r);
    json row = json::object();
    row["lrId"] = c.text(0).value_or("");
    row["imageId"] = c.int64(1).value_or(0);
    row["thumbVersion"] = c.int64(2).value_or(0);
    row["state"] = c.text(3).value_or("");
    row["animalClass"] = c.text(4).value_or("");
    row["validatedSpecies"] = c.opt_text(5);
    row["catalog"] = c.opt_text(6);
    row["rating"] = c.opt_int(7);
    row["colorLabel"] = c.opt_text(8);
    row["country"] = c.opt_text(9);
    row["capturedAt"] = c.opt_text(10);
    row["iucnRarityScore"] = c.float_or_null(11);
    row["relDir"] = c.opt_text(12);
    row["sessionId"] = c.opt_int(13);
    json taxonomy = json::object();
    bool any = false;
    for (std::size_t k = 0; k < 7; ++k) {
        auto rank = c.text_or_none(14 + k);
        any = any || rank.has_value();
        // A missing rank is written as null, so the object has all seven keys whenever it is sent.
        taxonomy[RANKS[k]] = rank ? json(*rank) : json();
    }
    json top = json::object();
    top["taxonomy"] = std::move(taxonomy);
    // With no rank at all the list is empty, and no candidate made up only of nulls is sent.
    row["candidates"] = any ? json::array({std::move(top)}) : json::array();
    row["focusLabelAdvanced"] = c.opt_text(21);
    row["validatedTaxonomy"] = c.opt_text(22);
    row["aesthetics"] = c.float_or_null(23);
    row["location"] = c.opt_text(24);
    // `Cells` is asked for an error once, after all reads, so a row with an unreadable cell is
    // dropped as a whole and never returned half filled.
    if (c.error()) return fail(Errc::database, *c.error());
    return row;
}

} // namespace server
