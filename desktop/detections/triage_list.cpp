// The triage document written from the triage statement's result chunks in one pass: interned
// tables, photo and detection columns, species entries and candidate lists, each a text buffer,
// joined in key order at the end.
#include "desktop/detections/triage_list.hpp"

#include "core/common/json_text.hpp"
#include "desktop/detections/column_text.hpp"
#include "desktop/detections/row_cells.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <unordered_map>

namespace server {
// Named, not anonymous: the build joins sources.
namespace triage_text_impl {

using nlohmann::json;

/// Reads a candidate list straight from the parser's events, without building the JSON tree:
/// an array of objects whose known members have their types. A missing or null member is
/// absent; other members are skipped whatever they hold; a known member of another type, an
/// element that is not an object or a text that is not an array makes the list unreadable.
class CandidateReader : public nlohmann::json_sax<json> {
public:
    std::vector<TriageCandidate> cands;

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
        TriageCandidate& c = cands.back();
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
        else if (member_ == Member::taxonomy) cands.back().taxonomy = TriageTaxonomy{};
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



/// A candidate whose texts are borrowed from the stored list (or from the parser's reading).
struct CandidateView {
    std::optional<std::string_view> label, common_name;
    std::optional<double> confidence;
    std::optional<std::string_view> class_name, family, genus, species;
};

/// The common road through a stored candidate list, without the parser: strings without
/// escapes, plain numbers, known members of their types. Nothing when the text holds anything
/// else (or is no candidate list): the parser's reading then decides, so both roads agree.
class QuickCandidates {
public:
    /// Fills `out` (its texts borrowed from `text`); false when the parser must decide.
    bool read(std::string_view text, std::vector<CandidateView>& out) {
        s_ = text;
        p_ = 0;
        out.clear();
        blanks();
        if (!take('[')) return false;
        blanks();
        if (take(']')) return end();
        for (;;) {
            blanks();
            if (!take('{')) return false;
            out.emplace_back();
            if (!candidate(out.back())) return false;
            blanks();
            if (take(',')) continue;
            if (take(']')) break;
            return false;
        }
        return end();
    }

private:
    static constexpr int MAX_DEPTH = 32;

    bool end() {
        blanks();
        return p_ == s_.size();
    }
    void blanks() {
        while (p_ < s_.size() &&
               (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
            ++p_;
    }
    bool take(char c) {
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool at(char c) const { return p_ < s_.size() && s_[p_] == c; }

    // A string without escapes or control characters, its bytes valid UTF-8.
    bool string(std::string_view& out) {
        if (!take('"')) return false;
        const std::size_t start = p_;
        bool wide = false;
        while (p_ < s_.size()) {
            p_ += common::plain_ascii_prefix(s_.substr(p_));
            if (p_ >= s_.size()) break;
            const auto c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                out = s_.substr(start, p_ - start);
                ++p_;
                return !wide || common::valid_utf8(out);
            }
            if (c == '\\' || c < 0x20) return false;
            wide = wide || c >= 0x80;
            ++p_;
        }
        return false;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // A number as the parser reads it: whole ones as integers, then widened.
    bool number(double& out) {
        const std::size_t start = p_;
        const bool negative = take('-');
        if (take('0')) {
        } else if (p_ < s_.size() && digit(s_[p_])) {
            while (p_ < s_.size() && digit(s_[p_])) ++p_;
        } else {
            return false;
        }
        bool whole = true;
        if (take('.')) {
            if (p_ >= s_.size() || !digit(s_[p_])) return false;
            while (p_ < s_.size() && digit(s_[p_])) ++p_;
            whole = false;
        }
        if (at('e') || at('E')) {
            ++p_;
            if (at('+') || at('-')) ++p_;
            if (p_ >= s_.size() || !digit(s_[p_])) return false;
            while (p_ < s_.size() && digit(s_[p_])) ++p_;
            whole = false;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + p_;
        std::from_chars_result read{};
        if (whole && negative) {
            std::int64_t v = 0;
            read = std::from_chars(first, last, v);
            out = static_cast<double>(v);
        } else if (whole) {
            std::uint64_t v = 0;
            read = std::from_chars(first, last, v);
            out = static_cast<double>(v);
        } else {
            read = std::from_chars(first, last, out);
            if (read.ec == std::errc() && !std::isfinite(out)) return false;
        }
        return read.ec == std::errc() && read.ptr == last;
    }

    bool literal(std::string_view word) {
        if (s_.substr(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // Steps over any value of a member nobody reads.
    bool skip(int depth) {
        if (depth > MAX_DEPTH) return false;
        blanks();
        if (p_ >= s_.size()) return false;
        std::string_view text;
        double n = 0;
        switch (s_[p_]) {
        case '"': return string(text);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        case '[':
        case '{': {
            const bool object = s_[p_] == '{';
            const char close = object ? '}' : ']';
            ++p_;
            blanks();
            if (take(close)) return true;
            for (;;) {
                blanks();
                if (object) {
                    if (!string(text)) return false;
                    blanks();
                    if (!take(':')) return false;
                }
                if (!skip(depth + 1)) return false;
                blanks();
                if (take(',')) continue;
                return take(close);
            }
        }
        default: return number(n);
        }
    }

    // A text member: a string, or null for an absent one.
    bool text(std::optional<std::string_view>& target) {
        blanks();
        if (literal("null")) {
            target.reset();
            return true;
        }
        std::string_view value;
        if (!string(value)) return false;
        target = value;
        return true;
    }

    // The members of an object, `member` reading each one; after its opening brace.
    template <class Member> bool members(Member&& member) {
        blanks();
        if (take('}')) return true;
        for (;;) {
            blanks();
            std::string_view key;
            if (!string(key)) return false;
            blanks();
            if (!take(':')) return false;
            if (!member(key)) return false;
            blanks();
            if (take(',')) continue;
            return take('}');
        }
    }

    bool taxonomy(CandidateView& cand) {
        return members([&](std::string_view key) {
            if (key == "class") return text(cand.class_name);
            if (key == "family") return text(cand.family);
            if (key == "genus") return text(cand.genus);
            if (key == "species") return text(cand.species);
            return skip(2);
        });
    }

    bool candidate(CandidateView& cand) {
        return members([&](std::string_view key) {
            if (key == "label") return text(cand.label);
            if (key == "commonName") return text(cand.common_name);
            if (key == "confidence") {
                blanks();
                if (literal("null")) {
                    cand.confidence.reset();
                    return true;
                }
                double value = 0;
                if (!number(value)) return false;
                cand.confidence = value;
                return true;
            }
            if (key == "taxonomy") {
                blanks();
                if (literal("null")) {
                    cand.class_name = cand.family = cand.genus = cand.species = std::nullopt;
                    return true;
                }
                // A second taxonomy object adds to the first, as the parser's reading does.
                return take('{') && taxonomy(cand);
            }
            return skip(1);
        });
    }

    std::string_view s_;
    std::size_t p_ = 0;
};

using namespace column_text;
using db::ColumnView;

// Statement columns, in the order the triage statement reads them.
enum TriageCol : std::size_t {
    t_id, t_image_id, t_lr_id, t_lr_path, t_animal_class, t_state, t_validated_species,
    t_bbox_x, t_bbox_y, t_bbox_w, t_bbox_h, t_breed, t_iucn, t_focus_label_advanced,
    t_thumb_version, t_country, t_location, t_captured_at, t_rating, t_color_label, t_catalog,
    t_rel_dir, t_session_id, t_lens, t_camera_model, t_focal_mm, t_candidates, TRIAGE_COLUMNS
};

constexpr Kind KINDS[TRIAGE_COLUMNS] = {
    Kind::whole,  Kind::whole,  Kind::text,   Kind::text,   Kind::text,   Kind::text,
    Kind::text,   Kind::number, Kind::number, Kind::number, Kind::number, Kind::text,
    Kind::number, Kind::text,   Kind::whole,  Kind::text,   Kind::text,   Kind::text,
    Kind::whole,  Kind::text,   Kind::text,   Kind::text,   Kind::whole,  Kind::text,
    Kind::text,   Kind::number, Kind::text};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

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
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
};

/// Numbers by their JSON text, so that 3 and 3.0 are two entries.
class NumberTable {
public:
    std::size_t whole(std::int64_t value) {
        text_.clear();
        common::append_json_int(text_, value);
        return idx();
    }
    std::size_t real(double value) {
        text_.clear();
        common::append_json_number(text_, value);
        return idx();
    }
    ArrayText values;

private:
    std::size_t idx() {
        auto [it, added] = index_.try_emplace(text_, values.size);
        if (added) values.next() += text_;
        return it->second;
    }
    std::string text_;
    std::unordered_map<std::string, std::size_t> index_;
};

/// Lists of indices (species entries, candidate lists) stored once each.
class IndexListTable {
public:
    /// The list's index; `value` is its JSON text, written when the list is new.
    std::size_t idx(const std::vector<std::int64_t>& list, const std::string& value) {
        const std::string_view key(reinterpret_cast<const char*>(list.data()),
                                   list.size() * sizeof(std::int64_t));
        if (auto found = index_.find(key); found != index_.end()) return found->second;
        const std::size_t at = values.size;
        index_.emplace(std::string(key), at);
        values.next() += value;
        return at;
    }
    ArrayText values;

private:
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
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
    const double x = static_cast<float>(number(origin, r).value_or(0.0));
    const double w = static_cast<float>(number(size, r).value_or(0.0));
    const double centre = x + 0.5 * w;
    if (std::isnan(centre)) return 0;
    return static_cast<std::int64_t>(std::round(std::min(1.0, std::max(0.0, centre)) * 1000.0));
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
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

class TriageWriter {
public:
    /// One row; a required NULL gives its column, every other row nothing.
    std::optional<std::size_t> row(const std::vector<const ColumnView*>& c, std::size_t r) {
        auto image_id = c[t_image_id]->int64(r);
        if (!image_id) return t_image_id;
        auto [photo, added] = photos_.try_emplace(*image_id, photos_.size());
        if (added) {
            auto lr_id = c[t_lr_id]->text(r);
            if (!lr_id) return t_lr_id;
            photo_row(c, r, photo->second, *lr_id);
        }
        auto id = c[t_id]->int64(r);
        if (!id) return t_id;
        const std::size_t det = count_++;
        ids_.add(*id);
        imgs_.add(static_cast<std::int64_t>(photo->second));
        append_index_or_null(animal_classes_.next(), vals_.idx(c[t_animal_class]->text(r)));
        append_index_or_null(states_.next(), vals_.idx(c[t_state]->text(r)));
        if (auto validated = c[t_validated_species]->text(r))
            utf8_ = common::append_json_string(validated_species_.at(det), *validated) && utf8_;
        common::append_json_int(focus_x_.next(), focus(*c[t_bbox_x], *c[t_bbox_w], r));
        common::append_json_int(focus_y_.next(), focus(*c[t_bbox_y], *c[t_bbox_h], r));
        if (auto breed = vals_.idx(c[t_breed]->text(r)))
            append_index_or_null(breeds_.at(det), breed);
        auto iucn = number(*c[t_iucn], r);
        append_index_or_null(iucn_scores_.next(),
                             iucn ? std::optional(nums_.real(detection_cells::widen(*iucn)))
                                  : std::nullopt);
        if (auto label = vals_.idx(c[t_focus_label_advanced]->text(r)))
            append_index_or_null(focus_labels_.at(det), label);
        candidates(c[t_candidates]->text(r).value_or("[]"));
        return std::nullopt;
    }

    /// The whole document; nothing when a text was not valid UTF-8.
    std::optional<std::string> done() const {
        if (!utf8_ || !vals_.utf8 || !names_.utf8) return std::nullopt;
        std::vector<Member> images = {
            {"lrId", array_json(lr_ids_)},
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
        std::vector<Member> dets = {
            {"id", array_json(ids_.values)},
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
    void text(ArrayText& column, std::optional<std::string_view> value) {
        utf8_ = append_text_or_null(column.next(), value) && utf8_;
    }

    void photo_row(const std::vector<const ColumnView*>& c, std::size_t r, std::size_t photo,
                   std::string_view lr_id) {
        text(lr_ids_, lr_id);
        text(filenames_, file_name(c[t_lr_path]->text(r)));
        auto version = c[t_thumb_version]->int64(r);
        append_index_or_null(thumb_versions_.next(),
                             nums_.whole(version && *version > 0 ? *version : 0));
        append_index_or_null(countries_.next(), vals_.idx(c[t_country]->text(r)));
        append_index_or_null(locations_.next(), vals_.idx(c[t_location]->text(r)));
        auto captured = c[t_captured_at]->text(r);
        text(captured_days_, captured ? std::optional(captured->substr(0, 10)) : std::nullopt);
        if (auto rating = c[t_rating]->int32(r))
            common::append_json_int(ratings_.at(photo), *rating);
        if (auto color = vals_.idx(c[t_color_label]->text(r)))
            append_index_or_null(color_labels_.at(photo), color);
        append_index_or_null(catalogs_.next(), vals_.idx(c[t_catalog]->text(r)));
        if (auto rel_dir = vals_.idx(c[t_rel_dir]->text(r)))
            append_index_or_null(rel_dirs_.at(photo), rel_dir);
        auto session = c[t_session_id]->int64(r);
        if (session)
            common::append_json_int(session_ids_.next(), *session);
        else
            session_ids_.next() += "null";
        append_index_or_null(lenses_.next(), vals_.idx(c[t_lens]->text(r)));
        append_index_or_null(camera_models_.next(), vals_.idx(c[t_camera_model]->text(r)));
        auto focal = number(*c[t_focal_mm], r);
        append_index_or_null(focal_lengths_.next(),
                             focal ? std::optional(nums_.real(*focal)) : std::nullopt);
    }

    std::optional<std::int64_t> label_code(const CandidateView& cand) {
        if (!cand.label) return std::nullopt;
        if (cand.genus && cand.species) {
            if (cand.common_name &&
                is_binomial_with_name(*cand.label, *cand.genus, *cand.species, *cand.common_name))
                return 0;
            if (is_binomial(*cand.label, *cand.genus, *cand.species)) return 1;
        }
        return static_cast<std::int64_t>(*names_.idx(*cand.label)) + 2;
    }

    // The stored list read quickly, else by the parser; false when it is no candidate list.
    bool read_list(std::string_view stored) {
        if (quick_.read(stored, list_)) return true;
        auto parsed = read_triage_candidates(stored);
        if (!parsed) return false;
        parsed_ = std::move(*parsed);
        list_.clear();
        for (const TriageCandidate& c : parsed_)
            list_.push_back({view(c.label), view(c.common_name), c.confidence,
                             view(c.taxonomy.class_name), view(c.taxonomy.family),
                             view(c.taxonomy.genus), view(c.taxonomy.species)});
        return true;
    }

    void candidates(std::string_view stored) {
        if (!read_list(stored)) {
            cands_.next() += "null";
            top_confs_.next() += "null";
            return;
        }
        append_number_or_null(top_confs_.next(),
                              list_.empty() ? std::nullopt : list_.front().confidence);
        entries_.clear();
        for (const CandidateView& cand : list_) {
            std::optional<std::int64_t> code = label_code(cand);
            const std::optional<std::size_t> ranks[] = {
                names_.idx(cand.common_name), names_.idx(cand.class_name),
                names_.idx(cand.family), names_.idx(cand.genus), names_.idx(cand.species)};
            key_.assign(1, code.value_or(-1));
            entry_ = "[";
            if (code)
                common::append_json_int(entry_, *code);
            else
                entry_ += "null";
            for (const auto& rank : ranks) {
                key_.push_back(rank ? static_cast<std::int64_t>(*rank) : -1);
                entry_ += ',';
                append_index_or_null(entry_, rank);
            }
            entry_ += ']';
            entries_.push_back(static_cast<std::int64_t>(species_.idx(key_, entry_)));
        }
        entry_ = "[";
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            if (k > 0) entry_ += ',';
            common::append_json_int(entry_, entries_[k]);
        }
        entry_ += ']';
        common::append_json_int(cands_.next(),
                                static_cast<std::int64_t>(cand_lists_.idx(entries_, entry_)));
    }

    TextTable vals_, names_;
    NumberTable nums_;
    IndexListTable species_, cand_lists_;
    std::unordered_map<std::int64_t, std::size_t> photos_;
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
    // Buffers kept from row to row.
    std::vector<std::int64_t> key_, entries_;
    std::string entry_;
    QuickCandidates quick_;
    std::vector<CandidateView> list_;
    std::vector<TriageCandidate> parsed_; // what list_ borrows from when the parser read it
};

} // namespace triage_text_impl

std::optional<std::vector<TriageCandidate>> read_triage_candidates(std::string_view text) {
    triage_text_impl::CandidateReader reader;
    if (!nlohmann::json::sax_parse(text, &reader)) return std::nullopt;
    return std::move(reader.cands);
}

Result<std::string> triage_text(db::ChunkStream& stream) {
    using namespace triage_text_impl;
    if (auto fits = check_columns(stream, KINDS); !fits) return std::unexpected(fits.error());
    TriageWriter writer;
    auto read = read_rows(stream, TRIAGE_COLUMNS, [&](const auto& columns, std::size_t r) {
        return writer.row(columns, r);
    });
    if (!read) return std::unexpected(read.error());
    auto text = writer.done();
    if (!text) return fail(Errc::internal, "a text of the list is not valid UTF-8");
    return std::move(*text);
}

} // namespace server
