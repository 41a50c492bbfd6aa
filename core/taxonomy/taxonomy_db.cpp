// Opening the taxonomy handle (read-only connection, geographic attachment with its version
// test, capability flags, the excluded-names table) and the handle's small services.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/platform/regular_file.hpp"

#include <cstdio>

namespace taxonomy {
namespace {

// Messages written while a taxonomy file is opened go to standard error only.
void stderr_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// Text of the first column of the first row; nothing on failure, no row or null.
template <class Conn>
std::optional<std::string> first_text(Conn& conn, std::string_view sql,
                                      const std::vector<db::Param>& params = {}) {
    auto result = conn.execute(sql, params);
    if (!result || result->row_count() == 0 || result->column_count() == 0) return std::nullopt;
    return result->get_text(0, 0);
}

// Integer in the first cell; nothing on failure.
template <class Conn>
std::optional<std::int64_t> first_int(Conn& conn, std::string_view sql,
                                      const std::vector<db::Param>& params = {}) {
    auto result = conn.execute(sql, params);
    if (!result || result->row_count() == 0 || result->column_count() == 0) return std::nullopt;
    return result->get_int64(0, 0);
}

// ATTACH receives the path inside a quoted SQL literal, where a quote is written twice: it's
// becomes it''s. Without this a path with an apostrophe would end the literal early.
std::string double_single_quotes(const std::string& text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

// Only names containing a space are taken, so one-word names such as genera never cause an
// exclusion. The synonym part is a separate string so that open() can retry without it.
constexpr std::string_view kLatinNodes =
    "SELECT lower(scientific_name) AS l, id AS owner FROM nodes WHERE scientific_name LIKE '% %'";
constexpr std::string_view kLatinSynonyms =
    " UNION ALL SELECT lower(synonym_name), node_id FROM taxon_synonyms WHERE synonym_name LIKE '% %'";

// Lists common names that equal, ignoring case, the Latin name of a different node. If node 1
// carries the common name "Felis catus" and node 2 owns that Latin name, the row is (1, NULL,
// 'felis catus'). A node's own scientific name is spared. The language is null because this rule
// ignores it, with a cast so that later inserts can store codes in the column.
std::string excluded_foreign_sql(std::string_view latin) {
    return "CREATE OR REPLACE TEMP TABLE excluded_names AS SELECT DISTINCT vn.node_id, NULL::VARCHAR AS language, "
           "lower(vn.name) AS lname FROM vernacular_names vn JOIN nodes own ON own.id = vn.node_id JOIN (" +
           std::string(latin) +
           ") s ON s.l = lower(vn.name) AND s.owner <> vn.node_id WHERE vn.name LIKE '% %' AND lower(vn.name) <> "
           "lower(own.scientific_name)";
}

// A name is listed only if it is English from the one named source, no other source gives it as
// English for any node, and one sign of another language is present: a lower-case first letter, a
// Nordic letter, or the same name on the same node in a language not starting with "en".
constexpr std::string_view kMislabelledEnglish =
    "INSERT INTO excluded_names SELECT vn.node_id, 'en' AS language, lower(vn.name) AS lname FROM vernacular_names vn "
    "WHERE vn.language = 'en' AND vn.source = 'bioclip' AND lower(vn.name) NOT IN (SELECT lower(name) FROM "
    "vernacular_names WHERE language = 'en' AND source <> 'bioclip') AND (regexp_matches(vn.name, '^[a-zåäöæø]') OR "
    "regexp_matches(lower(vn.name), '[åäöæø]') OR EXISTS (SELECT 1 FROM vernacular_names o WHERE o.node_id = "
    "vn.node_id AND o.language NOT LIKE 'en%' AND lower(o.name) = lower(vn.name)))";

struct WrongTaxonName {
    const char* scientific_name;
    const char* language;
    const char* name;
};

// Common names that sources attach to the wrong taxon.
constexpr WrongTaxonName kWrongTaxonNames[] = {
    {"Felis silvestris", "fr", "chat orné"},
    {"Felis silvestris", "fr", "chat sauvage, chat sauvage deurope, chat forestier"},
};

// Two statements run in one exec call, whose result open() ignores, so a failure here does not
// stop the opening. Counting a named column asks about its nulls, which count(*) would not.
// "order" needs its quotes because it is an SQL keyword.
constexpr std::string_view kWarmUp =
    "SELECT count(id), count(scientific_name), count(rank), count(parent_id), count(kingdom), count(phylum), "
    "count(\"class\"), count(\"order\"), count(family), count(genus), count(species_epithet), count(is_marine) FROM "
    "nodes; SELECT count(id), count(node_id), count(name), count(language), count(source), count(is_preferred) FROM "
    "vernacular_names;";

} // namespace

// The separator stands only between items, so an empty list gives an empty string. An item that
// itself contains the separator cannot be told apart from two items.
std::string join_unit(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += kUnitSep;
        out += items[i];
    }
    return out;
}

// The multiplication binds before the XOR and makes the order count, so swapping query and
// argument normally gives another hash.
std::size_t TaxonomyDb::MemoKeyHash::operator()(const MemoKey& key) const {
    return std::hash<std::string>{}(key.query) * 31 ^ std::hash<std::string>{}(key.argument);
}

// Folds the fields in one after another. Equal keys must give equal hashes, so only fields that
// take part in the key's equality may be mixed in here.
std::size_t TaxonomyDb::LineageKeyHash::operator()(const LineageKey& key) const {
    std::size_t h = std::hash<std::string>{}(key.name);
    h = h * 31 ^ std::hash<std::string>{}(key.language_spec);
    h = h * 31 ^ static_cast<std::size_t>(keywords::KeywordDetail::Value(key.detail));
    h = h * 31 ^ (key.chosen_common ? std::hash<std::string>{}(*key.chosen_common) : 0x9e3779b9u);
    return h;
}

// Only a database that cannot be opened or connected makes this fail. Each later step degrades
// instead: a capability is switched off or a filter stays empty, and opening goes on.
Result<TaxonomyDb> TaxonomyDb::open(const std::filesystem::path& path,
                                    const db::EngineConfig& config) {
    auto database = db::Database::open(path, db::OpenOptions{.read_only = true, .config = config});
    if (!database) return std::unexpected(database.error());
    auto connected = db::Connection::connect(*database);
    if (!connected) return std::unexpected(connected.error());
    auto conn = std::make_unique<db::Connection>(std::move(*connected));

    TaxonomyDb handle;
    handle.path_ = path;

    // Geographic database beside the taxonomy, attached only when built for the same version.
    std::filesystem::path geo_path = path;
    geo_path.replace_filename("geo.duckdb");
    // Only a regular file is attached: the engine's own open would wait on a FIFO for good.
    bool geo_exists = platform::opens_as_regular_file(geo_path);
    // When the file exists but the attachment itself fails, opening continues without a message or
    // a refusal text.
    if (geo_exists &&
        conn->exec("ATTACH IF NOT EXISTS '" + double_single_quotes(geo_path.string()) + "' AS geo (READ_ONLY)")) {
        auto tax_version = first_text(*conn, "SELECT value FROM taxonomy_build WHERE key = 'version'");
        auto geo_version = first_text(*conn, "SELECT v FROM geo.geo_meta WHERE k = 'taxonomy_version'");
        // Both versions must be present and equal; two files without a version do not count as
        // matching.
        if (tax_version && geo_version && *tax_version == *geo_version) {
            handle.has_geo_ = true;
            stderr_line("[taxonomy] geo distribution attached from " + geo_path.string());
        } else {
            // The reason is built once, for the log line and for the handle, and names a missing
            // version explicitly.
            std::string refusal = "geo.duckdb is for taxonomy " + geo_version.value_or("(unversioned)") +
                                  " but taxonomy.duckdb is " + tax_version.value_or("(unversioned)");
            stderr_line("[taxonomy] geo distribution NOT attached: " + refusal);
            (void)conn->exec("DETACH geo");
            handle.geo_refused_ = std::move(refusal);
        }
    }

    // Asking the schema gives a count of 0 for a missing column, where selecting the column would
    // be an error. A failed query is treated the same way, as not present.
    auto canonical = first_int(*conn, "SELECT count(*) FROM information_schema.columns WHERE table_name = "
                                      "'vernacular_names' AND column_name = 'is_canonical'");
    handle.has_canonical_ = canonical.value_or(0) > 0;
    if (!handle.has_canonical_)
        stderr_line("[taxonomy] pas de colonne is_canonical — les graphies en double seront filtrées "
                    "approximativement ; reconstruire la taxonomie pour le sélecteur de noms");
    // Looked up only after the version test, because a refused database has been detached by now.
    if (handle.has_geo_) {
        auto places = first_int(*conn, "SELECT count(*) FROM information_schema.tables WHERE table_catalog = 'geo' "
                                       "AND table_name = 'geo_places'");
        handle.has_geo_places_ = places.value_or(0) > 0;
    }
    auto extinction = first_int(*conn, "SELECT count(*) FROM information_schema.columns WHERE table_name = 'nodes' "
                                       "AND column_name = 'extinction'");
    handle.has_extinction_ = extinction.value_or(0) > 0;

    // Common names that are in fact the scientific name or synonym of another node.
    if (!conn->exec(excluded_foreign_sql(std::string(kLatinNodes) + std::string(kLatinSynonyms))) &&
        !conn->exec(excluded_foreign_sql(kLatinNodes))) {
        // Reached only when both attempts failed: the first with synonyms, the second with node
        // names alone, which covers a file lacking the synonym table. The empty table created next
        // is still needed, since the inserts below write to it.
        stderr_line("[taxonomy] foreign scientific names not computed — no Latin name filtered");
        (void)conn->exec("CREATE OR REPLACE TEMP TABLE excluded_names(node_id BIGINT, language VARCHAR, lname VARCHAR)");
    }
    if (auto mislabelled = conn->exec(kMislabelledEnglish); !mislabelled)
        stderr_line("[taxonomy] mislabelled English names not computed (" + mislabelled.error().message +
                    ") — none filtered");
    // The node is found by its scientific name, so an entry whose species is not in this file
    // inserts nothing and is no error. Names are stored in lower case like the other rows.
    for (const auto& entry : kWrongTaxonNames) {
        auto inserted = conn->execute(
            "INSERT INTO excluded_names SELECT n.id, ?, lower(?) FROM nodes n WHERE n.scientific_name = ?",
            {entry.language, entry.name, entry.scientific_name});
        if (!inserted)
            stderr_line(std::string("[taxonomy] wrong-taxon name « ") + entry.name + " » (" + entry.scientific_name +
                        ") not excluded (" + inserted.error().message + ")");
    }

    // The same connection must move into the handle: excluded_names is a temporary table, visible
    // only to the connection that created it, so a fresh connection would not see it.
    handle.conn_ = std::make_unique<CountedConnection>(std::move(*conn));
    // The caches hold mutexes, which cannot be moved. Keeping them behind a pointer lets the
    // handle be returned by value and lets const methods update them.
    handle.caches_ = std::make_unique<Caches>();
    handle.caches_->decision = new_decision_facts();
    (void)handle.conn_->exec(kWarmUp);
    return handle;
}

std::size_t TaxonomyDb::memo_size() const {
    std::lock_guard lock(caches_->memo_mutex);
    return caches_->memo.size();
}

std::vector<std::string> TaxonomyDb::missing_required_tables() const {
    std::vector<std::string> missing;
    for (const char* table : {"nodes", "vernacular_names", "locales"}) {
        // A failed count is read as 0, so a table that cannot be checked is reported as missing.
        auto count = first_int(*conn_, "SELECT count(*) FROM information_schema.tables WHERE table_name = ?", {table});
        if (count.value_or(0) == 0) missing.emplace_back(table);
    }
    return missing;
}

Result<bool> TaxonomyDb::has_geo_table(const std::string& name) const {
    // Answered before the memo, so nothing is queried or remembered when no geographic database is
    // attached.
    if (!has_geo_) return false;
    return memo<bool>("geo_table", name, [&]() -> Result<bool> {
        // The filter on the database name keeps a table of the same name in the taxonomy file from
        // counting.
        auto result = conn_->execute(
            "SELECT count(*) > 0 FROM duckdb_tables() WHERE database_name = 'geo' AND table_name = ?", {name});
        if (!result) return std::unexpected(result.error());
        return result->row_count() > 0 && result->get_bool(0, 0).value_or(false);
    });
}

// A missing key and a failed query both give nothing, so callers cannot tell them apart.
std::optional<std::string> TaxonomyDb::build_info(const std::string& key) const {
    return first_text(*conn_, "SELECT value FROM taxonomy_build WHERE key = ?", {key});
}

// Combines the row count with the highest id: 1200 nodes up to id 5001 give "n1200-m5001". An
// empty table has no maximum and gives nothing. Edits that keep both numbers leave the fingerprint
// unchanged.
std::optional<std::string> TaxonomyDb::fingerprint() const {
    auto result = conn_->query("SELECT count(*), max(id) FROM nodes");
    if (!result || result->row_count() == 0) return std::nullopt;
    auto count = result->get_int64(0, 0);
    auto max_id = result->get_int64(0, 1);
    if (!count || !max_id) return std::nullopt;
    std::string out = "n";
    out += std::to_string(*count);
    out += "-m";
    out += std::to_string(*max_id);
    return out;
}

// No row is a normal empty result, while a null in the row is an error. Integers are accepted and
// written as decimal text, so 42 becomes "42"; other types are errors.
Result<std::optional<std::string>> TaxonomyDb::query_opt_str(std::string_view sql, std::int64_t id) const {
    auto result = conn_->execute(sql, {id});
    if (!result) return std::unexpected(result.error());
    if (result->row_count() == 0) return std::optional<std::string>{};
    if (result->column_count() == 0 || result->is_null(0, 0))
        return fail(Errc::database, "taxonomy: null value where a text was expected");
    const db::Value& cell = result->at(0, 0);
    if (const auto* text = std::get_if<std::string>(&cell)) return std::optional<std::string>{*text};
    if (const auto* number = std::get_if<std::int64_t>(&cell)) return std::optional<std::string>{std::to_string(*number)};
    return fail(Errc::database, "taxonomy: value is not a text");
}

std::vector<std::string> TaxonomyDb::cached_lineage(
    const LineageKey& key, const std::function<Result<std::vector<std::string>>()>& build) const {
    {
        // The lock ends with this block, so build() runs unlocked and a slow query does not hold
        // up other readers. Two threads may then build the same key at once; the later one
        // overwrites the entry.
        std::lock_guard lock(caches_->lineage_mutex);
        ++caches_->lineage_lookups;
        if (auto it = caches_->lineage.find(key); it != caches_->lineage.end()) {
            ++caches_->lineage_hits;
            return it->second;
        }
    }
    auto built = build();
    // A failed build gives an empty list that is not stored, so the next call tries again.
    if (!built) return {};
    std::vector<std::string> lineage = std::move(*built);
    std::lock_guard lock(caches_->lineage_mutex);
    // The whole cache is emptied instead of evicting single entries. The test comes before the
    // insert, so the size can reach kLineageLimit + 1 before the next new lineage clears it.
    if (caches_->lineage.size() > kLineageLimit) caches_->lineage.clear();
    caches_->lineage.insert_or_assign(key, lineage);
    return lineage;
}

std::size_t TaxonomyDb::cached_lineage_count() const {
    std::lock_guard lock(caches_->lineage_mutex);
    return caches_->lineage.size();
}

// Both counters are read under one lock, so they belong to the same moment and hits never exceed
// lookups.
std::pair<std::size_t, std::size_t> TaxonomyDb::lineage_lookups_and_hits() const {
    std::lock_guard lock(caches_->lineage_mutex);
    return {caches_->lineage_lookups, caches_->lineage_hits};
}

void TaxonomyDb::clear_lineage_cache() const {
    std::lock_guard lock(caches_->lineage_mutex);
    // Only the entries go; the lookup and hit counters keep running.
    caches_->lineage.clear();
}

} // namespace taxonomy
