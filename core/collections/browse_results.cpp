// The first-page path (a light list of detections, then the full records of one page) and the
// full path of the browse results, and the species count.
#include "core/collections/browse_results.hpp"

#include "core/collections/browse_query.hpp"
#include "core/collections/species_binomial.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/rank_level/rank_level.hpp"

#include <nlohmann/json.hpp>

#include <unordered_set>

namespace collections {
namespace {

// One light row, its texts borrowed from the chunk that holds them.
struct LightCells {
    std::string_view lr_id;
    std::string_view state;
    std::optional<std::string_view> captured_at;
    std::optional<std::int64_t> detection_id;
    std::optional<std::int32_t> rating;
    float iucn_rarity_score = 0;
    float aesthetics_score = 0;
    std::optional<bool> edited;

    QualityKey quality() const { return quality_rank(state, rating, edited, aesthetics_score); }
};

// Row `row` of a light chunk's columns; nothing for a row without photo id or state, or with a
// capture time that is not a text.
std::optional<LightCells> light_from_cells(const std::vector<const db::ColumnView*>& cols,
                                           std::size_t row) {
    LightCells out;
    auto lr_id = cols[0]->text(row);
    auto state = cols[2]->text(row);
    if (!lr_id || !state) return std::nullopt;
    if (cols[3]->valid(row)) {
        out.captured_at = cols[3]->text(row);
        if (!out.captured_at) return std::nullopt;
    }
    out.lr_id = *lr_id;
    out.state = *state;
    out.detection_id = cols[1]->int64(row);
    if (auto rating = cols[4]->int64(row)) out.rating = static_cast<std::int32_t>(*rating);
    out.iucn_rarity_score = static_cast<float>(cols[5]->f64(row).value_or(0.0));
    out.aesthetics_score = static_cast<float>(cols[6]->f64(row).value_or(0.0));
    out.edited = cols[7]->boolean(row);
    return out;
}

page_first_shots::Light light_of(const LightCells& cells) {
    std::optional<std::string> captured_at;
    if (cells.captured_at) captured_at.emplace(*cells.captured_at);
    return {cells.detection_id,      std::string(cells.lr_id), std::string(cells.state),
            std::move(captured_at),  cells.rating,             cells.iucn_rarity_score,
            cells.aesthetics_score, cells.edited};
}

ShotSortKey sort_key_of(const LightCells& cells) {
    return {cells.rating,           cells.lr_id,           cells.captured_at,
            cells.iucn_rarity_score, cells.aesthetics_score, cells.edited};
}

// No in-memory filter: the statement's rows are the selection, so a page and its species count
// can each be read without the full records of every row.
bool first_page_path(const BrowseFilter& filter) {
    return filter.limit && filter.classes.empty() && filter.fams.empty() && !filter.species &&
           filter.animals.kind == AnimalsFilter::With;
}

// What names a detection of the selection, each distinct pair once: the validated name of a
// confirmed one, and the top candidate's taxonomy (NULL for text that is no JSON, or no array:
// the records read those as no candidates). Rows the records skip (no photo id, no state) are
// left out here too.
constexpr std::string_view SPECIES_INPUTS_SELECT =
    "SELECT i.lr_id AS lr_, d.state AS st_, "
    "COALESCE(NULLIF(TRIM(d.validated_form),''), d.validated_species) AS v_, "
    "COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates, '[]') AS c_";

Result<std::size_t> species_in_sql(db::Connection& conn, const BrowseFilter& filter) {
    const BoundSql inner = with_animal_query(filter, SPECIES_INPUTS_SELECT);
    const std::string sql =
        "SELECT DISTINCT CASE WHEN st_ IN ('validated','overridden') THEN v_ END, "
        "TRY(json_extract(c_, '$[0].taxonomy')) FROM (" + inner.first + ") s_ WHERE lr_ IS NOT NULL AND st_ IS NOT NULL";
    auto rows = conn.execute(sql, inner.second);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::unordered_set<std::string> seen;
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        const std::optional<std::string> validated = rows->get_text(row, 0);
        nlohmann::json top = nlohmann::json::array();
        if (auto taxonomy = rows->get_text(row, 1)) {
            auto parsed = nlohmann::json::parse(*taxonomy, nullptr, false);
            if (!parsed.is_discarded()) top.push_back({{"taxonomy", std::move(parsed)}});
        }
        auto binomial = binomial_from(validated ? "validated" : "", validated, top);
        if (!binomial || binomial->empty() || rank_level::base_name(*binomial)) continue;
        seen.insert(std::move(*binomial));
    }
    return seen.size();
}

Result<BrowseResult> first_page(db::Connection& conn, const BrowseFilter& filter, bool with_species) {
    BrowseResult result;
    if (with_species) {
        auto species = species_in_sql(conn, filter);
        if (!species) return std::unexpected(std::move(species.error()));
        result.species = *species;
    }
    auto page = page_first_shots::read_page(conn, filter);
    if (!page) return std::unexpected(std::move(page.error()));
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

Result<Page> read_page(db::Connection& conn, const BrowseFilter& filter) {
    const BoundSql light = with_animal_query(filter, page_first_shots::LIGHT_SELECT);
    auto prepared = conn.prepare(light.first);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (auto bound = prepared->bind_all(light.second); !bound)
        return std::unexpected(std::move(bound.error()));
    auto stream = db::execute_whole(*prepared);
    if (!stream) return std::unexpected(std::move(stream.error()));

    // The best detection of each photo, its texts left in the chunks until the page is picked.
    std::vector<db::Chunk> held;
    std::vector<LightCells> best;
    std::unordered_map<std::string_view, std::size_t> index;
    if (auto rows = stream->row_count()) index.reserve(*rows);
    auto read = db::for_each_chunk(*stream, [&](const db::Chunk& chunk, const auto& cols) {
        held.push_back(chunk);
        for (std::size_t row = 0; row < chunk.rows(); ++row) {
            auto shot = light_from_cells(cols, row);
            if (!shot) continue;
            auto [at, added] = index.try_emplace(shot->lr_id, best.size());
            if (added)
                best.push_back(*shot);
            else if (better_than(shot->quality(), best[at->second].quality()))
                best[at->second] = *shot;
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    index = {};
    Page page;
    page.total = best.size();

    std::vector<ShotSortKey> keys;
    keys.reserve(best.size());
    for (const LightCells& shot : best)
        keys.push_back(sort_key_of(shot));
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
        page.entries.push_back(light_of(best[k]));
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
    if (first_page_path(filter)) return first_page(conn, filter, with_species);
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
