// Shot objects: members in key order (the object sorts them), 32-bit floats widened before
// they are written, values that are not finite written as null.
#include "desktop/browse/shot_json.hpp"

#include "desktop/thumbnails/thumb_files.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace server {
namespace {

using nlohmann::json;

// Turns one shot row into its JSON object. The shot_number, shot_text and shot_box helpers map
// absent or non-finite values to null, so shot_json can assign each member without testing it
// first. The image versions, the species number and the species list are worked out before the
// object is filled. Apart from the possible lookup of image versions on disk, the result depends
// on the arguments alone.
json shot_number(double value) {
    return std::isfinite(value) ? json(value) : json();
}

// Widening keeps the exact 32-bit value, so a stored 0.1 is written as 0.10000000149011612; a
// comparison with the text "0.1" would not match.
json shot_number(const std::optional<float>& value) {
    return value ? shot_number(static_cast<double>(*value)) : json();
}

json shot_number(const std::optional<double>& value) {
    return value ? shot_number(*value) : json();
}

json shot_text(const std::optional<std::string>& value) {
    return value ? json(*value) : json();
}

json shot_box(const std::optional<std::array<float, 4>>& box) {
    // An absent box is null as a whole, while a present box with one non-finite side keeps its
    // object and has null for that side only.
    if (!box) return json();
    const auto& [x, y, w, h] = *box;
    return json{{"h", shot_number(static_cast<double>(h))},
                {"w", shot_number(static_cast<double>(w))},
                {"x", shot_number(static_cast<double>(x))},
                {"y", shot_number(static_cast<double>(y))}};
}

json shot_species(const collections::ShotSpecies& species) {
    return json{{"bbox", shot_box(species.bbox)},
                {"breed", shot_text(species.breed)},
                {"breedProb", shot_number(species.breed_prob)},
                {"breeds", species.breeds},
                {"count", species.count},
                {"name", species.label},
                {"ranks", species.ranks},
                {"sci", shot_text(species.binomial)}};
}

// Any JSON value the stored text holds, null included; text that is not JSON gives [].
json shot_candidates(const std::string& text) {
    json parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json::array() : std::move(parsed);
}

} // namespace

json shot_json(const std::filesystem::path& thumbs_dir, const SpeciesNumbers& numbers,
               const collections::ShotRow& shot, bool lean) {
    std::uint64_t thumb = static_cast<std::uint64_t>(shot.thumb_version);
    std::uint64_t display = static_cast<std::uint64_t>(shot.display_version);
    // A thumb version of 0 means that none is stored. Both numbers are then replaced together, so
    // a display version of 5 beside it is dropped in favour of the one from the file. Rows with a
    // stored version cost no file access.
    if (shot.thumb_version == 0) std::tie(thumb, display) = thumb_versions(thumbs_dir, shot.lr_id);

    json species_number;
    // The number stays null when the shot has no sci, when the map is empty, or when the map lacks
    // that name.
    if (shot.sci && !numbers.empty())
        if (auto found = numbers.find(*shot.sci); found != numbers.end())
            species_number = found->second;

    // Starts as an array so that a shot without species gives [] and not null; the entries keep
    // the order of the row.
    json species_all = json::array();
    for (const auto& species : shot.species)
        species_all.push_back(shot_species(species));

    json out = json::object();
    out["aesthetics"] = shot_number(static_cast<double>(shot.aesthetics_score));
    out["animalClass"] = shot_text(shot.animal_class);
    out["aperture"] = shot_text(shot.gear.aperture);
    out["bbox"] = shot_box(shot.bbox);
    out["cameraMake"] = shot_text(shot.gear.camera_make);
    out["cameraModel"] = shot_text(shot.gear.camera_model);
    // The lean form skips the parse as well as the output, which spares work on long lists.
    out["candidates"] = lean ? json() : shot_candidates(shot.candidates);
    out["capturedAt"] = shot_text(shot.captured_at);
    out["catalog"] = shot_text(shot.catalog);
    out["colorLabel"] = shot_text(shot.color_label);
    out["conf"] = shot_number(shot.conf);
    out["confirmed"] = shot.confirmed;
    out["country"] = shot_text(shot.country);
    out["countryCode"] = shot_text(shot.country_code);
    out["detectionId"] = !lean && shot.detection_id ? json(*shot.detection_id) : json();
    out["dir"] = shot_text(shot.dir);
    out["displayVersion"] = display;
    // This tests whether a value is present, not what it is: a stored false is written as false,
    // and null is left for unknown. The rating below follows the same rule, so a stored 0 stays 0.
    out["edited"] = shot.edited ? json(*shot.edited) : json();
    out["filename"] = shot_text(shot.filename);
    out["focalLength"] = shot_number(shot.gear.focal_mm);
    out["focusLabel"] = shot_text(shot.focus_label);
    out["group"] = shot.top_class;
    out["iso"] = shot_text(shot.gear.iso);
    out["iucn"] = shot_number(static_cast<double>(shot.iucn_rarity_score));
    out["lens"] = shot_text(shot.gear.lens);
    out["location"] = shot_text(shot.location);
    out["lrId"] = shot.lr_id;
    out["rating"] = shot.rating ? json(*shot.rating) : json();
    out["rtdetrConfidence"] = shot_number(shot.rtdetr_confidence);
    out["sci"] = shot_text(shot.sci);
    out["shutterSpeed"] = shot_text(shot.gear.shutter_speed);
    out["species"] = shot_text(shot.label);
    out["speciesAll"] = std::move(species_all);
    out["speciesNum"] = std::move(species_number);
    out["state"] = lean ? json() : json(shot.state);
    out["thumbVersion"] = thumb;
    out["waitsSpecies"] = shot.waits_species;
    return out;
}

} // namespace server
