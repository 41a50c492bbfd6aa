// Name groups: every common name of a species per language of a cascade, for the name-choice
// dialog, and the number of distinct names of many species at once.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/db/sql_text.hpp"
#include "core/taxonomy/names.hpp"

#include <algorithm>

namespace taxonomy {
namespace {

// Hides a name that is excluded for this node, either in every language (the exclusion has no
// language) or in the row's own language. The condition refers to vernacular_names by its full
// name, so the query it is appended to must not give that table an alias. Names are lower-cased
// before being compared with lname.
constexpr std::string_view kExcludedCondition =
    " AND (NOT EXISTS (SELECT 1 FROM excluded_names f WHERE f.node_id = vernacular_names.node_id "
    "AND f.lname = "
    "lower(vernacular_names.name) AND (f.language IS NULL OR f.language = "
    "vernacular_names.language)))";

// This order decides which name is resolved, since name_groups takes the first row. Sources
// sharing a number are equal in rank; between them the preferred flag decides, then the source's
// own ordinal, then the alphabet.
constexpr std::string_view kSourceOrder =
    " ORDER BY CASE source WHEN 'avilist' THEN 0 WHEN 'mdd' THEN 0 WHEN 'ebird' THEN 1 WHEN "
    "'ebird_ioc' THEN 2 "
    "WHEN 'ioc' THEN 2 WHEN 'manual' THEN 3 WHEN 'wikimedia' THEN 4 WHEN 'inat' THEN 5 WHEN 'eol' "
    "THEN 6 "
    "WHEN 'bioclip' THEN 7 ELSE 8 END, is_preferred DESC, source_ordinal ASC NULLS LAST, name ASC";

} // namespace

// Keyed by lower-case code so that the codes of a cascade can be looked up directly.
Result<std::map<std::string, std::string>> TaxonomyDb::locale_display_names() const {
    auto rows = conn_->query("SELECT lower(code), display_name FROM locales");
    if (!rows) return std::unexpected(rows.error());
    std::map<std::string, std::string> out;
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto code = rows->get_text(row, 0);
        auto display = rows->get_text(row, 1);
        if (!code || !display) return fail(Errc::database, "taxonomy: unreadable locale row");
        out.insert_or_assign(*code, *display);
    }
    return out;
}

// Gives one group per language of the cascade, in cascade order and including languages without
// names, and marks one name overall as resolved. The cascade always includes English.
Result<NameGroups> TaxonomyDb::name_groups(std::int64_t node_id,
                                           const std::vector<std::string>& codes) const {
    // Both node and codes belong in the memo key, since either one changes the result; the record
    // separator keeps the id apart from the code list.
    const std::string argument =
        std::to_string(node_id) + std::string(kRecordSep) + join_unit(codes);
    return memo<NameGroups>("name_groups", argument, [&]() -> Result<NameGroups> {
        auto cascade = locale_cascade_with(codes, true);
        if (!cascade) return std::unexpected(cascade.error());
        auto displays = locale_display_names();
        if (!displays) return std::unexpected(displays.error());

        // With canonical flags in the database the query itself returns one row per name; without
        // them, duplicates are removed in the loop below.
        const std::string sql =
            "SELECT name, source FROM vernacular_names WHERE node_id = ? AND lower(language) = ?" +
            std::string(has_canonical_ ? " AND is_canonical" : "") +
            std::string(kExcludedCondition) + std::string(kSourceOrder);
        NameGroups out;
        for (std::size_t i = 0; i < cascade->size(); ++i) {
            const std::string& code = (*cascade)[i];
            auto rows = conn_->execute(sql, {node_id, code});
            if (!rows) return std::unexpected(rows.error());
            std::vector<NameOption> options;
            for (std::size_t row = 0; row < rows->row_count(); ++row) {
                auto name = rows->get_text(row, 0);
                auto source = rows->get_text(row, 1);
                if (!name || !source)
                    return fail(Errc::database, "taxonomy: unreadable vernacular row");
                // Without the canonical flag, spellings that differ only in case are one name.
                if (!has_canonical_ &&
                    std::any_of(options.begin(), options.end(), [&](const NameOption& o) {
                        // The rows arrive in source order, so the spelling from the better source
                        // stays: "Blue Tit" from ebird is kept and a later "blue tit" from inat
                        // dropped. Only ASCII letters are folded, so spellings that differ in the
                        // case of an accented letter remain two names.
                        return equals_ignore_ascii_case(o.name, *name);
                    }))
                    continue;
                options.push_back(NameOption{std::move(*name), std::move(*source), false});
            }
            // Only the first language that has any name supplies the resolved one; the best names
            // of later languages stay unmarked. This has to happen before the options are moved
            // into their group.
            if (!out.resolved && !options.empty()) {
                options.front().is_resolved = true;
                out.resolved = options.front().name;
            }
            auto display = displays->find(code);
            // A code without a locale row is displayed as the code itself. The last value is the
            // position in the cascade, counted from 1.
            out.groups.push_back(NameGroup{code,
                                           display != displays->end() ? display->second : code,
                                           std::move(options), static_cast<std::uint32_t>(i + 1)});
        }

        // Synonyms are scientific names and have no language, so they are read once, outside the
        // cascade loop.
        auto synonyms = conn_->execute("SELECT DISTINCT synonym_name FROM taxon_synonyms WHERE "
                                       "node_id = ? ORDER BY synonym_name",
                                       {node_id});
        if (!synonyms) return std::unexpected(synonyms.error());
        for (std::size_t row = 0; row < synonyms->row_count(); ++row) {
            auto name = synonyms->get_text(row, 0);
            if (!name) return fail(Errc::database, "taxonomy: unreadable synonym row");
            out.synonyms.push_back(std::move(*name));
        }
        return out;
    });
}

// A node without matching names is absent from the map, not present with zero, so callers have to
// treat a missing key as no names.
Result<std::map<std::int64_t, std::uint64_t>>
TaxonomyDb::name_counts(const std::vector<std::int64_t>& node_ids,
                        const std::vector<std::string>& codes) const {
    std::map<std::int64_t, std::uint64_t> out;
    // Returning here also avoids building an IN list without placeholders, which is not valid SQL.
    if (node_ids.empty()) return out;
    auto cascade = locale_cascade_with(codes, true);
    if (!cascade) return std::unexpected(cascade.error());
    if (cascade->empty()) return out;

    // Counts distinct names over all languages together: the same name stored for de and de-at
    // counts once. Without the canonical flag, names are lower-cased first, so spellings differing
    // only in case count as one.
    const std::string sql =
        "SELECT node_id, count(DISTINCT " + std::string(has_canonical_ ? "name" : "lower(name)") +
        ") FROM vernacular_names WHERE node_id IN (" + db::placeholders(node_ids.size()) +
        ") AND lower(language) IN (" + db::placeholders(cascade->size()) + ") " +
        std::string(has_canonical_ ? "AND is_canonical" : "") + " GROUP BY node_id";
    // The values must follow the order of the placeholders: first all node ids, then all language
    // codes.
    std::vector<db::Param> params(node_ids.begin(), node_ids.end());
    params.insert(params.end(), cascade->begin(), cascade->end());
    auto rows = conn_->execute(sql, params);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto id = rows->get_int64(row, 0);
        auto count = rows->get_int64(row, 1);
        // The negative check comes before the cast below, which would turn -1 into a huge unsigned
        // number.
        if (!id || !count || *count < 0)
            return fail(Errc::database, "taxonomy: unreadable name count");
        out.insert_or_assign(*id, static_cast<std::uint64_t>(*count));
    }
    return out;
}

} // namespace taxonomy
