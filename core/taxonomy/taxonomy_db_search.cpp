// Taxon search: taxa whose names contain every word of a query, exact names first, and the
// vernacular alias through which each species matched.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/taxonomy/names.hpp"

namespace taxonomy {
namespace {

// Runs of whitespace and name punctuation become one space; the text is framed by spaces.
std::string normalised_sql(const std::string& column) {
    // The framing spaces let a pattern such as "% hawk %" find a whole word at either end too:
    // "Cooper's Hawk" becomes " cooper s hawk ". A null column becomes two spaces, which no
    // pattern holding a word matches.
    return "(' ' || trim(regexp_replace(lower(coalesce(" + column +
           ", '')), '[\\s\\-''’,.()/]+', ' ', 'g')) || ' ')";
}

// The query cut at whitespace and the same punctuation, joined by single spaces.
std::string whole_words(const std::string& q) {
    // The cuts must stay the same as in normalised_sql, or the whole-word test in search would
    // miss: "st. john's" has to give "st john s" on both sides.
    std::string spaced;
    for (const auto& word : split_whitespace(q)) {
        if (!spaced.empty()) spaced += ' ';
        spaced += word;
    }
    std::string out, piece;
    auto flush = [&] {
        // Neighbouring separators reach this with an empty piece, so a run such as ". " still
        // gives one space.
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        out += piece;
        piece.clear();
    };
    for (std::size_t i = 0; i < spaced.size();) {
        // The curly apostrophe takes three bytes in UTF-8, so it is compared as a string and
        // skipped whole; the test of single characters below could not catch it.
        if (spaced.compare(i, 3, "’") == 0) {
            flush();
            i += 3;
            continue;
        }
        char c = spaced[i];
        if (c == ' ' || c == '-' || c == '\'' || c == ',' || c == '.' || c == '(' || c == ')' || c == '/') flush();
        else piece.push_back(c);
        ++i;
    }
    // The last word has no separator after it and would be lost without this call.
    flush();
    return out;
}

} // namespace

Result<std::vector<Taxon>> TaxonomyDb::search(std::string_view query, std::int64_t limit,
                                              const std::optional<std::string>& ranks,
                                              std::string_view language) const {
    // The language is joined into the SQL text and not bound, so the code below must use this
    // result and not the raw argument.
    const std::string lang = sql_language(language);
    const std::string q = to_lower(trim(query));
    const auto words = split_whitespace(q);
    // A blank query would leave the WHERE clause without a condition when no ranks are given.
    if (words.empty()) return std::vector<Taxon>{};

    std::vector<std::string> conditions;
    std::vector<db::Param> params;
    for (const auto& word : words) {
        // Each word may match the scientific name or a vernacular name in any language, and
        // different words may match different names. The two placeholders take the two parameters
        // pushed below.
        conditions.push_back("(lower(n.scientific_name) LIKE ? OR EXISTS (SELECT 1 FROM vernacular_names v WHERE "
                             "v.node_id = n.id AND lower(v.name) LIKE ?))");
        params.emplace_back("%" + word + "%");
        params.emplace_back("%" + word + "%");
    }
    if (ranks) {
        std::vector<std::string> parts;
        std::string_view rest = *ranks;
        // "genus, ,species" gives two ranks, and a list of only commas and blanks gives no filter.
        // The last part must leave the loop before remove_prefix, because it has no comma to skip.
        while (true) {
            auto comma = rest.find(',');
            std::string part = trim(rest.substr(0, comma));
            if (!part.empty()) parts.push_back(std::move(part));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (!parts.empty()) {
            std::string marks;
            for (std::size_t i = 0; i < parts.size(); ++i) marks += i == 0 ? "?" : ",?";
            conditions.push_back("n.rank IN (" + marks + ")");
            for (auto& part : parts) params.emplace_back(std::move(part));
        }
    }
    std::string where;
    for (const auto& condition : conditions) where += (where.empty() ? "" : " AND ") + condition;

    // Without has_extinction_ the statement must not mention the extinction column, so a constant
    // takes its place.
    const std::string prehistoric = has_extinction_ ? "coalesce(n.extinction = 'prehistoric', false)" : "false";
    // Lower CASE values come first. For "robin", judged by rank_name alone, "Robin" gets 0, "Robin
    // accentor" 1 and "European robin" 3. Ties go by rank, then put demoted taxa last, then prefer
    // whole words: for "owl", "Barn owl" comes before "Waterfowl".
    const std::string sql =
        "WITH matched AS (SELECT n.id, n.rank, n.scientific_name, " + best_common_sql("n", "en", has_canonical_) +
        " AS common, " + best_common_sql("n", lang, has_canonical_) + " AS rank_name, n.parent_id, (" + prehistoric +
        " OR coalesce(n.taxon_status, 'accepted') <> 'accepted') AS demoted FROM nodes n WHERE " + where +
        ") SELECT m.id, m.rank, m.scientific_name, m.common, m.parent_id FROM matched m ORDER BY CASE "
        "WHEN lower(m.scientific_name) = ? OR lower(m.common) = ? OR lower(m.rank_name) = ? OR EXISTS (SELECT 1 FROM "
        "vernacular_names v WHERE v.node_id = m.id AND v.language = '" + lang + "' AND lower(v.name) = ?) THEN 0 "
        "WHEN lower(m.scientific_name) LIKE ? OR lower(m.rank_name) LIKE ? THEN 1 "
        "WHEN lower(m.common) LIKE ? THEN 2 "
        "WHEN lower(m.scientific_name) LIKE ? OR lower(m.rank_name) LIKE ? THEN 3 "
        "WHEN lower(m.common) LIKE ? THEN 4 "
        "WHEN EXISTS (SELECT 1 FROM vernacular_names v WHERE v.node_id = m.id AND lower(v.name) LIKE ?) THEN 5 "
        "ELSE 6 END, m.rank DESC, m.demoted, CASE WHEN " + normalised_sql("m.scientific_name") + " LIKE ? OR " +
        normalised_sql("m.common") + " LIKE ? OR " + normalised_sql("m.rank_name") +
        " LIKE ? THEN 0 ELSE 1 END, m.scientific_name LIMIT ?";

    // From here the parameters follow the placeholders of ORDER BY: four exact, three prefix,
    // three substring, one prefix for the other vernacular names, three whole-word, then the
    // limit. A change to the CASE branches needs the same change here.
    for (int i = 0; i < 4; ++i) params.emplace_back(q);
    for (int i = 0; i < 3; ++i) params.emplace_back(q + "%");
    for (int i = 0; i < 3; ++i) params.emplace_back("%" + q + "%");
    params.emplace_back(q + "%");
    const std::string w = "% " + whole_words(q) + " %";
    for (int i = 0; i < 3; ++i) params.emplace_back(w);
    params.emplace_back(limit);
    return taxa_of(sql, params);
}

// Takes the species found by search and picks for each the one vernacular name that holds all the
// words. A species that matched through its scientific name alone, or through words spread over
// several names, gives no hit, so fewer than limit can come back.
Result<std::vector<AliasHit>> TaxonomyDb::search_aliases(std::string_view query, std::int64_t limit,
                                                         std::string_view language) const {
    const std::string lang = sql_language(language);
    const std::string q = to_lower(trim(query));
    const auto words = split_whitespace(q);
    if (words.empty()) return std::vector<AliasHit>{};
    auto species = search(query, limit, std::string("species"), language);
    if (!species) return std::unexpected(species.error());

    std::string sql = "SELECT name, language FROM vernacular_names WHERE node_id = ?";
    for (std::size_t i = 0; i < words.size(); ++i) sql += " AND lower(name) LIKE ?";
    // Names that begin with the query win, then the requested language, then English, then the
    // shortest; the name itself settles what is left.
    sql += " ORDER BY (lower(name) LIKE ?) DESC, (language = ?) DESC, (language = 'en') DESC, length(name), name LIMIT 1";

    std::vector<AliasHit> hits;
    for (const auto& taxon : *species) {
        // The parameters are rebuilt for each species in the order of the shared SQL text: id,
        // words, prefix, language.
        std::vector<db::Param> params{taxon.id};
        for (const auto& word : words) params.emplace_back("%" + word + "%");
        params.emplace_back(q + "%");
        params.emplace_back(lang);
        auto result = conn_->execute(sql, params);
        // A failed lookup counts as no alias for this species and the others go on, whereas a
        // failed search above ends the call.
        if (!result || result->row_count() == 0) continue;
        auto name = result->get_text(0, 0);
        auto alias_language = result->get_text(0, 1);
        if (name && alias_language) hits.push_back({taxon.name, *name, *alias_language});
    }
    return hits;
}

} // namespace taxonomy
