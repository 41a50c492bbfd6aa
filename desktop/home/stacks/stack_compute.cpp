// Building the stack index: one grouped photo query over the store, corrected per Lightroom
// catalog with the facts of the catalog file itself, then burst grouping.
#include "desktop/home/stacks/stack_index.hpp"

#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/lrcat/catalog.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <unordered_set>

namespace server::stacks {
namespace {

// Builds the stack index in compute: photo_of turns each row of the photo query into a burst
// photo, apply_facts overrides fields with what the matching Lightroom catalog holds, and the
// grouped result fills the look-up maps. Only a failed photo query fails the compute; a catalog
// that cannot be opened or read leaves the stored values in place. lrcat_fingerprint supplies the
// list of catalogs to open as well as the text used in cache keys. This condition is shared by
// both aggregates of the photo query, and its COALESCE keeps detections that have no state.
constexpr std::string_view kNotRejected = "COALESCE(d.state, '') <> 'rejected'";

} // namespace

// Both placeholders take the detector floor, and photo_of reads the columns by position, so a
// change to the select list must be matched there. The left joins keep photos without detections,
// which count 0.
std::string stack_photo_query() {
    std::string sql =
        "SELECT i.lr_id, COALESCE(i.catalog, ''), i.camera_make, i.camera_model, "
        "CAST(i.captured_at AS VARCHAR), COALESCE(i.lr_path, ''), i.camera_serial, "
        "count(d.id) FILTER (WHERE (d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) "
        "AND ";
    sql += kNotRejected;
    // The score is that of the best detection, with focus leading and confidence splitting near
    // ties: focus 0.8 with confidence 0.9 gives 0.8009, and with confidence 0.5 gives 0.8005.
    sql += "), max(COALESCE(d.focus_score_advanced, d.focus_score, 0) + 0.001 * "
           "COALESCE(d.rtdetr_confidence, 0)) FILTER (WHERE (d.rtdetr_confidence IS NULL OR "
           "d.rtdetr_confidence >= ?) AND ";
    sql += kNotRejected;
    // The detection join repeats a photo's row, so bool_or folds the exclusion and cover matches
    // back into one flag per group.
    sql += "), bool_or(x.lr_id IS NOT NULL), bool_or(sc.lr_id IS NOT NULL) "
           "FROM images i "
           "LEFT JOIN detections d ON d.image_id = i.id "
           "LEFT JOIN stack_exclusions x ON x.lr_id = i.lr_id "
           "LEFT JOIN stack_covers sc ON sc.lr_id = i.lr_id "
           "WHERE i.lr_id IS NOT NULL "
           "GROUP BY i.lr_id, i.catalog, i.camera_make, i.camera_model, i.captured_at, "
           "i.lr_path, i.camera_serial";
    return sql;
}

namespace {

// Whole milliseconds since 1970 of the file's last modification; 0 when missing, unreadable
// or before 1970.
std::int64_t mtime_ms(const std::filesystem::path& path) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) return 0;
    // The file clock may count from another epoch, so the time is converted to system time before
    // it is measured.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::file_clock::to_sys(written).time_since_epoch())
                           .count();
    return since < 0 ? 0 : since;
}

// The text when it is not blank after trimming.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text || common::trim_unicode(*text).empty()) return std::nullopt;
    // Trimming serves only the test; the text is returned with its surrounding blanks.
    return text;
}

// What one catalog says of one photo. In apply_facts an empty field leaves the photo's value
// alone, except for `serial`, which is always copied.
struct LrcatFacts {
    std::optional<std::string> capture_time;
    std::optional<std::string> lr_stack;
    std::int64_t lr_stack_pos = 0;
    std::optional<std::string> model;
    std::optional<std::string> serial;
    std::optional<std::string> file_name;
};

using FactsMap = std::unordered_map<std::string, LrcatFacts>;

// Runs one catalog query; a failure to prepare or to run leaves what was gathered so far.
template <class Fn> void each_row(const lrcat::Connection& cat, std::string_view sql, Fn fn) {
    auto stmt = cat.prepare(sql);
    if (!stmt) return;
    (void)stmt->each([&](const lrcat::Row& row) {
        // Each query must select the photo's global id first; a row without a readable one is
        // skipped.
        auto id = row.text(0);
        if (id) fn(*id, row);
    });
}

// The first query creates the entries and the next two only add to existing ones, so it has to run
// first.
FactsMap read_lrcat_facts(const lrcat::Connection& cat) {
    FactsMap facts;
    each_row(cat,
             "SELECT i.id_global, i.captureTime, s.id_global, "
             "CAST(COALESCE(si.position, 0) AS INTEGER) FROM Adobe_images i "
             "LEFT JOIN AgLibraryFolderStackImage si ON si.image = i.id_local "
             "LEFT JOIN AgLibraryFolderStack s ON s.id_local = si.stack",
             [&](const std::string& id, const lrcat::Row& row) {
                 auto time = row.opt_text(1);
                 auto stack = row.opt_text(2);
                 auto pos = row.integer(3);
                 // The outer value tells whether the column could be read, the inner one whether
                 // it held text. A photo in no Lightroom stack therefore still gets an entry.
                 if (!time || !stack || !pos) return;
                 facts[id] = LrcatFacts{*time, *stack, *pos, {}, {}, {}};
             });
    each_row(cat,
             "SELECT i.id_global, cm.value, f.idx_filename FROM Adobe_images i "
             "LEFT JOIN AgLibraryFile f ON f.id_local = i.rootFile "
             "LEFT JOIN AgHarvestedExifMetadata e ON e.image = i.id_local "
             "LEFT JOIN AgInternedExifCameraModel cm ON cm.id_local = e.cameraModelRef",
             [&](const std::string& id, const lrcat::Row& row) {
                 auto it = facts.find(id);
                 auto model = row.opt_text(1);
                 auto file = row.opt_text(2);
                 if (it == facts.end() || !model || !file) return;
                 it->second.model = non_blank(*model);
                 // An empty name is dropped so that apply_facts keeps the one taken from the
                 // stored path.
                 if (*file && !(*file)->empty())
                     it->second.file_name = std::move(*file);
                 else
                     it->second.file_name.reset();
             });
    each_row(cat,
             "SELECT i.id_global, sn.value FROM Adobe_images i "
             "JOIN AgHarvestedExifMetadata e ON e.image = i.id_local "
             "JOIN AgInternedExifCameraSN sn ON sn.id_local = e.cameraSNRef",
             [&](const std::string& id, const lrcat::Row& row) {
                 auto it = facts.find(id);
                 auto serial = row.opt_text(1);
                 if (it == facts.end() || !serial) return;
                 it->second.serial = bursts::serial_key(*serial);
             });
    return facts;
}

void apply_facts(bursts::BurstPhoto& photo, const LrcatFacts& facts) {
    if (facts.capture_time) {
        // Time and sub-second flag change together, so both describe the same text; a time that
        // does not parse leaves the stored pair.
        if (auto ms = bursts::parse_capture_ms(*facts.capture_time)) {
            photo.capture_ms = ms;
            photo.has_subsec = bursts::has_subsec(*facts.capture_time);
        }
    }
    if (facts.model) photo.camera_key = bursts::camera_key(std::nullopt, facts.model);
    // The catalog decides the serial even when it has none, which clears the stored one.
    photo.serial = facts.serial;
    if (facts.file_name) photo.file_name = *facts.file_name;
    if (facts.lr_stack) {
        photo.lr_stack = facts.lr_stack;
        photo.lr_stack_pos = facts.lr_stack_pos;
    }
}

std::string last_component(const std::string& path) {
    // Both separators count, whatever the platform: "C:\a\b.NEF" gives "b.NEF".
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<bursts::BurstPhoto> photo_of(const db::QueryResult& rows, std::size_t r) {
    auto lr_id = rows.get_text(r, 0);
    auto catalog = rows.get_text(r, 1);
    if (!lr_id || !catalog) return std::nullopt;
    bursts::BurstPhoto p;
    p.lr_id = std::move(*lr_id);
    p.catalog = std::move(*catalog);
    p.camera_key = bursts::camera_key(rows.get_text(r, 2), rows.get_text(r, 3));
    if (auto when = rows.get_text(r, 4)) {
        p.capture_ms = bursts::parse_capture_ms(*when);
        p.has_subsec = bursts::has_subsec(*when);
    }
    p.file_name = last_component(rows.get_text(r, 5).value_or(""));
    p.serial = bursts::serial_key(rows.get_text(r, 6));
    // A null or negative count becomes 0 before the narrowing to unsigned.
    p.det_count =
        static_cast<std::uint32_t>(std::max<std::int64_t>(0, rows.get_int64(r, 7).value_or(0)));
    p.score = static_cast<float>(rows.get_double(r, 8).value_or(0.0));
    p.excluded = rows.get_bool(r, 9).value_or(false);
    p.is_cover = rows.get_bool(r, 10).value_or(false);
    return p;
}

} // namespace

LrcatFingerprint lrcat_fingerprint(db::Connection& conn) {
    LrcatFingerprint out;
    auto rows = conn.query("SELECT name, path FROM catalogs WHERE COALESCE(kind,'lightroom') = "
                           "'lightroom' AND path IS NOT NULL AND path <> ''");
    // On a failed query the fingerprint is empty, and compute then applies no catalog facts.
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto name = rows->get_text(r, 0);
        auto path = rows->get_text(r, 1);
        if (!name || !path) continue;
        out.text += *path;
        out.text += ':';
        out.text += std::to_string(mtime_ms(*path));
        out.text += ':';
        // SQLite in write-ahead mode puts changes in the "-wal" file first, so its time reveals
        // edits the main file does not show yet. A missing one adds 0, as in "/p/a.lrcat:1700:0;".
        out.text += std::to_string(mtime_ms(*path + "-wal"));
        out.text += ';';
        // The path is moved last, after the text and both time stamps have used it.
        out.catalogs.emplace_back(std::move(*name), std::move(*path));
    }
    return out;
}

Result<StackIndex> compute(db::Connection& conn, std::int64_t gap_ms, float min_conf) {
    const LrcatFingerprint lightroom = lrcat_fingerprint(conn);
    const double floor = static_cast<double>(min_conf);
    auto rows = conn.execute(stack_photo_query(), {floor, floor});
    if (!rows) return std::unexpected(rows.error());
    std::vector<bursts::BurstPhoto> photos;
    photos.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto photo = photo_of(*rows, r)) photos.push_back(std::move(*photo));

    if (!photos.empty()) {
        // These views point into `photos`, so no element may be added or its catalog changed while
        // the set is in use. It spares opening catalogs that no photo names.
        std::unordered_set<std::string_view> named;
        for (const auto& p : photos)
            named.insert(p.catalog);
        for (const auto& [name, path] : lightroom.catalogs) {
            if (!named.contains(name)) continue;
            auto cat = lrcat::open_catalog(path);
            if (!cat) continue;
            const FactsMap facts = read_lrcat_facts(*cat);
            for (auto& p : photos) {
                // Facts are matched by catalog as well as by id, so an id found in two catalogs
                // gets the facts of its own.
                if (p.catalog != name) continue;
                if (auto it = facts.find(p.lr_id); it != facts.end()) apply_facts(p, it->second);
            }
        }
    }

    StackIndex index;
    // Grouping must follow the corrections, since it works on the corrected times, cameras and
    // serials.
    index.stacks = bursts::group(photos, gap_ms);
    for (std::size_t s = 0; s < index.stacks.size(); ++s)
        for (const std::string& member : index.stacks[s].members)
            index.by_lr_id[member] = s;
    index.catalog_of.reserve(photos.size());
    index.det_counts.reserve(photos.size());
    for (auto& p : photos) {
        // The id is copied here and moved on the next step; the reverse order would use a
        // moved-from key.
        index.det_counts[p.lr_id] = p.det_count;
        index.catalog_of[std::move(p.lr_id)] = std::move(p.catalog);
    }
    return index;
}

} // namespace server::stacks
