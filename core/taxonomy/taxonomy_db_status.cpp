// Conservation status (Red List code) and marine flags of lists of species names.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/db/sql_text.hpp"
namespace taxonomy {
// Looks up the Red List codes and marine flags of many species at once, binding one placeholder
// per name and collecting the (name, value) rows into a map. A name without a species row is
// absent from the map, and so is a species whose Red List code is null. One unreadable row fails
// the whole call, so a caller never gets a partial map. Red List answers are memoised under the
// joined names, while marine flags are queried again for each non-empty list.
Result<std::map<std::string, std::string>> TaxonomyDb::iucn_status(const std::vector<std::string>& names) const {
    using Map = std::map<std::string, std::string>;
    return memo<Map>("iucn_status", join_unit(names), [&]() -> Result<Map> {
        Map out;
        if (names.empty()) return out;
        std::vector<db::Param> params(names.begin(), names.end());
        auto result = conn_->execute("SELECT scientific_name, iucn_status FROM nodes WHERE rank = 'species' AND "
                                     "iucn_status IS NOT NULL AND scientific_name IN (" + db::placeholders(names.size()) + ")",
                                     params);
        if (!result) return std::unexpected(result.error());
        for (std::size_t row = 0; row < result->row_count(); ++row) {
            auto name = result->get_text(row, 0);
            auto status = result->get_text(row, 1);
            if (!name || !status) return fail(Errc::database, "taxonomy: unreadable conservation status row");
            out.insert_or_assign(*name, *status);
        }
        return out;
    });
}

Result<std::map<std::string, bool>> TaxonomyDb::marine_flags(const std::vector<std::string>& names) const {
    std::map<std::string, bool> out;
    // Without names there is nothing to put inside the IN list, so the empty map is returned
    // before any SQL is built.
    if (names.empty()) return out;
    std::vector<db::Param> params(names.begin(), names.end());
    auto result = conn_->execute("SELECT scientific_name, is_marine FROM nodes WHERE rank = 'species' AND "
                                 "scientific_name IN (" + db::placeholders(names.size()) + ")",
                                 params);
    if (!result) return std::unexpected(result.error());
    for (std::size_t row = 0; row < result->row_count(); ++row) {
        auto name = result->get_text(row, 0);
        auto marine = result->get_bool(row, 1);
        if (!name || !marine) return fail(Errc::database, "taxonomy: unreadable marine flag row");
        out.insert_or_assign(*name, *marine);
    }
    return out;
}

} // namespace taxonomy
