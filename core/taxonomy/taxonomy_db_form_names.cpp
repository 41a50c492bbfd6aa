// Names of regional forms as the rest of the system needs them: names of trinomials, the best
// name of one form, a form's name-choice groups and name counts, and the search of species
// through the names and trinomials of their forms.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/taxonomy/names.hpp"

#include <algorithm>

namespace taxonomy {
namespace {

using regional_forms::SubspeciesHit;

// Lower case, accents stripped, the typographic apostrophe made plain: the same text on both
// sides of every comparison of the subspecies search.
std::string normalized_sql(std::string_view x) {
    // The argument is pasted in as SQL text, so it must be a column expression or a placeholder
    // and not a value. The four quotes are one escaped apostrophe, so "Côte d’Or" becomes "cote
    // d'or".
    return "replace(strip_accents(lower(" + std::string(x) + ")), '’', '''')";
}

// A count of 3 gives "lower(?),lower(?),lower(?)" to stand inside IN (...). Zero gives an empty
// list, which is not valid there, so both callers return early when they have nothing to bind.
std::string lower_placeholders(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += i == 0 ? "lower(?)" : ",lower(?)";
    return out;
}

// Counts words and nothing more: "Parus major major" passes, "Parus major" and a four-word name
// with a rank marker do not.
bool is_trinomial(std::string_view text) {
    return split_whitespace(text).size() == 3;
}

} // namespace

// The keys of the result are the caller's own spellings. A trinomial unknown to the database is
// left out, while a known one without a name in the cascade maps to itself, so callers can tell
// the two apart.
Result<std::map<std::string, std::string>>
TaxonomyDb::form_names_for(const std::vector<std::string>& trinomials,
                           const std::vector<std::string>& codes) const {
    std::map<std::string, std::string> out;
    std::vector<std::string> kept;
    for (const auto& input : trinomials)
        if (is_trinomial(input)) kept.push_back(input);
    if (kept.empty() || !has_regional_forms()) return out;

    std::vector<db::Param> params(kept.begin(), kept.end());
    // Several forms can share one trinomial; grouping by the lowered text and taking the lowest id
    // gives one steady choice for each.
    auto rows = conn_->execute(
        "SELECT min(id), lower(trinomial) FROM regional_forms WHERE lower(trinomial) IN (" +
            lower_placeholders(kept.size()) + ") GROUP BY 2",
        params);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::pair<std::string, std::int64_t>> paired;
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto id = rows->get_int64(row, 0);
        auto lowered = rows->get_text(row, 1);
        if (!id || !lowered) return std::unexpected(row_error("form"));
        // The query returns lowered text, so this leads back to the caller's spelling. Where
        // inputs differ in case alone, the first of them gets the entry.
        auto input = std::find_if(kept.begin(), kept.end(),
                                  [&](const std::string& k) { return to_lower(k) == *lowered; });
        if (input != kept.end()) paired.emplace_back(*input, *id);
    }
    if (paired.empty()) return out;

    auto cascade = locale_cascade_with(codes, true);
    if (!cascade) return std::unexpected(cascade.error());
    std::vector<std::int64_t> ids;
    for (const auto& [input, id] : paired)
        ids.push_back(id);
    // One lookup covers all the ids; the pairs built above then spread its answers back over the
    // inputs.
    auto names = form_names(ids, *cascade);
    if (!names) return std::unexpected(names.error());
    for (const auto& [input, id] : paired) {
        auto it = names->find(id);
        out.insert_or_assign(input, it != names->end() ? it->second : input);
    }
    return out;
}

// An empty answer covers no form tables, an unknown form, a form without a name and a failed
// lookup alike; the caller cannot tell which it was.
std::optional<std::string> TaxonomyDb::regional_form_name(std::string_view trinomial,
                                                          std::string_view species,
                                                          const std::string& language,
                                                          bool strict) const {
    if (!has_regional_forms()) return std::nullopt;
    // The memo key has to hold each argument that can change the answer. Without the language or
    // the strict flag, a name remembered for one request would be served to another.
    const std::string argument = join_unit(
        {std::string(trinomial), std::string(species), language, strict ? "true" : "false"});
    // Two layers of optional meet here: the outer one says whether the lookup worked, the inner
    // one whether a name exists. "No name" is thus an answer that can be remembered.
    auto name = memo<std::optional<std::string>>(
        "regional_form_name", argument, [&]() -> Result<std::optional<std::string>> {
            auto id = form_id_of(trinomial, species);
            if (!id) return std::unexpected(id.error());
            if (!*id) return std::optional<std::string>{};
            // Strict lookups use the chain of the one language asked for, the others the wider
            // cascade built from it.
            auto languages =
                strict ? locale_chain({language}) : locale_cascade_with({language}, true);
            if (!languages) return std::unexpected(languages.error());
            auto names = form_names({**id}, *languages);
            if (!names) return std::unexpected(names.error());
            auto it = names->find(**id);
            return it == names->end() ? std::optional<std::string>{}
                                      : std::optional<std::string>{it->second};
        });
    // An error leaves nothing in the memo, so the next call asks again.
    if (!name) return std::nullopt;
    return *name;
}

// Gives an empty optional for an unknown trinomial. A known one gets a group for each cascade
// language, including languages in which it has no name.
Result<std::optional<NameGroups>>
TaxonomyDb::form_name_groups(std::string_view trinomial,
                             const std::vector<std::string>& codes) const {
    if (!has_regional_forms()) return std::optional<NameGroups>{};
    auto found = conn_->execute(
        "SELECT min(id) FROM regional_forms WHERE lower(trinomial) = lower(?)", {trim(trinomial)});
    if (!found) return std::unexpected(found.error());
    // An aggregate without GROUP BY returns a row even when nothing matches, with null as its
    // minimum, so the null test is what detects an unknown trinomial.
    if (found->row_count() == 0 || found->is_null(0, 0)) return std::optional<NameGroups>{};
    auto form_id = found->get_int64(0, 0);
    if (!form_id) return std::unexpected(row_error("form id"));

    auto cascade = locale_cascade_with(codes, true);
    if (!cascade) return std::unexpected(cascade.error());
    auto displays = locale_display_names();
    if (!displays) return std::unexpected(displays.error());

    NameGroups out;
    for (std::size_t i = 0; i < cascade->size(); ++i) {
        const std::string& code = (*cascade)[i];
        // Grouping by name merges the same name from several sources and keeps the source that
        // sorts first. Preferred names lead, then the lowest source ordinal; a missing ordinal
        // counts as the largest 32-bit integer and so sorts behind the real ones.
        auto rows = conn_->execute(
            "SELECT name, min(source) FROM regional_form_names WHERE form_id = ? AND "
            "lower(language) = ? GROUP BY name ORDER BY bool_or(is_preferred) DESC, "
            "min(coalesce(source_ordinal, 2147483647)), name",
            {*form_id, code});
        if (!rows) return std::unexpected(rows.error());
        std::vector<NameOption> options;
        for (std::size_t row = 0; row < rows->row_count(); ++row) {
            auto name = rows->get_text(row, 0);
            auto source = rows->get_text(row, 1);
            if (!name || !source) return std::unexpected(row_error("form name"));
            // SQL grouped the stored text, so "Black &amp; White" and "Black & White" arrive as
            // two rows and become equal once decoded. The rows come best first, so the spelling
            // kept is the better ranked one.
            std::string decoded = decode_html_entities(*name);
            if (std::any_of(options.begin(), options.end(), [&](const NameOption& o) {
                    return equals_ignore_ascii_case(o.name, decoded);
                }))
                continue;
            options.push_back(NameOption{std::move(decoded), std::move(*source), false});
        }
        // The first language in cascade order that has a name supplies the resolved one, and later
        // groups leave it alone. This must run before the options are moved into their group.
        if (!out.resolved && !options.empty()) {
            options.front().is_resolved = true;
            out.resolved = options.front().name;
        }
        auto display = displays->find(code);
        // The position counts from 1 in cascade order, and a code without a display name is shown
        // as itself.
        out.groups.push_back(NameGroup{code, display != displays->end() ? display->second : code,
                                       std::move(options), static_cast<std::uint32_t>(i + 1)});
    }
    return std::optional<NameGroups>{std::move(out)};
}

// Counts what form_name_groups would list, after its merging of duplicates. Three names in one
// language and two in another give 5, and a name found in both languages counts twice. An unknown
// trinomial is left out, while a known one without names gets 0.
Result<std::map<std::string, std::int64_t>>
TaxonomyDb::form_name_counts(const std::vector<std::string>& trinomials,
                             const std::vector<std::string>& codes) const {
    std::map<std::string, std::int64_t> out;
    for (const auto& input : trinomials) {
        if (!is_trinomial(input)) continue;
        auto groups = form_name_groups(input, codes);
        if (!groups) return std::unexpected(groups.error());
        if (!*groups) continue;
        std::int64_t total = 0;
        for (const auto& group : (*groups)->groups)
            total += static_cast<std::int64_t>(group.items.size());
        out.insert_or_assign(input, total);
    }
    return out;
}

// Works in three steps: find and order the forms, fetch their display names through
// form_names_for, then work out which stored name matched the query.
Result<std::vector<SubspeciesHit>>
TaxonomyDb::species_by_subspecies(std::string_view query, const std::vector<std::string>& codes,
                                  std::int64_t limit) const {
    std::vector<SubspeciesHit> out;
    const std::string trimmed = trim(query);
    if (trimmed.empty()) return out;
    // The database folds the query with the same expression it applies to the columns, so both
    // sides agree on accents and case.
    auto normalized = conn_->execute("SELECT " + normalized_sql("?"), {trimmed});
    if (!normalized) return std::unexpected(normalized.error());
    if (normalized->row_count() == 0) return out;
    auto text = normalized->get_text(0, 0);
    if (!text) return std::unexpected(row_error("normalised query"));
    const auto words = split_whitespace(*text);
    if (words.empty() || !has_regional_forms()) return out;
    // Joining the words again with single spaces lets a query typed with extra spaces still match
    // as an exact name or a prefix.
    std::string q;
    for (const auto& word : words)
        q += (q.empty() ? "" : " ") + word;

    const std::string t = normalized_sql("f.trinomial");
    // The LEFT JOIN keeps forms that have no names; empty text in place of null gives their
    // comparisons a plain true or false.
    const std::string v = normalized_sql("coalesce(v.name, '')");
    const std::string e = normalized_sql("f.epithet");
    // The trinomial is read back by position as column 5, so a column added before it would shift
    // that read.
    std::string sql =
        "SELECT n.id, n.rank, n.scientific_name, " + best_common_sql("n", "en", has_canonical_) +
        " AS common, n.parent_id, f.trinomial FROM regional_forms f JOIN nodes n ON n.id = "
        "f.species_node_id LEFT JOIN regional_form_names v ON v.form_id = f.id WHERE TRUE";
    std::vector<db::Param> params;
    // All the words must be found, each in the trinomial or in the joined name. One row holds one
    // name, so "major tit" can match "Parus major major" with "Great Tit", but words spread over
    // two names of a form do not add up.
    for (const auto& word : words) {
        sql += " AND (" + t + " LIKE ? OR " + v + " LIKE ?)";
        params.emplace_back("%" + word + "%");
        params.emplace_back("%" + word + "%");
    }
    // The join yields a row per name, and grouping by form id folds them into one hit ranked by
    // its best row. For "great tit" the name "Great Tit" ranks 0, "Great Tit (British)" 1, an
    // epithet or trinomial that starts with the query 2, and the rest 3.
    sql += " GROUP BY n.id, n.rank, n.scientific_name, n.parent_id, f.id, f.trinomial, f.epithet "
           "ORDER BY min(CASE "
           "WHEN " +
           v + " = ? THEN 0 WHEN " + v + " LIKE ? THEN 1 WHEN " + e + " LIKE ? THEN 2 WHEN " + t +
           " LIKE ? THEN 2 ELSE 3 END), f.trinomial LIMIT ?";
    // Values are bound in the order of the question marks: two per word, the exact text, three
    // prefixes, then the limit. A two-word query binds 4 + 1 + 3 + 1 = 9.
    params.emplace_back(q);
    for (int i = 0; i < 3; ++i)
        params.emplace_back(q + "%");
    params.emplace_back(limit);

    auto rows = conn_->execute(sql, params);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> row_trinomials;
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto taxon = row_to_taxon(*rows, row);
        if (!taxon) return std::unexpected(taxon.error());
        auto trinomial = rows->get_text(row, 5);
        if (!trinomial) return std::unexpected(row_error("trinomial"));
        // The copy has to come before the move into the hit below, which may leave the string
        // empty.
        row_trinomials.push_back(*trinomial);
        out.push_back(
            SubspeciesHit{std::move(*taxon), std::move(*trinomial), std::nullopt, std::nullopt});
    }
    if (out.empty()) return out;

    auto common = form_names_for(row_trinomials, codes);
    if (!common) return std::unexpected(common.error());

    std::vector<db::Param> name_params(row_trinomials.begin(), row_trinomials.end());
    // Fetches each name both as stored and folded: the folded text is compared with the query, the
    // stored text is what gets shown.
    auto names = conn_->execute(
        "SELECT f.trinomial, v.name, " + normalized_sql("v.name") +
            " FROM regional_forms f JOIN regional_form_names v ON v.form_id = f.id WHERE "
            "lower(f.trinomial) IN (" +
            lower_placeholders(row_trinomials.size()) + ")",
        name_params);
    if (!names) return std::unexpected(names.error());
    // Per trinomial the best matching name: exact, then prefix, then containing; ties by name.
    std::map<std::string, std::pair<int, std::string>> matched;
    for (std::size_t row = 0; row < names->row_count(); ++row) {
        auto trinomial = names->get_text(row, 0);
        auto name = names->get_text(row, 1);
        auto folded = names->get_text(row, 2);
        if (!trinomial || !name || !folded) return std::unexpected(row_error("form name"));
        // Stricter than the search above, since one name must hold all the words. A hit found
        // through its trinomial alone therefore has no matched name.
        bool all_words = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
            return folded->find(w) != std::string::npos;
        });
        if (!all_words) continue;
        int rank = *folded == q ? 0 : folded->starts_with(q) ? 1 : 2;
        auto it = matched.find(*trinomial);
        // Pairs compare by rank first and by stored name second, so the result does not depend on
        // the row order of the query.
        if (it == matched.end() || std::pair{rank, *name} < it->second)
            matched.insert_or_assign(*trinomial, std::pair{rank, *name});
    }

    for (auto& hit : out) {
        // form_names_for returns the trinomial itself when it finds no name; that fallback is not
        // passed on as a common name.
        if (auto it = common->find(hit.trinomial);
            it != common->end() && it->second != hit.trinomial)
            hit.common = it->second;
        if (auto it = matched.find(hit.trinomial); it != matched.end())
            hit.matched = decode_html_entities(it->second.second);
    }
    return out;
}

} // namespace taxonomy
