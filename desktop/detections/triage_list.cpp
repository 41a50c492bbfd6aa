// The triage document written from the triage statement's result chunks in one pass: interned
// tables, photo and detection columns, species entries and candidate lists, each a text buffer,
// joined in key order at the end.
#include "desktop/detections/triage_list.hpp"

#include "core/common/json_text.hpp"
#include "core/common/text_map.hpp"
#include "desktop/detections/column_text.hpp"
#include "desktop/detections/row_cells.hpp"
#include "desktop/detections/seen_positions.hpp"
#include "desktop/detections/triage_candidates.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <deque>
#include <span>
#include <unordered_map>

namespace server {
// Named, not anonymous: the build joins sources.

using db::ColumnView;

// Statement columns, in the order the triage statement reads them.
enum TriageCol : std::size_t {
    t_id, t_image_id, t_lr_id, t_lr_path, t_animal_class, t_state, t_validated_species,
    t_bbox_x, t_bbox_y, t_bbox_w, t_bbox_h, t_breed, t_iucn, t_focus_label_advanced,
    t_thumb_version, t_country, t_location, t_captured_at, t_rating, t_color_label, t_catalog,
    t_rel_dir, t_session_id, t_lens, t_camera_model, t_focal_mm, t_candidates, TRIAGE_COLUMNS
};

constexpr Kind TRIAGE_KINDS[TRIAGE_COLUMNS] = {
    Kind::whole,  Kind::whole,  Kind::text,   Kind::text,   Kind::text,   Kind::text,   Kind::text,
    Kind::number, Kind::number, Kind::number, Kind::number, Kind::text,   Kind::number, Kind::text,
    Kind::whole,  Kind::text,   Kind::text,   Kind::text,   Kind::whole,  Kind::text,   Kind::text,
    Kind::text,   Kind::whole,  Kind::text,   Kind::text,   Kind::number, Kind::text};

/// Distinct texts in first-seen order, written as the JSON array of the table.
class TextTable {
public:
    std::optional<std::size_t> idx(std::optional<std::string_view> text) {
        if (!text) return std::nullopt;
        auto found = index_.find(*text);
        if (found != index_.end()) return found->second;
        const std::size_t at = values.size;
        index_.emplace(std::string(*text), at);
        utf8 = common::append_json_string(values.next(), *text) && utf8;
        return at;
    }
    ArrayText values;
    bool utf8 = true;

private:
    common::TextMap<std::size_t> index_;
};

/// Numbers by their JSON text, so that 3 and 3.0 are two entries.
class NumberTable {
public:
    std::size_t idx(std::string_view text) {
        auto found = index_.find(text);
        if (found != index_.end()) return found->second;
        const std::size_t at = values.size;
        index_.emplace(std::string(text), at);
        values.next() += text;
        return at;
    }
    ArrayText values;

private:
    common::TextMap<std::size_t> index_;
};

/// Lists of indices (species entries, candidate lists) stored once each.
class IndexListTable {
public:
    /// The list's index, and whether the list is new (its JSON text is then the caller's to
    /// write into `values`).
    std::pair<std::size_t, bool> idx(const std::vector<std::int64_t>& list) {
        const std::string_view key(reinterpret_cast<const char*>(list.data()),
                                   list.size() * sizeof(std::int64_t));
        if (auto found = index_.find(key); found != index_.end()) return {found->second, false};
        const std::size_t at = values.size;
        index_.emplace(std::string(key), at);
        return {at, true};
    }
    ArrayText values;

private:
    common::TextMap<std::size_t> index_;
};

/// {"k": positions holding a value, "v": those values}, written a value at a time.
struct SparseText {
    ArrayText k, v;
    std::string& at(std::size_t position) {
        common::append_json_int(k.next(), static_cast<std::int64_t>(position));
        return v.next();
    }
    std::string json() const { return "{\"k\":[" + k.text + "],\"v\":[" + v.text + "]}"; }
};

/// Each value minus the previous one (64-bit, wrapping), the first as is.
struct DeltaText {
    ArrayText values;
    std::uint64_t previous = 0;
    void add(std::int64_t value) {
        const auto bits = static_cast<std::uint64_t>(value);
        common::append_json_int(values.next(), static_cast<std::int64_t>(bits - previous));
        previous = bits;
    }
};

std::string array_json(const ArrayText& a) { return "[" + a.text + "]"; }

// Box centre on a 0..1000 scale; NULL sides count as 0.
std::int64_t focus(const ColumnView& origin, const ColumnView& size, std::size_t r) {
    const double x = static_cast<float>(column_number(origin, r).value_or(0.0));
    const double w = static_cast<float>(column_number(size, r).value_or(0.0));
    const double centre = x + 0.5 * w;
    if (std::isnan(centre)) return 0;
    return static_cast<std::int64_t>(std::round(std::min(1.0, std::max(0.0, centre)) * 1000.0));
}

// "Genus species" or "Genus species (Common name)", compared piece by piece.
bool is_binomial(std::string_view label, std::string_view genus, std::string_view species) {
    return label.size() == genus.size() + 1 + species.size() && label.starts_with(genus) &&
           label[genus.size()] == ' ' && label.ends_with(species);
}
bool is_binomial_with_name(std::string_view label, std::string_view genus,
                           std::string_view species, std::string_view common) {
    const std::size_t binomial = genus.size() + 1 + species.size();
    return label.size() == binomial + 2 + common.size() + 1 &&
           is_binomial(label.substr(0, binomial), genus, species) &&
           label.substr(binomial, 2) == " (" && label.substr(binomial + 2, common.size()) == common &&
           label.back() == ')';
}

// A chunk's rows are read on a writer thread into tables of the chunk's own (texts, numbers,
// species entries and candidate lists in the order the chunk first shows them) and rows of
// small indices into those tables; the document's tables are then grown chunk after chunk, in
// the chunks' order, one look-up per entry a chunk holds rather than per row. Entries new to
// the document come in the order the rows first show them, as when one thread read every row.
constexpr std::int32_t TRIAGE_NONE = -1;

/// Texts in the order a chunk first shows them, borrowed from the chunk.
class ChunkTexts {
public:
    std::int32_t idx(std::optional<std::string_view> text) {
        if (!text) return TRIAGE_NONE;
        auto [at, added] = seen_.find_or_add(hash_bytes(text->data(), text->size()),
                                             [&](std::uint32_t p) { return order[p] == *text; });
        if (added) order.push_back(*text);
        return static_cast<std::int32_t>(at);
    }
    void clear() {
        order.clear();
        seen_.clear();
    }
    std::vector<std::string_view> order;

private:
    SeenPositions seen_;
};

/// Numbers in the order a chunk first shows them, each with its JSON text. Whole numbers and
/// fractional ones are apart (3 and 3.0 are two texts); fractional ones by their bits, which
/// tell apart every two that the writer tells apart (all that are not finite are null).
class ChunkNumbers {
public:
    std::int32_t whole(std::int64_t value) {
        return idx(0, static_cast<std::uint64_t>(value), value, 0);
    }
    std::int32_t real(double value) {
        if (!std::isfinite(value)) return idx(2, 0, 0, value);
        return idx(1, std::bit_cast<std::uint64_t>(value), 0, value);
    }
    void clear() {
        texts.clear();
        keys_.clear();
        seen_.clear();
    }
    std::vector<std::string> texts;

private:
    std::int32_t idx(std::uint64_t kind, std::uint64_t bits, std::int64_t whole, double real) {
        auto [at, added] = seen_.find_or_add(hash_whole(bits * 3 + kind), [&](std::uint32_t p) {
            return keys_[p] == std::pair(kind, bits);
        });
        if (added) {
            keys_.emplace_back(kind, bits);
            std::string& text = texts.emplace_back();
            if (kind == 0)
                common::append_json_int(text, whole);
            else
                common::append_json_number(text, real);
        }
        return static_cast<std::int32_t>(at);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keys_;
    SeenPositions seen_;
};

/// Lists of small indices in the order a chunk first shows them, held end to end.
class ChunkLists {
public:
    std::int32_t idx(std::span<const std::int32_t> list) {
        auto [at, added] =
            seen_.find_or_add(hash_bytes(list.data(), list.size_bytes()), [&](std::uint32_t p) {
                const std::span<const std::int32_t> known = (*this)[p];
                return std::equal(known.begin(), known.end(), list.begin(), list.end());
            });
        if (added) {
            items_.insert(items_.end(), list.begin(), list.end());
            ends_.push_back(static_cast<std::uint32_t>(items_.size()));
        }
        return static_cast<std::int32_t>(at);
    }
    std::size_t size() const { return ends_.size(); }
    std::span<const std::int32_t> operator[](std::size_t p) const {
        const std::uint32_t from = p == 0 ? 0 : ends_[p - 1];
        return {items_.data() + from, ends_[p] - from};
    }
    void clear() {
        items_.clear();
        ends_.clear();
        seen_.clear();
    }

private:
    std::vector<std::int32_t> items_;
    std::vector<std::uint32_t> ends_;
    SeenPositions seen_;
};

/// A photo as the first of its rows in a chunk shows it; indices into the chunk's tables.
struct ChunkPhoto {
    std::int64_t image_id = 0;
    std::string_view lr_id;
    std::optional<std::string_view> filename, captured_day;
    std::optional<std::int32_t> rating;
    std::optional<std::int64_t> session;
    std::int32_t thumb_version = TRIAGE_NONE, country = TRIAGE_NONE, location = TRIAGE_NONE,
                 color_label = TRIAGE_NONE, catalog = TRIAGE_NONE, rel_dir = TRIAGE_NONE,
                 lens = TRIAGE_NONE, camera_model = TRIAGE_NONE, focal_length = TRIAGE_NONE;
};

/// A detection row; indices into the chunk's tables and photos.
struct ChunkRow {
    std::int64_t id = 0;
    std::optional<std::string_view> validated_species;
    std::int32_t photo = 0, animal_class = TRIAGE_NONE, state = TRIAGE_NONE, breed = TRIAGE_NONE,
                 iucn = TRIAGE_NONE, focus_label = TRIAGE_NONE,
                 cands = TRIAGE_NONE; // cands NONE: no readable list
};

/// What a chunk's rows hold, its texts borrowed from the chunk (kept here) or from `owned`.
/// A reader fills the same facts again once the writer took a chunk's, keeping their room.
struct ChunkFacts {
    db::Chunk chunk;
    std::deque<std::string> owned; // texts of the lists the quick road could not read
    ChunkTexts vals, names;
    ChunkNumbers nums;
    ChunkLists species, cand_lists; // species entries: label code, then five name ranks
    std::vector<ChunkPhoto> photos;
    SeenPositions photo_seen;
    std::vector<ChunkRow> rows;
    std::string focus_x, focus_y, top_confs; // one value per row, joined by commas
    std::optional<std::size_t> null_at;      // the column of the first required NULL

    void clear() {
        chunk = db::Chunk();
        owned.clear();
        vals.clear();
        names.clear();
        nums.clear();
        species.clear();
        cand_lists.clear();
        photos.clear();
        photo_seen.clear();
        rows.clear();
        focus_x.clear();
        focus_y.clear();
        top_confs.clear();
        null_at.reset();
    }
};

/// Reads chunks into their facts; one per writer thread, its buffers kept from chunk to chunk.
class ChunkReader {
public:
    ChunkFacts read(const db::Chunk& chunk) {
        ChunkFacts f = std::move(spare_);
        f.clear();
        f.chunk = chunk;
        f.rows.reserve(chunk.rows());
        f.photos.reserve(chunk.rows());
        for (std::size_t k = 0; k < TRIAGE_COLUMNS; ++k)
            columns_[k] = *chunk.column(k);
        for (std::size_t r = 0; r < chunk.rows(); ++r) {
            f.null_at = row(f, columns_, r);
            if (f.null_at) break;
        }
        return f;
    }

    /// Takes back facts the writer is done with, to fill them again with the next chunk.
    void recycle(ChunkFacts&& facts) {
        facts.chunk = db::Chunk(); // the engine's chunk goes now, not with the next one
        spare_ = std::move(facts);
    }

private:
    std::optional<std::size_t> row(ChunkFacts& f, const std::vector<const ColumnView*>& c,
                                   std::size_t r) {
        auto image_id = c[t_image_id]->int64(r);
        if (!image_id) return t_image_id;
        auto [photo, added] = f.photo_seen.find_or_add(
            hash_whole(static_cast<std::uint64_t>(*image_id)),
            [&](std::uint32_t p) { return f.photos[p].image_id == *image_id; });
        if (added) {
            auto lr_id = c[t_lr_id]->text(r);
            if (!lr_id) return t_lr_id;
            f.photos.push_back(photo_row(f, c, r, *image_id, *lr_id));
        }
        auto id = c[t_id]->int64(r);
        if (!id) return t_id;
        ChunkRow& row = f.rows.emplace_back();
        row.id = *id;
        row.photo = static_cast<std::int32_t>(photo);
        row.animal_class = f.vals.idx(c[t_animal_class]->text(r));
        row.state = f.vals.idx(c[t_state]->text(r));
        row.validated_species = c[t_validated_species]->text(r);
        const char* comma = f.rows.size() > 1 ? "," : "";
        f.focus_x += comma;
        common::append_json_int(f.focus_x, focus(*c[t_bbox_x], *c[t_bbox_w], r));
        f.focus_y += comma;
        common::append_json_int(f.focus_y, focus(*c[t_bbox_y], *c[t_bbox_h], r));
        row.breed = f.vals.idx(c[t_breed]->text(r));
        if (auto iucn = column_number(*c[t_iucn], r))
            row.iucn = f.nums.real(server::cell_widen(*iucn));
        row.focus_label = f.vals.idx(c[t_focus_label_advanced]->text(r));
        f.top_confs += comma;
        row.cands = candidates(f, c[t_candidates]->text(r).value_or("[]"));
        return std::nullopt;
    }

    ChunkPhoto photo_row(ChunkFacts& f, const std::vector<const ColumnView*>& c, std::size_t r,
                         std::int64_t image_id, std::string_view lr_id) {
        ChunkPhoto p;
        p.image_id = image_id;
        p.lr_id = lr_id;
        p.filename = column_file_name(c[t_lr_path]->text(r));
        auto version = c[t_thumb_version]->int64(r);
        p.thumb_version = f.nums.whole(version && *version > 0 ? *version : 0);
        p.country = f.vals.idx(c[t_country]->text(r));
        p.location = f.vals.idx(c[t_location]->text(r));
        auto captured = c[t_captured_at]->text(r);
        if (captured) p.captured_day = captured->substr(0, 10);
        p.rating = c[t_rating]->int32(r);
        p.color_label = f.vals.idx(c[t_color_label]->text(r));
        p.catalog = f.vals.idx(c[t_catalog]->text(r));
        p.rel_dir = f.vals.idx(c[t_rel_dir]->text(r));
        p.session = c[t_session_id]->int64(r);
        p.lens = f.vals.idx(c[t_lens]->text(r));
        p.camera_model = f.vals.idx(c[t_camera_model]->text(r));
        if (auto focal = column_number(*c[t_focal_mm], r)) p.focal_length = f.nums.real(*focal);
        return p;
    }

    // 0 and 1 for labels that repeat the binomial (with the common name, or alone), else the
    // label's name index plus 2.
    std::int32_t label_code(ChunkFacts& f, const common::CandidateView& cand) {
        if (!cand.label) return TRIAGE_NONE;
        if (cand.genus && cand.species) {
            if (cand.common_name &&
                is_binomial_with_name(*cand.label, *cand.genus, *cand.species, *cand.common_name))
                return 0;
            if (is_binomial(*cand.label, *cand.genus, *cand.species)) return 1;
        }
        return f.names.idx(*cand.label) + 2;
    }

    // The stored list read quickly, else by the parser (its texts then kept with the facts);
    // false when it is no candidate list.
    bool read_list(ChunkFacts& f, std::string_view stored) {
        if (quick_.read(stored, list_)) return true;
        auto parsed = read_triage_candidates(stored);
        if (!parsed) return false;
        list_.clear();
        auto keep = [&](const std::optional<std::string>& text) {
            return text ? std::optional<std::string_view>(f.owned.emplace_back(*text))
                        : std::nullopt;
        };
        for (const TriageCandidate& c : *parsed)
            list_.push_back({keep(c.label), keep(c.common_name), c.confidence,
                             keep(c.taxonomy.class_name), keep(c.taxonomy.family),
                             keep(c.taxonomy.genus), keep(c.taxonomy.species)});
        return true;
    }

    // The row's candidate list index (NONE when unreadable); its top confidence written.
    std::int32_t candidates(ChunkFacts& f, std::string_view stored) {
        if (!read_list(f, stored)) {
            f.top_confs += "null";
            return TRIAGE_NONE;
        }
        append_number_or_null(f.top_confs,
                              list_.empty() ? std::nullopt : list_.front().confidence);
        entries_.clear();
        for (const common::CandidateView& cand : list_) {
            key_.clear();
            key_.push_back(label_code(f, cand));
            for (const auto& rank :
                 {cand.common_name, cand.class_name, cand.family, cand.genus, cand.species})
                key_.push_back(f.names.idx(rank));
            entries_.push_back(f.species.idx(key_));
        }
        return f.cand_lists.idx(entries_);
    }

    std::vector<const ColumnView*> columns_ = std::vector<const ColumnView*>(TRIAGE_COLUMNS);
    ChunkFacts spare_;
    common::QuickCandidates quick_;
    std::vector<common::CandidateView> list_;
    std::vector<std::int32_t> key_, entries_;
};

class TriageWriter {
public:
    /// Adds a chunk's rows, in order; the column of its first required NULL, if any (the
    /// document is then not to be written).
    std::optional<std::size_t> add(const ChunkFacts& f) {
        if (f.null_at) return f.null_at;
        remap_tables(f);
        photo_at_.resize(f.photos.size());
        for (std::size_t p = 0; p < f.photos.size(); ++p) {
            const std::int64_t image_id = f.photos[p].image_id;
            auto [at, added] =
                photos_.find_or_add(hash_whole(static_cast<std::uint64_t>(image_id)),
                                    [&](std::uint32_t known) { return image_ids_[known] == image_id; });
            photo_at_[p] = at;
            if (added) {
                image_ids_.push_back(image_id);
                photo_row(f.photos[p], at);
            }
        }
        for (const ChunkRow& row : f.rows)
            add_row(row);
        join(focus_x_, f.focus_x, f.rows.size());
        join(focus_y_, f.focus_y, f.rows.size());
        join(top_confs_, f.top_confs, f.rows.size());
        return std::nullopt;
    }

    /// The whole document; nothing when a text was not valid UTF-8.
    std::optional<std::string> done() const {
        if (!utf8_ || !vals_.utf8 || !names_.utf8) return std::nullopt;
        std::vector<ColumnMember> images = {{"lrId", array_json(lr_ids_)},
                                            {"filename", array_json(filenames_)},
                                            {"thumbVersion", array_json(thumb_versions_)},
                                            {"capturedDay", array_json(captured_days_)},
                                            {"rating", ratings_.json()},
                                            {"sessionId", array_json(session_ids_)},
                                            {"country", array_json(countries_)},
                                            {"location", array_json(locations_)},
                                            {"colorLabel", color_labels_.json()},
                                            {"catalog", array_json(catalogs_)},
                                            {"relDir", rel_dirs_.json()},
                                            {"lens", array_json(lenses_)},
                                            {"cameraModel", array_json(camera_models_)},
                                            {"focalLength", array_json(focal_lengths_)}};
        std::vector<ColumnMember> dets = {{"id", array_json(ids_.values)},
                                          {"img", array_json(imgs_.values)},
                                          {"animalClass", array_json(animal_classes_)},
                                          {"state", array_json(states_)},
                                          {"validatedSpecies", validated_species_.json()},
                                          {"focusX", array_json(focus_x_)},
                                          {"focusY", array_json(focus_y_)},
                                          {"breed", breeds_.json()},
                                          {"iucnRarityScore", array_json(iucn_scores_)},
                                          {"focusLabelAdvanced", focus_labels_.json()},
                                          {"cands", array_json(cands_)},
                                          {"topConf", array_json(top_confs_)}};
        const std::string n = std::to_string(count_);
        std::string images_text, dets_text;
        append_members(images_text, std::move(images));
        append_members(dets_text, std::move(dets));
        std::string out;
        append_members(out, {{"format", "\"triage1\""},
                             {"vals", array_json(vals_.values)},
                             {"nums", array_json(nums_.values)},
                             {"names", array_json(names_.values)},
                             {"species", array_json(species_.values)},
                             {"candLists", array_json(cand_lists_.values)},
                             {"images", std::move(images_text)},
                             {"dets", std::move(dets_text)},
                             {"count", n},
                             {"total", n}});
        return out;
    }

private:
    // The chunk's table entries as the document's: one look-up each, new ones added in the
    // chunk's order.
    void remap_tables(const ChunkFacts& f) {
        vals_at_.clear();
        for (std::string_view text : f.vals.order)
            vals_at_.push_back(*vals_.idx(text));
        names_at_.clear();
        for (std::string_view text : f.names.order)
            names_at_.push_back(*names_.idx(text));
        nums_at_.clear();
        for (const std::string& text : f.nums.texts)
            nums_at_.push_back(nums_.idx(text));
        species_at_.clear();
        for (std::size_t e = 0; e < f.species.size(); ++e) {
            const std::span<const std::int32_t> entry = f.species[e];
            key_.clear();
            const std::int32_t code = entry[0];
            key_.push_back(code >= 2 ? static_cast<std::int64_t>(names_at_[code - 2]) + 2 : code);
            for (std::size_t k = 1; k < entry.size(); ++k)
                key_.push_back(
                    entry[k] == TRIAGE_NONE ? -1 : static_cast<std::int64_t>(names_at_[entry[k]]));
            auto [at, added] = species_.idx(key_);
            species_at_.push_back(at);
            if (!added) continue;
            std::string& text = species_.values.next();
            text += '[';
            if (key_[0] >= 0)
                common::append_json_int(text, key_[0]);
            else
                text += "null";
            for (std::size_t k = 1; k < key_.size(); ++k) {
                text += ',';
                if (key_[k] >= 0)
                    common::append_json_int(text, key_[k]);
                else
                    text += "null";
            }
            text += ']';
        }
        cand_lists_at_.clear();
        for (std::size_t l = 0; l < f.cand_lists.size(); ++l) {
            const std::span<const std::int32_t> list = f.cand_lists[l];
            key_.clear();
            for (std::int32_t entry : list)
                key_.push_back(static_cast<std::int64_t>(species_at_[entry]));
            auto [at, added] = cand_lists_.idx(key_);
            cand_lists_at_.push_back(at);
            if (!added) continue;
            std::string& text = cand_lists_.values.next();
            text += '[';
            for (std::size_t k = 0; k < key_.size(); ++k) {
                if (k > 0) text += ',';
                common::append_json_int(text, key_[k]);
            }
            text += ']';
        }
    }

    static std::optional<std::size_t> at(const std::vector<std::size_t>& table, std::int32_t i) {
        return i == TRIAGE_NONE ? std::nullopt : std::optional<std::size_t>(table[i]);
    }

    void text(ArrayText& column, std::optional<std::string_view> value) {
        utf8_ = append_text_or_null(column.next(), value) && utf8_;
    }

    void photo_row(const ChunkPhoto& p, std::size_t photo) {
        text(lr_ids_, p.lr_id);
        text(filenames_, p.filename);
        append_index_or_null(thumb_versions_.next(), at(nums_at_, p.thumb_version));
        append_index_or_null(countries_.next(), at(vals_at_, p.country));
        append_index_or_null(locations_.next(), at(vals_at_, p.location));
        text(captured_days_, p.captured_day);
        if (p.rating) common::append_json_int(ratings_.at(photo), *p.rating);
        if (p.color_label != TRIAGE_NONE)
            append_index_or_null(color_labels_.at(photo), at(vals_at_, p.color_label));
        append_index_or_null(catalogs_.next(), at(vals_at_, p.catalog));
        if (p.rel_dir != TRIAGE_NONE)
            append_index_or_null(rel_dirs_.at(photo), at(vals_at_, p.rel_dir));
        if (p.session)
            common::append_json_int(session_ids_.next(), *p.session);
        else
            session_ids_.next() += "null";
        append_index_or_null(lenses_.next(), at(vals_at_, p.lens));
        append_index_or_null(camera_models_.next(), at(vals_at_, p.camera_model));
        append_index_or_null(focal_lengths_.next(), at(nums_at_, p.focal_length));
    }

    void add_row(const ChunkRow& row) {
        const std::size_t det = count_++;
        ids_.add(row.id);
        imgs_.add(static_cast<std::int64_t>(photo_at_[row.photo]));
        append_index_or_null(animal_classes_.next(), at(vals_at_, row.animal_class));
        append_index_or_null(states_.next(), at(vals_at_, row.state));
        if (row.validated_species)
            utf8_ = append_text_or_null(validated_species_.at(det), row.validated_species) && utf8_;
        if (row.breed != TRIAGE_NONE)
            append_index_or_null(breeds_.at(det), at(vals_at_, row.breed));
        append_index_or_null(iucn_scores_.next(), at(nums_at_, row.iucn));
        if (row.focus_label != TRIAGE_NONE)
            append_index_or_null(focus_labels_.at(det), at(vals_at_, row.focus_label));
        append_index_or_null(cands_.next(), at(cand_lists_at_, row.cands));
    }

    // Appends a chunk's values, already joined by commas, to a column.
    static void join(ArrayText& column, const std::string& values, std::size_t count) {
        if (count == 0) return;
        if (column.size > 0) column.text += ',';
        column.text += values;
        column.size += count;
    }

    TextTable vals_, names_;
    NumberTable nums_;
    IndexListTable species_, cand_lists_;
    SeenPositions photos_;
    std::vector<std::int64_t> image_ids_; // by photo position
    // Photo columns.
    ArrayText lr_ids_, filenames_, thumb_versions_, captured_days_, session_ids_, countries_,
        locations_, catalogs_, lenses_, camera_models_, focal_lengths_;
    SparseText ratings_, color_labels_, rel_dirs_;
    // Detection columns.
    DeltaText ids_, imgs_;
    ArrayText animal_classes_, states_, focus_x_, focus_y_, iucn_scores_, cands_, top_confs_;
    SparseText validated_species_, breeds_, focus_labels_;
    std::size_t count_ = 0;
    bool utf8_ = true;
    // The current chunk's table entries as the document's, kept from chunk to chunk.
    std::vector<std::size_t> vals_at_, names_at_, nums_at_, species_at_, cand_lists_at_,
        photo_at_;
    std::vector<std::int64_t> key_;
};

std::optional<std::vector<TriageCandidate>> read_triage_candidates(std::string_view text) {
    CandidateReader reader;
    if (!nlohmann::json::sax_parse(text, &reader)) return std::nullopt;
    return std::move(reader.cands);
}

Result<std::string> triage_text(db::ChunkStream& stream, std::optional<std::size_t> expected_rows) {
    return column_document<TriageWriter>(stream, TRIAGE_KINDS, expected_rows, ChunkReader());
}

} // namespace server
