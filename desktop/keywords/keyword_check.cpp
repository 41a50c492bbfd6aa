// The keyword check: read each Lightroom catalog's keywords in place, keep the photos whose
// keywords name one species, and report those whose every shown detection names another.
// It only reads: catalogs read-only, the main database through the read pool.
#include "desktop/keywords/keyword_check.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text_map.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/db/sql_text.hpp"
#include "core/keyword_rewrite/rewrite.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/keywords.hpp"
#include "core/taxonomy/names.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/keywords/lr_keyword_import.hpp"
#include "desktop/rt/own_thread.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <compare>
#include <iostream>
#include <deque>
#include <future>
#include <system_error>
#include <set>
#include <thread>
#include <unordered_set>

namespace server {
namespace {

using json = nlohmann::json;

std::size_t kwcheck_word_count(std::string_view text) { return ::taxonomy::split_whitespace(text).size(); }

std::vector<std::string> kwcheck_string_array(std::string_view text) {
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return {};
    std::vector<std::string> out;
    for (const auto& item : parsed) {
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

struct KwCheckCatalog {
    std::string name;
    std::string path;
    std::string kind;
};

// A catalog's keyword paths and what they name, kept until the answer is written.
struct KwCheckMatched {
    ShownColumns boxes; ///< the photo ids by index, and their shown boxes
    server::TaggedPaths paths;
    server::TaggedMatches matches;
};

// A contradicted photo, kept lean until the rows shown are written out.
struct KwCheckFound {
    const std::string* lr_id = nullptr;
    std::size_t catalog = 0; ///< index among the checked catalogs
    std::int64_t detection_id = 0;
    std::size_t boxes = 0;
    bool confirmed = false;
    const KwCheckMatched* matched = nullptr;
    const server::TagMatch* match = nullptr;
    std::optional<std::size_t> keyword_rank;
    std::optional<double> keyword_confidence;
    const std::string* top_label = nullptr; ///< a label entry's, or a validated species in `matched`
    double top_confidence = 0.0;
};

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> chunks_of(std::size_t count) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t start = 0; start < count; start += KEYWORD_CHECK_CHUNK)
        out.emplace_back(start, std::min(KEYWORD_CHECK_CHUNK, count - start));
    return out;
}

std::string binomial_of(std::string_view text) {
    const auto bracket = text.find('(');
    auto words = ::taxonomy::split_whitespace(text.substr(0, bracket));
    if (words.size() > 2) words.resize(2);
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

namespace {

// Shown detections of `catalog`: the statement's head, before any filter on the photos.
std::string shown_boxes_sql() {
    std::string sql = "SELECT i.lr_id, d.id, COALESCE(d.state, ''), d.validated_species, "
                      "COALESCE(NULLIF(d.candidates_geo,'[]'), d.candidates, '[]'), i.id FROM images i JOIN detections d "
                      "ON d.image_id = i.id WHERE i.catalog = ? AND ";
    sql += SHOWN_CLAUSE;
    return sql;
}

void add_shown_rows(const db::QueryResult& rows, ShownBoxes& out) {
    for (std::size_t r = 0; r < rows.row_count(); ++r) {
        auto lr_id = rows.get_text(r, 0);
        auto id = rows.get_int64(r, 1);
        auto state = rows.get_text(r, 2);
        auto candidates = rows.get_text(r, 4);
        if (!lr_id || !id || !state || !candidates) continue;
        out[*lr_id].push_back(ShownBox{*id, std::move(*state), rows.get_text(r, 3), std::move(*candidates)});
    }
}

} // namespace

std::expected<ShownBoxes, std::string> shown_boxes(db::Connection& conn, const std::string& catalog,
                                                    float threshold, std::span<const std::string> ids) {
    ShownBoxes out;
    if (ids.empty()) return out;
    for (const auto& [start, count] : chunks_of(ids.size())) {
        std::string sql = shown_boxes_sql();
        sql += " AND i.lr_id IN (" + db::placeholders(count) + ") ORDER BY d.id";
        std::vector<db::Param> params{catalog, static_cast<double>(threshold)};
        for (std::size_t i = start; i < start + count; ++i) params.emplace_back(ids[i]);
        auto rows = conn.execute(sql, params);
        if (!rows) return std::unexpected(rows.error().message);
        add_shown_rows(*rows, out);
    }
    return out;
}

std::expected<ShownColumns, std::string> catalog_shown_columns(db::Connection& conn, const std::string& catalog,
                                                               float threshold) {
    // Put in photo and detection order here rather than by the engine: its sort carries every
    // column of the rows, this one two ids and a place.
    auto statement = conn.prepare(shown_boxes_sql());
    if (!statement) return std::unexpected(statement.error().message);
    if (auto bound = statement->bind_all({catalog, static_cast<double>(threshold)}); !bound)
        return std::unexpected(bound.error().message);
    auto stream = db::execute_whole(*statement);
    if (!stream) return std::unexpected(stream.error().message);
    struct Cells {
        std::string_view lr_id, state, candidates;
        std::optional<std::string_view> validated;
    };
    struct Place {
        std::int64_t image, id;
        std::uint32_t at;
    };
    std::vector<Cells> cells;
    std::vector<Place> order;
    ShownColumns out;
    auto read = db::for_each_chunk(*stream, [&](const db::Chunk& chunk, const auto& cols) {
        out.held.push_back(chunk);
        for (std::size_t r = 0; r < chunk.rows(); ++r) {
            auto lr_id = cols[0]->text(r);
            auto id = cols[1]->int64(r);
            auto state = cols[2]->text(r);
            auto candidates = cols[4]->text(r);
            auto image = cols[5]->int64(r);
            if (!lr_id || !id || !state || !candidates || !image) continue;
            order.push_back({*image, *id, static_cast<std::uint32_t>(cells.size())});
            cells.push_back({*lr_id, *state, *candidates, cols[3]->text(r)});
        }
    });
    if (!read) return std::unexpected(read.error().message);
    auto before = [](const Place& a, const Place& b) { return a.image != b.image ? a.image < b.image : a.id < b.id; };
    if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
    out.ids.reserve(order.size());
    out.states.reserve(order.size());
    out.validated.reserve(order.size());
    out.candidates.reserve(order.size());
    std::optional<std::int64_t> photo;
    for (const auto& place : order) {
        const Cells& row = cells[place.at];
        if (photo != place.image) {
            if (photo) out.first.push_back(out.ids.size());
            out.photos.emplace_back(row.lr_id);
            photo = place.image;
        }
        out.ids.push_back(place.id);
        out.states.emplace_back(row.state);
        out.validated.emplace_back(row.validated);
        out.candidates.push_back(row.candidates);
    }
    if (photo) out.first.push_back(out.ids.size());
    return out;
}

std::expected<ShownBoxes, std::string> catalog_shown_boxes(db::Connection& conn, const std::string& catalog,
                                                            float threshold) {
    auto columns = catalog_shown_columns(conn, catalog, threshold);
    if (!columns) return std::unexpected(columns.error());
    ShownBoxes out;
    out.reserve(columns->photos.size());
    for (std::size_t p = 0; p < columns->photos.size(); ++p) {
        auto& list = out[columns->photos[p]];
        for (std::size_t b = columns->first[p]; b < columns->first[p + 1]; ++b)
            list.push_back(ShownBox{columns->ids[b], std::move(columns->states[b]), std::move(columns->validated[b]),
                                    std::string(columns->candidates[b])});
    }
    return out;
}

namespace {

// Binomials of texts met again and again in one check (species names, candidate labels).
class BinomialMemo {
public:
    const std::string& of(const std::string& text) {
        auto it = known_.find(text);
        if (it == known_.end()) it = known_.emplace(text, binomial_of(text)).first;
        return it->second;
    }
    /// The binomials made so far (one text's each).
    std::vector<std::string> all() const {
        std::vector<std::string> out;
        out.reserve(known_.size());
        for (const auto& [text, binomial] : known_) out.push_back(binomial);
        return out;
    }

private:
    std::unordered_map<std::string, std::string> known_;
};

// Reads a candidate list as events, without building the document: the top level must be an
// array; of each object in it the last "label" and "confidence" count, as in the parsed form.
class CandidateEvents final : public json::json_sax_t {
public:
    struct Item {
        std::optional<std::string> label; ///< set while the last "label" is a string
        double confidence = 0.0;
    };
    std::vector<Item> items;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    bool string(string_t& v) override {
        if (!at_field()) return top_started_;
        if (field_ == Field::label) current_.label = std::move(v);
        else if (field_ == Field::confidence) current_.confidence = 0.0;
        return true;
    }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override {
        if (!top_started_) return false;
        if (depth_ == 1) {
            current_ = Item{};
            in_item_ = true;
        } else {
            nested_value();
        }
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        if (in_item_ && depth_ == 2)
            field_ = k == "label" ? Field::label : k == "confidence" ? Field::confidence : Field::other;
        return true;
    }
    bool end_object() override {
        --depth_;
        if (depth_ == 1 && in_item_) {
            items.push_back(std::move(current_));
            in_item_ = false;
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (!top_started_) {
            if (depth_ != 0) return false;
            top_started_ = true;
        } else {
            nested_value();
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        failed_ = true;
        return false;
    }
    bool ok() const { return top_started_ && !failed_; }

private:
    enum class Field { other, label, confidence };
    bool at_field() const { return in_item_ && depth_ == 2; }
    bool scalar() {
        if (at_field()) nested_value();
        return top_started_;
    }
    bool number(double v) {
        if (!at_field()) return top_started_;
        if (field_ == Field::confidence) current_.confidence = v;
        else if (field_ == Field::label) current_.label.reset();
        return true;
    }
    // A value of the item that is no string and no number: "label" and "confidence" lose theirs.
    void nested_value() {
        if (!at_field()) return;
        if (field_ == Field::label) current_.label.reset();
        else if (field_ == Field::confidence) current_.confidence = 0.0;
    }

    std::size_t depth_ = 0;
    bool top_started_ = false;
    bool in_item_ = false;
    bool failed_ = false;
    Field field_ = Field::other;
    Item current_;
};

// The common shape of a candidate list read without the events reader: a top-level array of
// flat objects whose strings hold no escapes and no bytes above ASCII, and whose values are
// strings or numbers. Anything else gives nullopt and the events reader decides, so both read
// every text alike (the last of a repeated key counts, a string confidence gives 0).
class FastCandidates {
public:
    struct Item {
        std::optional<std::string_view> label;
        double confidence = 0.0;
    };

    static bool read(std::string_view text, std::vector<Item>& items) {
        FastCandidates in{text};
        return in.list(items);
    }

private:
    explicit FastCandidates(std::string_view text) : text_(text) {}

    bool list(std::vector<Item>& items) {
        if (!take('[')) return false;
        if (!take(']')) {
            do {
                if (!object(items.emplace_back())) return false;
            } while (take(','));
            if (!take(']')) return false;
        }
        skip_ws();
        return at_ == text_.size();
    }
    bool object(Item& item) {
        if (!take('{')) return false;
        if (take('}')) return true;
        do {
            std::string_view key;
            if (!string(key) || !take(':')) return false;
            skip_ws();
            if (at_ < text_.size() && text_[at_] == '"') {
                std::string_view value;
                if (!string(value)) return false;
                if (key == "label") item.label = value;
                else if (key == "confidence") item.confidence = 0.0;
            } else {
                double value = 0.0;
                if (!number(value)) return false;
                if (key == "label") item.label.reset();
                else if (key == "confidence") item.confidence = value;
            }
        } while (take(','));
        return take('}');
    }
    bool string(std::string_view& out) {
        if (!take('"')) return false;
        const std::size_t start = at_;
        for (; at_ < text_.size(); ++at_) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                out = text_.substr(start, at_ - start);
                ++at_;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) return false;
        }
        return false;
    }
    // A number as the grammar writes it; integers read as integers (so "-0" is 0), as the
    // events reader does; what from_chars cannot read exactly is left to that reader.
    bool number(double& out) {
        const std::size_t start = at_;
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        if (at_ < text_.size() && text_[at_] == '0') ++at_;
        else if (!digits()) return false;
        bool integer = true;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits()) return false;
            integer = false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) return false;
            integer = false;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        if (integer) {
            std::int64_t value = 0;
            auto [end, ec] = std::from_chars(first, last, value);
            if (ec != std::errc{} || end != last) return false;
            out = static_cast<double>(value);
            return true;
        }
        auto [end, ec] = std::from_chars(first, last, out);
        return ec == std::errc{} && end == last && std::isfinite(out) && (out == 0.0 || std::isnormal(out));
    }
    void skip_ws() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool take(char c) {
        skip_ws();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Calls `fn(label, confidence)` for each element of a candidate list, in order, with the label
// as stored (not trimmed); elements without a string "label" are left out.
template <class Fn> void for_each_candidate(std::string_view json_text, Fn&& fn) {
    // One scratch list a thread: no allocation a box for the usual lists.
    thread_local std::vector<FastCandidates::Item> quick;
    quick.clear();
    if (FastCandidates::read(json_text, quick)) {
        for (const auto& item : quick)
            if (item.label) fn(*item.label, item.confidence);
        return;
    }
    CandidateEvents events;
    const bool parsed = json::sax_parse(json_text, &events);
    if (!parsed || !events.ok()) return;
    for (auto& item : events.items)
        if (item.label) fn(std::string_view(*item.label), item.confidence);
}

std::vector<Cand> parse_candidates_with(std::string_view json_text, BinomialMemo& binomials) {
    std::vector<Cand> out;
    for_each_candidate(json_text, [&](std::string_view label, double confidence) {
        std::string trimmed = ::taxonomy::trim(label);
        if (trimmed.empty()) return;
        out.push_back(Cand{binomials.of(trimmed), std::move(trimmed), confidence});
    });
    return out;
}

// A candidate label as stored, trimmed and with its binomial, made once a check: the lists of a
// catalog repeat a few labels over and over.
struct LabelEntry {
    std::string label;                   ///< trimmed; blank labels are left out of the lists
    const std::string* binomial = nullptr; ///< into the binomial memo; null for a blank label
    const std::string* canonical = nullptr; ///< its binomial's canonical form, set for each catalog
};

class LabelMemo {
public:
    explicit LabelMemo(BinomialMemo& binomials) : binomials_(binomials) {}
    const LabelEntry& of(std::string_view stored) {
        auto it = known_.find(stored);
        if (it != known_.end()) return it->second;
        LabelEntry entry{::taxonomy::trim(stored)};
        if (!entry.label.empty()) entry.binomial = &binomials_.of(entry.label);
        return known_.emplace(std::string(stored), std::move(entry)).first->second;
    }
    /// Sets every label's canonical form by `canonical`, which answers by reference.
    template <class CanonicalOf> void resolve(const CanonicalOf& canonical) {
        for (auto& [stored, entry] : known_)
            if (entry.binomial) entry.canonical = &canonical(*entry.binomial);
    }

private:
    BinomialMemo& binomials_;
    common::TextMap<LabelEntry> known_;
};

// A candidate of the check's own reading: its label entry and confidence, nothing copied.
struct LeanCand {
    const LabelEntry* entry;
    double confidence;
};

// The canonical binomial of a candidate: looked up, or as resolved for its label.
template <class CanonicalOf> decltype(auto) canonical_of(const Cand& c, const CanonicalOf& canonical) {
    return canonical(c.binomial);
}
template <class CanonicalOf> const std::string& canonical_of(const LeanCand& c, const CanonicalOf&) {
    return *c.entry->canonical;
}

// A keyword species as the verdicts compare it: its canonical binomial, and whether that has
// the two words of a species.
struct KeywordKey {
    std::string canonical;
    bool two_words = false;
};

// `canonical` is a `Canonical`, or within one check a lookup that answers by reference.
template <class CanonicalOf>
KeywordKey keyword_key(const std::string& binomial, const CanonicalOf& canonical) {
    KeywordKey key{std::string(canonical(binomial))};
    key.two_words = kwcheck_word_count(key.canonical) >= 2;
    return key;
}

// A verdict against candidates with the contradicting candidate left in place: the first one.
struct KeyVerdict {
    enum class Kind { contradicts, confirms, undecided } kind = Kind::undecided;
    std::optional<std::size_t> keyword_rank;
    std::optional<double> keyword_confidence;
};

template <class C, class CanonicalOf>
KeyVerdict judge_key(const KeywordKey& key, std::span<const C> candidates, const CanonicalOf& canonical) {
    const std::string& k = key.canonical;
    if (candidates.empty()) return {};
    if (!key.two_words) return {};
    const C& top = candidates.front();
    if (canonical_of(top, canonical) == k) return {KeyVerdict::Kind::confirms};
    if (top.confidence < 0.8) return {};
    KeyVerdict out{KeyVerdict::Kind::contradicts};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (canonical_of(candidates[i], canonical) != k) continue;
        if (candidates[i].confidence >= 0.1) return {};
        out.keyword_rank = i;
        out.keyword_confidence = candidates[i].confidence;
        break;
    }
    return out;
}

// A confirmed detection's verdict from the binomials of its validated species and of the
// keyword species; a contradiction reports the validated species at confidence 1.
template <class CanonicalOf>
KeyVerdict judge_validated(const std::string& validated_binomial, const std::string& keyword_binomial,
                           const CanonicalOf& canonical) {
    const std::string& v = validated_binomial;
    if (kwcheck_word_count(v) < 2) return {};
    if (v.ends_with(" sp.") || v.ends_with(" sp")) return {};
    if (canonical(v) == canonical(keyword_binomial)) return {KeyVerdict::Kind::confirms};
    return {KeyVerdict::Kind::contradicts};
}

} // namespace

std::vector<Cand> parse_candidates(std::string_view json_text) {
    BinomialMemo binomials;
    return parse_candidates_with(json_text, binomials);
}

std::map<std::string, std::string> current_names(const TaxonomyHandle& taxonomy, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::map<std::string, std::string> out;
    std::lock_guard lock(taxonomy.mutex);
    if (!taxonomy.taxonomy) return out;
    for (const auto& [start, count] : chunks_of(names.size())) {
        std::vector<std::string> chunk(names.begin() + static_cast<std::ptrdiff_t>(start),
                                       names.begin() + static_cast<std::ptrdiff_t>(start + count));
        auto nodes = taxonomy.taxonomy->current_nodes(chunk);
        if (!nodes) continue;
        for (auto& [name, node] : *nodes) out.emplace(name, node.name);
    }
    return out;
}

Canonical canonical_from(const std::map<std::string, std::string>& current) {
    return [&current](const std::string& name) {
        auto it = current.find(name);
        return it == current.end() ? name : it->second;
    };
}

Verdict judge(const std::string& keyword_species, std::span<const Cand> candidates, const Canonical& canonical) {
    const auto verdict = judge_key(keyword_key(binomial_of(keyword_species), canonical), candidates, canonical);
    if (verdict.kind == KeyVerdict::Kind::confirms) return Confirms{};
    if (verdict.kind == KeyVerdict::Kind::undecided) return Undecided{};
    const Cand& top = candidates.front();
    return Contradicts{verdict.keyword_rank, verdict.keyword_confidence, top.label, top.binomial, top.confidence};
}

Verdict judge_confirmed(const std::string& keyword_species, const std::string& validated_species,
                        const Canonical& canonical) {
    const std::string v = binomial_of(validated_species);
    const auto verdict = judge_validated(v, binomial_of(keyword_species), canonical);
    if (verdict.kind == KeyVerdict::Kind::confirms) return Confirms{};
    if (verdict.kind == KeyVerdict::Kind::undecided) return Undecided{};
    return Contradicts{std::nullopt, std::nullopt, validated_species, v, 1.0};
}

std::string species_label(const TaxonomyHandle& taxonomy, const std::string& species) {
    std::lock_guard lock(taxonomy.mutex);
    if (!taxonomy.taxonomy) return species;
    auto found = taxonomy.taxonomy->by_name(species);
    if (!found || !*found || !(*found)->common || ::taxonomy::trim(*(*found)->common).empty()) return species;
    return species + " (" + *(*found)->common + ")";
}

std::vector<std::string> ignored(db::Connection& conn) {
    return kwcheck_string_array(database_migrations::get_setting(conn, "keyword_check_ignored", "[]"));
}

void add_ignored(db::Connection& writer, const std::string& lr_id, const std::string& keyword_species) {
    auto list = ignored(writer);
    std::string key = lr_id + "|" + binomial_of(keyword_species);
    if (std::find(list.begin(), list.end(), key) != list.end()) return;
    list.push_back(key);
    const std::string text = json(list).dump(-1, ' ', false, json::error_handler_t::replace);
    // The answer stays as it is (the removals were asked for), but a lost dismissal is not silent.
    if (auto stored = database_migrations::set_setting(writer, "keyword_check_ignored", text); !stored)
        std::cerr << fmt::format("[wrenlo] keyword check: dismissal of {} not stored: {}\n", applog::escape_control(key),
                                 stored.error().message);
}

std::size_t remove_keyword_paths(ServerState& state, const std::string& lr_id,
                                 const std::vector<std::vector<std::string>>& paths) {
    std::size_t removed = 0;
    for (const auto& path : paths) {
        if (path.empty()) continue;
        route_keywords_impl(state, lr_id, KwOp::remove, {path.back()}, false, std::nullopt,
                            std::string_view(path.front()));
        ++removed;
    }
    return removed;
}

namespace {

// What the check runs on: the catalogs to check, the application's keyword roots and the
// dismissed findings.
struct KwCheckSetup {
    std::vector<KwCheckCatalog> catalogs;
    std::vector<std::string> roots;
    std::set<std::string> ignore;
};

std::expected<KwCheckSetup, std::string> check_setup(AppState& app, const std::optional<std::string>& catalog) {
    KwCheckSetup out;
    db::ReadGuard conn = app.db.read_pool.lock();
    auto rows = conn->query("SELECT name, COALESCE(path, ''), COALESCE(kind, 'lightroom') FROM catalogs ORDER BY name");
    if (!rows) return std::unexpected(rows.error().message);
    auto& catalogs = out.catalogs;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto name = rows->get_text(r, 0);
        auto path = rows->get_text(r, 1);
        auto kind = rows->get_text(r, 2);
        if (name && path && kind) catalogs.push_back({std::move(*name), std::move(*path), std::move(*kind)});
    }
    if (catalog) {
        auto it = std::find_if(catalogs.begin(), catalogs.end(),
                               [&](const KwCheckCatalog& c) { return c.name == *catalog; });
        if (it == catalogs.end()) return std::unexpected(std::string("unknown_catalog"));
        if (!is_lightroom_kind(it->kind) || it->path.empty()) return std::unexpected(std::string("not_lightroom"));
    }
    std::erase_if(catalogs, [&](const KwCheckCatalog& c) {
        return !is_lightroom_kind(c.kind) || c.path.empty() || (catalog && c.name != *catalog);
    });
    auto history = kwcheck_string_array(database_migrations::get_setting(*conn, "keyword_root_history", "[]"));
    const std::string root = app.settings.with([](const ServerSettings& s) { return s.keyword_root_node; });
    out.roots = keyword_rewrite::roots_to_sweep(root, history);
    for (auto& key : ignored(*conn)) out.ignore.insert(std::move(key));
    return out;
}

// A photo keyworded with one species, by its place among the catalog's photos.
struct KwCheckPhoto {
    std::size_t photo;
    const server::TagMatch* match;
    const std::string* species;
};

// The memos one thread of the verdicts reads and fills; they live as long as the check, as the
// found rows point into them.
struct KwCheckMemos {
    BinomialMemo binomials;
    LabelMemo labels{binomials};
};

// Below this many photos a catalog's candidates and verdicts are not worth a second thread.
constexpr std::size_t kJudgeSplit = 4096;

// Every box's candidates of a catalog, read beside its keyword rows (neither needs the other):
// a large catalog's photos in two halves at once, each half with its own memos. Waits for the
// reading when it goes, as the reading points into the boxes and the memos.
class CandidatesBeside {
public:
    CandidatesBeside(const ShownColumns& boxes, std::array<KwCheckMemos, 2>& memos)
        : boxes_(boxes), spans_(boxes.ids.size()), validated_(boxes.ids.size()) {
        const std::size_t photos = boxes.photos.size();
        const std::size_t half = photos >= kJudgeSplit ? photos / 2 : photos;
        split_ = boxes.first[half];
        halves_[0] = rt::on_own_thread([this, &memos] { read(0, 0, split_, memos[0]); });
        if (split_ < boxes.ids.size())
            halves_[1] = rt::on_own_thread([this, &memos] { read(1, split_, boxes_.ids.size(), memos[1]); });
    }
    CandidatesBeside(const CandidatesBeside&) = delete;
    CandidatesBeside& operator=(const CandidatesBeside&) = delete;
    ~CandidatesBeside() {
        for (auto& half : halves_)
            if (half.valid()) half.wait();
    }
    /// Waits for the reading (its exception, if any, comes out here).
    void finish() {
        for (auto& half : halves_)
            if (half.valid()) half.get();
    }
    /// Box b's candidates, once finished.
    std::span<const LeanCand> of(std::size_t b) const {
        const auto& list = cands_[b < split_ ? 0 : 1];
        return {list.data() + spans_[b].first, spans_[b].second};
    }
    /// The binomial of box b's validated species (null without one), once finished.
    const std::string* validated_binomial(std::size_t b) const { return validated_[b]; }

private:
    void read(std::size_t part, std::size_t from, std::size_t to, KwCheckMemos& memos) {
        auto& list = cands_[part];
        for (std::size_t b = from; b < to; ++b) {
            const auto start = static_cast<std::uint32_t>(list.size());
            for_each_candidate(boxes_.candidates[b], [&](std::string_view label, double confidence) {
                const LabelEntry& entry = memos.labels.of(label);
                if (entry.binomial) list.push_back(LeanCand{&entry, confidence});
            });
            spans_[b] = {start, static_cast<std::uint32_t>(list.size()) - start};
            if (boxes_.validated[b]) validated_[b] = &memos.binomials.of(*boxes_.validated[b]);
        }
    }

    const ShownColumns& boxes_;
    std::size_t split_ = 0; ///< the first box of the second half
    std::array<std::vector<LeanCand>, 2> cands_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;
    std::vector<const std::string*> validated_;
    std::array<std::future<void>, 2> halves_;
};

// The contradicted photos of `photos` (in photo order) into `found`; `species_binomial` gives the
// binomial of each keyword species, by the match's own text.
template <class CanonicalOf>
void judge_part(const KwCheckMatched& held, std::size_t cat_index, std::span<const KwCheckPhoto> photos,
                const CandidatesBeside& candidates,
                const std::unordered_map<const std::string*, const std::string*>& species_binomial,
                const CanonicalOf& canonical_ref, std::vector<KwCheckFound>& found) {
    const ShownColumns& boxes = held.boxes;
    struct Reported {
        std::size_t box;
        KeyVerdict verdict;
        const std::string* label;
        double confidence;
    };
    std::unordered_map<const std::string*, KeywordKey> keys;
    for (const auto& c : photos) {
        const std::size_t count = boxes.first[c.photo + 1] - boxes.first[c.photo];
        if (count == 0) continue;
        const std::string& species = *species_binomial.find(c.species)->second;
        auto key = keys.find(c.species);
        if (key == keys.end()) key = keys.emplace(c.species, keyword_key(species, canonical_ref)).first;
        std::optional<Reported> reported;
        bool contradicted = true;
        for (std::size_t b = boxes.first[c.photo]; b < boxes.first[c.photo + 1]; ++b) {
            const auto& validated = boxes.validated[b];
            const bool confirmed = validated && !::taxonomy::trim(*validated).empty() &&
                                   (boxes.states[b] == "validated" || boxes.states[b] == "overridden");
            Reported now{b, {}, nullptr, 1.0};
            if (confirmed) {
                now.verdict = judge_validated(*candidates.validated_binomial(b), species, canonical_ref);
                now.label = &*validated;
            } else {
                const std::span<const LeanCand> list = candidates.of(b);
                now.verdict = judge_key(key->second, list, canonical_ref);
                if (!list.empty()) {
                    now.label = &list.front().entry->label;
                    now.confidence = list.front().confidence;
                }
            }
            if (now.verdict.kind != KeyVerdict::Kind::contradicts) {
                contradicted = false;
                break;
            }
            if (!reported || std::strong_order(now.confidence, reported->confidence) >= 0) reported = now;
        }
        if (!contradicted || !reported) continue;
        const std::size_t b = reported->box;
        found.push_back(KwCheckFound{&boxes.photos[c.photo], cat_index, boxes.ids[b], count,
                                     boxes.states[b] != "to_review", &held, c.match,
                                     reported->verdict.keyword_rank, reported->verdict.keyword_confidence,
                                     reported->label, reported->confidence});
    }
}

// The contradicted photos among `to_check` (in photo order), appended to `found_rows`, once the
// candidates are read. A large list is judged in two halves at once.
void judge_photos(const TaxonomyHandle& taxonomy, const KwCheckMatched& held, std::size_t cat_index,
                  const std::vector<KwCheckPhoto>& to_check, CandidatesBeside& candidates,
                  std::array<KwCheckMemos, 2>& memos, std::vector<KwCheckFound>& found_rows) {
    candidates.finish();
    // The keyword species' binomials join the first memo (a few texts for many photos).
    std::unordered_map<const std::string*, const std::string*> species_binomial;
    for (const auto& c : to_check) {
        auto& binomial = species_binomial[c.species];
        if (!binomial) binomial = &memos[0].binomials.of(*c.species);
    }
    // Every binomial the memos hold: those met here and perhaps a few more, which change no
    // lookup.
    auto names = memos[0].binomials.all();
    for (auto& name : memos[1].binomials.all()) names.push_back(std::move(name));
    const auto current = current_names(taxonomy, std::move(names));
    auto canonical_ref = [&current](const std::string& name) -> const std::string& {
        auto it = current.find(name);
        return it == current.end() ? name : it->second;
    };
    for (auto& memo : memos) memo.labels.resolve(canonical_ref);

    const std::span<const KwCheckPhoto> all(to_check);
    const std::size_t half = to_check.size() >= kJudgeSplit ? to_check.size() / 2 : to_check.size();
    std::vector<KwCheckFound> second_found;
    auto judge = [&](std::span<const KwCheckPhoto> photos, std::vector<KwCheckFound>& found) {
        judge_part(held, cat_index, photos, candidates, species_binomial, canonical_ref, found);
    };
    if (half == to_check.size()) {
        judge(all, found_rows);
        return;
    }
    auto second = rt::on_own_thread([&] { judge(all.subspan(half), second_found); });
    judge(all.first(half), found_rows);
    second.get();
    found_rows.insert(found_rows.end(), std::make_move_iterator(second_found.begin()),
                      std::make_move_iterator(second_found.end()));
}

// The keyword rows of the catalog file at `path` (`which` of them), read on a thread of their
// own (in place when no thread can be started); the error text when the file cannot be opened
// or read.
std::future<std::expected<lrcat::KeywordLinks, std::string>> read_catalog_beside(const std::string& path,
                                                                                 lrcat::KeywordRows which) {
    auto read = [path, which]() -> std::expected<lrcat::KeywordLinks, std::string> {
        auto opened = lrcat::open_catalog(path);
        if (!opened) return std::unexpected(opened.error().message);
        auto rows = lrcat::read_keyword_links(*opened, which);
        if (!rows) return std::unexpected(rows.error().message);
        return std::move(*rows);
    };
    return rt::on_own_thread(read);
}

// The keyword rows of a catalog, its links read on a second connection at the same time.
class CatalogRowsBeside {
public:
    explicit CatalogRowsBeside(const std::string& path)
        : head_(read_catalog_beside(path, lrcat::KeywordRows::keywords_and_photos)),
          links_(read_catalog_beside(path, lrcat::KeywordRows::links)) {}
    /// The keywords and photo rows, or why they could not be read (asked first, once).
    std::expected<lrcat::KeywordLinks, std::string> head() { return head_.get(); }
    /// The links moved into `rows` (the head's answer), or why their file could not be read.
    std::expected<void, std::string> add_links(lrcat::KeywordLinks& rows) {
        auto links = links_.get();
        if (!links) return std::unexpected(links.error());
        rows.links = std::move(links->links);
        rows.links_error = std::move(links->links_error);
        return {};
    }

private:
    std::future<std::expected<lrcat::KeywordLinks, std::string>> head_, links_;
};

// Frees what a check kept on a thread of its own, so that the answer does not wait for it (in
// place when no thread can be started). The engine's chunks are freed here: the engine may be
// closed before that thread ends.
void release_beside(std::deque<KwCheckMatched> kept, std::vector<lrcat::KeywordLinks> rows) {
    for (auto& held : kept) std::vector<db::Chunk>().swap(held.boxes.held);
    try {
        std::thread([kept = std::move(kept), rows = std::move(rows)] {}).detach();
    } catch (const std::system_error&) {
    }
}

// One row of the answer.
json found_row(const TaxonomyHandle& taxonomy, const std::vector<KwCheckCatalog>& catalogs, const KwCheckFound& f,
               std::unordered_map<std::string, std::string>& labels) {
    json row;
    row["lrId"] = *f.lr_id;
    row["catalog"] = catalogs[f.catalog].name;
    row["detectionId"] = f.detection_id;
    row["boxes"] = f.boxes;
    row["confirmed"] = f.confirmed;
    const auto one = one_species(f.matched->matches, *f.match, f.matched->paths.paths);
    row["keyword"] = one.keyword;
    row["keywordPaths"] = one.paths;
    row["keywordSpecies"] = one.species;
    auto label = labels.find(one.species);
    if (label == labels.end()) label = labels.emplace(one.species, species_label(taxonomy, one.species)).first;
    row["keywordLabel"] = label->second;
    row["wrenloLabel"] = *f.top_label;
    row["confidence"] = f.top_confidence;
    row["keywordRank"] = f.keyword_rank ? json(*f.keyword_rank + 1) : json(nullptr);
    row["keywordConfidence"] = f.keyword_confidence ? json(*f.keyword_confidence) : json(nullptr);
    return row;
}

} // namespace

std::expected<json, std::string> check_keywords(const ServerState& state, const std::optional<std::string>& catalog) {
    AppState* app = state.app();
    if (!app) return std::unexpected(std::string("not_available_in_this_build"));
    const TaxonomyHandle taxonomy{app->taxonomy_mutex, app->taxonomy};
    auto setup = check_setup(*app, catalog);
    if (!setup) return std::unexpected(setup.error());
    const auto& catalogs = setup->catalogs;
    const auto& roots = setup->roots;
    const auto& ignore = setup->ignore;
    const float threshold = app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });

    std::uint64_t checked = 0;
    json unreadable = json::array();
    // The matches of every catalog stay until the answer is written: the found rows point into them.
    std::deque<KwCheckMatched> kept;
    std::vector<lrcat::KeywordLinks> read_rows; // freed after the answer too
    std::vector<KwCheckFound> found_rows;
    std::array<KwCheckMemos, 2> memos; // one for each half of a catalog's candidates
    for (std::size_t cat_index = 0; cat_index < catalogs.size(); ++cat_index) {
        const auto& cat = catalogs[cat_index];
        // The catalog's rows are read beside its shown detections: neither needs the other.
        CatalogRowsBeside catalog_rows(cat.path);
        // One read of the catalog's shown detections gives both its photos and their boxes.
        auto& held = kept.emplace_back();
        {
            db::ReadGuard conn = app->db.read_pool.lock();
            auto fetched = catalog_shown_columns(*conn, cat.name, threshold);
            if (!fetched) return std::unexpected(fetched.error());
            held.boxes = std::move(*fetched);
        }
        if (held.boxes.photos.empty()) {
            kept.pop_back();
            continue;
        }
        const auto& photos = held.boxes.photos;
        // Every box's candidates are read while the keyword rows still come.
        CandidatesBeside candidates(held.boxes, memos);

        lrcat::KeywordTags tags;
        {
            auto unreadable_catalog = [&](const std::string& message) {
                applog::durable(fmt::format("[keywords] I456 check: {} unreadable: {}", applog::escape_control(cat.name),
                                            applog::escape_control(message)));
                unreadable.push_back(cat.name);
            };
            auto rows = catalog_rows.head();
            if (!rows) {
                unreadable_catalog(rows.error());
                continue;
            }
            // The photos are placed while the links are still being read.
            const lrcat::AskedPhotos asked(*rows, photos);
            if (auto links = catalog_rows.add_links(*rows); !links) {
                unreadable_catalog(links.error());
                continue;
            }
            auto read = lrcat::keyword_tags_of(*rows, asked);
            read_rows.push_back(std::move(*rows));
            if (!read) {
                unreadable_catalog(read.error().message);
                continue;
            }
            tags = std::move(*read);
        }

        // Paths under a root the application writes under are its own keywords, not the user's.
        std::vector<bool> own(tags.paths.size());
        for (std::size_t p = 0; p < tags.paths.size(); ++p) {
            const auto& path = tags.paths[p];
            own[p] = path.size() >= 2 && std::find(roots.begin(), roots.end(), path.front()) != roots.end();
        }
        for (auto& list : tags.photo_paths)
            std::erase_if(list, [&](std::uint32_t p) { return own[p]; });
        held.paths.paths = std::move(tags.paths);
        held.paths.photo_paths = std::move(tags.photo_paths);
        auto matches = match_tagged(state, held.paths);
        if (!matches) return std::unexpected(matches.error());
        held.matches = std::move(*matches);

        // The memos are the candidates' until they are read: the ignore list's binomials made here.
        std::unordered_map<const std::string*, std::string> species_binomial;
        std::vector<KwCheckPhoto> to_check;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const auto& match = held.matches.photos[i];
            if (match.kind != TagMatch::Kind::one) continue;
            const std::string& species = held.matches.named[match.first]->species;
            if (!ignore.empty()) {
                auto [binomial, added] = species_binomial.try_emplace(&species);
                if (added) binomial->second = binomial_of(species);
                if (ignore.contains(photos[i] + "|" + binomial->second)) continue;
            }
            to_check.push_back({i, &match, &species});
        }
        checked += to_check.size();
        if (to_check.empty()) continue;
        judge_photos(taxonomy, held, cat_index, to_check, candidates, memos, found_rows);
    }

    // Surest first; among equals, catalogs in order and photos by id. Only the rows shown are
    // put in order.
    const std::size_t shown = std::min<std::size_t>(found_rows.size(), 1000);
    std::partial_sort(found_rows.begin(), found_rows.begin() + static_cast<std::ptrdiff_t>(shown), found_rows.end(),
                      [](const KwCheckFound& a, const KwCheckFound& b) {
                          if (const auto order = std::strong_order(a.top_confidence, b.top_confidence); order != 0)
                              return order > 0;
                          if (a.catalog != b.catalog) return a.catalog < b.catalog;
                          return *a.lr_id < *b.lr_id;
                      });
    const std::size_t total = found_rows.size();
    // Only the rows shown are written out; rows of one species share their label.
    std::unordered_map<std::string, std::string> labels;
    json out_rows = json::array();
    for (std::size_t i = 0; i < shown; ++i)
        out_rows.push_back(found_row(taxonomy, catalogs, found_rows[i], labels));
    applog::durable(fmt::format("[keywords] I456 check ({}): {} photo(s) keyworded with one species, {} contradicted",
                                catalog ? applog::escape_control(*catalog) : std::string("all Lightroom catalogs"), checked, total));
    release_beside(std::move(kept), std::move(read_rows));
    return json{{"ok", true},
                {"checked", checked},
                {"total", total},
                {"unreadable", std::move(unreadable)},
                {"rows", std::move(out_rows)}};
}

} // namespace server
