// Taxonomy lookups of the thesaurus matcher: every name compared on a folded key (lower case,
// ligatures spelled out, accents stripped, punctuation runs as one blank) inside the database.
#include "core/taxonomy/thesaurus_lookup.hpp"

#include "core/common/text.hpp"
#include "core/db/sql_text.hpp"
#include "core/thesaurus/records.hpp"

#include <algorithm>
#include <tuple>

namespace taxonomy {
namespace {

using thesaurus::ThesaurusCandidate;

// Finds species, regional forms and higher taxa for free-text names by folding both sides of the
// comparison with the same SQL expression. Asked texts go into a table q, get their key in qk and
// are joined to the folded names. The rows found then pass through thesaurus_current, so
// candidates carry the current name and id, and rows that meet on one current species are merged.
// Folding lowers the text before replacing ligatures, so "Œdicnème" becomes "oedicneme".
// ThesaurusLookup only forwards to these TaxonomyDb methods.
std::string thesaurus_name_key(std::string_view expr) {
    return "trim(regexp_replace(strip_accents(replace(replace(replace(lower(" + std::string(expr) +
           "), 'œ', 'oe'), 'æ', 'ae'), 'ß', 'ss')), '[^a-z0-9]+', ' ', 'g'))";
}

// Every name a node `n` is known by (scientific, vernacular, synonym) under `condition`.
std::string thesaurus_names_block(std::string_view condition) {
    // The condition is pasted in three times and must use the alias n. It cannot hold a
    // placeholder of its own, since each one would then need binding three times. UNION ALL keeps
    // repeats, so the queries that read this block group their rows or select distinct ones.
    const std::string c(condition);
    return "names AS ( SELECT n.id AS node_id, n.scientific_name AS name, false AS via_synonym FROM nodes n "
           "WHERE " + c + " UNION ALL SELECT v.node_id, v.name, false FROM vernacular_names v JOIN nodes n "
           "ON n.id = v.node_id WHERE " + c + " UNION ALL SELECT s.node_id, s.synonym_name, true FROM "
           "taxon_synonyms s JOIN nodes n ON n.id = s.node_id WHERE " + c + " )";
}

// One row per value, so 3 gives "(?),(?),(?)". Zero gives empty text, which is no valid VALUES
// list; callers return before that.
std::string thesaurus_values_list(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "(?)" : ",(?)";
    return out;
}

// Blank names are dropped, and the trimmed text becomes the key of the answers, so a caller has to
// look results up by the trimmed form.
std::vector<std::string> thesaurus_trimmed_names(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& name : names)
        if (auto t = common::trim_unicode(name); !t.empty()) out.emplace_back(t);
    return out;
}

// Sorting comes first because std::unique only removes equal neighbours.
void thesaurus_sort_unique(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// (scientific name, node id) of the current node of `name`, else the row's own.
std::pair<std::string, std::int64_t> thesaurus_current_or(const std::map<std::string, CurrentNode>& current,
                                                const std::string& name, std::int64_t id) {
    if (auto it = current.find(name); it != current.end()) return {it->second.name, it->second.id};
    return {name, id};
}

// One asked text paired with one species. Here exact means equal apart from case and outer blanks,
// not merely equal after folding; synonym_only means that no scientific or vernacular name of the
// species matched.
struct ThesaurusSpeciesRow {
    std::string raw;
    std::int64_t id = 0;
    std::string scientific;
    std::string order;
    bool exact = false;
    bool synonym_only = false;
};

// Like the species row, but for a regional form: id, scientific and order belong to the parent
// species, and trinomial names the form itself.
struct ThesaurusFormRow {
    std::string raw;
    std::int64_t id = 0;
    std::string scientific;
    std::string order;
    std::string trinomial;
    bool exact = false;
};

} // namespace

// Extends current_nodes with genus swaps that are not marked certain. Such a swap is followed only
// if it leads to exactly one accepted species, so an unclear one leaves the first answer as it
// was.
Result<std::map<std::string, CurrentNode>> TaxonomyDb::thesaurus_current(const std::vector<std::string>& names) const {
    auto found = current_nodes(names);
    if (!found) return std::unexpected(found.error());
    std::map<std::string, CurrentNode> out = std::move(*found);
    std::vector<std::string> open;
    for (const auto& name : names) {
        auto it = out.find(name);
        // Names already moved to another name are settled. Those left are unknown, or map to
        // themselves, which also happens to a name whose own node is not accepted.
        if (it == out.end() || it->second.name == name) open.push_back(name);
    }
    thesaurus_sort_unique(open);
    if (open.empty()) return out;

    std::vector<db::Param> params(open.begin(), open.end());
    // DISTINCT matters for the count below: two synonym rows for the same node would otherwise
    // look like two targets and block the swap. The NOT EXISTS part keeps a name that is still
    // accepted from being redirected.
    auto rows = conn_->execute(
        "SELECT DISTINCT s.synonym_name, t.id, t.scientific_name FROM taxon_synonyms s JOIN nodes t ON "
        "t.id = s.node_id WHERE s.synonym_name IN (" + db::placeholders(open.size()) + ") AND s.change_type = "
        "'swap' AND s.confidence <> 'ambiguous' AND t.taxon_status = 'accepted' AND t.rank = 'species' AND "
        "NOT EXISTS (SELECT 1 FROM nodes r WHERE r.scientific_name = s.synonym_name AND r.taxon_status = "
        "'accepted')",
        params);
    if (!rows) return std::unexpected(rows.error());
    std::map<std::string, std::vector<CurrentNode>> targets;
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto synonym = rows->get_text(row, 0);
        auto id = rows->get_int64(row, 1);
        auto scientific = rows->get_text(row, 2);
        if (!synonym || !id || !scientific) return std::unexpected(row_error("thesaurus genus swap"));
        // Rejected pairs are dropped before the targets are counted, so they cannot make a good
        // swap ambiguous.
        if (!thesaurus::same_epithet(*synonym, *scientific)) continue;
        targets[*synonym].push_back(CurrentNode{*scientific, *synonym, *id});
    }
    // With one target the swap replaces what current_nodes gave for the name; with two or more
    // nothing changes.
    for (auto& [synonym, nodes] : targets)
        if (nodes.size() == 1) out.insert_or_assign(synonym, std::move(nodes.front()));
    return out;
}

// Matches are tried in order of strength: scientific or vernacular names, then regional forms,
// then synonyms. A text that matches at one level loses the weaker ones. Texts without a match are
// absent from the map.
Result<std::unordered_map<std::string, std::vector<ThesaurusCandidate>>> TaxonomyDb::thesaurus_species(
    const std::vector<std::string>& names) const {
    std::unordered_map<std::string, std::vector<ThesaurusCandidate>> out;
    std::vector<std::string> raws = thesaurus_trimmed_names(names);
    thesaurus_sort_unique(raws);
    if (raws.empty()) return out;
    const std::vector<db::Param> params(raws.begin(), raws.end());

    // GROUP BY ALL makes one row per text and species, however many of its names matched. bool_or
    // sets exact if one name matched exactly; bool_and sets synonym_only if each match came from a
    // synonym.
    auto rows = conn_->execute(
        "WITH q(raw) AS (VALUES " + thesaurus_values_list(raws.size()) + "), qk AS (SELECT raw, " +
            thesaurus_name_key("raw") + " AS k FROM q), " + thesaurus_names_block("n.rank = 'species'") +
            " SELECT qk.raw, n.id, n.scientific_name, coalesce(n.\"order\", ''), bool_or(lower(trim(names.name)) "
            "= lower(trim(qk.raw))), bool_and(names.via_synonym) FROM names JOIN qk ON " +
            thesaurus_name_key("names.name") + " = qk.k JOIN nodes n ON n.id = names.node_id GROUP BY ALL",
        params);
    if (!rows) return std::unexpected(rows.error());
    std::vector<ThesaurusSpeciesRow> species;
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        ThesaurusSpeciesRow r;
        auto raw = rows->get_text(row, 0);
        auto id = rows->get_int64(row, 1);
        auto scientific = rows->get_text(row, 2);
        auto order = rows->get_text(row, 3);
        auto exact = rows->get_bool(row, 4);
        auto synonym_only = rows->get_bool(row, 5);
        if (!raw || !id || !scientific || !order || !exact || !synonym_only)
            return std::unexpected(row_error("thesaurus species"));
        species.push_back(ThesaurusSpeciesRow{*raw, *id, *scientific, *order, *exact, *synonym_only});
    }
    // Rows come in no fixed order: a stable one keeps answers (and merged orders) repeatable.
    std::sort(species.begin(), species.end(), [](const ThesaurusSpeciesRow& a, const ThesaurusSpeciesRow& b) {
        return std::tie(a.raw, a.id) < std::tie(b.raw, b.id);
    });
    // A text is direct as soon as one species matched by a scientific or vernacular name. Only the
    // other texts go on to the regional forms.
    std::unordered_set<std::string> direct;
    for (const auto& r : species)
        if (!r.synonym_only) direct.insert(r.raw);
    std::vector<std::string> remaining;
    for (const auto& raw : raws)
        if (!direct.contains(raw)) remaining.push_back(raw);

    std::unordered_map<std::string, std::vector<ThesaurusCandidate>> form_matches;
    if (!remaining.empty() && has_regional_forms()) {
        const std::vector<db::Param> form_params(remaining.begin(), remaining.end());
        // A form is known by its trinomial, its listed names, and the genus joined to the form
        // epithet: "Motacilla alba yarrellii" with epithet yarrellii also answers to "Motacilla
        // yarrellii". Nominate forms are left out of the last rule, because "Motacilla alba alba"
        // would yield the name of the species.
        auto form_rows = conn_->execute(
            "WITH q(raw) AS (VALUES " + thesaurus_values_list(remaining.size()) + "), qk AS (SELECT raw, " +
                thesaurus_name_key("raw") +
                " AS k FROM q), fnames AS ( SELECT f.id AS form_id, f.trinomial AS name FROM regional_forms f "
                "UNION ALL SELECT v.form_id, v.name FROM regional_form_names v UNION ALL SELECT f.id, "
                "split_part(f.trinomial, ' ', 1) || ' ' || f.epithet FROM regional_forms f WHERE NOT "
                "f.is_nominate ) SELECT qk.raw, n.id, n.scientific_name, coalesce(n.\"order\", ''), f.trinomial, "
                "bool_or(lower(trim(fnames.name)) = lower(trim(qk.raw))) FROM fnames JOIN qk ON " +
                thesaurus_name_key("fnames.name") +
                " = qk.k JOIN regional_forms f ON f.id = fnames.form_id JOIN nodes n ON n.id = "
                "f.species_node_id WHERE n.rank = 'species' GROUP BY ALL",
            form_params);
        if (!form_rows) return std::unexpected(form_rows.error());
        std::vector<ThesaurusFormRow> forms;
        std::vector<std::string> form_species;
        for (std::size_t row = 0; row < form_rows->row_count(); ++row) {
            auto raw = form_rows->get_text(row, 0);
            auto id = form_rows->get_int64(row, 1);
            auto scientific = form_rows->get_text(row, 2);
            auto order = form_rows->get_text(row, 3);
            auto trinomial = form_rows->get_text(row, 4);
            auto exact = form_rows->get_bool(row, 5);
            if (!raw || !id || !scientific || !order || !trinomial || !exact)
                return std::unexpected(row_error("thesaurus forms"));
            form_species.push_back(*scientific);
            forms.push_back(ThesaurusFormRow{*raw, *id, *scientific, *order, *trinomial, *exact});
        }
        // Sorted before merging, since the first row of a merged group supplies the order and the
        // database promises no row order.
        std::sort(forms.begin(), forms.end(), [](const ThesaurusFormRow& a, const ThesaurusFormRow& b) {
            return std::tie(a.raw, a.id, a.trinomial) < std::tie(b.raw, b.id, b.trinomial);
        });
        thesaurus_sort_unique(form_species);
        auto current = thesaurus_current(form_species);
        if (!current) return std::unexpected(current.error());
        for (const auto& r : forms) {
            auto [scientific, id] = thesaurus_current_or(*current, r.scientific, r.id);
            auto& list = form_matches[r.raw];
            // Two old species nodes may map to one current species. The same form under both
            // becomes one candidate, which is exact if either row was.
            auto same = std::find_if(list.begin(), list.end(), [&](const ThesaurusCandidate& c) {
                return c.scientific == scientific && c.form == r.trinomial;
            });
            if (same != list.end())
                same->exact = same->exact || r.exact;
            else
                list.push_back(ThesaurusCandidate{scientific, r.order, r.trinomial, id, r.exact});
        }
    }

    // Runs only now because it needs both earlier results. If a text is the vernacular name of
    // species A and a synonym of species B, B is removed; if it names a form, its synonym-only
    // species go as well.
    std::erase_if(species, [&](const ThesaurusSpeciesRow& r) {
        return r.synonym_only && (direct.contains(r.raw) || form_matches.contains(r.raw));
    });
    std::vector<std::string> scientific_names;
    for (const auto& r : species) scientific_names.push_back(r.scientific);
    thesaurus_sort_unique(scientific_names);
    auto current = thesaurus_current(scientific_names);
    if (!current) return std::unexpected(current.error());
    for (const auto& r : species) {
        auto [scientific, id] = thesaurus_current_or(*current, r.scientific, r.id);
        auto& list = out[r.raw];
        // Compares current names, so an old and a new node of one species give a single candidate.
        // It keeps the order of the row with the lowest id, as the rows are sorted by text and id.
        auto same = std::find_if(list.begin(), list.end(),
                                 [&](const ThesaurusCandidate& c) { return c.scientific == scientific; });
        if (same != list.end())
            same->exact = same->exact || r.exact;
        else
            list.push_back(ThesaurusCandidate{scientific, r.order, std::nullopt, id, r.exact});
    }
    // A text with form matches has no species candidates left: it was not direct, and its
    // synonym-only rows were erased above. The forms therefore start a fresh list.
    for (auto& [raw, list] : form_matches) {
        auto& target = out[raw];
        target.insert(target.end(), list.begin(), list.end());
    }
    // The stable sort leaves candidates with the same scientific name, such as several forms of
    // one species, in the order they were added.
    for (auto& [raw, list] : out)
        std::stable_sort(list.begin(), list.end(), [](const ThesaurusCandidate& a, const ThesaurusCandidate& b) {
            return a.scientific < b.scientific;
        });
    return out;
}

// Tells which of the texts name a taxon outside the species level and the ranks below it. The
// answer holds the trimmed texts as asked, not the names of the taxa they matched.
Result<std::set<std::string>> TaxonomyDb::thesaurus_higher_ranks(const std::vector<std::string>& names) const {
    std::set<std::string> out;
    const std::vector<std::string> raws = thesaurus_trimmed_names(names);
    if (raws.empty()) return out;
    const std::vector<db::Param> params(raws.begin(), raws.end());
    auto rows = conn_->execute(
        "WITH q(raw) AS (VALUES " + thesaurus_values_list(raws.size()) + "), qk AS (SELECT raw, " +
            thesaurus_name_key("raw") + " AS k FROM q), " +
            thesaurus_names_block("n.rank NOT IN ('species', 'subspecies', 'variety', 'form')") +
            " SELECT DISTINCT qk.raw FROM names JOIN qk ON " + thesaurus_name_key("names.name") + " = qk.k",
        params);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto raw = rows->get_text(row, 0);
        if (!raw) return std::unexpected(row_error("thesaurus higher ranks"));
        out.insert(std::move(*raw));
    }
    return out;
}

// A batch of one. Text and order come back from the query unchanged, so the same pair serves as
// the lookup key afterwards.
Result<std::vector<ThesaurusCandidate>> TaxonomyDb::thesaurus_near_species(const std::string& name,
                                                                           const std::string& order) const {
    auto found = thesaurus_near_species_all({thesaurus::NearAsk{name, order}});
    if (!found) return std::unexpected(found.error());
    auto it = found->find(thesaurus::NearAsk{name, order});
    if (it == found->end()) return std::vector<ThesaurusCandidate>{};
    return std::move(it->second);
}

// Near means an edit distance of at most 1 between folded keys, within the asked order only:
// "robbin" is near "robin", but "robni" is not, as a swap of two letters counts as 2. A distance
// of 0 also passes. Asks without a near name are absent.
Result<thesaurus::NearMap> TaxonomyDb::thesaurus_near_species_all(const std::vector<thesaurus::NearAsk>& asks) const {
    // The folded names of the asked orders are made once per statement, not once per keyword.
    constexpr std::size_t per_statement = 400;
    std::map<thesaurus::NearAsk, std::vector<std::pair<std::int64_t, std::string>>> found;
    std::vector<std::string> scientific_names;
    // Each ask binds two values, so a full statement has 800 parameters; 900 asks run as 400, 400
    // and 100. Rows are gathered over all the statements before names are mapped, which takes one
    // thesaurus_current call instead of one per batch.
    for (std::size_t first = 0; first < asks.size(); first += per_statement) {
        const std::size_t count = std::min(per_statement, asks.size() - first);
        std::vector<db::Param> params;
        params.reserve(count * 2);
        std::string values;
        for (std::size_t i = 0; i < count; ++i) {
            values += i == 0 ? "(?, ?)" : ",(?, ?)";
            params.emplace_back(asks[first + i].first);
            params.emplace_back(asks[first + i].second);
        }
        // The orders are read from q and not bound again, which lets the condition appear three
        // times without further parameters. A node with a null order cannot match.
        const std::string condition = "n.rank = 'species' AND n.\"order\" IN (SELECT ord FROM q)";
        // The length test is a cheap filter before levenshtein. It loses nothing, since one edit
        // changes the length by at most 1.
        auto rows = conn_->execute(
            "WITH q(raw, ord) AS (VALUES " + values + "), qk AS (SELECT DISTINCT raw, ord, " +
                thesaurus_name_key("raw") + " AS k FROM q), names AS ( SELECT n.id AS node_id, n.\"order\" AS "
                "ord, n.scientific_name AS name FROM nodes n WHERE " + condition + " UNION ALL SELECT v.node_id, "
                "n.\"order\", v.name FROM vernacular_names v JOIN nodes n ON n.id = v.node_id WHERE " + condition +
                " UNION ALL SELECT s.node_id, n.\"order\", s.synonym_name FROM taxon_synonyms s JOIN nodes n ON "
                "n.id = s.node_id WHERE " + condition + " ), nk AS (SELECT node_id, ord, " +
                thesaurus_name_key("name") + " AS k FROM names) SELECT DISTINCT qk.raw, qk.ord, n.id, "
                "n.scientific_name FROM nk JOIN qk ON nk.ord = qk.ord JOIN nodes n ON n.id = nk.node_id WHERE "
                "abs(length(nk.k) - length(qk.k)) <= 1 AND levenshtein(nk.k, qk.k) <= 1",
            params);
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t row = 0; row < rows->row_count(); ++row) {
            auto raw = rows->get_text(row, 0);
            auto ord = rows->get_text(row, 1);
            auto id = rows->get_int64(row, 2);
            auto scientific = rows->get_text(row, 3);
            if (!raw || !ord || !id || !scientific) return std::unexpected(row_error("thesaurus near species"));
            // Copied here, before the next statement moves the same string away.
            scientific_names.push_back(*scientific);
            found[thesaurus::NearAsk{std::move(*raw), std::move(*ord)}].emplace_back(*id, std::move(*scientific));
        }
    }
    thesaurus_sort_unique(scientific_names);
    auto current = thesaurus_current(scientific_names);
    if (!current) return std::unexpected(current.error());
    thesaurus::NearMap out;
    for (auto& [ask, rows] : found) {
        // Ordered by node id, so if several old nodes share a current species the lowest id
        // decides and the answer does not depend on row order.
        std::sort(rows.begin(), rows.end());
        auto& list = out[ask];
        for (const auto& [row_id, row_name] : rows) {
            auto [scientific, id] = thesaurus_current_or(*current, row_name, row_id);
            // Different nodes may lead to the same current species, and a species may turn up in
            // two batches if an ask is repeated; it is listed once per ask.
            if (std::any_of(list.begin(), list.end(), [&](const ThesaurusCandidate& c) { return c.scientific == scientific; }))
                continue;
            // The candidate carries the asked order, which its matched node also has, and is not
            // marked exact even when the distance was 0.
            list.push_back(ThesaurusCandidate{scientific, ask.second, std::nullopt, id, false});
        }
    }
    return out;
}

// Keys are the scientific names as stored, with no mapping to current names, so callers should
// pass names that the species nodes carry. Species without forms are absent.
Result<std::unordered_map<std::string, std::vector<std::string>>> TaxonomyDb::thesaurus_forms_of(
    const std::vector<std::string>& species) const {
    std::unordered_map<std::string, std::vector<std::string>> out;
    // The regional form tables are queried only when has_regional_forms() says so; otherwise the
    // answer is empty, not an error.
    if (species.empty() || !has_regional_forms()) return out;
    const std::vector<db::Param> params(species.begin(), species.end());
    auto rows = conn_->execute(
        "SELECT n.scientific_name, f.trinomial FROM regional_forms f JOIN nodes n ON n.id = f.species_node_id "
        "WHERE n.rank = 'species' AND n.scientific_name IN (" + db::placeholders(species.size()) + ")",
        params);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto scientific = rows->get_text(row, 0);
        auto trinomial = rows->get_text(row, 1);
        if (!scientific || !trinomial) return std::unexpected(row_error("thesaurus forms of"));
        out[*scientific].push_back(std::move(*trinomial));
    }
    return out;
}

// Ids of missing nodes or of other ranks are absent from the answer, so its size can be smaller
// than that of the list.
Result<std::map<std::int64_t, ThesaurusCandidate>> TaxonomyDb::thesaurus_species_by_id(
    const std::vector<std::int64_t>& ids) const {
    std::map<std::int64_t, ThesaurusCandidate> out;
    if (ids.empty()) return out;
    const std::vector<db::Param> params(ids.begin(), ids.end());
    auto rows = conn_->execute("SELECT id, scientific_name, coalesce(\"order\", '') FROM nodes WHERE rank = "
                               "'species' AND id IN (" + db::placeholders(ids.size()) + ")",
                               params);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::tuple<std::int64_t, std::string, std::string>> found;
    std::vector<std::string> scientific_names;
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto id = rows->get_int64(row, 0);
        auto scientific = rows->get_text(row, 1);
        auto order = rows->get_text(row, 2);
        if (!id || !scientific || !order) return std::unexpected(row_error("thesaurus species by id"));
        scientific_names.push_back(*scientific);
        found.emplace_back(*id, std::move(*scientific), std::move(*order));
    }
    thesaurus_sort_unique(scientific_names);
    auto current = thesaurus_current(scientific_names);
    if (!current) return std::unexpected(current.error());
    for (const auto& [row_id, row_name, order] : found) {
        auto [scientific, id] = thesaurus_current_or(*current, row_name, row_id);
        // The key is the id asked for, while the candidate holds the id of the current node. If
        // node 5 is now node 9, entry 5 holds a candidate with id 9. It counts as exact because
        // the species was given by id, not by a text to compare.
        out.insert_or_assign(row_id, ThesaurusCandidate{scientific, order, std::nullopt, id, true});
    }
    return out;
}

Result<thesaurus::CandidateMap> ThesaurusLookup::species(const std::vector<std::string>& names) const {
    return db_.thesaurus_species(names);
}

// The database method returns an ordered set; it is copied into the unordered one this interface
// uses, and an error is passed on unchanged.
Result<std::unordered_set<std::string>> ThesaurusLookup::higher_ranks(const std::vector<std::string>& names) const {
    auto found = db_.thesaurus_higher_ranks(names);
    if (!found) return std::unexpected(found.error());
    return std::unordered_set<std::string>(found->begin(), found->end());
}

Result<thesaurus::NearMap> ThesaurusLookup::near_species(const std::vector<thesaurus::NearAsk>& asks) const {
    return db_.thesaurus_near_species_all(asks);
}

Result<thesaurus::FormsMap> ThesaurusLookup::forms_of(const std::vector<std::string>& species) const {
    return db_.thesaurus_forms_of(species);
}

} // namespace taxonomy
