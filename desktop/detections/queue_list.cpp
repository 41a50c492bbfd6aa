// The queue document written from the queue statement's result chunks, a large result's
// chunks on a few threads at once: a text buffer per column, joined in key order at the end.
#include "desktop/detections/queue_list.hpp"

#include "core/common/json_text.hpp"
#include "desktop/detections/column_text.hpp"
#include "desktop/detections/row_cells.hpp"
#include "desktop/detections/seen_positions.hpp"

#include <string_view>
#include <unordered_map>

namespace server {
// Named, not anonymous: the build joins sources.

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

constexpr Kind QUEUE_KINDS[QUEUE_COLUMNS] = {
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

constexpr std::uint32_t QUEUE_NONE = UINT32_MAX;

/// Values written one after another, each taken back by its position.
struct Segments {
    std::string text;
    std::vector<std::uint32_t> ends;
    /// The buffer to write the next value into; `close()` ends it.
    std::string& open() { return text; }
    void close() { ends.push_back(static_cast<std::uint32_t>(text.size())); }
    std::string_view operator[](std::size_t k) const {
        const std::uint32_t from = k == 0 ? 0 : ends[k - 1];
        return std::string_view(text).substr(from, ends[k] - from);
    }
    void clear() {
        text.clear();
        ends.clear();
    }
};

/// A chunk's share of the document, written on a worker thread: every detection column but
/// the photo and top candidate positions, which depend on what the chunks before showed; the
/// photos and top candidates in the order the chunk first shows them, each written in full.
struct QueuePart {
    ArrayText dets[DET_KEY_COUNT]; // "img" and "top" stay empty
    std::size_t rows = 0;
    bool utf8 = true; // the detections' own texts
    std::vector<std::uint32_t> img, top; // per row: the chunk's photo, its entry (or NONE)
    std::vector<std::int64_t> image_ids;
    Segments photos;                     // IMAGE_KEY_COUNT values per photo
    std::vector<char> photo_utf8;
    Segments entry_keys, entries;        // per top candidate: its key and its JSON text
    std::vector<char> entry_utf8;
    std::optional<std::size_t> null_at;  // the column of the first required NULL

    void clear() {
        for (ArrayText& column : dets) column = {};
        rows = 0;
        utf8 = true;
        img.clear();
        top.clear();
        image_ids.clear();
        photos.clear();
        photo_utf8.clear();
        entry_keys.clear();
        entries.clear();
        entry_utf8.clear();
        null_at.reset();
    }
};

/// Writes chunks into their parts; one per worker thread, its buffers kept from chunk to
/// chunk.
class QueueReader {
public:
    explicit QueueReader(const SpeciesNumbers& numbers) : numbers_(numbers) {}

    QueuePart read(const db::Chunk& chunk) {
        QueuePart part = std::move(spare_);
        part.clear();
        photo_seen_.clear();
        entry_seen_.clear();
        for (std::size_t k = 0; k < QUEUE_COLUMNS; ++k)
            columns_[k] = *chunk.column(k);
        part.img.reserve(chunk.rows());
        part.top.reserve(chunk.rows());
        for (std::size_t r = 0; r < chunk.rows(); ++r) {
            part.null_at = row(part, columns_, r);
            if (part.null_at) break;
        }
        return part;
    }

    /// Takes back a part the writer is done with, to fill it again with the next chunk.
    void recycle(QueuePart&& part) { spare_ = std::move(part); }

private:
    std::optional<std::size_t> row(QueuePart& part, const std::vector<const ColumnView*>& c,
                                   std::size_t r) {
        auto id = c[q_id]->int64(r);
        if (!id) return q_id;
        auto image_id = c[q_image_id]->int64(r);
        if (!image_id) return q_image_id;
        auto lr_id = c[q_lr_id]->text(r);
        if (!lr_id) return q_lr_id;
        auto state = c[q_state]->text(r);
        if (!state) return q_state;

        auto [photo, added] = photo_seen_.find_or_add(
            hash_whole(static_cast<std::uint64_t>(*image_id)),
            [&](std::uint32_t p) { return part.image_ids[p] == *image_id; });
        if (added) photo_row(part, c, r, *image_id, *lr_id);
        part.img.push_back(photo);

        auto label = c[q_top_label]->text(r);
        auto common = c[q_top_common]->text(r);
        auto taxonomy = c[q_top_taxonomy]->text(r);
        auto catalog_id = c[q_top_catalog_id]->int64(r);
        std::uint32_t top = QUEUE_NONE;
        if (label || taxonomy) {
            key_.clear();
            key_part(key_, label);
            key_part(key_, common);
            key_part(key_, taxonomy);
            key_part(key_, catalog_id ? std::optional<std::string>(std::to_string(*catalog_id))
                                      : std::nullopt);
            auto [entry, fresh] = entry_seen_.find_or_add(
                hash_bytes(key_.data(), key_.size()),
                [&](std::uint32_t e) { return part.entry_keys[e] == key_; });
            if (fresh) {
                part.entry_keys.open() += key_;
                part.entry_keys.close();
                part.entry_utf8.push_back(
                    species_entry(part.entries.open(), label, common, taxonomy, catalog_id));
                part.entries.close();
            }
            top = entry;
        }
        part.top.push_back(top);

        auto validated = c[q_validated_species]->text(r);
        auto key = species_number_key(*state, validated, c[q_top_genus]->text(r),
                                      c[q_top_species]->text(r), joined_key_);
        auto number = key ? numbers_.find(*key) : numbers_.end();

        ArrayText* dets = part.dets;
        bool& utf8 = part.utf8;
        common::append_json_int(dets[d_id].next(), *id);
        text(utf8, dets[d_state], *state);
        text(utf8, dets[d_validated_species], validated);
        text(utf8, dets[d_validated_taxonomy], c[q_validated_taxonomy]->text(r));
        text(utf8, dets[d_animal_class], c[q_animal_class]->text(r).value_or(""));
        box(dets[d_bbox_x], *c[q_bbox_x], r);
        box(dets[d_bbox_y], *c[q_bbox_y], r);
        box(dets[d_bbox_w], *c[q_bbox_w], r);
        box(dets[d_bbox_h], *c[q_bbox_h], r);
        auto rtdetr = number_of(*c[q_rtdetr], r);
        append_number_or_null(dets[d_rtdetr].next(),
                              rtdetr ? std::optional(server::cell_widen(*rtdetr))
                                     : std::nullopt);
        flag(dets[d_manual], *c[q_manual], r);
        flag(dets[d_insect_gated], *c[q_insect_gated], r);
        flag(dets[d_blur_gated], *c[q_blur_gated], r);
        text(utf8, dets[d_breed], c[q_breed]->text(r));
        append_number_or_null(dets[d_top_conf].next(), number_of(*c[q_top_confidence], r));
        append_index_or_null(dets[d_species_num].next(),
                             number != numbers_.end() ? std::optional<std::size_t>(number->second)
                                                      : std::nullopt);
        ++part.rows;
        return std::nullopt;
    }

    static std::optional<double> number_of(const ColumnView& v, std::size_t r) {
        return column_number(v, r);
    }

    static void text(bool& utf8, ArrayText& column, std::optional<std::string_view> value) {
        utf8 = append_text_or_null(column.next(), value) && utf8;
    }

    static void flag(std::string& out, const ColumnView& v, std::size_t r) {
        out += v.boolean(r).value_or(false) ? "true" : "false";
    }
    static void flag(ArrayText& column, const ColumnView& v, std::size_t r) {
        flag(column.next(), v, r);
    }

    static void box(ArrayText& column, const ColumnView& v, std::size_t r) {
        const double side = column_number(v, r).value_or(0.0);
        common::append_json_number(column.next(), server::cell_widen(side));
    }

    static void version(std::string& out, const ColumnView& v, std::size_t r) {
        auto i = v.int64(r);
        common::append_json_int(out, i && *i > 0 ? *i : 0);
    }

    // The photo's values, one segment per image key in key order.
    static void photo_row(QueuePart& part, const std::vector<const ColumnView*>& c,
                          std::size_t r, std::int64_t image_id, std::string_view lr_id) {
        part.image_ids.push_back(image_id);
        Segments& out = part.photos;
        bool utf8 = true;
        auto text = [&](std::optional<std::string_view> value) {
            utf8 = append_text_or_null(out.open(), value) && utf8;
            out.close();
        };
        common::append_json_int(out.open(), image_id);
        out.close();
        text(lr_id);
        text(column_file_name(c[q_lr_path]->text(r)));
        version(out.open(), *c[q_thumb_version], r);
        out.close();
        version(out.open(), *c[q_display_version], r);
        out.close();
        text(c[q_shot_type]->text(r));
        text(c[q_country]->text(r));
        text(c[q_location]->text(r));
        text(c[q_country_code]->text(r));
        text(c[q_captured_at]->text(r));
        auto rating = c[q_rating]->int32(r);
        if (rating)
            common::append_json_int(out.open(), *rating);
        else
            out.open() += "null";
        out.close();
        text(c[q_color_label]->text(r));
        text(c[q_catalog]->text(r));
        flag(out.open(), *c[q_location_manual], r);
        out.close();
        part.photo_utf8.push_back(utf8);
    }

    // Writes the top candidate's entry; false when one of its texts is not UTF-8.
    static bool species_entry(std::string& out, std::optional<std::string_view> label,
                              std::optional<std::string_view> common_name,
                              std::optional<std::string_view> taxonomy,
                              std::optional<std::int64_t> catalog_id) {
        bool utf8 = true;
        out += '[';
        utf8 = append_text_or_null(out, label) && utf8;
        out += ',';
        utf8 = append_text_or_null(out, common_name) && utf8;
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
        return utf8;
    }

    const SpeciesNumbers& numbers_;
    std::vector<const ColumnView*> columns_ = std::vector<const ColumnView*>(QUEUE_COLUMNS);
    QueuePart spare_;
    SeenPositions photo_seen_, entry_seen_;
    std::string key_;
    std::string joined_key_; // the species number key, when genus and species are joined
};

/// Joins the chunks' parts in their order: photos and top candidates in the order the rows
/// first show them, as when one thread wrote every row.
class QueueWriter {
public:
    /// Adds a chunk's part; the column of its first required NULL, if any (the document is
    /// then not to be written).
    std::optional<std::size_t> add(const QueuePart& part) {
        if (part.null_at) return part.null_at;
        utf8_ = part.utf8 && utf8_;
        photo_at_.resize(part.image_ids.size());
        for (std::size_t p = 0; p < part.image_ids.size(); ++p) {
            const std::int64_t image_id = part.image_ids[p];
            auto [at, added] = photo_seen_.find_or_add(
                hash_whole(static_cast<std::uint64_t>(image_id)),
                [&](std::uint32_t known) { return image_ids_[known] == image_id; });
            photo_at_[p] = at;
            if (!added) continue;
            image_ids_.push_back(image_id);
            for (std::size_t k = 0; k < IMAGE_KEY_COUNT; ++k)
                images_[k].next() += part.photos[p * IMAGE_KEY_COUNT + k];
            utf8_ = part.photo_utf8[p] && utf8_;
        }
        entry_at_.resize(part.entries.ends.size());
        for (std::size_t e = 0; e < entry_at_.size(); ++e) {
            auto [entry, fresh] =
                species_positions_.try_emplace(std::string(part.entry_keys[e]), species_.size);
            entry_at_[e] = entry->second;
            if (!fresh) continue;
            species_.next() += part.entries[e];
            utf8_ = part.entry_utf8[e] && utf8_;
        }
        for (std::size_t r = 0; r < part.rows; ++r) {
            append_index_or_null(dets_[d_img].next(), photo_at_[part.img[r]]);
            append_index_or_null(dets_[d_top].next(),
                                 part.top[r] == QUEUE_NONE
                                     ? std::nullopt
                                     : std::optional<std::size_t>(entry_at_[part.top[r]]));
        }
        for (std::size_t k = 0; k < DET_KEY_COUNT; ++k) {
            if (k == d_img || k == d_top || part.rows == 0) continue;
            if (dets_[k].size > 0) dets_[k].text += ',';
            dets_[k].text += part.dets[k].text;
            dets_[k].size += part.rows;
        }
        count_ += part.rows;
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
    ArrayText images_[IMAGE_KEY_COUNT];
    ArrayText dets_[DET_KEY_COUNT];
    ArrayText species_;
    SeenPositions photo_seen_;
    std::vector<std::int64_t> image_ids_; // by photo position
    std::unordered_map<std::string, std::size_t> species_positions_;
    std::vector<std::size_t> photo_at_, entry_at_; // the current part's, as the document's
    std::size_t count_ = 0;
    bool utf8_ = true;
};

Result<std::string> queue_text(db::ChunkStream& stream, const SpeciesNumbers& numbers,
                               std::optional<std::size_t> expected_rows) {
    return column_document<QueueWriter>(stream, QUEUE_KINDS, expected_rows, QueueReader(numbers));
}

} // namespace server
