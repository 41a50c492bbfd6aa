// Taxon records and lookups: the best-common-name expression, single and batch lookups, the
// current-name mapping, catalogue sizes and exact vernacular matches.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/common/json_text.hpp"
#include "core/db/sql_text.hpp"
#include "core/taxonomy/names.hpp"

#include <algorithm>
#include <set>

namespace taxonomy {
namespace {

// Turns node rows into taxon records and answers lookups on them. Taxon queries start from
// taxon_select, whose five columns row_to_taxon reads by position, and run through taxa_of, so the
// two column orders must change together. Name mapping goes from current_nodes to
// compute_current_nodes, which sends rank-level labels through rank_level_node and other names
// through accepted nodes and certain synonyms. Several answers are memoised by name or id. The
// condition below refers to vernacular_names by its table name, so it only fits queries that give
// that table no alias; an exclusion with a null language applies to all languages.
constexpr std::string_view kExcludedCondition =
    "(NOT EXISTS (SELECT 1 FROM excluded_names f WHERE f.node_id = vernacular_names.node_id AND f.lname = "
    "lower(vernacular_names.name) AND (f.language IS NULL OR f.language = vernacular_names.language)))";

} // namespace

// Gives a scalar subquery to use as one column of a larger SELECT; it is null when no vernacular
// name passes the filters. The alias is pasted in as it stands, so it must be a plain SQL
// identifier which the outer query defines and which has an id column.
std::string best_common_sql(std::string_view alias, std::string_view language, bool has_canonical) {
    const std::string lang = sql_language(language);
    const std::string a(alias);
    // Column and sort key switch on together: the ranking can only use is_canonical if the inner
    // SELECT passes it up, and naming it where the table lacks it would fail the statement.
    const std::string canonical_column = has_canonical ? ", is_canonical" : "";
    const std::string canonical_key = has_canonical ? ", is_canonical DESC" : "";
    // Names are ranked twice. First rk orders single rows: preferred ones, then by source, where
    // the second CASE only separates sources the first leaves at 2, then by how many sources share
    // the name. Then name_rk gives spellings that differ only in case the best rk among them, and
    // inside that group a capital first letter wins. With robin at rk 1, Redbreast at 2 and Robin
    // at 3, the robin group gets name_rk 1 and the answer is Robin.
    return "(SELECT name FROM (SELECT name, rk, min(rk) OVER (PARTITION BY lower(name)) AS name_rk FROM ("
           "SELECT name, row_number() OVER (ORDER BY is_preferred DESC, "
           "CASE source WHEN 'ebird' THEN 0 WHEN 'wikimedia' THEN 1 ELSE 2 END, "
           "CASE source WHEN 'avilist' THEN 0 WHEN 'mdd' THEN 0 WHEN 'ebird' THEN 1 WHEN 'ebird_ioc' THEN 2 "
           "WHEN 'ioc' THEN 2 WHEN 'manual' THEN 3 WHEN 'wikimedia' THEN 4 WHEN 'inat' THEN 5 WHEN 'eol' THEN 6 "
           "WHEN 'bioclip' THEN 7 ELSE 8 END, attestations DESC, name_best_ordinal ASC NULLS LAST" +
           canonical_key +
           ", name) AS rk FROM (SELECT name, source, is_preferred" + canonical_column +
           ", count(DISTINCT source) OVER (PARTITION BY lower(name)) AS attestations, "
           "min(source_ordinal) OVER (PARTITION BY lower(name)) AS name_best_ordinal "
           "FROM vernacular_names WHERE vernacular_names.node_id = " +
           a + ".id AND vernacular_names.language = '" + lang + "' AND " + std::string(kExcludedCondition) +
           "))) ORDER BY name_rk, (left(name, 1) <> upper(left(name, 1))), rk LIMIT 1)";
}

// Expects id, rank, scientific name, common name and parent id in that order; columns after the
// fifth are ignored. The first three must be present, the last two may be null.
Result<Taxon> row_to_taxon(const db::QueryResult& rows, std::size_t row) {
    if (rows.column_count() < 5) return std::unexpected(row_error("fewer than five columns"));
    auto id = rows.get_int64(row, 0);
    auto rank = rows.get_text(row, 1);
    auto name = rows.get_text(row, 2);
    if (!id) return std::unexpected(row_error("id"));
    if (!rank) return std::unexpected(row_error("rank"));
    if (!name) return std::unexpected(row_error("scientific name"));
    Taxon taxon{*id, *rank, *name, rows.get_text(row, 3), rows.get_int64(row, 4)};
    // An empty optional can mean a null column or a value that could not be read. Asking is_null
    // separates them: a taxon without a common name passes, an unreadable one is an error. The
    // parent id below gets the same test, since a root has none.
    if (!rows.is_null(row, 3) && !taxon.common) return std::unexpected(row_error("common name"));
    if (!rows.is_null(row, 4) && !taxon.parent_id) return std::unexpected(row_error("parent id"));
    return taxon;
}

// Ends after the column list, so the caller adds the FROM clause and must define the same alias
// there. The common name is the English one.
std::string TaxonomyDb::taxon_select(std::string_view alias) const {
    const std::string a(alias);
    return "SELECT " + a + ".id, " + a + ".rank, " + a + ".scientific_name, " + best_common_sql(a, "en", has_canonical_) +
           ", " + a + ".parent_id";
}

// Takes any SELECT that starts with the taxon_select columns and keeps its row order. The first
// bad row drops the records read so far and returns its error.
Result<std::vector<Taxon>> TaxonomyDb::taxa_of(std::string_view sql, const std::vector<db::Param>& params) const {
    auto result = conn_->execute(sql, params);
    if (!result) return std::unexpected(result.error());
    std::vector<Taxon> taxa;
    taxa.reserve(result->row_count());
    for (std::size_t row = 0; row < result->row_count(); ++row) {
        auto taxon = row_to_taxon(*result, row);
        if (!taxon) return std::unexpected(taxon.error());
        taxa.push_back(std::move(*taxon));
    }
    return taxa;
}

// Matches the exact scientific name of a species only; genus or family names find nothing. The
// inner optional separates "no such species" from a failed query, which is the error of the outer
// Result.
Result<std::optional<Taxon>> TaxonomyDb::by_name(const std::string& name) const {
    return memo<std::optional<Taxon>>("by_name", name, [&]() -> Result<std::optional<Taxon>> {
        auto taxa = taxa_of(taxon_select("n") + " FROM nodes n WHERE n.scientific_name = ? AND n.rank = 'species' LIMIT 1",
                            {name});
        if (!taxa) return std::unexpected(taxa.error());
        if (taxa->empty()) return std::optional<Taxon>{};
        return std::optional<Taxon>{taxa->front()};
    });
}

// Two steps: current_nodes maps a former name to its current one, then by_name loads that record.
// A name the mapping does not know is looked up as given.
Result<std::optional<Taxon>> TaxonomyDb::by_name_current(const std::string& name) const {
    auto current = current_nodes({name});
    if (!current) return std::unexpected(current.error());
    auto it = current->find(name);
    return by_name(it != current->end() ? it->second.name : name);
}

// A name from which rank_level_base_name gets no base is answered at once with an empty optional,
// without a query.
Result<std::optional<Taxon>> TaxonomyDb::rank_level_node(const std::string& name) const {
    auto base = rank_level_base_name(name);
    if (!base) return std::optional<Taxon>{};
    // The memo key is the base name and not the label, so labels with the same base share one
    // answer. Rank is sorted before status: a genus that is a synonym still comes before an
    // accepted family of the same name. A null status counts as accepted, and the lowest id
    // settles ties.
    return memo<std::optional<Taxon>>("rank_level_node", *base, [&]() -> Result<std::optional<Taxon>> {
        auto taxa = taxa_of(taxon_select("n") +
                                " FROM nodes n WHERE n.scientific_name = ? AND n.rank IN ('genus', 'family') ORDER BY "
                                "(n.rank = 'genus') DESC, (coalesce(n.taxon_status, 'accepted') = 'accepted') DESC, "
                                "n.id LIMIT 1",
                            {*base});
        if (!taxa) return std::unexpected(taxa.error());
        if (taxa->empty()) return std::optional<Taxon>{};
        return std::optional<Taxon>{taxa->front()};
    });
}

// Direct children only, of whatever rank, in order of scientific name.
Result<std::vector<Taxon>> TaxonomyDb::children(std::int64_t id) const {
    return taxa_of(taxon_select("n") + " FROM nodes n WHERE n.parent_id = ? ORDER BY n.scientific_name", {id});
}

// The chain starts with the node itself at depth 0 and climbs by parent_id. Sorting by falling
// depth puts the root first and the node last, so for a species under a genus under a family the
// depths read 2, 1, 0. An unknown id gives an empty list.
Result<std::vector<Taxon>> TaxonomyDb::ancestors(std::int64_t id) const {
    return memo<std::vector<Taxon>>("ancestors", std::to_string(id), [&]() {
        return taxa_of("WITH RECURSIVE chain AS (SELECT id, rank, scientific_name, parent_id, 0 AS depth FROM nodes "
                       "WHERE id = ? UNION ALL SELECT n.id, n.rank, n.scientific_name, n.parent_id, chain.depth + 1 "
                       "FROM nodes n JOIN chain ON n.id = chain.parent_id) " +
                           taxon_select("c") + " FROM chain c ORDER BY c.depth DESC",
                       {id});
    });
}

// A memoising wrapper; the mapping itself is in compute_current_nodes. The key covers the whole
// list, so a name asked alone and the same name asked within a longer list are separate entries.
Result<std::map<std::string, CurrentNode>> TaxonomyDb::current_nodes(const std::vector<std::string>& names) const {
    return memo<std::map<std::string, CurrentNode>>("current_nodes", join_unit(names),
                                                    [&]() { return compute_current_nodes(names); });
}

// Works in passes that each narrow the open names: rank-level labels, accepted nodes, certain
// synonyms, and last the name's own unaccepted or provisional node. A name that none of them
// resolves is missing from the map, which callers must expect.
Result<std::map<std::string, CurrentNode>> TaxonomyDb::compute_current_nodes(
    const std::vector<std::string>& names) const {
    std::map<std::string, CurrentNode> out;
    std::vector<std::string> plain;
    for (const auto& name : names) {
        if (!rank_level_base_name(name)) {
            plain.push_back(name);
            continue;
        }
        auto node = rank_level_node(name);
        if (!node) return std::unexpected(node.error());
        // A rank-level label keeps its own text as the current name and only gains the id of its
        // genus or family node.
        if (*node) out.insert_or_assign(name, CurrentNode{name, std::nullopt, (*node)->id});
    }
    if (plain.empty()) return out;

    struct Found {
        std::int64_t id;
        std::string status;
        std::string authority;
    };
    std::map<std::string, Found> found;
    {
        std::vector<db::Param> params(plain.begin(), plain.end());
        auto result = conn_->execute("SELECT scientific_name, id, taxon_status, coalesce(authority, '') FROM nodes "
                                     "WHERE scientific_name IN (" + db::placeholders(plain.size()) + ")",
                                     params);
        if (!result) return std::unexpected(result.error());
        for (std::size_t row = 0; row < result->row_count(); ++row) {
            auto name = result->get_text(row, 0);
            auto id = result->get_int64(row, 1);
            if (!name || !id) return std::unexpected(row_error("node"));
            Found entry{*id, result->get_text(row, 2).value_or(""), result->get_text(row, 3).value_or("")};
            auto it = found.find(*name);
            // Several nodes can share one scientific name. An accepted one, once seen, is kept
            // whatever follows; otherwise the later row replaces the earlier, so an accepted row
            // wins in either order.
            if (it != found.end() && it->second.status == "accepted") continue;
            found.insert_or_assign(*name, std::move(entry));
        }
    }

    // A provisional name is accepted, but only on the authority of bioclip, so a synonym may still
    // redirect it to a node with another authority.
    struct Pending {
        std::string name;
        bool provisional;
    };
    std::vector<Pending> pending;
    for (const auto& name : plain) {
        auto it = found.find(name);
        if (it != found.end() && it->second.status == "accepted") {
            if (it->second.authority != "bioclip")
                out.insert_or_assign(name, CurrentNode{name, std::nullopt, it->second.id});
            else
                pending.push_back({name, true});
        } else {
            pending.push_back({name, false});
        }
    }
    if (pending.empty()) return out;

    // Certain synonyms: a name pointing at two different nodes is ambiguous for good.
    std::map<std::string, std::optional<std::int64_t>> targets;
    {
        std::vector<db::Param> params;
        for (const auto& p : pending) params.emplace_back(p.name);
        auto result = conn_->execute("SELECT synonym_name, node_id FROM taxon_synonyms WHERE confidence = 'certain' AND "
                                     "synonym_name IN (" + db::placeholders(pending.size()) + ")",
                                     params);
        if (!result) return std::unexpected(result.error());
        for (std::size_t row = 0; row < result->row_count(); ++row) {
            auto name = result->get_text(row, 0);
            auto id = result->get_int64(row, 1);
            if (!name || !id) return std::unexpected(row_error("synonym"));
            // A reset target stays in the map as an empty optional instead of being erased. With
            // rows for nodes 1, 2 and 1 again, the second row empties the entry and the third
            // finds it there, so it cannot bring node 1 back.
            auto it = targets.find(*name);
            if (it == targets.end()) targets.emplace(*name, *id);
            else if (it->second && *it->second != *id) it->second.reset();
        }
    }
    std::map<std::int64_t, std::pair<std::string, std::string>> accepted;
    std::vector<db::Param> ids;
    for (const auto& [name, target] : targets)
        if (target) ids.emplace_back(*target);
    // Synonym targets count only if their node is accepted; a target missing from this map is
    // treated below as no redirect.
    if (!ids.empty()) {
        auto result = conn_->execute("SELECT id, scientific_name, coalesce(authority, '') FROM nodes WHERE "
                                     "taxon_status = 'accepted' AND id IN (" + db::placeholders(ids.size()) + ")",
                                     ids);
        if (!result) return std::unexpected(result.error());
        for (std::size_t row = 0; row < result->row_count(); ++row) {
            auto id = result->get_int64(row, 0);
            auto name = result->get_text(row, 1);
            if (!id || !name) return std::unexpected(row_error("accepted node"));
            accepted.insert_or_assign(*id, std::pair{*name, result->get_text(row, 2).value_or("")});
        }
    }
    // A redirect records the new name, the asked name as the former one, and the target id. A
    // provisional name is not moved to another bioclip node, as that would swap one provisional
    // entry for another; it keeps its own node through the fallback below.
    for (const auto& p : pending) {
        auto target = targets.find(p.name);
        if (target != targets.end() && target->second) {
            auto acc = accepted.find(*target->second);
            if (acc != accepted.end() && !(p.provisional && acc->second.second == "bioclip")) {
                out.insert_or_assign(p.name, CurrentNode{acc->second.first, p.name, *target->second});
                continue;
            }
        }
        if (auto it = found.find(p.name); it != found.end())
            out.insert_or_assign(p.name, CurrentNode{p.name, std::nullopt, it->second.id});
    }
    return out;
}

Result<std::map<std::string, std::int64_t>> TaxonomyDb::node_ids_for(const std::vector<std::string>& names) const {
    // Genus swaps count too: a name under its former genus finds the node it moved to.
    auto current = thesaurus_current(names);
    if (!current) return std::unexpected(current.error());
    std::map<std::string, std::int64_t> out;
    // The keys are the names as asked, not the current ones, so callers can look up their own
    // spelling. Unresolved names are absent.
    for (const auto& [name, node] : *current) out.emplace(name, node.id);
    return out;
}

// Only species nodes count: a catalogue id held by a node of another rank gives an empty answer.
Result<std::optional<std::int64_t>> TaxonomyDb::node_id_for_catalog(std::int64_t catalog_id) const {
    auto statement = conn_->prepare("SELECT id FROM nodes WHERE bioclip_catalog_id = ? AND rank = 'species'");
    if (!statement) return std::unexpected(statement.error());
    if (!statement->bind(1, catalog_id)) return std::optional<std::int64_t>{};
    auto result = statement->execute();
    if (!result || result->row_count() == 0) return std::optional<std::int64_t>{};
    return result->get_int64(0, 0);
}

// The keys are broad groups (bird, mammal, reptile, insect, aquatic), not families, and a group
// without catalogue rows is absent.
Result<std::map<std::string, std::int64_t>> TaxonomyDb::catalog_species_by_family() const {
    // The order of the CASE branches matters. The family halacaridae is tested first, because with
    // class arachnida its rows would otherwise count as insects. Amphibian classes fall under
    // reptile, and an unlisted or null class ends in aquatic.
    auto result = conn_->query(
        "SELECT CASE WHEN f = 'halacaridae' THEN 'aquatic' WHEN c = 'aves' THEN 'bird' WHEN c = 'mammalia' THEN "
        "'mammal' WHEN c IN ('reptilia', 'squamata', 'testudines', 'crocodylia', 'lepidosauria', 'sauropsida', "
        "'archelosauria', 'rhynchocephalia', 'amphibia', 'anura', 'caudata', 'urodela', 'gymnophiona') THEN 'reptile' "
        "WHEN c IN ('insecta', 'arachnida', 'myriapoda', 'chilopoda', 'diplopoda', 'entognatha', 'collembola') THEN "
        "'insect' ELSE 'aquatic' END AS grp, COUNT(*) FROM (SELECT lower(coalesce(\"class\", '')) AS c, "
        "lower(coalesce(family, '')) AS f FROM bioclip_catalog) GROUP BY grp");
    if (!result) return std::unexpected(result.error());
    std::map<std::string, std::int64_t> out;
    for (std::size_t row = 0; row < result->row_count(); ++row) {
        auto group = result->get_text(row, 0);
        auto count = result->get_int64(row, 1);
        if (!group || !count) return std::unexpected(row_error("catalogue group"));
        out.emplace(*group, *count);
    }
    return out;
}

// The result is keyed by the trimmed, lower-case text, so a caller who asked for " Robin " finds
// the answer under "robin". Several species may share one vernacular name, hence the list.
Result<std::map<std::string, std::vector<std::string>>> TaxonomyDb::species_by_vernacular_exact(
    const std::vector<std::string>& texts) const {
    // The set drops repeats and blanks. With unique keys no text can land in two chunks further
    // down, so a species is not listed twice under the same key.
    std::set<std::string> unique;
    for (const auto& text : texts) {
        std::string key = to_lower(trim(text));
        if (!key.empty()) unique.insert(std::move(key));
    }
    std::vector<std::string> keys(unique.begin(), unique.end());
    std::map<std::string, std::vector<std::string>> out;
    if (keys.empty()) return out;
    auto add_rows = [&out](const db::QueryResult& result) {
        for (std::size_t row = 0; row < result.row_count(); ++row) {
            auto key = result.get_text(row, 0);
            auto name = result.get_text(row, 1);
            if (key && name) out[*key].push_back(*name);
        }
    };
    // All the texts in one statement, as one JSON list: a statement a few hundred texts costs
    // more in preparing than in matching. Texts that are not UTF-8 go the old way, a statement
    // of placeholders a chunk, whose binding reports them.
    std::string list = "[";
    bool listed = true;
    for (const auto& key : keys) {
        // Keys are never empty, so once the first one is written the list is longer than its
        // opening bracket and each later key gets a comma before it.
        if (list.size() > 1) list += ',';
        if (!(listed = common::append_json_string(list, key))) break;
    }
    list += ']';
    if (listed) {
        auto result = conn_->execute("SELECT DISTINCT lower(v.name), n.scientific_name FROM vernacular_names v JOIN "
                                     "nodes n ON n.id = v.node_id WHERE lower(v.name) IN (SELECT unnest(from_json(?, "
                                     "'[\"VARCHAR\"]'))) AND n.rank = 'species' ORDER BY 1, 2",
                                     {list});
        if (!result) return std::unexpected(result.error());
        add_rows(*result);
        return out;
    }
    // With 1,200 keys the chunks hold 500, 500 and 200; the min keeps the last one from running
    // past the end.
    constexpr std::size_t kChunk = 500;
    for (std::size_t start = 0; start < keys.size(); start += kChunk) {
        std::size_t count = std::min(kChunk, keys.size() - start);
        std::vector<db::Param> params(keys.begin() + static_cast<std::ptrdiff_t>(start),
                                      keys.begin() + static_cast<std::ptrdiff_t>(start + count));
        auto result = conn_->execute("SELECT DISTINCT lower(v.name), n.scientific_name FROM vernacular_names v JOIN "
                                     "nodes n ON n.id = v.node_id WHERE lower(v.name) IN (" + db::placeholders(count) +
                                         ") AND n.rank = 'species' ORDER BY 1, 2",
                                     params);
        if (!result) return std::unexpected(result.error());
        add_rows(*result);
    }
    return out;
}

} // namespace taxonomy
