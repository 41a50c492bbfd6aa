// The first-page path (a light list of detections, then the full records of one page) and the
// full path of the browse results, and the species count.
#include "core/collections/browse_results.hpp"

#include "core/collections/browse_query.hpp"
#include "core/collections/species_binomial.hpp"
#include "core/rank_level/rank_level.hpp"

#include <unordered_set>

namespace collections {
namespace {

std::optional<page_first_shots::Light> light_from_row(const db::QueryResult& rows,
                                                      std::size_t row) {
    page_first_shots::Light out;
    auto lr_id = rows.get_text(row, 0);
    auto state = rows.get_text(row, 2);
    if (!lr_id || !state) return std::nullopt;
    if (!rows.is_null(row, 3)) {
        out.captured_at = rows.get_text(row, 3);
        if (!out.captured_at) return std::nullopt;
    }
    out.lr_id = std::move(*lr_id);
    out.state = std::move(*state);
    out.detection_id = rows.get_int64(row, 1);
    if (auto rating = rows.get_int64(row, 4)) out.rating = static_cast<std::int32_t>(*rating);
    out.iucn_rarity_score = static_cast<float>(rows.get_double(row, 5).value_or(0.0));
    out.aesthetics_score = static_cast<float>(rows.get_double(row, 6).value_or(0.0));
    out.edited = rows.get_bool(row, 7);
    return out;
}

bool first_page_path(const BrowseFilter& filter, bool with_species) {
    return !with_species && filter.limit && filter.classes.empty() && filter.fams.empty() &&
           !filter.species && filter.animals.kind == AnimalsFilter::With;
}

Result<BrowseResult> first_page(db::Connection& conn, const BrowseFilter& filter) {
    auto page = page_first_shots::read_page(conn, filter);
    if (!page) return std::unexpected(std::move(page.error()));
    BrowseResult result;
    result.total = page->total;
    if (page->entries.empty()) return result;
    std::vector<std::string> page_ids;
    page_ids.reserve(page->entries.size());
    for (const page_first_shots::Light& entry : page->entries)
        page_ids.push_back(entry.lr_id);
    auto raws = with_animal_raws_restricted(conn, filter, &page_ids);
    if (!raws) return std::unexpected(std::move(raws.error()));
    result.rows = page_first_shots::rows_of_page(*page, std::move(*raws));
    return result;
}

/// The candidates text as an array of its first element only (the whole text parsed when the
/// cut cannot be found); text that is not a JSON array gives an empty array.
nlohmann::json first_candidate_of(std::string_view text) {
    const auto open = text.find_first_not_of(" \t\r\n");
    if (open != std::string_view::npos && text[open] == '[') {
        int depth = 0;
        bool in_string = false;
        for (std::size_t k = open + 1; k < text.size(); ++k) {
            const char c = text[k];
            if (in_string) {
                if (c == '\\')
                    ++k;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) break; // the list ends: parse it whole
                --depth;
            } else if (c == ',' && depth == 0) {
                std::string first(text.substr(open, k - open));
                first += ']';
                auto parsed = nlohmann::json::parse(first, nullptr, false);
                // The rest is checked, not built: a broken list names no species.
                if (!parsed.is_discarded() && parsed.is_array())
                    return nlohmann::json::accept(text) ? parsed : nlohmann::json::array();
                break;
            }
        }
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return nlohmann::json::array();
    return parsed;
}

} // namespace

namespace page_first_shots {

QualityKey Light::quality() const {
    return quality_rank(state, rating, edited, aesthetics_score);
}

ShotSortKey Light::sort_key() const {
    ShotSortKey key;
    key.rating = rating;
    key.lr_id = lr_id;
    if (captured_at) key.captured_at = std::string_view(*captured_at);
    key.iucn_rarity_score = iucn_rarity_score;
    key.aesthetics_score = aesthetics_score;
    key.edited = edited;
    return key;
}

Result<Page> read_page(db::Connection& conn, const BrowseFilter& filter) {
    const BoundSql light = with_animal_query(filter, page_first_shots::LIGHT_SELECT);
    auto rows = conn.execute(light.first, light.second);
    if (!rows) return std::unexpected(std::move(rows.error()));

    // The best detection of each photo.
    std::vector<Light> best;
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto shot = light_from_row(*rows, row);
        if (!shot) continue;
        auto [at, added] = index.try_emplace(shot->lr_id, best.size());
        if (added)
            best.push_back(std::move(*shot));
        else if (better_than(shot->quality(), best[at->second].quality()))
            best[at->second] = std::move(*shot);
    }
    index.clear();
    Page page;
    page.total = best.size();

    std::vector<ShotSortKey> keys;
    keys.reserve(best.size());
    for (const Light& shot : best)
        keys.push_back(shot.sort_key());
    std::vector<std::size_t> order(best.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    const std::size_t page_size = std::min<std::size_t>(filter.limit.value_or(0), order.size());
    // The order is total (it ends on lr_id), so a partial sort gives the same page.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(page_size),
                      order.end(), [&](std::size_t a, std::size_t b) {
                          return order_photos(filter.order, keys[a], keys[b]) < 0;
                      });
    order.resize(page_size);
    page.entries.reserve(page_size);
    for (std::size_t k : order)
        page.entries.push_back(std::move(best[k]));
    return page;
}

std::vector<ShotRow> rows_of_page(const Page& page, std::vector<ShotRaw> raws) {
    std::unordered_map<std::string, std::vector<ShotRaw>> groups;
    for (ShotRaw& raw : raws)
        groups[raw.lr_id].push_back(std::move(raw));
    std::vector<ShotRow> rows;
    rows.reserve(page.entries.size());
    for (const Light& entry : page.entries) {
        auto group = groups.find(entry.lr_id);
        // Deleted between the two statements: left out of the page.
        if (group == groups.end() || group->second.empty()) continue;
        std::vector<ShotRaw>& records = group->second;
        std::size_t representative = records.size();
        if (entry.detection_id)
            for (std::size_t r = 0; r < records.size(); ++r)
                if (records[r].detection_id == entry.detection_id) {
                    representative = r;
                    break;
                }
        if (representative == records.size()) representative = representative_of(records);
        rows.push_back(shot_row_from_group(std::move(records), representative));
    }
    return rows;
}

} // namespace page_first_shots

std::size_t distinct_species_from_raws(const std::vector<ShotRaw>& raws) {
    std::unordered_set<std::string> seen;
    for (const ShotRaw& raw : raws) {
        // The binomial reads the top candidate only: parsing the rest of every list of the
        // library would cost more than the statement.
        auto binomial = binomial_from(raw.state, raw.species, first_candidate_of(raw.candidates));
        if (!binomial || binomial->empty() || rank_level::base_name(*binomial)) continue;
        seen.insert(std::move(*binomial));
    }
    return seen.size();
}

Result<BrowseResult> browse_shots_and_species(db::Connection& conn, const BrowseFilter& filter,
                                              bool with_species) {
    if (first_page_path(filter, with_species)) return first_page(conn, filter);
    auto raws = browse_filtered_raws(conn, filter);
    if (!raws) return std::unexpected(std::move(raws.error()));
    BrowseResult result;
    if (with_species) result.species = distinct_species_from_raws(*raws);
    auto [rows, total] = shots_from_raws_with_total(std::move(*raws), filter);
    result.rows = std::move(rows);
    result.total = total;
    return result;
}

Result<std::pair<std::vector<ShotRow>, std::size_t>> browse_shots(db::Connection& conn,
                                                                  const BrowseFilter& filter) {
    auto raws = browse_filtered_raws(conn, filter);
    if (!raws) return std::unexpected(std::move(raws.error()));
    return shots_from_raws_with_total(std::move(*raws), filter);
}

Result<std::size_t> browse_distinct_species(db::Connection& conn, const BrowseFilter& filter) {
    auto raws = browse_filtered_raws(conn, filter);
    if (!raws) return std::unexpected(std::move(raws.error()));
    return distinct_species_from_raws(*raws);
}

} // namespace collections
