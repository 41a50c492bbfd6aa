// Handle of the read-only taxonomy database (with the geographic database attached when its
// version matches), its query memo and the lookups of taxa, locales and common names.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/taxonomy/records.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace taxonomy {

/// Separators of memo argument texts: between list items, and between two lists.
inline constexpr std::string_view kUnitSep = "\x1F";
inline constexpr std::string_view kRecordSep = "\x1E";
/// The memo is emptied whole when a store finds it this full.
inline constexpr std::size_t kMemoLimit = 50000;
/// The keyword-lineage cache is emptied whole when it holds more than this.
inline constexpr std::size_t kLineageLimit = 19999;

/// Joins texts with U+001F (the memo's list separator).
std::string join_unit(const std::vector<std::string>& items);

/// SQL text of a scalar subquery giving the best common name of the node whose id is
/// `alias`.id in `language` (already validated: two letters a-z; anything else is written as
/// "en"). Never fails.
std::string best_common_sql(std::string_view alias, std::string_view language, bool has_canonical);

/// Maps one result row (id, rank, scientific name, common, parent id) to a Taxon; a null or
/// mistyped id, rank or name gives Errc::database.
Result<Taxon> row_to_taxon(const db::QueryResult& rows, std::size_t row);

class TaxonomyDb {
public:
    /// Opens `path` read-only and prepares the handle; fails only when DuckDB cannot open the
    /// file (the DuckDB error is returned). Later steps degrade and say so on stderr.
    static Result<TaxonomyDb> open(const std::filesystem::path& path);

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
    /// Current node id of each name the taxonomy can place. Errors as `current_nodes`.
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
    /// The lineage stored under `key`, or `build()` stored there (the builder cannot fail).
    std::vector<std::string> cached_lineage(const LineageKey& key,
                                            const std::function<std::vector<std::string>()>& build) const;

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

private:
    TaxonomyDb() = default;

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
    struct Caches {
        mutable std::mutex memo_mutex;
        std::unordered_map<MemoKey, MemoEntry, MemoKeyHash> memo;
        mutable std::mutex lineage_mutex;
        std::unordered_map<LineageKey, std::vector<std::string>, LineageKeyHash> lineage;
    };

    Result<std::map<std::string, CurrentNode>> compute_current_nodes(const std::vector<std::string>& names) const;
    Result<std::vector<Taxon>> taxa_of(std::string_view sql, const std::vector<db::Param>& params) const;
    std::string taxon_select(std::string_view alias) const;

    std::filesystem::path path_;
    std::unique_ptr<db::Connection> conn_;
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
