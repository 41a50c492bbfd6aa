// The queue document: photo columns, detection columns and the table of top candidates.
#include "desktop/detections/queue_list.hpp"

#include "desktop/detections/row_cells.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <span>
#include <string_view>
#include <unordered_map>

namespace server {
namespace {

using detection_cells::Cells;
using nlohmann::json;

// Statement columns, in the order the queue statement reads them.
enum QueueCol : std::size_t {
    q_id, q_image_id, q_lr_id, q_lr_path, q_state, q_validated_species, q_validated_taxonomy,
    q_animal_class, q_bbox_x, q_bbox_y, q_bbox_w, q_bbox_h, q_rtdetr, q_manual, q_insect_gated,
    q_blur_gated, q_breed, q_thumb_version, q_display_version, q_shot_type, q_country,
    q_location, q_country_code, q_captured_at, q_rating, q_color_label, q_catalog,
    q_location_manual, q_top_label, q_top_common, q_top_confidence, q_top_taxonomy, q_top_genus,
    q_top_species, q_top_catalog_id
};

constexpr std::string_view IMAGE_KEYS[] = {
    "imageId",  "lrId",       "filename",    "thumbVersion", "displayVersion",
    "shotType", "country",    "location",    "countryCode",  "capturedAt",
    "rating",   "colorLabel", "catalog",     "locationManual"};

constexpr std::string_view DET_KEYS[] = {
    "id",     "img",       "state",   "validatedSpecies", "validatedTaxonomy", "animalClass",
    "bboxX",  "bboxY",     "bboxW",   "bboxH",            "rtdetrConfidence",  "manual",
    "insectGated", "blurGated", "breed", "top", "topConf", "speciesNum"};

json queue_text(const Cells& c, std::size_t col) {
    auto v = c.text_or_none(col);
    return v ? json(std::move(*v)) : json();
}

bool queue_flag(const Cells& c, std::size_t col) {
    auto* v = std::get_if<bool>(&c.at(col));
    return v != nullptr && *v;
}

// A missing value and an empty text make different keys.
void queue_key_part(std::string& key, const std::optional<std::string>& part) {
    if (!part) {
        key += '\0';
        return;
    }
    key += '\1';
    key += std::to_string(part->size());
    key += ':';
    key += *part;
}

/// Columns as arrays under their keys; moved into one object at the end.
struct QueueColumns {
    explicit QueueColumns(std::span<const std::string_view> keys) {
        for (std::string_view key : keys) columns.emplace(std::string(key), json::array());
    }
    json& operator[](std::string_view key) { return columns.find(std::string(key))->second; }
    std::map<std::string, json> columns;
    json done() && {
        json out = json::object();
        for (auto& [key, column] : columns) out[key] = std::move(column);
        return out;
    }
};

} // namespace

Result<json> queue_document(const db::QueryResult& rows, const SpeciesNumbers& numbers) {
    QueueColumns images(IMAGE_KEYS);
    QueueColumns dets(DET_KEYS);
    std::unordered_map<std::int64_t, std::size_t> photo_positions;
    std::unordered_map<std::string, std::size_t> species_positions;
    json species = json::array();
    std::size_t count = 0;
    for (std::size_t r = 0; r < rows.row_count(); ++r) {
        Cells c(rows, r);
        std::optional<std::int64_t> id = c.int64(q_id);
        std::optional<std::int64_t> image_id = c.int64(q_image_id);
        std::optional<std::string> lr_id = c.text(q_lr_id);
        std::optional<std::string> state = c.text(q_state);
        if (c.error()) return fail(Errc::database, *c.error());

        auto [photo, added] = photo_positions.try_emplace(*image_id, photo_positions.size());
        if (added) {
            images["imageId"].push_back(*image_id);
            images["lrId"].push_back(*lr_id);
            images["filename"].push_back(detection_cells::file_name(queue_text(c, q_lr_path)));
            images["thumbVersion"].push_back(detection_cells::version(c, q_thumb_version));
            images["displayVersion"].push_back(detection_cells::version(c, q_display_version));
            images["shotType"].push_back(queue_text(c, q_shot_type));
            images["country"].push_back(queue_text(c, q_country));
            images["location"].push_back(queue_text(c, q_location));
            images["countryCode"].push_back(queue_text(c, q_country_code));
            images["capturedAt"].push_back(queue_text(c, q_captured_at));
            auto* rating = std::get_if<std::int64_t>(&c.at(q_rating));
            images["rating"].push_back(rating ? json(static_cast<std::int32_t>(*rating)) : json());
            images["colorLabel"].push_back(queue_text(c, q_color_label));
            images["catalog"].push_back(queue_text(c, q_catalog));
            images["locationManual"].push_back(queue_flag(c, q_location_manual));
        }

        std::optional<std::string> label = c.text_or_none(q_top_label);
        std::optional<std::string> common = c.text_or_none(q_top_common);
        std::optional<std::string> taxonomy = c.text_or_none(q_top_taxonomy);
        auto* catalog_id = std::get_if<std::int64_t>(&c.at(q_top_catalog_id));
        json top;
        if (label || taxonomy) {
            std::string key;
            queue_key_part(key, label);
            queue_key_part(key, common);
            queue_key_part(key, taxonomy);
            queue_key_part(key, catalog_id ? std::optional(std::to_string(*catalog_id))
                                            : std::nullopt);
            auto [entry, fresh] = species_positions.try_emplace(std::move(key), species.size());
            if (fresh) {
                json parsed = taxonomy ? json::parse(*taxonomy, nullptr, false) : json();
                if (parsed.is_discarded()) parsed = json();
                species.push_back(json::array({label ? json(*label) : json(),
                                               common ? json(*common) : json(), std::move(parsed),
                                               catalog_id ? json(*catalog_id) : json()}));
            }
            top = entry->second;
        }

        std::optional<std::string> validated = c.text_or_none(q_validated_species);
        auto key = species_number_key(*state, validated, c.text_or_none(q_top_genus),
                                      c.text_or_none(q_top_species));
        auto number = key ? numbers.find(*key) : numbers.end();

        dets["id"].push_back(*id);
        dets["img"].push_back(photo->second);
        dets["state"].push_back(*state);
        dets["validatedSpecies"].push_back(validated ? json(*validated) : json());
        dets["validatedTaxonomy"].push_back(queue_text(c, q_validated_taxonomy));
        dets["animalClass"].push_back(c.text_or_none(q_animal_class).value_or(""));
        dets["bboxX"].push_back(c.float_or_zero(q_bbox_x));
        dets["bboxY"].push_back(c.float_or_zero(q_bbox_y));
        dets["bboxW"].push_back(c.float_or_zero(q_bbox_w));
        dets["bboxH"].push_back(c.float_or_zero(q_bbox_h));
        dets["rtdetrConfidence"].push_back(c.float_or_null(q_rtdetr));
        dets["manual"].push_back(queue_flag(c, q_manual));
        dets["insectGated"].push_back(queue_flag(c, q_insect_gated));
        dets["blurGated"].push_back(queue_flag(c, q_blur_gated));
        dets["breed"].push_back(queue_text(c, q_breed));
        dets["top"].push_back(std::move(top));
        auto confidence = c.number(q_top_confidence);
        dets["topConf"].push_back(confidence ? json(*confidence) : json());
        dets["speciesNum"].push_back(number != numbers.end() ? json(number->second) : json());
        ++count;
    }
    json doc = json::object();
    doc["format"] = "queue1";
    doc["images"] = std::move(images).done();
    doc["dets"] = std::move(dets).done();
    doc["species"] = std::move(species);
    doc["count"] = count;
    doc["total"] = count;
    return doc;
}

} // namespace server
