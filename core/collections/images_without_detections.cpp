// The photos-without-detections query.
#include "core/collections/images_without_detections.hpp"

#include "core/collections/sql_fragments.hpp"

#include <nlohmann/json.hpp>

namespace collections {
namespace {

// Builds one query for the listed photos that lack a counting detection, reads each result row
// with type checks, and writes rows as JSON for the page. The filters shape a NOT EXISTS subquery,
// so a stricter filter makes more photos qualify. Column order in the SELECT and the indexes in
// `read_row` must change together, as must placeholders and bound values. NULL cells become empty
// optionals, while a cell of an unexpected type drops its row.
template <class T>
bool read_optional(const db::Value& cell, std::optional<T>& out) {
    if (std::holds_alternative<std::monostate>(cell)) return true;
    if (auto* v = std::get_if<T>(&cell)) {
        out = *v;
        return true;
    }
    return false;
}

// NULL, a cell of another type and negative numbers all become 0, so a bad version never drops the
// row.
std::int64_t version_or_zero(const db::Value& cell) {
    auto* v = std::get_if<std::int64_t>(&cell);
    return v && *v > 0 ? *v : 0;
}

std::optional<EmptyImageRow> read_row(const db::QueryResult& rows, std::size_t r) {
    EmptyImageRow out;
    auto id = std::get_if<std::int64_t>(&rows.at(r, 0));
    auto lr_id = std::get_if<std::string>(&rows.at(r, 1));
    if (!id || !lr_id) return std::nullopt;
    out.id = *id;
    out.lr_id = *lr_id;
    out.thumb_version = version_or_zero(rows.at(r, 2));
    out.display_version = version_or_zero(rows.at(r, 3));
    // Read as 64 bits because the cell must hold exactly the requested type; it is narrowed to the
    // row's 32-bit field afterwards.
    std::optional<std::int64_t> rating;
    std::optional<bool> manual;
    if (!read_optional(rows.at(r, 4), out.country) || !read_optional(rows.at(r, 5), out.location) ||
        !read_optional(rows.at(r, 6), out.country_code) || !read_optional(rows.at(r, 7), manual) ||
        !read_optional(rows.at(r, 8), out.captured_at) ||
        !read_optional(rows.at(r, 9), out.catalog) || !read_optional(rows.at(r, 10), rating) ||
        !read_optional(rows.at(r, 11), out.color_label))
        return std::nullopt;
    // A NULL flag means the location was not set by hand.
    out.location_manual = manual.value_or(false);
    if (rating) out.rating = static_cast<std::int32_t>(*rating);
    return out;
}

} // namespace

void to_json(nlohmann::json& out, const EmptyImageRow& row) {
    // Missing values are written as null, so each key is present in every object.
    auto opt = [](const auto& v) -> nlohmann::json {
        if (v) return *v;
        return nullptr;
    };
    out = nlohmann::json::object();
    out["capturedAt"] = opt(row.captured_at);
    out["catalog"] = opt(row.catalog);
    out["colorLabel"] = opt(row.color_label);
    out["country"] = opt(row.country);
    out["countryCode"] = opt(row.country_code);
    out["displayVersion"] = row.display_version;
    out["imageId"] = row.id;
    out["location"] = opt(row.location);
    out["locationManual"] = row.location_manual;
    out["lrId"] = row.lr_id;
    out["rating"] = opt(row.rating);
    out["thumbVersion"] = row.thumb_version;
}

Result<std::vector<EmptyImageRow>> images_without_detections(db::Connection& conn,
                                                             const std::vector<std::string>& lr_ids,
                                                             std::optional<float> min_conf,
                                                             bool animals_only) {
    std::vector<EmptyImageRow> out;
    // Besides saving a query, this avoids an empty "IN ()" list in the SQL.
    if (lr_ids.empty()) return out;
    // The subquery is tied to the outer photo through i.id. With neither filter set, a single
    // detection row of whatever kind excludes the photo.
    std::string subquery = "SELECT 1 FROM detections d WHERE d.image_id = i.id";
    if (animals_only) subquery += " AND " + std::string(ANIMAL_DETECTION_SQL);
    // A detection without a detector confidence passes whatever the limit, so it still keeps its
    // photo out of the result.
    if (min_conf) subquery += " AND (d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?)";
    std::string sql = "SELECT i.id, i.lr_id, COALESCE(i.thumb_version, 0), "
                      "COALESCE(i.display_version, 0), i.country, ";
    sql += DISPLAY_LOCATION_SQL;
    // The capture time is cast to text because the row reader expects a string in that column.
    sql += " AS location, i.country_code, COALESCE(i.location_manual, FALSE), "
           "CAST(i.captured_at AS VARCHAR), i.catalog, i.rating, i.color_label FROM images i "
           "WHERE i.lr_id IN (";
    std::vector<db::Param> binds;
    binds.reserve(lr_ids.size() + 1);
    for (std::size_t i = 0; i < lr_ids.size(); ++i) {
        // Only question marks enter the SQL and the ids are bound. A repeated id does not repeat
        // its photo, since IN only tests membership.
        sql += i ? ", ?" : "?";
        binds.emplace_back(lr_ids[i]);
    }
    sql += ") AND NOT EXISTS (" + subquery + ")";
    // The confidence is bound last because the subquery follows the IN list: two ids and a limit
    // give three placeholders, filled as id, id, limit.
    if (min_conf) binds.emplace_back(static_cast<double>(*min_conf));
    auto rows = conn.execute(sql, binds);
    if (!rows) return std::unexpected(rows.error());
    out.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto row = read_row(*rows, r)) out.push_back(std::move(*row));
    return out;
}

} // namespace collections
