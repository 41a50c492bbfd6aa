// Region outlines read once per handle, the regions holding a point, and a form's range as
// runs of occupied one-degree cells from the attached geographic file.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/taxonomy/names.hpp"

namespace taxonomy {

using regional_forms::FormRun;
using regional_forms::RegionShape;
using regional_forms::RegionShapes;

// The pointer returned is not null even after a failure, when it leads to an empty list, so
// callers can dereference it without a test.
regional_forms::RegionShapes TaxonomyDb::region_shapes() const {
    auto shapes = memo<RegionShapes>("region_shapes", "", [&]() -> Result<RegionShapes> {
        auto statement =
            conn_->prepare("SELECT id, cc, buffer_km, geojson FROM regions ORDER BY id");
        // A file without the table will never have one: remember the empty list.
        if (!statement) return std::make_shared<const std::vector<RegionShape>>();
        // Unlike a failed prepare, a failed read is passed on as an error, so the empty list is
        // not remembered and a later call can try again.
        auto rows = statement->execute();
        if (!rows) return std::unexpected(rows.error());
        auto list = std::make_shared<std::vector<RegionShape>>();
        for (std::size_t row = 0; row < rows->row_count(); ++row) {
            auto id = rows->get_text(row, 0);
            auto cc = rows->get_text(row, 1);
            auto buffer = rows->get_int64(row, 2);
            auto geojson = rows->get_text(row, 3);
            // A row with a missing field or an outline that cannot be parsed is skipped, so one
            // bad region does not cost the others.
            if (!id || !cc || !buffer || !geojson) continue;
            auto polygons = regional_forms::parse_multipolygon(*geojson);
            if (!polygons) continue;
            list->push_back(regional_forms::make_region_shape(std::move(*id), std::move(*cc),
                                                              std::move(*polygons),
                                                              static_cast<double>(*buffer)));
        }
        // The list is filled first and then handed out as pointer to const, because all callers
        // share the one copy.
        return RegionShapes(std::move(list));
    });
    if (!shapes) return std::make_shared<const std::vector<RegionShape>>();
    return *shapes;
}

// Regions can overlap, so a point may yield several ids, in the id order of the list; a point
// outside all of them yields none.
std::vector<std::string> TaxonomyDb::regions_at(double latitude, double longitude) const {
    std::vector<std::string> out;
    for (const auto& shape : *region_shapes())
        if (regional_forms::shape_holds(shape, latitude, longitude)) out.push_back(shape.id);
    return out;
}

bool TaxonomyDb::has_form_cells() const {
    if (!has_geo_) return false;
    auto found = memo<bool>("has_form_cells", "", [&]() -> Result<bool> {
        // Looks in the catalogue of the attached file, since naming a missing table in a query
        // would be an error. A failed lookup counts as no table.
        auto rows = conn_->query(
            "SELECT count(*) FROM information_schema.tables WHERE table_catalog = 'geo' AND "
            "table_name = 'form_cells'");
        return rows && rows->row_count() > 0 && rows->get_int64(0, 0).value_or(0) > 0;
    });
    return found && *found;
}

// An unknown trinomial and a file without form cells both give an empty list. For longitudes 5, 6,
// 7 and 10 in one row the ranks are 1 to 4 and the differences 4, 4, 4 and 6, which makes a run of
// three cells from 5 and a run of one at 10. This needs cell keys that rise with longitude within
// a latitude row.
Result<std::vector<FormRun>> TaxonomyDb::form_range(std::string_view trinomial) const {
    std::vector<FormRun> out;
    if (!has_form_cells()) return out;
    // Within one latitude row, adjacent longitudes keep the same difference between longitude
    // and rank, so each group is one run of neighbouring cells.
    auto rows = conn_->execute(
        "SELECT la, min(lo), count(*) FROM ( SELECT geo.geo_cell_lat(c.cell_key) AS la, "
        "geo.geo_cell_lon(c.cell_key) "
        "AS lo, geo.geo_cell_lon(c.cell_key) - row_number() OVER (PARTITION BY "
        "geo.geo_cell_lat(c.cell_key) ORDER BY "
        "c.cell_key) AS grp FROM geo.form_cells c WHERE c.cell_key <> 32670 AND c.form_id IN "
        "(SELECT id FROM "
        "regional_forms WHERE lower(trinomial) = lower(?))) GROUP BY la, grp ORDER BY la, 2",
        {trim(trinomial)});
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto latitude = rows->get_int64(row, 0);
        auto longitude = rows->get_int64(row, 1);
        auto cells = rows->get_int64(row, 2);
        if (!latitude || !longitude || !cells)
            return fail(Errc::database, "taxonomy: unreadable form cell run");
        // Each run holds its latitude row, its westernmost longitude and its number of cells.
        out.push_back(FormRun{static_cast<std::int32_t>(*latitude),
                              static_cast<std::int32_t>(*longitude),
                              static_cast<std::int32_t>(*cells)});
    }
    return out;
}

} // namespace taxonomy
