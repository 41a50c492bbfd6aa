// Handle of the read-only taxonomy database (with the geographic database attached when its
// version matches), its query memo and the lookups of taxa, locales and common names.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/geo/city_index.hpp"
#include "core/geo_prior/place.hpp"
#include "core/geo_prior/range_status.hpp"
#include "core/species_lists/proposals.hpp"
#include "core/taxonomy/candidates.hpp"
#include "core/taxonomy/event_source.hpp"
#include "core/taxonomy/identification.hpp"
#include "core/taxonomy/overview.hpp"
#include "core/taxonomy/place_boxes.hpp"
#include "core/taxonomy/profile.hpp"
#include "core/taxonomy/records.hpp"
#include "core/taxonomy/regional_forms.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace thesaurus {
struct ThesaurusCandidate;
} // namespace thesaurus

namespace taxonomy {

namespace context {
struct ContextZoneInput;
struct ContextAnswer;
} // namespace context

/// Occupied cells of one latitude row from `first_lon` eastwards.
struct RangeRun {
    std::int32_t lat = 0;
    std::int32_t first_lon = 0;
    std::int32_t cells = 0;
    friend bool operator==(const RangeRun&, const RangeRun&) = default;
};

/// How good a species' range map is.
struct RangeQuality {
    std::string quality;
    std::optional<std::string> note;
    std::optional<std::string> source;
    friend bool operator==(const RangeQuality&, const RangeQuality&) = default;
};

/// Separators of memo argument texts: between list items, and between two lists.
inline constexpr std::string_view kUnitSep = "\x1F";
inline constexpr std::string_view kRecordSep = "\x1E";
/// The memo is emptied whole when a store finds it this full.
inline constexpr std::size_t kMemoLimit = 50000;
/// The keyword-lineage cache is emptied whole when it holds more than this.
inline constexpr std::size_t kLineageLimit = 19999;

/// Joins texts with U+001F (the memo's list separator).
std::string join_unit(const std::vector<std::string>& items);

/// The error for a result row whose columns do not read as expected (`what` names the query).
inline Error row_error(std::string_view what) {
    return Error{Errc::database, "taxonomy: unreadable row (" + std::string(what) + ")"};
}

/// SQL text of a scalar subquery giving the best common name of the node whose id is
/// `alias`.id in `language` (already validated: two letters a-z; anything else is written as
/// "en"). Never fails.
std::string best_common_sql(std::string_view alias, std::string_view language, bool has_canonical);

/// Maps one result row (id, rank, scientific name, common, parent id) to a Taxon; a null or
/// mistyped id, rank or name gives Errc::database.
Result<Taxon> row_to_taxon(const db::QueryResult& rows, std::size_t row);

/// The handle's one connection; counts the statements sent through it so that callers and
/// tests can see whether a lookup touched the database.
class CountedConnection {
public:
    explicit CountedConnection(db::Connection conn) : conn_(std::move(conn)) {}
    /// As `db::Connection::exec`; the DuckDB error on failure.
    Result<void> exec(std::string_view sql) {
        count_.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        return conn_.exec(sql);
    }
    /// As `db::Connection::query`; the DuckDB error on failure.
    Result<db::QueryResult> query(std::string_view sql) {
        count_.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        return conn_.query(sql);
    }
    /// As `db::Connection::prepare`; the DuckDB error on failure.
    Result<db::Statement> prepare(std::string_view sql) {
        count_.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        return conn_.prepare(sql);
    }
    /// As `db::Connection::execute`; the DuckDB error on failure.
    Result<db::QueryResult> execute(std::string_view sql, const std::vector<db::Param>& params = {}) {
        count_.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        return conn_.execute(sql, params);
    }
    /// Binds `params` to a statement prepared earlier and runs it; the DuckDB error on failure.
    Result<db::QueryResult> run(db::Statement& statement, const std::vector<db::Param>& params) {
        count_.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        if (auto bound = statement.bind_all(params); !bound) return std::unexpected(bound.error());
        return statement.execute();
    }
    /// Statements prepared or run so far.
    std::size_t count() const { return count_.load(std::memory_order_relaxed); }

private:
    db::Connection conn_;
    // Read from other threads for diagnostics while the owner runs statements.
    std::atomic<std::size_t> count_{0};
    // One statement at a time: const lookups of one handle may run on several threads.
    std::mutex mutex_;
};

class TaxonomyDb {
public:
    /// Opens `path` read-only and prepares the handle; fails only when DuckDB cannot open the
    /// file (the DuckDB error is returned). Later steps degrade and say so on stderr. `config`
    /// adds engine options (none for the program).
    static Result<TaxonomyDb> open(const std::filesystem::path& path,
                                   const db::EngineConfig& config = {});

    TaxonomyDb(TaxonomyDb&&) noexcept = default;
    TaxonomyDb& operator=(TaxonomyDb&&) noexcept = default;

    const std::filesystem::path& path() const { return path_; }
    const std::optional<std::string>& geo_refused() const { return geo_refused_; }
    bool has_geo() const { return has_geo_; }
    bool has_geo_places() const { return has_geo_places_; }
    bool has_canonical() const { return has_canonical_; }
    bool has_extinction() const { return has_extinction_; }

    /// The value memoised under (query, argument), or `compute()` stored there. The
    /// computation's error is returned and nothing is stored. A value stored with another
    /// type counts as a miss.
    template <class T, class F>
    Result<T> memo(std::string_view query, std::string argument, F&& compute) const;
    /// Number of memo entries (for diagnostics and tests).
    std::size_t memo_size() const;
    /// Number of statements prepared or run on the connection since opening (for diagnostics
    /// and tests). Never fails.
    std::size_t statements_run() const { return conn_->count(); }

    // --- handle services -------------------------------------------------------------------
    /// Required tables ("nodes", "vernacular_names", "locales") that the file lacks; a failing
    /// probe counts as missing. Never fails.
    std::vector<std::string> missing_required_tables() const;
    /// Whether the attached geographic database holds `name`; false without geo. Errors of the
    /// catalogue query are returned.
    Result<bool> has_geo_table(const std::string& name) const;
    /// One value of `taxonomy_build`; nothing when absent, null or on any failure.
    std::optional<std::string> build_info(const std::string& key) const;
    /// "n<count>-m<max id>" of `nodes`; nothing on failure or an empty table.
    std::optional<std::string> fingerprint() const;
    /// First column of the first row of `sql` run with one integer; nothing for no row; a null
    /// value or any failure is an error.
    Result<std::optional<std::string>> query_opt_str(std::string_view sql, std::int64_t id) const;

    // --- taxa --------------------------------------------------------------------------------
    /// The species with exactly this scientific name, or nothing. Errors of the query.
    Result<std::optional<Taxon>> by_name(const std::string& name) const;
    /// `by_name` of the current name of `name`. Errors of the mapping or the query.
    Result<std::optional<Taxon>> by_name_current(const std::string& name) const;
    /// The genus (else family) named by "<Base> sp.", or nothing. Errors of the query.
    Result<std::optional<Taxon>> rank_level_node(const std::string& name) const;
    /// Children of a node by scientific name. Errors of the query or of a row.
    Result<std::vector<Taxon>> children(std::int64_t id) const;
    /// Root first, the node last; empty for an unknown id. Errors of the query or of a row.
    Result<std::vector<Taxon>> ancestors(std::int64_t id) const;
    /// Current node of each name the taxonomy can place. Errors of any statement.
    Result<std::map<std::string, CurrentNode>> current_nodes(const std::vector<std::string>& names) const;
    /// Current node id of each name the taxonomy can place, genus swaps with one accepted
    /// target followed (`thesaurus_current`). Errors of any statement.
    Result<std::map<std::string, std::int64_t>> node_ids_for(const std::vector<std::string>& names) const;
    /// The species carrying a classifier catalogue id; a failing query also gives nothing, only
    /// a failed prepare is an error.
    Result<std::optional<std::int64_t>> node_id_for_catalog(std::int64_t catalog_id) const;
    /// Classifier catalogue size per animal group. Errors of the query.
    Result<std::map<std::string, std::int64_t>> catalog_species_by_family() const;
    /// Species whose vernacular name (any language) equals each text ignoring case, keyed by
    /// the lower-cased text. Errors of a chunk's query.
    Result<std::map<std::string, std::vector<std::string>>> species_by_vernacular_exact(
        const std::vector<std::string>& texts) const;
    /// The lineage stored under `key`, or `build()` stored there. A failed build gives an empty
    /// lineage and stores nothing, so that a passing failure is not remembered.
    std::vector<std::string> cached_lineage(
        const LineageKey& key, const std::function<Result<std::vector<std::string>>()>& build) const;
    /// Number of cached lineages (for diagnostics and tests).
    std::size_t cached_lineage_count() const;
    /// Lookups of `cached_lineage` so far and how many found a stored lineage (for benchmarks).
    std::pair<std::size_t, std::size_t> lineage_lookups_and_hits() const;
    /// Forgets every cached lineage (for benchmarks of the cold path).
    void clear_lineage_cache() const;

    // --- search ------------------------------------------------------------------------------
    /// Taxa whose names contain every word of `query`, best matches first; [] for a blank
    /// query (no statement). Errors of the statement or of a row.
    Result<std::vector<Taxon>> search(std::string_view query, std::int64_t limit,
                                      const std::optional<std::string>& ranks,
                                      std::string_view language) const;
    /// Species with the vernacular name that matched `query`. Errors of the underlying search;
    /// a failing alias statement only drops its species.
    Result<std::vector<AliasHit>> search_aliases(std::string_view query, std::int64_t limit,
                                                 std::string_view language) const;

    // --- conservation status and marine flags ------------------------------------------------
    /// Red List code of each species that has one. Errors of the query.
    Result<std::map<std::string, std::string>> iucn_status(const std::vector<std::string>& names) const;
    /// `is_marine` of each species found; a null flag fails the lookup.
    Result<std::map<std::string, bool>> marine_flags(const std::vector<std::string>& names) const;

    // --- locales -------------------------------------------------------------------------------
    /// Every row of `locales`, core first then by name count. Errors of the query or of a row.
    Result<std::vector<Locale>> locales() const;
    /// Lower-case codes of the languages without fallback. Errors of the query.
    Result<std::vector<std::string>> base_languages() const;
    /// The base followed by its direct regional variants; [] for a blank base. Errors of the query.
    Result<std::vector<std::string>> language_chain(std::string_view base) const;
    /// The cascade of `codes` with their fallbacks, optionally ending with "en". Errors of the
    /// fallback query (never a partial cascade).
    Result<std::vector<std::string>> locale_cascade_with(const std::vector<std::string>& codes,
                                                         bool with_english) const;
    /// `locale_cascade_with(codes, false)`, memoised.
    Result<std::vector<std::string>> locale_chain(const std::vector<std::string>& codes) const;
    /// `locale_cascade_with(codes, true)`, not memoised.
    Result<std::vector<std::string>> expanded_cascade(const std::vector<std::string>& codes) const;

    // --- common names --------------------------------------------------------------------------
    /// Common name of each name along `cascade` (lower-case codes). Errors of the resolution
    /// or of the statement.
    Result<std::map<std::string, std::string>> common_names_in(const std::vector<std::string>& names,
                                                               const std::vector<std::string>& cascade) const;
    /// Along the cascade of `codes` ending with English; memoised.
    Result<std::map<std::string, std::string>> common_names_cascade(
        const std::vector<std::string>& names, const std::vector<std::string>& codes) const;
    /// Along the chain of `codes` without English; memoised.
    Result<std::map<std::string, std::string>> common_names_chain(
        const std::vector<std::string>& names, const std::vector<std::string>& codes) const;
    /// Along the chain of one language, without English.
    Result<std::map<std::string, std::string>> common_names_exact(const std::vector<std::string>& names,
                                                                  const std::string& code) const;
    /// Common name of a higher taxon in one language's chain; a failing lookup gives nothing.
    std::optional<std::string> rank_name_exact(std::string_view name, const std::string& language) const;
    /// Along one base language and its regional variants; memoised.
    Result<std::map<std::string, std::string>> common_names_language(
        const std::vector<std::string>& names, const std::string& base) const;
    /// `common_names_cascade(names, [code])`.
    Result<std::map<std::string, std::string>> common_names(const std::vector<std::string>& names,
                                                            const std::string& code) const;
    /// Classifier catalogue names of binomial labels. Errors of a batch.
    Result<std::map<std::string, std::string>> index_common_names(const std::vector<std::string>& labels) const;
    /// Known names that `found` lacks, sorted. Errors of the resolution.
    Result<std::vector<std::string>> nameless(const std::vector<std::string>& names,
                                              const std::map<std::string, std::string>& found) const;
    /// Every name of each node in `language` (exact code), ASCII-case duplicates dropped.
    Result<std::map<std::int64_t, std::vector<std::string>>> vernacular_all(
        const std::vector<std::int64_t>& node_ids, const std::string& language) const;

    // --- name groups ---------------------------------------------------------------------------
    /// Every common name of a species per language of the cascade of `codes` (ending with
    /// English), best first, the one the system would pick marked, and its former names;
    /// memoised. Errors of the cascade or of any statement (nothing memoised then).
    Result<NameGroups> name_groups(std::int64_t node_id, const std::vector<std::string>& codes) const;
    /// Number of distinct common names of each species over the cascade's languages; species
    /// without names are absent. Errors of the cascade or of the statement.
    Result<std::map<std::int64_t, std::uint64_t>> name_counts(const std::vector<std::int64_t>& node_ids,
                                                              const std::vector<std::string>& codes) const;

    // --- external links ------------------------------------------------------------------------
    /// Pages of the species `name` (exact scientific name) on public services; all absent for
    /// any other name. Memoised. Errors of the species, iNaturalist, Wikidata, eBird or class
    /// statements (a null value included); the GBIF lookup never fails the call.
    Result<ExternalLinks> external_links(const std::string& name) const;

    // --- validated taxonomy --------------------------------------------------------------------
    /// Ranks kingdom to species epithet of each node found. Errors of the statement or a row.
    Result<std::map<std::int64_t, Taxonomy>> taxonomy_of(const std::vector<std::int64_t>& ids) const;
    /// Compact JSON lineage of a validated species or "<Genus> sp." label, memoised; nothing
    /// when the label has no usable lineage or a lookup failed (a failure is not memoised).
    std::optional<std::string> validated_taxonomy_json(const std::string& label) const;
    /// The work of `validated_taxonomy_json`; nothing when not found; a failed lookup that
    /// left no answer is returned as its error.
    Result<std::optional<std::string>> validated_taxonomy_json_uncached(const std::string& label) const;

    // --- regional forms --------------------------------------------------------------------------
    /// Whether the file has the table `regional_forms`; memoised; a failing probe is false.
    bool has_regional_forms() const;
    /// Id of the form `trinomial` (any case) of the current node of `species`; nothing when
    /// either is unknown. Errors of the lookups.
    Result<std::optional<std::int64_t>> form_id_of(std::string_view trinomial, std::string_view species) const;
    /// Whether `trinomial` is a form of `species`; an error counts as false.
    bool is_form_of(std::string_view trinomial, std::string_view species) const;
    /// Number of forms of a species node; 0 without forms or when the query fails.
    std::int64_t subspecies_count(std::int64_t node_id) const;
    /// Best name of each form in the first language of `codes` that has one; forms without a
    /// name are absent. Errors of the query.
    Result<std::map<std::int64_t, std::string>> form_names(const std::vector<std::int64_t>& form_ids,
                                                           const std::vector<std::string>& codes) const;
    /// The forms of `species` with their names, regions, observations, countries and links,
    /// ordered for display, and the decision which one the photo shows. Errors of any query.
    Result<regional_forms::SpeciesForms> regional_forms(std::string_view species, const std::vector<std::string>& codes,
                                                        const std::optional<regional_forms::PhotoPosition>& position,
                                                        const std::optional<std::string>& country) const;
    /// One form with its species and all its names; nothing for an unknown trinomial. Errors
    /// of any query or lookup.
    Result<std::optional<regional_forms::FormDetail>> form_detail(std::string_view trinomial,
                                                                  const std::vector<std::string>& codes) const;

    // --- form ranges and region shapes -----------------------------------------------------------
    /// Outlines of every readable region, by id, built once per handle. Never fails: a failing
    /// query gives an empty list.
    regional_forms::RegionShapes region_shapes() const;
    /// Ids of the regions holding the point, in id order. Never fails.
    std::vector<std::string> regions_at(double latitude, double longitude) const;
    /// Whether the attached geographic file has `form_cells`; false without it or on failure.
    bool has_form_cells() const;
    /// Runs of occupied cells of the form, south to north and west to east; [] without cells.
    /// Errors of the query.
    Result<std::vector<regional_forms::FormRun>> form_range(std::string_view trinomial) const;

    // --- regional form names and subspecies search -----------------------------------------------
    /// Common name of each known form among the trinomials (as written), or the trinomial
    /// itself when it has none in the cascade. Errors of any query.
    Result<std::map<std::string, std::string>> form_names_for(const std::vector<std::string>& trinomials,
                                                              const std::vector<std::string>& codes) const;
    /// Best name of one form of `species` in `language` (its own chain only when `strict`);
    /// memoised; nothing when unknown or on any error (errors are not memoised).
    std::optional<std::string> regional_form_name(std::string_view trinomial, std::string_view species,
                                                  const std::string& language, bool strict) const;
    /// Name-choice groups of one form (no synonyms, not memoised); nothing for an unknown form.
    /// Errors of any query.
    Result<std::optional<NameGroups>> form_name_groups(std::string_view trinomial,
                                                       const std::vector<std::string>& codes) const;
    /// Number of name options of each known form among the trinomials. The first error ends
    /// the call.
    Result<std::map<std::string, std::int64_t>> form_name_counts(const std::vector<std::string>& trinomials,
                                                                 const std::vector<std::string>& codes) const;
    /// Species whose forms match every word of `query` by trinomial or form name, best name
    /// match first, one row per form. Errors of any query.
    Result<std::vector<regional_forms::SubspeciesHit>> species_by_subspecies(std::string_view query,
                                                                             const std::vector<std::string>& codes,
                                                                             std::int64_t limit) const;

    // --- name history sources -------------------------------------------------------------------
    /// Source of the synonym row linking `name` (any case) to the node, certain rows first, then
    /// the newest; nothing when no row links them. Errors of the statement.
    Result<std::optional<EventSource>> synonym_source(const std::string& name, std::int64_t node_id) const;

    // --- taxon profile and name history ----------------------------------------------------------
    /// The detail record of a node; nothing when no node has the id. The first failing
    /// statement, rank or identification lookup fails the whole profile.
    Result<std::optional<TaxonProfile>> taxon_profile(std::int64_t node_id) const;
    /// Former names, names taken over by other taxa, then splits. Errors of any statement or of
    /// a NULL required text.
    Result<std::vector<TaxonEvent>> taxon_events(std::int64_t node_id, const std::string& scientific_name) const;
    /// The wording of how a resolved candidate was reached; nothing for a direct match.
    static std::optional<std::string> describe_origin(const CandidateOrigin& origin);

    // --- thesaurus name lookup (thesaurus_lookup.cpp) ---------------------------------------------
    /// Species (or regional forms) each trimmed name may stand for, matched on folded names in
    /// one statement; names without a match are absent. Errors of any statement or row.
    Result<std::unordered_map<std::string, std::vector<thesaurus::ThesaurusCandidate>>> thesaurus_species(
        const std::vector<std::string>& names) const;
    /// The trimmed names that name a taxon above species rank. Errors of the statement.
    Result<std::set<std::string>> thesaurus_higher_ranks(const std::vector<std::string>& names) const;
    /// Species of `order` with a name one edit from `name`. Errors of the statement.
    Result<std::vector<thesaurus::ThesaurusCandidate>> thesaurus_near_species(const std::string& name,
                                                                            const std::string& order) const;
    /// `thesaurus_near_species` of every (name, order) pair in one statement per 400 pairs;
    /// pairs without a near species are absent. Errors of any statement.
    Result<std::map<std::pair<std::string, std::string>, std::vector<thesaurus::ThesaurusCandidate>>>
    thesaurus_near_species_all(const std::vector<std::pair<std::string, std::string>>& asks) const;
    /// Trinomials of the regional forms of each species; empty without forms. Errors of the statement.
    Result<std::unordered_map<std::string, std::vector<std::string>>> thesaurus_forms_of(
        const std::vector<std::string>& species) const;
    /// The current species of each species node id; other ids are absent. Errors of the statement.
    Result<std::map<std::int64_t, thesaurus::ThesaurusCandidate>> thesaurus_species_by_id(
        const std::vector<std::int64_t>& ids) const;
    /// Current node of each scientific name, following one-target genus swaps. Errors of the
    /// current-node resolution or of the swap query.
    Result<std::map<std::string, CurrentNode>> thesaurus_current(const std::vector<std::string>& names) const;

    // --- renamed species -------------------------------------------------------------------------
    /// Every former species name that a certain synonym links to a different current name,
    /// sorted by old name. Errors of the synonym, current-node or lineage queries.
    Result<std::vector<RenamedSpecies>> renamed_species() const;
    /// Species one of whose former names contains every word of `query` (ignoring case), with
    /// the smallest such name; [] for a blank query (no statement). Errors of the statement or
    /// of a row.
    Result<std::vector<std::pair<Taxon, std::string>>> species_by_old_name(std::string_view query,
                                                                           std::int64_t limit) const;

    // --- overview --------------------------------------------------------------------------------
    /// Statistics of this taxonomy; run on a handle of its own (it is slow and not memoised).
    /// The first failing required statement fails the whole overview.
    Result<TaxonomyOverview> overview() const;
    /// "{version}-{fingerprint}-f2", or "{fingerprint}-f2" without a version; a missing
    /// fingerprint reads "unknown". Never fails.
    std::string overview_key() const;
    /// Number of nodes of `rank`. Errors of the statement.
    Result<std::int64_t> count_by_rank(const std::string& rank) const;

    // --- populated places and range cells (taxonomy_db_places.cpp) ------------------------------
    /// The places of the search boxes around a point (`places_near_boxes`); empty without the
    /// places table or for a point that is not mappable. Errors of the first failing box query.
    Result<std::vector<geo::City>> places_near(double lat, double lon, double radius_km) const;
    /// One list per point, in order: one query over the union of the boxes, or one query per
    /// point when a box crosses the antimeridian. Errors of any query (no partial answer).
    Result<std::vector<std::vector<geo::City>>> places_near_many(
        const std::vector<std::pair<double, double>>& points, double radius_km) const;
    /// The places inside the box (bounds inclusive), in the database's order; sections of a
    /// place carry `is_section`. Errors of the query or of any row.
    Result<std::vector<geo::City>> places_in_box(const PlaceBox& box) const;
    /// Up to `limit` places whose name starts with the trimmed query (case and accents folded),
    /// an exact name first, then by population (unknown last) and name; sections left out.
    /// Empty for a query under two characters or without the places table. Errors of the query.
    Result<std::vector<geo::City>> search_places(std::string_view query, std::size_t limit) const;
    /// The occupied range cells of the named species with the class most of them belong to in
    /// each cell (ties to the first class by name), by latitude then longitude; the (0, 0) cell
    /// is left out. Empty without names or geo. Errors of the query or of a row.
    Result<std::vector<GlobeCell>> globe_cells(const std::vector<std::string>& species) const;

    // --- species-list proposals (taxonomy_db_species_lists.cpp) -----------------------------
    /// The species of the GBIF keys through the cross-reference, records from the pairs, merged;
    /// with the pairs whose key has no species (in their order). Keys are bound 1000 per query;
    /// the first failing query fails the call.
    Result<std::pair<std::vector<species_lists::Proposal>, std::vector<species_lists::GbifPair>>>
    species_list_proposals_for_gbif(const std::vector<species_lists::GbifPair>& pairs) const;
    /// The species named by each (name, count), an exact scientific name before a synonym, the
    /// lowest node id on ties; merged. A blank name, a name without a species or a failing query
    /// only drops that name. Never fails.
    std::vector<species_lists::Proposal> species_list_proposals_by_names(
        const std::vector<std::pair<std::string, std::uint64_t>>& names) const;
    /// The animal species with range cells in the area, records summed over its cells (the cell
    /// at 0, 0 never counts), merged; empty without the geographic database. Errors of the query
    /// or of a row.
    Result<std::vector<species_lists::Proposal>>
    species_list_proposals_in_area(const species_lists::Area& area) const;

    // --- geographic prior ------------------------------------------------------------------------
    /// Present / Distant / Unlikely of each node with range cells at the place; empty without
    /// geo or ids (no statement). Errors of the statement or of a row.
    Result<std::map<std::int64_t, geo_prior::RangeStatus>> geo_status_of(const std::vector<std::int64_t>& node_ids,
                                                                         const geo_prior::Place& place) const;
    /// The nodes among `node_ids` with at least one range cell; empty without geo or ids.
    /// Errors of the statement or of a row.
    Result<std::set<std::int64_t>> species_with_range(const std::vector<std::int64_t>& node_ids) const;
    /// Whether the ranges can tell the members of the split apart; nothing without the table
    /// `split_range_groups`; a missing row or failing lookup is false. Errors of the table check.
    Result<std::optional<bool>> split_can_decide(std::int64_t legacy_node_id) const;
    /// `statuses` (one per candidate) after giving the members of each undecidable split group
    /// their best status. Errors of `split_can_decide`.
    Result<std::vector<geo_prior::RangeStatus>> split_ranking_status(const std::vector<ResolvedCandidate>& candidates,
                                                                     const std::vector<geo_prior::RangeStatus>& statuses,
                                                                     const std::vector<SplitGroup>& groups) const;
    /// Runs of occupied cells by row then longitude; empty without geo. Errors of the statement.
    Result<std::vector<RangeRun>> geo_range(std::int64_t node_id) const;
    /// The range quality row of the node; nothing without the table, without a row, for a null
    /// quality or a failing lookup. Errors of the table check.
    Result<std::optional<RangeQuality>> geo_range_quality(std::int64_t node_id) const;

    // --- candidate resolution --------------------------------------------------------------------
    /// Maps (catalogue id, score) pairs to current species, annotated and ordered by score or,
    /// with a place, by the geographic prior; `label` only serves the wolf exception. An empty
    /// list runs no statement. The first failing statement fails the call (nothing partial).
    Result<std::vector<ResolvedCandidate>> resolve_candidates_for(
        const std::vector<std::pair<std::int64_t, float>>& candidates, const std::optional<geo_prior::Place>& place,
        const std::optional<std::string>& label) const;
    /// The list of `resolve_candidates_for` without place and with `place`, both from one
    /// resolution (the statements run once).
    Result<std::pair<std::vector<ResolvedCandidate>, std::vector<ResolvedCandidate>>>
    resolve_candidates_plain_and_at(const std::vector<std::pair<std::int64_t, float>>& candidates,
                                    const geo_prior::Place& place,
                                    const std::optional<std::string>& label) const;
    /// `resolve_candidates_for` without place and label.
    Result<std::vector<ResolvedCandidate>> resolve_candidates(
        const std::vector<std::pair<std::int64_t, float>>& candidates) const;
    /// `resolve_candidates_for` with a place and no label.
    Result<std::vector<ResolvedCandidate>> resolve_candidates_at(
        const std::vector<std::pair<std::int64_t, float>>& candidates, const geo_prior::Place& place) const;

    /// Number of catalogue ids and nodes whose decision facts the handle holds (for tests and
    /// diagnostics). Never fails.
    std::pair<std::size_t, std::size_t> decision_facts_size() const;
    /// Loads the decision index now (otherwise the first decision loads it), so that whoever
    /// installs the handle pays for it once. Errors of its statements; nothing is kept then.
    Result<void> load_decision_index_now() const;

    // --- identification path ---------------------------------------------------------------------
    /// Every catalogue route to the species and the best level; "not_identifiable" without
    /// routes for an unknown id. Errors of any statement, resolution or source lookup.
    Result<IdentificationPath> identification_path(std::int64_t node_id) const;
    /// Whether the photo's location can pick `member` among the members of the split; false
    /// without geo. Errors of the table check or the range lookup.
    Result<bool> location_can_decide(std::int64_t legacy_node_id, std::int64_t member_node_id) const;

    // --- geo-ranked candidates -------------------------------------------------------------------
    /// The stored candidate list re-ranked at the place as compact JSON, or nothing when the top
    /// species stays the same or nothing can be ranked. Errors of either resolution.
    Result<std::optional<std::string>> geo_ranked_candidates_json(const std::string& candidates_json,
                                                                  const geo_prior::Place& place,
                                                                  const std::optional<std::string>& label) const;

    // --- place context verdicts ------------------------------------------------------------------
    /// Context-prior verdicts of the detections of one photo, as candidate lists ready to store;
    /// every entry absent with fewer than two inputs or without geo. Errors of a resolution, of
    /// a cells query or of the JSON writer (nothing partial).
    Result<context::ContextAnswer> context_verdicts(const std::vector<context::ContextZoneInput>& inputs) const;

private:
    TaxonomyDb() = default;
    // The resolved candidates, merged and annotated but not ordered; `groups` gets their splits.
    Result<std::vector<ResolvedCandidate>>
    resolved_unordered(const std::vector<std::pair<std::int64_t, float>>& candidates,
                       const std::optional<std::string>& label,
                       std::vector<SplitGroup>& groups) const;
    // `list` (not empty) ordered by the geographic prior at `place`.
    Result<std::vector<ResolvedCandidate>> ordered_at(std::vector<ResolvedCandidate> list,
                                                      const std::vector<SplitGroup>& groups,
                                                      const geo_prior::Place& place) const;

    struct MemoKey {
        std::string query;
        std::string argument;
        bool operator==(const MemoKey&) const = default;
    };
    struct MemoKeyHash {
        std::size_t operator()(const MemoKey& key) const;
    };
    struct MemoEntry {
        std::type_index type = typeid(void);
        std::shared_ptr<const void> value;
    };
    struct LineageKeyHash {
        std::size_t operator()(const LineageKey& key) const;
    };
    /// What one catalogue species leads to, in the order the taxonomy's statements give it.
    struct CatalogFacts {
        using SplitMember = SplitTarget;
        using Synonym = SynonymTarget;
        std::int64_t node_id = 0;
        std::string name;
        std::vector<SplitMember> split; ///< members when the species was split
        std::vector<Synonym> synonyms;  ///< rows whose synonym name is this name, ignoring case
        bool renamed = false;           ///< a certain synonym leads the name on to its one target
        std::optional<std::int64_t> renamed_catalog_id;
    };
    struct NodeFacts {
        std::optional<Taxonomy> taxonomy;
        bool has_range = false;
    };
    struct DecisionFacts;
    struct Caches {
        mutable std::mutex memo_mutex;
        std::unordered_map<MemoKey, MemoEntry, MemoKeyHash> memo;
        mutable std::mutex lineage_mutex;
        std::unordered_map<LineageKey, std::vector<std::string>, LineageKeyHash> lineage;
        std::size_t lineage_lookups = 0; ///< guarded by lineage_mutex
        std::size_t lineage_hits = 0;    ///< guarded by lineage_mutex
        std::shared_ptr<DecisionFacts> decision; ///< guarded by its own mutex
        /// Prepared once, reused by every call; the handle has one user at a time.
        std::optional<db::Statement> places_in_box;
        std::optional<db::Statement> search_places;
    };

    Result<std::map<std::string, CurrentNode>> compute_current_nodes(const std::vector<std::string>& names) const;
    /// An empty store of decision facts.
    static std::shared_ptr<DecisionFacts> new_decision_facts();
    /// What the taxonomy says about each catalogue id (null: no species carries it), read once
    /// per id and then kept. Errors of a statement or of a row; nothing is kept then.
    Result<std::unordered_map<std::int64_t, std::shared_ptr<const CatalogFacts>>> catalog_facts(
        const std::vector<std::int64_t>& catalog_ids) const;
    /// Ranks and range presence of each node, read once per node and then kept. Errors as above.
    Result<std::unordered_map<std::int64_t, std::shared_ptr<const NodeFacts>>> node_facts(
        const std::vector<std::int64_t>& node_ids) const;
    /// `geo_status_of`, with the verdicts at the last places kept. Errors as `geo_status_of`.
    Result<std::map<std::int64_t, geo_prior::RangeStatus>> geo_status_kept(const std::vector<std::int64_t>& node_ids,
                                                                           const geo_prior::Place& place) const;
    Result<std::vector<Taxon>> taxa_of(std::string_view sql, const std::vector<db::Param>& params) const;
    std::string taxon_select(std::string_view alias) const;
    /// Display name of each lower-cased locale code (later rows win). Errors of the query or
    /// of a row.
    Result<std::map<std::string, std::string>> locale_display_names() const;

    std::filesystem::path path_;
    std::unique_ptr<CountedConnection> conn_;
    std::optional<std::string> geo_refused_;
    std::unique_ptr<Caches> caches_;
    bool has_geo_ = false;
    bool has_geo_places_ = false;
    bool has_canonical_ = false;
    bool has_extinction_ = false;
};

template <class T, class F>
Result<T> TaxonomyDb::memo(std::string_view query, std::string argument, F&& compute) const {
    MemoKey key{std::string(query), std::move(argument)};
    {
        std::lock_guard lock(caches_->memo_mutex);
        auto it = caches_->memo.find(key);
        if (it != caches_->memo.end() && it->second.type == std::type_index(typeid(T)))
            return *static_cast<const T*>(it->second.value.get());
    }
    // Computed without the lock: a computation may itself use memoised lookups.
    Result<T> value = compute();
    if (!value) return value;
    auto shared = std::make_shared<const T>(*value);
    std::lock_guard lock(caches_->memo_mutex);
    if (caches_->memo.size() >= kMemoLimit) caches_->memo.clear();
    caches_->memo.insert_or_assign(std::move(key), MemoEntry{std::type_index(typeid(T)), std::move(shared)});
    return value;
}

} // namespace taxonomy
