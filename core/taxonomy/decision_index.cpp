// Loading of the decision index (four statements, once per handle) and the range verdict of a
// node's cells at a place.
#include "core/taxonomy/decision_index.hpp"

#include "core/taxonomy/taxonomy_db.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace taxonomy {
// Named (not anonymous): jumbo groups compile several sources as one.
namespace decision_index_load {

// Loads the catalogue species, their splits, synonyms and range cells into sorted arrays and maps,
// then answers lookups and range verdicts from memory. load_decision_index runs the loaders in
// turn and stops at the first error; the cell loader runs only with geo data. The lookups are
// binary searches, so they depend on the order the loaders leave behind. range_status_at takes a
// node's cell keys, as cells_of returns them, and finds whether the place is near one and how far
// the nearest centre lies, reusing cosines cached per thread.
constexpr std::string_view kCatalogSpecies = "rank = 'species' AND bioclip_catalog_id IS NOT NULL";

// Stores each distinct text once and hands out its position in the shared vector. If "Aves" was
// the first text added, each later "Aves" also gets 0 and adds no string. The pool keeps a
// reference, so the vector must outlive it and must not be changed by others meanwhile; position_
// starts empty and knows nothing of texts already there.
class TextPool {
public:
    explicit TextPool(std::vector<std::string>& texts) : texts_(texts) {}
    std::uint32_t add(std::optional<std::string> text) {
        if (!text) return DecisionIndex::kNoText;
        // The map key is a copy of the text, which leaves the original free to be moved into the
        // vector below.
        auto [it, inserted] = position_.try_emplace(*text, static_cast<std::uint32_t>(texts_.size()));
        if (inserted) texts_.push_back(std::move(*text));
        return it->second;
    }

private:
    std::vector<std::string>& texts_;
    std::unordered_map<std::string, std::uint32_t> position_;
};

Result<void> load_species(CountedConnection& conn, DecisionIndex& index) {
    auto rows = conn.query(
        "SELECT bioclip_catalog_id, id, scientific_name, kingdom, phylum, \"class\", \"order\", family, genus, "
        "species_epithet FROM nodes WHERE " + std::string(kCatalogSpecies));
    if (!rows) return std::unexpected(rows.error());
    TextPool pool(index.texts);
    index.species.reserve(rows->row_count());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto catalog_id = rows->get_int64(row, 0);
        auto node_id = rows->get_int64(row, 1);
        auto name = rows->get_text(row, 2);
        if (!catalog_id || !node_id || !name) return fail(Errc::database, "taxonomy: unreadable catalogue row");
        DecisionIndex::Species entry{*catalog_id, *node_id, std::move(*name), {}};
        // Columns 3 to 9 fill ranks 0 to 6, from kingdom to species epithet. taxonomy_of depends
        // on this same order, so the two must change together.
        for (std::size_t i = 0; i < 7; ++i) {
            auto text = rows->get_text(row, i + 3);
            // A NULL rank is normal and becomes kNoText; only a value that is present but cannot
            // be read as text is an error.
            if (!text && !rows->is_null(row, i + 3)) return fail(Errc::database, "taxonomy: unreadable rank");
            entry.ranks[i] = pool.add(std::move(text));
        }
        index.species.push_back(std::move(entry));
    }
    // A catalogue id carried twice keeps its last row, as reading the rows one by one would.
    std::stable_sort(index.species.begin(), index.species.end(),
                     [](const auto& a, const auto& b) { return a.catalog_id < b.catalog_id; });
    std::vector<DecisionIndex::Species> unique;
    unique.reserve(index.species.size());
    for (auto& entry : index.species) {
        // Equal ids are neighbours in row order after the stable sort, so overwriting keeps the
        // last. Rows 7:A, 3:B, 7:C become 3:B, 7:C.
        if (!unique.empty() && unique.back().catalog_id == entry.catalog_id) unique.back() = std::move(entry);
        else unique.push_back(std::move(entry));
    }
    index.species = std::move(unique);
    // by_node stores positions in species, so it can only be built after sorting and removing
    // duplicates. Any later reordering of species would make it point at the wrong entries.
    for (std::size_t i = 0; i < index.species.size(); ++i)
        index.by_node.emplace_back(index.species[i].node_id, static_cast<std::uint32_t>(i));
    std::sort(index.by_node.begin(), index.by_node.end());
    return {};
}

// Keyed by the legacy node, with the members in the order of the statement: nominate first, then
// by scientific name. A member may lack a catalogue id, but a missing node id or name fails the
// load.
Result<void> load_splits(CountedConnection& conn, DecisionIndex& index) {
    auto rows = conn.query(
        "SELECT s.legacy_node_id, n.id, n.bioclip_catalog_id, n.scientific_name FROM taxon_splits s JOIN nodes n "
        "ON n.id = s.candidate_node_id WHERE s.legacy_node_id IN (SELECT id FROM nodes WHERE " +
        std::string(kCatalogSpecies) + ") ORDER BY s.legacy_node_id, s.is_nominate DESC, n.scientific_name");
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto legacy = rows->get_int64(row, 0);
        auto member = rows->get_int64(row, 1);
        auto name = rows->get_text(row, 3);
        if (!legacy || !member || !name) return fail(Errc::database, "taxonomy: unreadable split member");
        index.splits[*legacy].push_back({*member, rows->get_int64(row, 2), std::move(*name)});
    }
    return {};
}

Result<void> load_synonyms(CountedConnection& conn, DecisionIndex& index) {
    // The table nodes is joined twice, so the species condition is written out with the c. prefix;
    // the unqualified column names of kCatalogSpecies would be ambiguous. Names match regardless
    // of case, and rows are keyed by the catalogue node, which may have several.
    auto rows = conn.query(
        "SELECT c.id, s.change_type, s.confidence, s.node_id, n.scientific_name FROM nodes c JOIN taxon_synonyms s "
        "ON lower(s.synonym_name) = lower(c.scientific_name) JOIN nodes n ON n.id = s.node_id WHERE c." +
        std::string("rank = 'species' AND c.bioclip_catalog_id IS NOT NULL") + " ORDER BY c.id, n.scientific_name");
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto key = rows->get_int64(row, 0);
        if (!key) return fail(Errc::database, "taxonomy: unreadable synonym row");
        index.synonyms[*key].push_back({rows->get_text(row, 1), rows->get_text(row, 2), rows->get_int64(row, 3),
                                        rows->get_text(row, 4)});
    }
    return {};
}

// One row per species: its cell keys as a comma-separated text, so that the result stays small.
Result<void> load_cells(CountedConnection& conn, DecisionIndex& index) {
    // The order by node_id is required: cells_of searches range_nodes by bisection.
    auto rows = conn.query(
        "SELECT node_id, string_agg(CAST(cell_key AS VARCHAR), ',') FROM geo.geo_cells WHERE cell_key <> 32670 "
        "GROUP BY node_id ORDER BY node_id");
    if (!rows) return std::unexpected(rows.error());
    index.range_nodes.reserve(rows->row_count());
    index.cell_begin.reserve(rows->row_count() + 1);
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto node = rows->get_int64(row, 0);
        auto keys = rows->get_text(row, 1);
        if (!node || !keys) return fail(Errc::database, "taxonomy: unreadable range node");
        index.range_nodes.push_back(*node);
        // Taken before the node's keys are appended, so it marks where they start. Nodes with 3
        // and 2 cells give cell_begin {0, 3, 5} once the closing offset is added.
        index.cell_begin.push_back(static_cast<std::uint32_t>(index.cells.size()));
        const char* at = keys->data();
        const char* end = at + keys->size();
        while (at < end) {
            std::int64_t key = -1;
            auto [next, ec] = std::from_chars(at, end, key);
            // A key outside the grid (or too many cells) leaves the verdicts to the statement.
            if (ec != std::errc{} || key < 0 || key > std::numeric_limits<std::uint16_t>::max() ||
                index.cells.size() >= kIndexedCellsLimit) {
                // All range data is dropped, not just this node's, because a partly filled index
                // would look the same as nodes without cells. The load still succeeds, but
                // cells_indexed is not set.
                index.range_nodes.clear();
                index.cell_begin.clear();
                index.cells = {};
                return {};
            }
            index.cells.push_back(static_cast<std::uint16_t>(key));
            // Steps over one comma. Any other character after a number stays in place and makes
            // the next parse fail, so "12;13" discards the range data.
            at = next < end && *next == ',' ? next + 1 : next;
        }
    }
    // The closing offset lets cells_of read cell_begin[i + 1] for the last node too.
    index.cell_begin.push_back(static_cast<std::uint32_t>(index.cells.size()));
    index.cells.shrink_to_fit();
    index.cells_indexed = true;
    return {};
}

} // namespace decision_index_load

using namespace decision_index_load;

// Needs species sorted by catalogue id without duplicates, as load_species leaves it. The pointer
// refers into the vector and becomes invalid if the vector is reallocated; an unknown id gives
// null.
const DecisionIndex::Species* DecisionIndex::by_catalog(std::int64_t catalog_id) const {
    auto it = std::lower_bound(species.begin(), species.end(), catalog_id,
                               [](const Species& entry, std::int64_t id) { return entry.catalog_id < id; });
    return it != species.end() && it->catalog_id == catalog_id ? &*it : nullptr;
}

const DecisionIndex::Species* DecisionIndex::by_node_id(std::int64_t node_id) const {
    // Position 0 is the smallest possible second member, so the search lands on the first entry of
    // the node, if it has one.
    auto it = std::lower_bound(by_node.begin(), by_node.end(), std::pair<std::int64_t, std::uint32_t>{node_id, 0});
    return it != by_node.end() && it->first == node_id ? &species[it->second] : nullptr;
}

Taxonomy DecisionIndex::taxonomy_of(const Species& entry) const {
    Taxonomy out;
    std::optional<std::string>* fields[] = {&out.kingdom, &out.phylum, &out.class_name, &out.order,
                                            &out.family,  &out.genus,  &out.species};
    // The field list follows the column order of load_species, so rank 6, the epithet, lands in
    // species. Ranks without text leave their field unset.
    for (std::size_t i = 0; i < 7; ++i)
        if (entry.ranks[i] != kNoText) *fields[i] = texts[entry.ranks[i]];
    return out;
}

// An empty span means the node has no indexed cells. It is also the answer for every node when the
// range data was not loaded or was dropped, so cells_indexed has to be consulted to tell these
// cases apart.
std::span<const std::uint16_t> DecisionIndex::cells_of(std::int64_t node_id) const {
    auto it = std::lower_bound(range_nodes.begin(), range_nodes.end(), node_id);
    if (it == range_nodes.end() || *it != node_id) return {};
    const auto i = static_cast<std::size_t>(it - range_nodes.begin());
    return {cells.data() + cell_begin[i], cells.data() + cell_begin[i + 1]};
}

// An estimate from element counts. Strings with a capacity above 15 add their separate buffer;
// shorter ones are taken as held inside the string object, which sizeof already counts.
std::size_t DecisionIndex::bytes() const {
    std::size_t out = texts.size() * sizeof(std::string) + species.size() * sizeof(Species) +
                      by_node.size() * sizeof(by_node[0]) + range_nodes.size() * 8 + cell_begin.size() * 4 +
                      cells.size() * 2;
    for (const auto& text : texts) out += text.capacity() > 15 ? text.capacity() : 0;
    for (const auto& entry : species) out += entry.name.capacity() > 15 ? entry.name.capacity() : 0;
    return out;
}

// Returns either a complete index or the first error; a partly loaded index is discarded with the
// local variable.
Result<DecisionIndex> load_decision_index(CountedConnection& conn, bool with_geo) {
    DecisionIndex index;
    if (auto done = load_species(conn, index); !done) return std::unexpected(done.error());
    if (auto done = load_splits(conn, index); !done) return std::unexpected(done.error());
    if (auto done = load_synonyms(conn, index); !done) return std::unexpected(done.error());
    if (with_geo)
        if (auto done = load_cells(conn, index); !done) return std::unexpected(done.error());
    return index;
}

namespace decision_index_range {

constexpr double kPi = 3.14159265358979323846;
constexpr double radians(double degrees) { return degrees * (kPi / 180.0); }

// Cosines this far below the largest one measured are of cells clearly farther away: acos falls
// by at least as much as its argument rises, far more than its rounding.
constexpr double kCosineMargin = 1e-9;

// Indexed by cell latitude + 90: entry 0 is the centre at -89.5 degrees, entry 90 the one at 0.5.
struct CentreLatitudes {
    std::array<double, 181> sin{};
    std::array<double, 181> cos{};
};

// The sines and cosines of the 181 cell-centre latitudes, the very values the loop took.
const CentreLatitudes& centre_latitudes() {
    // Computed on the first call and then shared; the language runs this initialisation once even
    // if several threads arrive together.
    static const CentreLatitudes table = [] {
        CentreLatitudes out;
        for (std::size_t i = 0; i < out.sin.size(); ++i) {
            const double centre = radians(static_cast<double>(static_cast<std::int64_t>(i) - 90) + 0.5);
            out.sin[i] = std::sin(centre);
            out.cos[i] = std::cos(centre);
        }
        return out;
    }();
    return table;
}

// The cosines of the longitude differences to the cell centres of the last place's longitude on
// this thread, filled as cells ask: a photo's detections come one after the other.
struct LongitudeCosines {
    // NaN marks that no longitude has been cached yet.
    double lon = std::numeric_limits<double>::quiet_NaN();
    std::array<double, 361> value{};
    std::bitset<361> known;

    double of(std::int64_t cell_lon, double place_lon) {
        // Compares bits rather than values, so 0.0 and -0.0 count as different places and a NaN
        // longitude matches itself. A change only clears the known flags; old cosines are
        // overwritten when next asked for.
        if (std::bit_cast<std::uint64_t>(place_lon) != std::bit_cast<std::uint64_t>(lon)) {
            lon = place_lon;
            known.reset();
        }
        // Cell longitudes run from -180 to 180, which gives the 361 slots 0 to 360.
        const auto i = static_cast<std::size_t>(cell_lon + 180);
        if (!known[i]) {
            value[i] = std::cos(radians(static_cast<double>(cell_lon) + 0.5 - place_lon));
            known.set(i);
        }
        return value[i];
    }
};

} // namespace decision_index_range

// The arithmetic of the range statement, step for step, so that the distances come out the same
// to the last bit: cell centres at half degrees, the great circle on a 6371 km sphere. Only the
// cells that can hold the nearest centre get their distance.
std::optional<geo_prior::RangeStatus> range_status_at(std::span<const std::uint16_t> cells,
                                                      const geo_prior::Place& place) {
    using namespace decision_index_range;
    // No cells means no verdict at all, which differs from a verdict of being far away.
    if (cells.empty()) return std::nullopt;
    // One cache per thread, kept between calls, so no lock is needed and successive species at the
    // same place share the cosines.
    thread_local LongitudeCosines longitudes;
    const CentreLatitudes& latitudes = centre_latitudes();
    const std::int64_t r = place.ring();
    // Rounds down rather than towards zero, so latitude -0.5 falls in cell -1, not in cell 0.
    const auto lat0 = static_cast<std::int64_t>(std::floor(place.lat()));
    const auto lon0 = static_cast<std::int64_t>(std::floor(place.lon()));
    const double sin_lat = std::sin(radians(place.lat()));
    const double cos_lat = std::cos(radians(place.lat()));
    bool in_hood = false;
    double km = std::numeric_limits<double>::infinity();
    // Starting at minus infinity, neither skip test can reject the first cell.
    double best_cosine = -std::numeric_limits<double>::infinity();
    for (const std::uint16_t key : cells) {
        // Row and column are packed with 361 columns per row: key 50000 is 138 * 361 + 182, so
        // latitude 48 and longitude 2, with its centre at 48.5, 2.5.
        const std::int64_t cell_lat = static_cast<std::int64_t>(key / 361) - 90;
        const std::int64_t cell_lon = static_cast<std::int64_t>(key % 361) - 180;
        const std::int64_t dlon = std::llabs(cell_lon - lon0);
        // Longitudes wrap round: from cell 179 to cell -180 the difference is 359, and 360 - 359 =
        // 1 counts as adjacent. This test must come before the skips below, which concern only the
        // distance.
        if (std::llabs(cell_lat - lat0) <= r && std::min(dlon, 360 - dlon) <= r) in_hood = true;
        // Takes the latitude terms from the table so that many cells can be ruled out without a
        // longitude cosine. For a place at 48.5 and a centre at 10.5 the bound is cos(38 degrees),
        // about 0.79; with a best cosine of 0.99 the cell is skipped.
        const double sin_centre = latitudes.sin[static_cast<std::size_t>(cell_lat + 90)];
        const double cos_centre = latitudes.cos[static_cast<std::size_t>(cell_lat + 90)];
        // The cosine with the longitudes aligned bounds the cell's from above.
        if (sin_lat * sin_centre + std::fabs(cos_lat * cos_centre) < best_cosine - kCosineMargin) continue;
        const double cosine = sin_lat * sin_centre + cos_lat * cos_centre * longitudes.of(cell_lon, place.lon());
        // Rounding can push the cosine slightly past 1, for which acos would return NaN.
        const double clamped = std::min(1.0, std::max(-1.0, cosine));
        if (clamped < best_cosine - kCosineMargin) continue;
        // The margin lets through cells slightly worse than the best, so both the distance and the
        // best cosine are kept by comparison, not simply overwritten.
        km = std::min(km, 6371.0 * std::acos(clamped));
        best_cosine = std::max(best_cosine, clamped);
    }
    return geo_prior::status_from(in_hood, km);
}

} // namespace taxonomy
