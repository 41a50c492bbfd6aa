// The queue document written from the queue statement's result chunks: a text buffer per
// column, joined in key order at the end.
#include "desktop/detections/queue_list.hpp"

#include "core/common/json_text.hpp"
#include "desktop/detections/column_text.hpp"
#include "desktop/detections/row_cells.hpp"

#include <string_view>
#include <unordered_map>

namespace server {
// Named, not anonymous: the build joins sources.
namespace queue_text_impl {

using namespace column_text;
using db::ColumnView;

// Statement columns, in the order the queue statement reads them.
enum QueueCol : std::size_t {
    q_id, q_image_id, q_lr_id, q_lr_path, q_state, q_validated_species, q_validated_taxonomy,
    q_animal_class, q_bbox_x, q_bbox_y, q_bbox_w, q_bbox_h, q_rtdetr, q_manual, q_insect_gated,
    q_blur_gated, q_breed, q_thumb_version, q_display_version, q_shot_type, q_country,
    q_location, q_country_code, q_captured_at, q_rating, q_color_label, q_catalog,
    q_location_manual, q_top_label, q_top_common, q_top_confidence, q_top_taxonomy, q_top_genus,
    q_top_species, q_top_catalog_id, QUEUE_COLUMNS
};

constexpr Kind KINDS[QUEUE_COLUMNS] = {
    Kind::whole,  Kind::whole,  Kind::text,   Kind::text,   Kind::text,   Kind::text,
    Kind::text,   Kind::text,   Kind::number, Kind::number, Kind::number, Kind::number,
    Kind::number, Kind::flag,   Kind::flag,   Kind::flag,   Kind::text,   Kind::whole,
    Kind::whole,  Kind::text,   Kind::text,   Kind::text,   Kind::text,   Kind::text,
    Kind::whole,  Kind::text,   Kind::text,   Kind::flag,   Kind::text,   Kind::text,
    Kind::number, Kind::text,   Kind::text,   Kind::text,   Kind::whole};

enum ImageKey : std::size_t {
    i_image_id, i_lr_id, i_filename, i_thumb_version, i_display_version, i_shot_type, i_country,
    i_location, i_country_code, i_captured_at, i_rating, i_color_label, i_catalog,
    i_location_manual, IMAGE_KEY_COUNT
};
constexpr std::string_view IMAGE_KEYS[IMAGE_KEY_COUNT] = {
    "imageId",  "lrId",       "filename",    "thumbVersion", "displayVersion",
    "shotType", "country",    "location",    "countryCode",  "capturedAt",
    "rating",   "colorLabel", "catalog",     "locationManual"};

enum DetKey : std::size_t {
    d_id, d_img, d_state, d_validated_species, d_validated_taxonomy, d_animal_class, d_bbox_x,
    d_bbox_y, d_bbox_w, d_bbox_h, d_rtdetr, d_manual, d_insect_gated, d_blur_gated, d_breed,
    d_top, d_top_conf, d_species_num, DET_KEY_COUNT
};
constexpr std::string_view DET_KEYS[DET_KEY_COUNT] = {
    "id",     "img",       "state",   "validatedSpecies", "validatedTaxonomy", "animalClass",
    "bboxX",  "bboxY",     "bboxW",   "bboxH",            "rtdetrConfidence",  "manual",
    "insectGated", "blurGated", "breed", "top", "topConf", "speciesNum"};

// A missing value and an empty text make different keys.
void key_part(std::string& key, std::optional<std::string_view> part) {
    if (!part) {
        key += '\0';
        return;
    }
    key += '\1';
    key += std::to_string(part->size());
    key += ':';
    key += *part;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

class QueueWriter {
public:
    explicit QueueWriter(const SpeciesNumbers& numbers) : numbers_(numbers) {}

    /// One row; a required NULL gives its column, every other row nothing.
    std::optional<std::size_t> row(const std::vector<const ColumnView*>& c, std::size_t r) {
        auto id = c[q_id]->int64(r);
        if (!id) return q_id;
        auto image_id = c[q_image_id]->int64(r);
        if (!image_id) return q_image_id;
        auto lr_id = c[q_lr_id]->text(r);
        if (!lr_id) return q_lr_id;
        auto state = c[q_state]->text(r);
        if (!state) return q_state;

        auto [photo, added] = photos_.try_emplace(*image_id, photos_.size());
        if (added) photo_row(c, r, *image_id, *lr_id);

        auto label = c[q_top_label]->text(r);
        auto common = c[q_top_common]->text(r);
        auto taxonomy = c[q_top_taxonomy]->text(r);
        auto catalog_id = c[q_top_catalog_id]->int64(r);
        std::optional<std::size_t> top;
        if (label || taxonomy) {
            key_.clear();
            key_part(key_, label);
            key_part(key_, common);
            key_part(key_, taxonomy);
            key_part(key_, catalog_id ? std::optional<std::string>(std::to_string(*catalog_id))
                                      : std::nullopt);
            auto [entry, fresh] = species_positions_.try_emplace(key_, species_.size);
            if (fresh) species_entry(label, common, taxonomy, catalog_id);
            top = entry->second;
        }

        auto validated = c[q_validated_species]->text(r);
        auto key = species_number_key(*state, owned(validated), owned(c[q_top_genus]->text(r)),
                                      owned(c[q_top_species]->text(r)));
        auto number = key ? numbers_.find(*key) : numbers_.end();

        common::append_json_int(dets_[d_id].next(), *id);
        append_index_or_null(dets_[d_img].next(), photo->second);
        text(dets_[d_state], *state);
        text(dets_[d_validated_species], validated);
        text(dets_[d_validated_taxonomy], c[q_validated_taxonomy]->text(r));
        text(dets_[d_animal_class], c[q_animal_class]->text(r).value_or(""));
        box(dets_[d_bbox_x], *c[q_bbox_x], r);
        box(dets_[d_bbox_y], *c[q_bbox_y], r);
        box(dets_[d_bbox_w], *c[q_bbox_w], r);
        box(dets_[d_bbox_h], *c[q_bbox_h], r);
        auto rtdetr = number_of(*c[q_rtdetr], r);
        append_number_or_null(dets_[d_rtdetr].next(),
                              rtdetr ? std::optional(detection_cells::widen(*rtdetr))
                                     : std::nullopt);
        flag(dets_[d_manual], *c[q_manual], r);
        flag(dets_[d_insect_gated], *c[q_insect_gated], r);
        flag(dets_[d_blur_gated], *c[q_blur_gated], r);
        text(dets_[d_breed], c[q_breed]->text(r));
        append_index_or_null(dets_[d_top].next(), top);
        append_number_or_null(dets_[d_top_conf].next(), number_of(*c[q_top_confidence], r));
        append_index_or_null(dets_[d_species_num].next(),
                             number != numbers_.end() ? std::optional<std::size_t>(number->second)
                                                      : std::nullopt);
        ++count_;
        return std::nullopt;
    }

    /// The whole document; nothing when a text was not valid UTF-8.
    std::optional<std::string> done() const {
        if (!utf8_) return std::nullopt;
        const std::string n = std::to_string(count_);
        std::string out;
        out += "{\"count\":" + n + ",\"dets\":";
        append_object(out, DET_KEYS, dets_);
        out += ",\"format\":\"queue1\",\"images\":";
        append_object(out, IMAGE_KEYS, images_);
        out += ",\"species\":[";
        out += species_.text;
        out += "],\"total\":" + n + "}";
        return out;
    }

private:
    static std::optional<double> number_of(const ColumnView& v, std::size_t r) {
        return number(v, r);
    }

    void text(ArrayText& column, std::optional<std::string_view> value) {
        utf8_ = append_text_or_null(column.next(), value) && utf8_;
    }

    static void flag(ArrayText& column, const ColumnView& v, std::size_t r) {
        column.next() += v.boolean(r).value_or(false) ? "true" : "false";
    }

    static void box(ArrayText& column, const ColumnView& v, std::size_t r) {
        const double side = number(v, r).value_or(0.0);
        common::append_json_number(column.next(), detection_cells::widen(side));
    }

    static void version(ArrayText& column, const ColumnView& v, std::size_t r) {
        auto i = v.int64(r);
        common::append_json_int(column.next(), i && *i > 0 ? *i : 0);
    }

    void photo_row(const std::vector<const ColumnView*>& c, std::size_t r, std::int64_t image_id,
                   std::string_view lr_id) {
        common::append_json_int(images_[i_image_id].next(), image_id);
        text(images_[i_lr_id], lr_id);
        text(images_[i_filename], file_name(c[q_lr_path]->text(r)));
        version(images_[i_thumb_version], *c[q_thumb_version], r);
        version(images_[i_display_version], *c[q_display_version], r);
        text(images_[i_shot_type], c[q_shot_type]->text(r));
        text(images_[i_country], c[q_country]->text(r));
        text(images_[i_location], c[q_location]->text(r));
        text(images_[i_country_code], c[q_country_code]->text(r));
        text(images_[i_captured_at], c[q_captured_at]->text(r));
        auto rating = c[q_rating]->int32(r);
        if (rating)
            common::append_json_int(images_[i_rating].next(), *rating);
        else
            images_[i_rating].next() += "null";
        text(images_[i_color_label], c[q_color_label]->text(r));
        text(images_[i_catalog], c[q_catalog]->text(r));
        flag(images_[i_location_manual], *c[q_location_manual], r);
    }

    void species_entry(std::optional<std::string_view> label,
                       std::optional<std::string_view> common_name,
                       std::optional<std::string_view> taxonomy,
                       std::optional<std::int64_t> catalog_id) {
        std::string& out = species_.next();
        out += '[';
        utf8_ = append_text_or_null(out, label) && utf8_;
        out += ',';
        utf8_ = append_text_or_null(out, common_name) && utf8_;
        out += ',';
        if (taxonomy)
            common::append_parsed_json(out, *taxonomy);
        else
            out += "null";
        out += ',';
        if (catalog_id)
            common::append_json_int(out, *catalog_id);
        else
            out += "null";
        out += ']';
    }

    const SpeciesNumbers& numbers_;
    ArrayText images_[IMAGE_KEY_COUNT];
    ArrayText dets_[DET_KEY_COUNT];
    ArrayText species_;
    std::unordered_map<std::int64_t, std::size_t> photos_;
    std::unordered_map<std::string, std::size_t> species_positions_;
    std::string key_;
    std::size_t count_ = 0;
    bool utf8_ = true;
};

} // namespace queue_text_impl

Result<std::string> queue_text(db::ChunkStream& stream, const SpeciesNumbers& numbers) {
    using namespace queue_text_impl;
    if (auto fits = check_columns(stream, KINDS); !fits) return std::unexpected(fits.error());
    QueueWriter writer(numbers);
    auto read = read_rows(stream, QUEUE_COLUMNS, [&](const auto& columns, std::size_t r) {
        return writer.row(columns, r);
    });
    if (!read) return std::unexpected(read.error());
    auto text = writer.done();
    if (!text) return fail(Errc::internal, "a text of the list is not valid UTF-8");
    return std::move(*text);
}

} // namespace server
