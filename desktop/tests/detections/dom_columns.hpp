// The writers the column-wise forms of the detection list ("queue1", "triage1") had before
// they were written from result chunks: a document built from the materialized rows, dumped.
// Kept here as the reference the byte comparison of both writers reads.
#pragma once

#include "core/common/result.hpp"
#include "desktop/detections/detection_rows.hpp"
#include "desktop/detections/row_cells.hpp"
#include "desktop/detections/triage_list.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <map>
#include <span>
#include <string_view>
#include <unordered_map>

namespace dom_columns {

using nlohmann::json;
using server::SpeciesNumbers;
using server::species_number_key;
using server::Cells;

// Statement columns, in the order the queue statement reads them.
enum QueueCol : std::size_t {
    // The values count up from 0 and serve directly as cell positions, so inserting or moving a
    // name shifts the ones after it and makes them read other columns.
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

// "img" and "top" hold positions, not values: the first points into the image columns, the second
// into the species list.
constexpr std::string_view DET_KEYS[] = {
    "id",     "img",       "state",   "validatedSpecies", "validatedTaxonomy", "animalClass",
    "bboxX",  "bboxY",     "bboxW",   "bboxH",            "rtdetrConfidence",  "manual",
    "insectGated", "blurGated", "breed", "top", "topConf", "speciesNum"};

inline json queue_text(const Cells& c, std::size_t col) {
    auto v = c.text_or_none(col);
    return v ? json(std::move(*v)) : json();
}

// Only a stored boolean true counts. NULL and values of another type, such as the integer 1, read
// as false.
inline bool queue_flag(const Cells& c, std::size_t col) {
    auto* v = std::get_if<bool>(&c.at(col));
    return v != nullptr && *v;
}

// A missing value and an empty text make different keys.
inline void queue_key_part(std::string& key, const std::optional<std::string>& part) {
    // An absent part is one zero byte; a present one is a 1 byte, its length, a colon and the
    // text. The length keeps neighbouring parts apart: "ab" then "c" gives 2:ab and 1:c, while "a"
    // then "bc" gives 1:a and 2:bc.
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
    // Creates the columns up front, so a result without rows still yields each key with an empty
    // array.
    explicit QueueColumns(std::span<const std::string_view> keys) {
        for (std::string_view key : keys) columns.emplace(std::string(key), json::array());
    }
    // The lookup result is dereferenced unchecked, so the key must be one of those given to the
    // constructor. A new column therefore needs its name in IMAGE_KEYS or DET_KEYS as well.
    json& operator[](std::string_view key) { return columns.find(std::string(key))->second; }
    std::map<std::string, json> columns;
    // Callable only on an expiring object, because it moves the arrays out and leaves the columns
    // emptied.
    json done() && {
        json out = json::object();
        for (auto& [key, column] : columns) out[key] = std::move(column);
        return out;
    }
};

// Walks the rows once. Photo data and top species are stored at first sight and referred to by
// position afterwards, while each row adds one entry to each detection column. A failed read of a
// required cell returns the error and drops what was built.
inline Result<json> queue_document(const db::QueryResult& rows, const SpeciesNumbers& numbers) {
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
        // Has to come before the four optionals are dereferenced below; it turns a failed read of
        // any of them into a database error.
        if (c.error()) return fail(Errc::database, *c.error());

        // The size is taken before the insertion, so a new photo gets the next free position:
        // image ids 7, 9, 7 give 0, 1, 0. The image columns grow only when a photo is added, which
        // keeps that position valid in them.
        auto [photo, added] = photo_positions.try_emplace(*image_id, photo_positions.size());
        if (added) {
            images["imageId"].push_back(*image_id);
            images["lrId"].push_back(*lr_id);
            images["filename"].push_back(server::cell_file_name(queue_text(c, q_lr_path)));
            images["thumbVersion"].push_back(server::version(c, q_thumb_version));
            images["displayVersion"].push_back(server::version(c, q_display_version));
            images["shotType"].push_back(queue_text(c, q_shot_type));
            images["country"].push_back(queue_text(c, q_country));
            images["location"].push_back(queue_text(c, q_location));
            images["countryCode"].push_back(queue_text(c, q_country_code));
            images["capturedAt"].push_back(queue_text(c, q_captured_at));
            // A rating that is not stored as an integer becomes null; an integer is narrowed to 32
            // bits.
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
        // A label or a taxonomy is enough for a species entry. A common name or catalog id alone
        // leaves top null.
        if (label || taxonomy) {
            std::string key;
            queue_key_part(key, label);
            queue_key_part(key, common);
            queue_key_part(key, taxonomy);
            // The catalog id is part of the key, so equal names with different ids stay separate
            // entries.
            queue_key_part(key, catalog_id ? std::optional(std::to_string(*catalog_id))
                                            : std::nullopt);
            auto [entry, fresh] = species_positions.try_emplace(std::move(key), species.size());
            if (fresh) {
                // Parsing runs without exceptions, and malformed taxonomy text ends up as null in
                // the entry. The key still holds the raw text, so two differently malformed texts
                // make two entries.
                json parsed = taxonomy ? json::parse(*taxonomy, nullptr, false) : json();
                if (parsed.is_discarded()) parsed = json();
                species.push_back(json::array({label ? json(*label) : json(),
                                               common ? json(*common) : json(), std::move(parsed),
                                               catalog_id ? json(*catalog_id) : json()}));
            }
            top = entry->second;
        }

        std::optional<std::string> validated = c.text_or_none(q_validated_species);
        // There may be no key for this row, or a key that numbers does not contain. Both leave the
        // iterator at end(), and speciesNum becomes null.
        auto key = species_number_key(*state, validated, c.text_or_none(q_top_genus),
                                      c.text_or_none(q_top_species));
        auto number = key ? numbers.find(*key) : numbers.end();

        dets["id"].push_back(*id);
        dets["img"].push_back(photo->second);
        dets["state"].push_back(*state);
        dets["validatedSpecies"].push_back(validated ? json(*validated) : json());
        dets["validatedTaxonomy"].push_back(queue_text(c, q_validated_taxonomy));
        // A missing class is written as an empty text here, unlike the neighbouring text columns,
        // which use null.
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
        // top is moved from here and must not be read later in the row. It is null when no species
        // entry applied, otherwise a position in species.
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
    // The document covers the whole result, so total equals count.
    doc["total"] = count;
    return doc;
}

/// An ordered table of distinct texts with their indices.
struct Interner {
    // Entries are only ever appended, and index maps texts[i] back to i. Positions already written
    // into a column therefore stay valid while the table grows.
    std::vector<std::string> texts;
    std::unordered_map<std::string, std::size_t> index;

    /// Nothing for an absent text; else its index, adding it at the end when new.
    std::optional<std::size_t> idx(const std::optional<std::string>& text);
};

// Statement columns, in the order the triage statement reads them.
enum TriageCol : std::size_t {
    t_id, t_image_id, t_lr_id, t_lr_path, t_animal_class, t_state, t_validated_species,
    t_bbox_x, t_bbox_y, t_bbox_w, t_bbox_h, t_breed, t_iucn, t_focus_label_advanced,
    t_thumb_version, t_country, t_location, t_captured_at, t_rating, t_color_label, t_catalog,
    t_rel_dir, t_session_id, t_lens, t_camera_model, t_focal_mm, t_candidates
};

/// Numbers by their JSON text, so that 3 and 3.0 are two entries.
struct NumberTable {
    json values = json::array();
    std::unordered_map<std::string, std::size_t> index;

    // The key is dumped before the number is moved into values. A number seen before returns its
    // earlier position and leaves the table unchanged.
    std::size_t idx(json number) {
        auto [it, added] = index.try_emplace(number.dump(), values.size());
        if (added) values.push_back(std::move(number));
        return it->second;
    }
};

/// Lists of indices (species entries, candidate lists) stored once each.
struct IndexListTable {
    json values = json::array();
    std::unordered_map<std::string, std::size_t> index;

    // The key is the raw bytes of the list, eight per element, so {1, 23} and {12, 3} cannot
    // collide. Only the list is compared: the caller must pass a value that says the same, since
    // for a known list the new value is dropped.
    std::size_t idx(const std::vector<std::int64_t>& list, json value) {
        std::string key(reinterpret_cast<const char*>(list.data()),
                        list.size() * sizeof(std::int64_t));
        auto [it, added] = index.try_emplace(std::move(key), values.size());
        if (added) values.push_back(std::move(value));
        return it->second;
    }
};

// Position 0 is a real entry, so absence has to be null and not a number.
inline json index_or_null(std::optional<std::size_t> index) {
    return index ? json(*index) : json();
}

inline std::optional<double> triage_number(const Cells& c, std::size_t col) {
    return c.number(col);
}

// Box centre on a 0..1000 scale; NULL or unreadable sides count as 0.
inline std::int64_t focus(const Cells& c, std::size_t origin, std::size_t size) {
    // Both sides are narrowed to float first and then added as doubles, so the rounding below
    // works on single-precision inputs. Dropping the cast could change the result near a rounding
    // boundary.
    const double x = static_cast<float>(triage_number(c, origin).value_or(0.0));
    const double w = static_cast<float>(triage_number(c, size).value_or(0.0));
    // Origin 0.25 and size 0.5 give centre 0.5 and the result 500. Origin 0.9 and size 0.4 give
    // 1.1, which is clamped to 1 and yields 1000. A NaN centre gives 0.
    const double centre = x + 0.5 * w;
    if (std::isnan(centre)) return 0;
    return static_cast<std::int64_t>(std::round(std::min(1.0, std::max(0.0, centre)) * 1000.0));
}

// Codes a label by how it can be rebuilt from the entry's other fields. With genus Parus, species
// major and common name Great Tit, "Parus major (Great Tit)" is 0 and "Parus major" is 1. Any
// other label goes into names, and position 5 there becomes 7. Codes 0 and 1 add nothing to names;
// a missing label has no code.
inline std::optional<std::int64_t> label_code(const server::TriageCandidate& cand,
                                              Interner& names) {
    if (!cand.label) return std::nullopt;
    const server::TriageTaxonomy& tax = cand.taxonomy;
    if (tax.genus && tax.species) {
        const std::string binomial = *tax.genus + " " + *tax.species;
        if (cand.common_name && *cand.label == binomial + " (" + *cand.common_name + ")") return 0;
        if (*cand.label == binomial) return 1;
    }
    // The shift by 2 keeps names positions clear of the two reserved codes. The dereference relies
    // on the label check at the top.
    return static_cast<std::int64_t>(*names.idx(cand.label)) + 2;
}

// The texts "A", "B", "A" give 0, 1, 0. An empty text gets an entry of its own, while an absent
// one touches nothing.
inline std::optional<std::size_t> Interner::idx(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto [it, added] = index.try_emplace(*text, texts.size());
    if (added) texts.push_back(*text);
    return it->second;
}

// Keeps only the present values, with their row positions in k: absent, 4, absent, 7 becomes k [1,
// 3] and v [4, 7]. The column's length is not recorded, so trailing absent values leave no trace.
template <class T> json sparse_of(const std::vector<std::optional<T>>& column) {
    json k = json::array();
    json v = json::array();
    for (std::size_t i = 0; i < column.size(); ++i) {
        if (!column[i]) continue;
        k.push_back(i);
        v.push_back(*column[i]);
    }
    return json{{"k", std::move(k)}, {"v", std::move(v)}};
}

inline json sparse(const std::vector<std::optional<std::size_t>>& column) {
    return sparse_of(column);
}
inline json sparse(const std::vector<std::optional<std::int32_t>>& column) {
    return sparse_of(column);
}
inline json sparse(const std::vector<std::optional<std::string>>& column) {
    return sparse_of(column);
}

// The first value is taken against 0, the others against their predecessor: 10, 12, 11 becomes 10,
// 2, -1. A running sum restores the input.
inline std::vector<std::int64_t> deltas(const std::vector<std::int64_t>& values) {
    std::vector<std::int64_t> out;
    out.reserve(values.size());
    std::uint64_t previous = 0;
    for (std::int64_t value : values) {
        // The subtraction is done unsigned because a signed one could overflow between distant
        // values. It wraps instead, and a running sum that wraps the same way still gives the
        // original.
        const auto bits = static_cast<std::uint64_t>(value);
        out.push_back(static_cast<std::int64_t>(bits - previous));
        previous = bits;
    }
    return out;
}

// Like queue_document, stores a photo's data once, at its first row. Texts, numbers, species
// entries and candidate lists also go into tables, with positions in the columns. A required cell
// that cannot be read ends the build with an error; an unreadable candidate list only nulls that
// row's two candidate columns.
inline Result<json> triage_document(const db::QueryResult& rows) {
    // These tables number entries in order of first use, across several columns. Reordering the
    // idx calls below would change the positions, and with them the bytes of the dumped document,
    // even for the same rows.
    Interner vals;
    Interner names;
    NumberTable nums;
    IndexListTable species;
    IndexListTable cand_lists;
    std::unordered_map<std::int64_t, std::size_t> photo_positions;

    // Photo columns.
    json lr_ids = json::array(), filenames = json::array(), thumb_versions = json::array(),
         captured_days = json::array(), session_ids = json::array(), countries = json::array(),
         locations = json::array(), catalogs = json::array(), lenses = json::array(),
         camera_models = json::array(), focal_lengths = json::array();
    // Columns held as optionals are written sparsely at the end; the JSON arrays above take a null
    // for a missing value instead.
    std::vector<std::optional<std::int32_t>> ratings;
    std::vector<std::optional<std::size_t>> color_labels, rel_dirs;
    // Detection columns.
    std::vector<std::int64_t> ids, imgs;
    json animal_classes = json::array(), states = json::array(), focus_x = json::array(),
         focus_y = json::array(), iucn_scores = json::array(), cands = json::array(),
         top_confs = json::array();
    std::vector<std::optional<std::string>> validated_species;
    std::vector<std::optional<std::size_t>> breeds, focus_labels;

    for (std::size_t r = 0; r < rows.row_count(); ++r) {
        Cells c(rows, r);
        std::optional<std::int64_t> image_id = c.int64(t_image_id);
        if (c.error()) return fail(Errc::database, *c.error());
        auto [photo, added] = photo_positions.try_emplace(*image_id, photo_positions.size());
        if (added) {
            // Read only at a photo's first row, since later rows of the same photo add nothing to
            // the photo columns. It needs its own error check before the dereference.
            std::optional<std::string> lr_id = c.text(t_lr_id);
            if (c.error()) return fail(Errc::database, *c.error());
            lr_ids.push_back(*lr_id);
            std::optional<std::string> path = c.text_or_none(t_lr_path);
            filenames.push_back(server::cell_file_name(path ? json(*path) : json()));
            thumb_versions.push_back(nums.idx(server::version(c, t_thumb_version)));
            countries.push_back(index_or_null(vals.idx(c.text_or_none(t_country))));
            locations.push_back(index_or_null(vals.idx(c.text_or_none(t_location))));
            std::optional<std::string> captured = c.text_or_none(t_captured_at);
            // Keeps the first ten characters, the YYYY-MM-DD part of an ISO timestamp. A shorter
            // text is kept whole.
            captured_days.push_back(captured ? json(captured->substr(0, 10)) : json());
            auto* rating = std::get_if<std::int64_t>(&c.at(t_rating));
            ratings.push_back(rating ? std::optional(static_cast<std::int32_t>(*rating))
                                     : std::nullopt);
            color_labels.push_back(vals.idx(c.text_or_none(t_color_label)));
            catalogs.push_back(index_or_null(vals.idx(c.text_or_none(t_catalog))));
            rel_dirs.push_back(vals.idx(c.text_or_none(t_rel_dir)));
            auto* session = std::get_if<std::int64_t>(&c.at(t_session_id));
            session_ids.push_back(session ? json(*session) : json());
            lenses.push_back(index_or_null(vals.idx(c.text_or_none(t_lens))));
            camera_models.push_back(index_or_null(vals.idx(c.text_or_none(t_camera_model))));
            std::optional<double> focal = triage_number(c, t_focal_mm);
            focal_lengths.push_back(focal ? json(nums.idx(*focal)) : json());
        }

        std::optional<std::int64_t> id = c.int64(t_id);
        if (c.error()) return fail(Errc::database, *c.error());
        ids.push_back(*id);
        // The position among the photos seen so far, not the image id.
        imgs.push_back(static_cast<std::int64_t>(photo->second));
        animal_classes.push_back(index_or_null(vals.idx(c.text_or_none(t_animal_class))));
        states.push_back(index_or_null(vals.idx(c.text_or_none(t_state))));
        validated_species.push_back(c.text_or_none(t_validated_species));
        focus_x.push_back(focus(c, t_bbox_x, t_bbox_w));
        focus_y.push_back(focus(c, t_bbox_y, t_bbox_h));
        breeds.push_back(vals.idx(c.text_or_none(t_breed)));
        std::optional<double> iucn = triage_number(c, t_iucn);
        // The table compares printed numbers, so the score passes through cell_widen before the
        // lookup. Focal lengths enter the same table without that step.
        iucn_scores.push_back(iucn ? json(nums.idx(server::cell_widen(*iucn))) : json());
        focus_labels.push_back(vals.idx(c.text_or_none(t_focus_label_advanced)));

        // Missing candidates are read as an empty list and get a position in candLists. Null in
        // cands is left for text that could not be read as a list.
        auto list = server::read_triage_candidates(c.text_or_none(t_candidates).value_or("[]"));
        if (!list) {
            // The other detection columns have their entry for this row by now. Both remaining
            // ones must get one before the continue, or later rows would shift against ids.
            cands.push_back(nullptr);
            top_confs.push_back(nullptr);
            continue;
        }
        // Only the first candidate's confidence is kept. If it has none the result is null, even
        // when a later candidate has one.
        top_confs.push_back(!list->empty() && list->front().confidence
                                ? json(*list->front().confidence)
                                : json());
        std::vector<std::int64_t> entries;
        entries.reserve(list->size());
        for (const server::TriageCandidate& cand : *list) {
            // The label is interned before the ranks, and the braced list below is evaluated left
            // to right, so new texts enter names in a fixed order.
            std::optional<std::int64_t> code = label_code(cand, names);
            const std::optional<std::size_t> ranks[] = {
                names.idx(cand.common_name),       names.idx(cand.taxonomy.class_name),
                names.idx(cand.taxonomy.family),   names.idx(cand.taxonomy.genus),
                names.idx(cand.taxonomy.species)};
            // Holds the same six fields as entry, with -1 for null; real codes and positions are
            // never negative. Code 1, no common name and ranks 0, 1, 2, 3 give the key {1, -1, 0,
            // 1, 2, 3} and the entry [1, null, 0, 1, 2, 3].
            std::vector<std::int64_t> key{code.value_or(-1)};
            json entry = json::array({code ? json(*code) : json()});
            for (const auto& rank : ranks) {
                key.push_back(rank ? static_cast<std::int64_t>(*rank) : -1);
                entry.push_back(index_or_null(rank));
            }
            entries.push_back(static_cast<std::int64_t>(species.idx(key, std::move(entry))));
        }
        // Detections with the same species entries in the same order share one list. Confidences
        // are not part of it, so they do not split lists.
        cands.push_back(cand_lists.idx(entries, json(entries)));
    }

    const std::size_t count = ids.size();
    json images = json::object();
    images["lrId"] = std::move(lr_ids);
    images["filename"] = std::move(filenames);
    images["thumbVersion"] = std::move(thumb_versions);
    images["capturedDay"] = std::move(captured_days);
    images["rating"] = sparse(ratings);
    images["sessionId"] = std::move(session_ids);
    images["country"] = std::move(countries);
    images["location"] = std::move(locations);
    images["colorLabel"] = sparse(color_labels);
    images["catalog"] = std::move(catalogs);
    images["relDir"] = sparse(rel_dirs);
    images["lens"] = std::move(lenses);
    images["cameraModel"] = std::move(camera_models);
    images["focalLength"] = std::move(focal_lengths);

    json dets = json::object();
    dets["id"] = deltas(ids);
    // Photos are numbered by first appearance, so consecutive rows of one photo give 0: positions
    // 0, 0, 1, 1 become 0, 0, 1, 0.
    dets["img"] = deltas(imgs);
    dets["animalClass"] = std::move(animal_classes);
    dets["state"] = std::move(states);
    dets["validatedSpecies"] = sparse(validated_species);
    dets["focusX"] = std::move(focus_x);
    dets["focusY"] = std::move(focus_y);
    dets["breed"] = sparse(breeds);
    dets["iucnRarityScore"] = std::move(iucn_scores);
    dets["focusLabelAdvanced"] = sparse(focus_labels);
    dets["cands"] = std::move(cands);
    dets["topConf"] = std::move(top_confs);

    json doc = json::object();
    doc["format"] = "triage1";
    // The tables are moved out only now, after the last row, because the loop adds to them up to
    // its end.
    doc["vals"] = std::move(vals.texts);
    doc["nums"] = std::move(nums.values);
    doc["names"] = std::move(names.texts);
    doc["species"] = std::move(species.values);
    doc["candLists"] = std::move(cand_lists.values);
    doc["images"] = std::move(images);
    doc["dets"] = std::move(dets);
    doc["count"] = count;
    doc["total"] = count;
    return doc;
}

} // namespace dom_columns
