// Row documents and tree rows of the detection list.
#include "desktop/detections/detection_rows.hpp"

#include "core/common/text.hpp"
#include "desktop/detections/row_cells.hpp"
#include "core/focus_advanced/focus_advanced.hpp"
#include "core/geo/mappable.hpp"

#include <nlohmann/json.hpp>

#include <fmt/core.h>

namespace server {
namespace {

using nlohmann::json;
using detection_cells::Cells;
using detection_cells::file_name;
using detection_cells::version;
using detection_cells::widen;

json parse_or_null(const std::string& text) {
    json parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json() : parsed;
}

json eye_document(const std::optional<std::string>& stored) {
    if (!stored) return json();
    auto info = focus_advanced::eye_info_from_json(*stored);
    if (!info) return json();
    json eyes = json::array();
    for (const auto& eye : info->eyes)
        eyes.push_back({{"confidence", static_cast<double>(eye.confidence)},
                        {"x", static_cast<double>(eye.x)},
                        {"y", static_cast<double>(eye.y)}});
    return {{"eyes", std::move(eyes)}, {"thresholdUsed", static_cast<double>(info->threshold_used)}};
}

constexpr std::string_view LIGHT_DROPPED[] = {"cameraMake", "cameraModel",  "lens",
                                              "focalLength", "iso",         "aperture",
                                              "shutterSpeed", "lrPath",     "thumbnailPath"};

} // namespace

std::optional<std::string> species_number_key(std::string_view state,
                                              const std::optional<std::string>& validated_species,
                                              const json& candidates) {
    auto text_member = [](const json& object, const char* key) -> std::optional<std::string> {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    std::optional<std::string> genus;
    std::optional<std::string> species;
    if (candidates.is_array() && !candidates.empty() && candidates.front().is_object()) {
        auto taxonomy = candidates.front().find("taxonomy");
        if (taxonomy != candidates.front().end() && taxonomy->is_object()) {
            genus = text_member(*taxonomy, "genus");
            species = text_member(*taxonomy, "species");
        }
    }
    return species_number_key(state, validated_species, genus, species);
}

std::optional<std::string> species_number_key(std::string_view state,
                                              const std::optional<std::string>& validated_species,
                                              const std::optional<std::string>& genus,
                                              const std::optional<std::string>& species) {
    if (state == "validated" || state == "overridden") {
        if (!validated_species) return std::nullopt;
        std::string_view name = *validated_species;
        name = common::trim_ascii(name.substr(0, name.find('(')));
        if (name.empty()) return std::nullopt;
        return std::string(name);
    }
    const bool has_genus = genus && !genus->empty();
    const bool has_species = species && !species->empty();
    if (has_genus && has_species) return *genus + " " + *species;
    if (!has_genus && has_species) return *species;
    return std::nullopt;
}

Result<json> detection_document(const db::QueryResult& rows, std::size_t r,
                                const SpeciesNumbers& numbers, bool light) {
    Cells c(rows, r);
    json doc = json::object();
    // Members in the order the statement reads them; the object sorts its keys itself.
    doc["id"] = c.int64(0).value_or(0);
    doc["imageId"] = c.int64(1).value_or(0);
    doc["lrId"] = c.text(2).value_or("");
    doc["lrPath"] = c.opt_text(3);
    doc["thumbnailPath"] = c.opt_text(4);
    doc["animalClass"] = c.text(5).value_or("");
    std::optional<std::string> state = c.text(6);
    doc["state"] = state.value_or("");
    doc["validatedSpecies"] = c.opt_text(7);
    doc["bboxX"] = c.float_or_zero(8);
    doc["bboxY"] = c.float_or_zero(9);
    doc["bboxW"] = c.float_or_zero(10);
    doc["bboxH"] = c.float_or_zero(11);
    doc["focusScore"] = c.float_or_null(12);
    doc["focusLabel"] = c.opt_text(13);
    doc["iucnRarityScore"] = c.float_or_null(14);
    json candidates = parse_or_null(c.text_or_none(15).value_or("[]"));
    std::optional<std::string> validated = c.text_or_none(7);
    if (state) {
        auto key = species_number_key(*state, validated, candidates);
        auto found = key ? numbers.find(*key) : numbers.end();
        doc["speciesNum"] = found != numbers.end() ? json(found->second) : json();
    }
    if (light && candidates.is_array() && candidates.size() > 1)
        candidates = json::array({candidates.front()});
    doc["candidates"] = std::move(candidates);
    doc["shotType"] = c.opt_text(16);
    doc["country"] = c.opt_text(17);
    doc["createdAt"] = c.opt_text(18);
    doc["location"] = c.opt_text(19);
    doc["countryCode"] = c.opt_text(20);
    doc["capturedAt"] = c.opt_text(21);
    doc["rating"] = c.opt_int(22);
    doc["colorLabel"] = c.opt_text(23);
    doc["manual"] = c.boolean(24).value_or(false);
    doc["catalog"] = c.opt_text(25);
    doc["cameraMake"] = c.opt_text(26);
    doc["cameraModel"] = c.opt_text(27);
    doc["lens"] = c.opt_text(28);
    doc["focalLength"] = c.opt_double(29);
    doc["iso"] = c.opt_text(30);
    doc["aperture"] = c.opt_text(31);
    doc["shutterSpeed"] = c.opt_text(32);
    doc["rtdetrConfidence"] = c.float_or_null(33);
    doc["thumbVersion"] = version(c, 34);
    doc["displayVersion"] = version(c, 35);
    doc["aesthetics"] = c.float_or_null(36);
    doc["edited"] = c.opt_bool(37);
    doc["relDir"] = c.opt_text(38);
    doc["sessionId"] = c.opt_int(39);
    doc["locationManual"] = c.boolean(40).value_or(false);
    doc["insectGated"] = c.boolean(41).value_or(false);
    doc["breed"] = c.opt_text(42);
    doc["breedProb"] = c.opt_float(43);
    doc["focusScoreAdvanced"] = c.opt_float(44);
    doc["focusLabelAdvanced"] = c.opt_text(45);
    doc["blurGated"] = c.boolean(46).value_or(false);
    json eye_text = c.opt_text(47);
    doc["eyeInfo"] = eye_document(eye_text.is_string()
                                      ? std::optional<std::string>(eye_text.get<std::string>())
                                      : std::nullopt);
    json lat = c.opt_float(48);
    json lon = c.opt_float(49);
    bool mappable = lat.is_number() && lon.is_number() &&
                    geo::is_mappable(lat.get<double>(), lon.get<double>());
    doc["lat"] = mappable ? lat : json();
    doc["lon"] = mappable ? lon : json();
    doc["validatedTaxonomy"] = c.opt_text(50);
    doc["outOfFrame"] = c.boolean(51).value_or(false);
    doc["lowQuality"] = c.opt_bool(52);
    doc["lowQualityGated"] = c.boolean(53).value_or(false);
    doc["cropLongPx"] = c.opt_int(54);
    doc["validatedForm"] = c.opt_text(55);
    json alts = c.opt_text(56);
    doc["breedAlts"] = alts.is_string() ? parse_or_null(alts.get<std::string>()) : json();
    doc["breedManual"] = c.boolean(57).value_or(false);
    doc["validationSource"] = c.opt_text(58);
    doc["validationDevice"] = c.opt_text(59);
    if (c.error()) return fail(Errc::database, *c.error());
    doc["filename"] = file_name(doc["lrPath"]);
    if (light)
        for (std::string_view key : LIGHT_DROPPED) doc.erase(std::string(key));
    return doc;
}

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
        taxonomy[RANKS[k]] = rank ? json(*rank) : json();
    }
    json top = json::object();
    top["taxonomy"] = std::move(taxonomy);
    row["candidates"] = any ? json::array({std::move(top)}) : json::array();
    row["focusLabelAdvanced"] = c.opt_text(21);
    row["validatedTaxonomy"] = c.opt_text(22);
    row["aesthetics"] = c.float_or_null(23);
    row["location"] = c.opt_text(24);
    if (c.error()) return fail(Errc::database, *c.error());
    return row;
}

} // namespace server
