// The recap: the statement streamed once into one representative detection per photo, then
// one pass over the photos that counts categories, places and species.
#include "core/share/recap_stats.hpp"

#include "core/collections/species_binomial.hpp"
#include "core/collections/species_label.hpp"
#include "core/collections/sql_fragments.hpp"
#include "core/common/text_map.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/rank_level/rank_level.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace share {
namespace {

constexpr std::size_t MAX_CATEGORIES = 5;

/// The kept detection of one photo with its choice key.
struct Representative {
    RecapRaw raw;
    bool confirmed = false;
    float focus = 0.0f;
};

/// The representative of every photo, in the order the photos were first met.
struct Photos {
    std::vector<Representative> kept;
    common::TextMap<std::size_t> index;
};

std::optional<std::string> owned(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

bool confirmed_state(std::string_view state) {
    return state == "validated" || state == "overridden";
}

void fill(const std::vector<const db::ColumnView*>& cols, std::size_t r, RecapRaw& out) {
    out.country = owned(cols[1]->text(r));
    out.location = owned(cols[2]->text(r));
    out.state = std::string(*cols[3]->text(r));
    out.validated_species = owned(cols[4]->text(r));
    out.candidates = std::string(cols[5]->text(r).value_or("[]"));
    const auto focus = cols[6]->f64(r);
    out.focus_score = focus ? std::optional<float>(static_cast<float>(*focus)) : std::nullopt;
    out.iucn_rarity_score = static_cast<float>(cols[7]->f64(r).value_or(0.0));
    out.captured_at = owned(cols[8]->text(r));
}

/// Keeps, for every photo of the chunk, its validated or overridden detection before the
/// others, then the one with the strictly highest focus score; rows without a photo id or a
/// state are skipped.
void keep_representatives(const db::Chunk& chunk, std::vector<const db::ColumnView*>& cols,
                          Photos& photos) {
    cols.clear();
    for (std::size_t c = 0; c < chunk.column_count(); ++c)
        cols.push_back(*chunk.column(c));
    for (std::size_t r = 0; r < chunk.rows(); ++r) {
        const auto lr_id = cols[0]->text(r);
        const auto state = cols[3]->text(r);
        if (!lr_id || !state) continue;
        const bool confirmed = confirmed_state(*state);
        const float focus = static_cast<float>(cols[6]->f64(r).value_or(0.0));
        auto found = photos.index.find(*lr_id);
        Representative* slot = nullptr;
        if (found == photos.index.end()) {
            photos.index.emplace(std::string(*lr_id), photos.kept.size());
            slot = &photos.kept.emplace_back();
            slot->raw.lr_id = std::string(*lr_id);
        } else {
            slot = &photos.kept[found->second];
            const bool better = confirmed != slot->confirmed ? confirmed : focus > slot->focus;
            if (!better) continue;
        }
        fill(cols, r, slot->raw);
        slot->confirmed = confirmed;
        slot->focus = focus;
    }
}

Result<Photos> read_photos(db::Connection& conn, std::optional<std::int32_t> year) {
    auto prepared = conn.prepare(recap_statement(year.has_value()));
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (year)
        if (auto bound = prepared->bind(1, static_cast<std::int64_t>(*year)); !bound)
            return std::unexpected(std::move(bound.error()));
    auto stream = db::execute_streaming(*prepared);
    if (!stream) return std::unexpected(std::move(stream.error()));
    Photos photos;
    std::vector<const db::ColumnView*> cols;
    for (;;) {
        auto chunk = stream->next();
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        if (!*chunk) break;
        keep_representatives(**chunk, cols, photos);
    }
    return photos;
}

/// The year written in the first four characters of a timestamp text (a sign counts among
/// them); nothing for a shorter text or one that does not read as a number.
std::optional<std::int32_t> leading_year(const std::optional<std::string>& text) {
    if (!text || text->size() < 4) return std::nullopt;
    std::string_view digits = std::string_view(*text).substr(0, 4);
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return negative ? -value : value;
}

struct SpeciesTally {
    std::string label;
    std::size_t count = 0;
    float rarity = 0.0f;
};

/// The counts of one recap, gathered photo by photo.
struct Tallies {
    std::unordered_set<std::string> countries;
    std::unordered_map<std::string, std::size_t> categories;
    std::unordered_map<std::string, std::size_t> places;
    std::unordered_map<std::string, SpeciesTally> species;

    void add(const RecapRaw& raw) {
        if (raw.country && !raw.country->empty()) countries.insert(*raw.country);
        const nlohmann::json candidates = collections::top_candidate_list(raw.candidates);
        if (std::string category = collections::class_of_from(candidates); !category.empty())
            ++categories[std::move(category)];
        if (raw.location && !raw.location->empty()) ++places[*raw.location];
        auto [binomial, label] =
            collections::species_label_from(raw.state, raw.validated_species, candidates);
        if (!binomial) return;
        auto [entry, added] = species.try_emplace(*binomial);
        SpeciesTally& tally = entry->second;
        if (added) {
            tally.label = label ? std::move(*label) : *binomial;
            tally.rarity = raw.iucn_rarity_score;
        } else if (raw.iucn_rarity_score > tally.rarity) {
            tally.rarity = raw.iucn_rarity_score;
        }
        ++tally.count;
    }
};

std::vector<LabelCount> leading_categories(const Tallies& tallies) {
    std::vector<LabelCount> out;
    out.reserve(tallies.categories.size());
    for (const auto& [label, count] : tallies.categories)
        out.push_back(LabelCount{label, count});
    std::sort(out.begin(), out.end(), [](const LabelCount& a, const LabelCount& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.label < b.label;
    });
    if (out.size() > MAX_CATEGORIES) out.resize(MAX_CATEGORIES);
    return out;
}

using SpeciesEntry = std::unordered_map<std::string, SpeciesTally>::value_type;

/// Whether `a` comes before `b` as the most photographed species: more photos, then the
/// smaller binomial.
bool more_photographed(const SpeciesEntry& a, const SpeciesEntry& b) {
    if (a.second.count != b.second.count) return a.second.count > b.second.count;
    return a.first < b.first;
}

/// Whether `a` comes before `b` as the rarest species: the higher rarity when both compare,
/// else as the most photographed.
bool rarer(const SpeciesEntry& a, const SpeciesEntry& b) {
    const float ra = a.second.rarity;
    const float rb = b.second.rarity;
    if (!std::isnan(ra) && !std::isnan(rb) && ra != rb) return ra > rb;
    return more_photographed(a, b);
}

std::optional<SpeciesCount> first_by(const std::unordered_map<std::string, SpeciesTally>& species,
                                     bool (*before)(const SpeciesEntry&, const SpeciesEntry&)) {
    if (species.empty()) return std::nullopt;
    const SpeciesEntry* best = nullptr;
    for (const SpeciesEntry& entry : species)
        if (best == nullptr || before(entry, *best)) best = &entry;
    return SpeciesCount{best->first, best->second.label, best->second.count};
}

std::optional<std::string> favourite(const std::unordered_map<std::string, std::size_t>& places) {
    const std::pair<const std::string, std::size_t>* best = nullptr;
    for (const auto& entry : places)
        if (best == nullptr || entry.second > best->second ||
            (entry.second == best->second && entry.first < best->first))
            best = &entry;
    if (best == nullptr) return std::nullopt;
    return best->first;
}

} // namespace

std::string recap_statement(bool with_year) {
    std::string sql = "SELECT i.lr_id, i.country, ";
    sql += collections::DISPLAY_LOCATION_SQL;
    sql += " AS location, d.state, d.validated_species, COALESCE(d.candidates, '[]'), "
           "d.focus_score, COALESCE(d.iucn_rarity_score, 0.0), CAST(i.captured_at AS VARCHAR) "
           "FROM detections d JOIN images i ON d.image_id = i.id WHERE d.state <> 'rejected'";
    if (with_year) sql += " AND i.captured_at IS NOT NULL AND YEAR(i.captured_at) = ?";
    return sql;
}

Result<std::optional<RecapStats>> recap_stats(db::Connection& conn,
                                              std::optional<std::int32_t> year) {
    auto photos = read_photos(conn, year);
    if (!photos) return std::unexpected(std::move(photos.error()));
    if (photos->kept.empty()) return std::nullopt;

    RecapStats out;
    if (year) {
        out.year = *year;
    } else {
        std::optional<std::int32_t> latest;
        for (const Representative& photo : photos->kept)
            if (auto found = leading_year(photo.raw.captured_at);
                found && (!latest || *found > *latest))
                latest = found;
        out.year = latest.value_or(0);
    }

    Tallies tallies;
    for (const Representative& photo : photos->kept)
        tallies.add(photo.raw);

    out.captures = photos->kept.size();
    out.countries = tallies.countries.size();
    out.category_counts = leading_categories(tallies);
    if (!out.category_counts.empty()) out.top_category = out.category_counts.front().label;
    out.top_species = first_by(tallies.species, more_photographed);
    out.rarest_species = first_by(tallies.species, rarer);
    out.favourite_spot = favourite(tallies.places);
    for (const auto& [binomial, tally] : tallies.species)
        if (!rank_level::base_name(binomial)) ++out.species;
    return out;
}

} // namespace share
