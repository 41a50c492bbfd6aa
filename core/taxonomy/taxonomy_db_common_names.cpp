// Common names: one name per taxon chosen by a fixed ranking, found along a language cascade;
// catalogue names, names left without a common name, and all names of one language.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/db/sql_text.hpp"
#include "core/taxonomy/names.hpp"

#include <algorithm>

namespace taxonomy {
namespace {

using NameMap = std::map<std::string, std::string>;

// Builds the memo key. The record separator marks where the names end and the codes begin, so a
// value moved from one list to the other gives a different key.
std::string two_lists(const std::vector<std::string>& names, const std::vector<std::string>& codes) {
    return join_unit(names) + std::string(kRecordSep) + join_unit(codes);
}

} // namespace

// The result is keyed by the names as the caller wrote them. Names that lead to no current node,
// or whose node has no usable name in the cascade, are absent.
Result<NameMap> TaxonomyDb::common_names_in(const std::vector<std::string>& names,
                                            const std::vector<std::string>& cascade) const {
    NameMap out;
    if (names.empty() || cascade.empty()) return out;
    auto current = current_nodes(names);
    if (!current) return std::unexpected(current.error());
    // Several names can lead to one node, such as an old and a current name. They share one group,
    // so the node is queried once and each of them gets the same common name.
    std::map<std::int64_t, std::vector<std::string>> groups;
    for (const auto& name : names)
        if (auto it = current->find(name); it != current->end()) groups[it->second.id].push_back(name);
    if (groups.empty()) return out;

    // Without the is_canonical column the literal true stands in, so the row layout stays the same
    // and canonical status separates no rows. Stored languages are lowered but the bound codes are
    // not, so the cascade has to be in lower case. An exclusion without a language applies to
    // every language.
    const std::string sql =
        "SELECT node_id, lower(language), name, is_preferred, source, source_ordinal, " +
        std::string(has_canonical_ ? "is_canonical" : "true") + " FROM vernacular_names WHERE lower(language) IN (" +
        db::placeholders(cascade.size()) + ") AND node_id IN (" + db::placeholders(groups.size()) +
        ") AND (NOT EXISTS (SELECT 1 FROM excluded_names f WHERE f.node_id = vernacular_names.node_id AND f.lname = "
        "lower(vernacular_names.name) AND (f.language IS NULL OR f.language = vernacular_names.language)))";
    // Parameters follow the order of the placeholders: cascade codes first, then one id per group.
    std::vector<db::Param> params(cascade.begin(), cascade.end());
    for (const auto& [id, group] : groups) params.emplace_back(id);
    auto result = conn_->execute(sql, params);
    if (!result) return std::unexpected(result.error());

    std::map<std::pair<std::int64_t, std::string>, std::vector<NameRow>> rows;
    for (std::size_t row = 0; row < result->row_count(); ++row) {
        auto node = result->get_int64(row, 0);
        auto language = result->get_text(row, 1);
        auto name = result->get_text(row, 2);
        auto preferred = result->get_bool(row, 3);
        auto source = result->get_text(row, 4);
        auto ordinal = result->get_int64(row, 5);
        auto canonical = result->get_bool(row, 6);
        // A null ordinal is allowed, but one that is present and unreadable fails the whole call.
        // The canonical flag is not checked here; if it can't be read it counts as false.
        if (!node || !language || !name || !preferred || !source || (!ordinal && !result->is_null(row, 5)))
            return fail(Errc::database, "taxonomy: unreadable vernacular row");
        // Entities are decoded before the ranking, so best_name compares names as they will be
        // shown.
        rows[{*node, *language}].push_back(NameRow{
            decode_html_entities(*name), *source,
            ordinal ? std::optional<std::int32_t>(static_cast<std::int32_t>(*ordinal)) : std::nullopt, *preferred,
            canonical.value_or(false)});
    }
    for (const auto& [id, group] : groups) {
        // The order of the cascade decides before the ranking does. With the cascade fr, en and
        // rows in both, the best French name wins even if an English row is preferred. A language
        // whose rows yield no best name passes the turn to the next.
        for (const auto& code : cascade) {
            auto it = rows.find({id, code});
            if (it == rows.end()) continue;
            auto best = best_name(it->second);
            if (!best) continue;
            for (const auto& name : group) out.insert_or_assign(name, best->name);
            break;
        }
    }
    return out;
}

Result<NameMap> TaxonomyDb::common_names_cascade(const std::vector<std::string>& names,
                                                 const std::vector<std::string>& codes) const {
    return memo<NameMap>("common_names_cascade", two_lists(names, codes), [&]() -> Result<NameMap> {
        auto cascade = locale_cascade_with(codes, true);
        if (!cascade) return std::unexpected(cascade.error());
        return common_names_in(names, *cascade);
    });
}

// Uses the same key as common_names_cascade, so the differing memo name is what keeps the two sets
// of results apart.
Result<NameMap> TaxonomyDb::common_names_chain(const std::vector<std::string>& names,
                                               const std::vector<std::string>& codes) const {
    return memo<NameMap>("common_names_chain", two_lists(names, codes), [&]() -> Result<NameMap> {
        auto cascade = locale_chain(codes);
        if (!cascade) return std::unexpected(cascade.error());
        return common_names_in(names, *cascade);
    });
}

Result<NameMap> TaxonomyDb::common_names_exact(const std::vector<std::string>& names, const std::string& code) const {
    auto cascade = locale_chain({code});
    if (!cascade) return std::unexpected(cascade.error());
    return common_names_in(names, *cascade);
}

// A failed lookup and a missing name both come back as nullopt, so a caller can't tell them apart.
std::optional<std::string> TaxonomyDb::rank_name_exact(std::string_view name, const std::string& language) const {
    const std::string t = trim(name);
    if (t.empty()) return std::nullopt;
    // Having no name is stored as an empty optional inside a successful result, which is why two
    // levels are checked afterwards.
    auto found = memo<std::optional<std::string>>(
        "rank_name_exact", t + std::string(kUnitSep) + language, [&]() -> Result<std::optional<std::string>> {
            auto names = common_names_exact({t}, language);
            if (!names) return std::unexpected(names.error());
            // The map is keyed by the name as asked, so the lookup must use the same trimmed text
            // that was passed in.
            auto it = names->find(t);
            return it == names->end() ? std::optional<std::string>{} : std::optional<std::string>{it->second};
        });
    if (!found || !*found) return std::nullopt;
    std::string trimmed = trim(**found);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

Result<NameMap> TaxonomyDb::common_names_language(const std::vector<std::string>& names,
                                                  const std::string& base) const {
    return memo<NameMap>("common_names_language", join_unit(names) + std::string(kRecordSep) + base,
                         [&]() -> Result<NameMap> {
                             auto chain = language_chain(base);
                             if (!chain) return std::unexpected(chain.error());
                             return common_names_in(names, *chain);
                         });
}

// Shares its memo entries with common_names_cascade called with this single code.
Result<NameMap> TaxonomyDb::common_names(const std::vector<std::string>& names, const std::string& code) const {
    return common_names_cascade(names, {code});
}

Result<NameMap> TaxonomyDb::index_common_names(const std::vector<std::string>& labels) const {
    std::vector<std::string> kept;
    // Only labels with a space inside can match a genus and epithet pair, so single words are
    // dropped before querying.
    for (const auto& label : labels)
        if (trim(label).find(' ') != std::string::npos) kept.push_back(label);
    NameMap out;
    constexpr std::size_t kBatch = 500;
    // Limits the placeholders per statement: 1200 labels run as batches of 500, 500 and 200.
    for (std::size_t start = 0; start < kept.size(); start += kBatch) {
        std::size_t count = std::min(kBatch, kept.size() - start);
        std::vector<db::Param> params(kept.begin() + static_cast<std::ptrdiff_t>(start),
                                      kept.begin() + static_cast<std::ptrdiff_t>(start + count));
        // Several catalogue rows can share a binomial, and min picks one name for it regardless of
        // row order. Blank names are filtered out first, since an empty string would otherwise be
        // the minimum.
        auto result = conn_->execute("SELECT genus || ' ' || species_epithet, min(common_name) FROM bioclip_catalog "
                                     "WHERE genus || ' ' || species_epithet IN (" + db::placeholders(count) +
                                         ") AND coalesce(trim(common_name), '') <> '' GROUP BY 1",
                                     params);
        if (!result) return std::unexpected(result.error());
        for (std::size_t row = 0; row < result->row_count(); ++row) {
            auto binomial = result->get_text(row, 0);
            auto name = result->get_text(row, 1);
            if (!binomial || !name) return fail(Errc::database, "taxonomy: unreadable catalogue row");
            out.insert_or_assign(*binomial, *name);
        }
    }
    return out;
}

// Reports only names that lead to a current node. A name the taxonomy does not know is left out,
// not reported as nameless.
Result<std::vector<std::string>> TaxonomyDb::nameless(const std::vector<std::string>& names,
                                                      const NameMap& found) const {
    auto current = current_nodes(names);
    if (!current) return std::unexpected(current.error());
    std::vector<std::string> out;
    for (const auto& [name, node] : *current)
        if (!found.contains(name)) out.push_back(name);
    // Makes the result independent of the order in which the resolved names are iterated.
    std::sort(out.begin(), out.end());
    return out;
}

// Matches one language exactly, without cascade or ranking. Nodes that have no name in it get no
// entry in the map.
Result<std::map<std::int64_t, std::vector<std::string>>> TaxonomyDb::vernacular_all(
    const std::vector<std::int64_t>& node_ids, const std::string& language) const {
    std::map<std::int64_t, std::vector<std::string>> out;
    if (node_ids.empty()) return out;
    // The language is bound first because its placeholder precedes the id list.
    std::vector<db::Param> params{language};
    for (auto id : node_ids) params.emplace_back(id);
    auto result = conn_->execute("SELECT node_id, name FROM vernacular_names WHERE language = ? AND node_id IN (" +
                                     db::placeholders(node_ids.size()) + ") ORDER BY node_id, lower(name), name",
                                 params);
    if (!result) return std::unexpected(result.error());
    for (std::size_t row = 0; row < result->row_count(); ++row) {
        auto id = result->get_int64(row, 0);
        auto name = result->get_text(row, 1);
        if (!id || !name) return fail(Errc::database, "taxonomy: unreadable vernacular row");
        auto& list = out[*id];
        // Of spellings that differ only in ASCII case, the first in the query's order is kept.
        // Names that differ in the case of an accented letter both stay.
        bool seen = std::any_of(list.begin(), list.end(),
                                [&](const std::string& other) { return equals_ignore_ascii_case(other, *name); });
        if (!seen) list.push_back(*name);
    }
    return out;
}

} // namespace taxonomy
