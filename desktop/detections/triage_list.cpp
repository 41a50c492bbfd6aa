// The triage document: interned tables, photo and detection columns, species entries and
// candidate lists, built in one pass over the rows.
#include "desktop/detections/triage_list.hpp"

#include "desktop/detections/row_cells.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>

namespace server {
namespace {

using detection_cells::Cells;
using nlohmann::json;

// Statement columns, in the order the triage statement reads them.
enum TriageCol : std::size_t {
    t_id, t_image_id, t_lr_id, t_lr_path, t_animal_class, t_state, t_validated_species,
    t_bbox_x, t_bbox_y, t_bbox_w, t_bbox_h, t_breed, t_iucn, t_focus_label_advanced,
    t_thumb_version, t_country, t_location, t_captured_at, t_rating, t_color_label, t_catalog,
    t_rel_dir, t_session_id, t_lens, t_camera_model, t_focal_mm, t_candidates
};

/// The ranks of a candidate's taxonomy that the triage view shows.
struct TriTax {
    std::optional<std::string> class_name, family, genus, species;
};

/// One candidate as the triage view reads it.
struct TriCand {
    std::optional<std::string> label, common_name;
    std::optional<double> confidence;
    TriTax taxonomy;
};

/// Reads a candidate list straight from the parser's events, without building the JSON tree:
/// an array of objects whose known members have their types. A missing or null member is
/// absent; other members are skipped whatever they hold; a known member of another type, an
/// element that is not an object or a text that is not an array makes the list unreadable.
class TriCandReader : public nlohmann::json_sax<json> {
public:
    std::vector<TriCand> cands;

    bool null() override { return scalar(Kind::null); }
    bool boolean(bool) override { return scalar(Kind::other); }
    bool number_integer(number_integer_t v) override {
        return number(static_cast<double>(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        return number(static_cast<double>(v));
    }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    bool string(string_t& v) override {
        if (skip_ > 0) return true;
        if (!in_object()) return false;
        if (member_ == Member::none) return true;
        std::optional<std::string>* target = text_target();
        if (target == nullptr) return false;
        *target = std::move(v);
        return done_value();
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (skip_ > 0) return ++skip_, true;
        switch (where_) {
        case Where::top: return false;
        case Where::list: where_ = Where::candidate; cands.emplace_back(); return true;
        case Where::candidate:
            if (member_ == Member::taxonomy) {
                where_ = Where::taxonomy;
                member_ = Member::none;
                return true;
            }
            if (member_ != Member::none) return false;
            return ++skip_, true;
        case Where::taxonomy:
            if (member_ != Member::none) return false;
            return ++skip_, true;
        case Where::done: return false;
        }
        return false;
    }
    bool key(string_t& name) override {
        if (skip_ > 0) return true;
        member_ = Member::none;
        if (where_ == Where::candidate) {
            if (name == "label") member_ = Member::label;
            else if (name == "commonName") member_ = Member::common_name;
            else if (name == "confidence") member_ = Member::confidence;
            else if (name == "taxonomy") member_ = Member::taxonomy;
        } else if (where_ == Where::taxonomy) {
            if (name == "class") member_ = Member::class_name;
            else if (name == "family") member_ = Member::family;
            else if (name == "genus") member_ = Member::genus;
            else if (name == "species") member_ = Member::species;
        }
        return true;
    }
    bool end_object() override {
        if (skip_ > 0) return --skip_, true;
        if (where_ == Where::taxonomy) where_ = Where::candidate;
        else where_ = Where::list;
        member_ = Member::none;
        return true;
    }
    bool start_array(std::size_t) override {
        if (skip_ > 0) return ++skip_, true;
        if (where_ == Where::top) {
            where_ = Where::list;
            return true;
        }
        if (!in_object() || member_ != Member::none) return false;
        return ++skip_, true;
    }
    bool end_array() override {
        if (skip_ > 0) return --skip_, true;
        where_ = Where::done; // the list is closed
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Where { top, list, candidate, taxonomy, done };
    enum class Member { none, label, common_name, confidence, taxonomy, class_name, family, genus,
                        species };
    enum class Kind { null, other };

    std::optional<std::string>* text_target() {
        if (cands.empty()) return nullptr;
        TriCand& c = cands.back();
        switch (member_) {
        case Member::label: return &c.label;
        case Member::common_name: return &c.common_name;
        case Member::class_name: return &c.taxonomy.class_name;
        case Member::family: return &c.taxonomy.family;
        case Member::genus: return &c.taxonomy.genus;
        case Member::species: return &c.taxonomy.species;
        default: return nullptr;
        }
    }
    bool in_object() const { return where_ == Where::candidate || where_ == Where::taxonomy; }
    bool done_value() {
        member_ = Member::none;
        return true;
    }
    bool scalar(Kind kind) {
        if (skip_ > 0) return true;
        if (!in_object()) return false;
        if (member_ == Member::none) return true;
        if (kind == Kind::other) return false;
        // null: the member is absent (a later null undoes an earlier value, as in an object).
        if (member_ == Member::confidence) cands.back().confidence.reset();
        else if (member_ == Member::taxonomy) cands.back().taxonomy = TriTax{};
        else if (auto* target = text_target()) target->reset();
        return done_value();
    }
    bool number(double v) {
        if (skip_ > 0) return true;
        if (!in_object()) return false;
        if (member_ == Member::none) return true;
        if (member_ != Member::confidence) return false;
        cands.back().confidence = v;
        return done_value();
    }

    Where where_ = Where::top;
    Member member_ = Member::none;
    std::size_t skip_ = 0;
};

std::optional<std::vector<TriCand>> read_tri_cands(const std::string& text) {
    TriCandReader reader;
    if (!json::sax_parse(text, &reader)) return std::nullopt;
    return std::move(reader.cands);
}

/// Numbers by their JSON text, so that 3 and 3.0 are two entries.
struct NumberTable {
    json values = json::array();
    std::unordered_map<std::string, std::size_t> index;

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

    std::size_t idx(const std::vector<std::int64_t>& list, json value) {
        std::string key(reinterpret_cast<const char*>(list.data()),
                        list.size() * sizeof(std::int64_t));
        auto [it, added] = index.try_emplace(std::move(key), values.size());
        if (added) values.push_back(std::move(value));
        return it->second;
    }
};

json index_or_null(std::optional<std::size_t> index) {
    return index ? json(*index) : json();
}

std::optional<double> triage_number(const Cells& c, std::size_t col) {
    return c.number(col);
}

// Box centre on a 0..1000 scale; NULL or unreadable sides count as 0.
std::int64_t focus(const Cells& c, std::size_t origin, std::size_t size) {
    const double x = static_cast<float>(triage_number(c, origin).value_or(0.0));
    const double w = static_cast<float>(triage_number(c, size).value_or(0.0));
    const double centre = x + 0.5 * w;
    if (std::isnan(centre)) return 0;
    return static_cast<std::int64_t>(std::round(std::min(1.0, std::max(0.0, centre)) * 1000.0));
}

std::optional<std::int64_t> label_code(const TriCand& cand, Interner& names) {
    if (!cand.label) return std::nullopt;
    const TriTax& tax = cand.taxonomy;
    if (tax.genus && tax.species) {
        const std::string binomial = *tax.genus + " " + *tax.species;
        if (cand.common_name && *cand.label == binomial + " (" + *cand.common_name + ")") return 0;
        if (*cand.label == binomial) return 1;
    }
    return static_cast<std::int64_t>(*names.idx(cand.label)) + 2;
}

} // namespace

std::optional<std::size_t> Interner::idx(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto [it, added] = index.try_emplace(*text, texts.size());
    if (added) texts.push_back(*text);
    return it->second;
}

template <class T> static json sparse_of(const std::vector<std::optional<T>>& column) {
    json k = json::array();
    json v = json::array();
    for (std::size_t i = 0; i < column.size(); ++i) {
        if (!column[i]) continue;
        k.push_back(i);
        v.push_back(*column[i]);
    }
    return json{{"k", std::move(k)}, {"v", std::move(v)}};
}

json sparse(const std::vector<std::optional<std::size_t>>& column) { return sparse_of(column); }
json sparse(const std::vector<std::optional<std::int32_t>>& column) { return sparse_of(column); }
json sparse(const std::vector<std::optional<std::string>>& column) { return sparse_of(column); }

std::vector<std::int64_t> deltas(const std::vector<std::int64_t>& values) {
    std::vector<std::int64_t> out;
    out.reserve(values.size());
    std::uint64_t previous = 0;
    for (std::int64_t value : values) {
        const auto bits = static_cast<std::uint64_t>(value);
        out.push_back(static_cast<std::int64_t>(bits - previous));
        previous = bits;
    }
    return out;
}

Result<json> triage_document(const db::QueryResult& rows) {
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
            std::optional<std::string> lr_id = c.text(t_lr_id);
            if (c.error()) return fail(Errc::database, *c.error());
            lr_ids.push_back(*lr_id);
            std::optional<std::string> path = c.text_or_none(t_lr_path);
            filenames.push_back(detection_cells::file_name(path ? json(*path) : json()));
            thumb_versions.push_back(nums.idx(detection_cells::version(c, t_thumb_version)));
            countries.push_back(index_or_null(vals.idx(c.text_or_none(t_country))));
            locations.push_back(index_or_null(vals.idx(c.text_or_none(t_location))));
            std::optional<std::string> captured = c.text_or_none(t_captured_at);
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
        imgs.push_back(static_cast<std::int64_t>(photo->second));
        animal_classes.push_back(index_or_null(vals.idx(c.text_or_none(t_animal_class))));
        states.push_back(index_or_null(vals.idx(c.text_or_none(t_state))));
        validated_species.push_back(c.text_or_none(t_validated_species));
        focus_x.push_back(focus(c, t_bbox_x, t_bbox_w));
        focus_y.push_back(focus(c, t_bbox_y, t_bbox_h));
        breeds.push_back(vals.idx(c.text_or_none(t_breed)));
        std::optional<double> iucn = triage_number(c, t_iucn);
        iucn_scores.push_back(iucn ? json(nums.idx(detection_cells::widen(*iucn))) : json());
        focus_labels.push_back(vals.idx(c.text_or_none(t_focus_label_advanced)));

        auto list = read_tri_cands(c.text_or_none(t_candidates).value_or("[]"));
        if (!list) {
            cands.push_back(nullptr);
            top_confs.push_back(nullptr);
            continue;
        }
        top_confs.push_back(!list->empty() && list->front().confidence
                                ? json(*list->front().confidence)
                                : json());
        std::vector<std::int64_t> entries;
        entries.reserve(list->size());
        for (const TriCand& cand : *list) {
            std::optional<std::int64_t> code = label_code(cand, names);
            const std::optional<std::size_t> ranks[] = {
                names.idx(cand.common_name),       names.idx(cand.taxonomy.class_name),
                names.idx(cand.taxonomy.family),   names.idx(cand.taxonomy.genus),
                names.idx(cand.taxonomy.species)};
            std::vector<std::int64_t> key{code.value_or(-1)};
            json entry = json::array({code ? json(*code) : json()});
            for (const auto& rank : ranks) {
                key.push_back(rank ? static_cast<std::int64_t>(*rank) : -1);
                entry.push_back(index_or_null(rank));
            }
            entries.push_back(static_cast<std::int64_t>(species.idx(key, std::move(entry))));
        }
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

} // namespace server
