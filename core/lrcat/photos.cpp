// Enumeration of a catalog's photos with their stored facts.
#include "core/lrcat/photos.hpp"

#include "core/image_source/exposure_format.hpp"
#include "core/lrcat/facts.hpp"
#include "core/xmp/text_util.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace lrcat {
namespace {

std::optional<std::string> non_empty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

std::optional<std::string> non_blank(std::optional<std::string> text) {
    if (text && xmp::trim_ws(*text).empty()) return std::nullopt;
    return text;
}

std::int64_t saturating_round(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(r);
}

} // namespace

const std::string& enumerate_photos_sql() {
    static const std::string sql =
        "SELECT i.id_local, i.id_global, CAST(COALESCE(i.pick, 0) AS INTEGER), "
        "CAST(COALESCE(i.rating, 0) AS INTEGER), i.colorLabels, i.captureTime, rf.absolutePath, "
        "fo.pathFromRoot, f.idx_filename, e.gpsLatitude, e.gpsLongitude, "
        "CAST(COALESCE(e.hasGPS, 0) AS INTEGER), e.focalLength, e.aperture, e.shutterSpeed, "
        "e.isoSpeedRating, cm.value, le.value, " +
        std::string(kIptcSelect) +
        " FROM Adobe_images i"
        " LEFT JOIN AgLibraryFile f ON f.id_local = i.rootFile"
        " LEFT JOIN AgLibraryFolder fo ON fo.id_local = f.folder"
        " LEFT JOIN AgLibraryRootFolder rf ON rf.id_local = fo.rootFolder"
        " LEFT JOIN AgHarvestedExifMetadata e ON e.image = i.id_local"
        " LEFT JOIN AgInternedExifCameraModel cm ON cm.id_local = e.cameraModelRef"
        " LEFT JOIN AgInternedExifLens le ON le.id_local = e.lensRef" +
        std::string(kIptcJoins);
    return sql;
}

Result<std::vector<LrcatPhoto>> enumerate_photos(const Connection& conn) {
    auto st = conn.prepare(enumerate_photos_sql());
    if (!st) return std::unexpected(st.error());
    std::vector<LrcatPhoto> out;
    // Sized once: growing a list of large records by doubling would hold two copies at a time.
    if (auto n = count_photos(conn); n && *n > 0) out.reserve(std::size_t(*n));
    auto done = st->each([&](const Row& row) {
        auto id_local = row.integer(0);
        auto id_global = row.text(1);
        auto pick = row.integer(2);
        auto rating = row.integer(3);
        if (!id_local || !id_global || !pick || !rating) return;
        // A cell of the wrong class fails the whole row.
        bool ok = true;
        auto text = [&](int col) {
            auto v = row.opt_text(col);
            ok = ok && v.has_value();
            return v ? std::move(*v) : std::nullopt;
        };
        auto number = [&](int col) {
            auto v = row.opt_number(col);
            ok = ok && v.has_value();
            return v ? *v : std::nullopt;
        };
        auto color = text(4), capture = text(5), root_path = text(6), folder_path = text(7),
             file_name = text(8), camera = text(16), lens = text(17), country = text(18),
             country_code = text(19), city = text(20), location = text(21), state = text(22);
        auto lat = number(9), lon = number(10), focal = number(12), aperture = number(13),
             shutter = number(14), iso = number(15);
        auto has_gps = row.integer(11);
        if (!ok || !has_gps) return;
        LrcatPhoto p;
        p.id_local = *id_local;
        p.id_global = std::move(*id_global);
        p.rejected = *pick < 0;
        if (*rating > 0) p.rating = std::int32_t(std::min<std::int64_t>(*rating, INT32_MAX));
        if (color) p.color_label = canonical_color_label(*color);
        p.capture_time = non_empty(std::move(capture));
        if (root_path && file_name) p.path = *root_path + folder_path.value_or("") + *file_name;
        if (*has_gps != 0) {
            if (lat) p.latitude = float(*lat);
            if (lon) p.longitude = float(*lon);
        }
        if (focal) p.focal_mm = image_source::normalize_focal_mm(*focal);
        if (aperture) p.aperture = format_aperture_apex(*aperture);
        if (shutter) p.shutter = format_shutter_apex(*shutter);
        if (iso) {
            auto digits = std::to_string(saturating_round(*iso));
            if (digits != "0") p.iso = std::move(digits);
        }
        p.camera_model = non_empty(std::move(camera));
        p.lens = non_empty(std::move(lens));
        p.country = non_blank(std::move(country));
        p.country_code = non_blank(std::move(country_code));
        p.city = non_blank(std::move(city));
        p.location = non_blank(std::move(location));
        p.state = non_blank(std::move(state));
        out.push_back(std::move(p));
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

Result<IdSet> all_photo_ids(const Connection& conn) {
    auto st = conn.prepare("SELECT id_global FROM Adobe_images WHERE id_global IS NOT NULL");
    if (!st) return std::unexpected(st.error());
    IdSet out;
    auto done = st->each([&](const Row& row) {
        if (auto id = row.text(0)) out.insert(std::move(*id));
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

Result<std::vector<std::string>> folders_holding(const Connection& conn, const IdSet& known_ids) {
    auto known = known_locals(conn, known_ids);
    if (!known) return std::unexpected(known.error());
    std::vector<std::string> out;
    if (known->empty()) return out;
    auto st = conn.prepare("SELECT CAST(i.id_local AS INTEGER), CAST(fo.rootFolder AS INTEGER), "
                           "COALESCE(fo.pathFromRoot,'') FROM Adobe_images i JOIN AgLibraryFile f "
                           " ON f.id_local  = i.rootFile JOIN AgLibraryFolder fo ON fo.id_local = "
                           "f.folder");
    if (!st) return std::unexpected(st.error());
    auto done = st->each([&](const Row& row) {
        auto local = row.integer(0);
        auto root = row.integer(1);
        auto path = row.text(2);
        if (local && root && path && known->contains(*local))
            out.push_back("f:" + std::to_string(*root) + ":" + *path);
    });
    if (!done) return std::unexpected(done.error());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace lrcat
