// Photos and detections written into a migrated store at run time, for tests and benchmarks:
// chosen rows with the columns a test names, or N generated photos and M generated detections
// with mixed states, five-candidate lists with taxonomy, sparse geo-ranked lists, eye
// information and places. Nothing here is ever committed as a database file.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

/// The columns of one row by name, with their values (std::nullopt writes NULL).
using Columns = std::vector<std::pair<std::string, db::Param>>;

namespace detail {

inline std::int64_t insert_returning_id(db::Connection& conn, const std::string& table,
                                        const Columns& columns) {
    std::string names;
    std::string marks;
    std::vector<db::Param> values;
    for (const auto& [name, value] : columns) {
        names += (names.empty() ? "" : ", ") + name;
        marks += marks.empty() ? "?" : ", ?";
        values.push_back(value);
    }
    std::string sql = "INSERT INTO " + table +
                      (names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + marks + ")") +
                      " RETURNING id";
    auto rows = conn.execute(sql, values);
    if (!rows || rows->row_count() != 1)
        throw std::runtime_error("insert into " + table + " failed: " +
                                 (rows ? std::string("no id") : rows.error().message));
    return *rows->get_int64(0, 0);
}

inline std::string candidate(std::size_t s, double confidence) {
    static const char* const SPECIES[][6] = {
        // genus, species epithet, common name, family, order, class
        {"Circus", "hudsonius", "Northern Harrier", "Accipitridae", "Accipitriformes", "Aves"},
        {"Pica", "pica", "Eurasian Magpie", "Corvidae", "Passeriformes", "Aves"},
        {"Vulpes", "vulpes", "Red Fox", "Canidae", "Carnivora", "Mammalia"},
        {"Ardea", "cinerea", "Grey Heron", "Ardeidae", "Pelecaniformes", "Aves"},
        {"Capreolus", "capreolus", "Roe Deer", "Cervidae", "Artiodactyla", "Mammalia"},
        {"Erithacus", "rubecula", "European Robin", "Muscicapidae", "Passeriformes", "Aves"},
        {"Lacerta", "bilineata", "Western Green Lizard", "Lacertidae", "Squamata", "Reptilia"},
        {"Buteo", "buteo", "Common Buzzard", "Accipitridae", "Accipitriformes", "Aves"},
        {"Sciurus", "vulgaris", "Red Squirrel", "Sciuridae", "Rodentia", "Mammalia"},
        {"Alcedo", "atthis", "Common Kingfisher", "Alcedinidae", "Coraciiformes", "Aves"},
        {"Papilio", "machaon", "Old World Swallowtail", "Papilionidae", "Lepidoptera", "Insecta"},
        {"Bubo", "bubo", "Eurasian Eagle-Owl", "Strigidae", "Strigiformes", "Aves"},
    };
    const auto& sp = SPECIES[s % 12];
    const char* phylum = std::string(sp[5]) == "Insecta" ? "Arthropoda" : "Chordata";
    return std::string("{\"label\":\"") + sp[0] + " " + sp[1] + " (" + sp[2] +
           ")\",\"commonName\":\"" + sp[2] + "\",\"confidence\":" + std::to_string(confidence) +
           ",\"catalogId\":" + std::to_string(1000 + s % 12) +
           ",\"taxonomy\":{\"kingdom\":\"Animalia\",\"phylum\":\"" + phylum + "\",\"class\":\"" +
           sp[5] + "\",\"order\":\"" + sp[4] + "\",\"family\":\"" + sp[3] + "\",\"genus\":\"" +
           sp[0] + "\",\"species\":\"" + sp[1] + "\"}}";
}

inline std::string candidate_list(std::size_t first) {
    std::string out = "[";
    for (std::size_t k = 0; k < 5; ++k) {
        if (k) out += ",";
        out += candidate(first + k * 5, 0.9 - 0.17 * static_cast<double>(k) -
                                            0.01 * static_cast<double>(first % 7));
    }
    return out + "]";
}

} // namespace detail

/// Inserts one photo into `images` with the named columns (the rest take their defaults) and
/// returns its id. Throws std::runtime_error when the insert fails (a broken test set-up).
inline std::int64_t add_photo(db::Connection& conn, const Columns& columns) {
    return detail::insert_returning_id(conn, "images", columns);
}

/// `add_photo` of a photo a detector has seen: `analyzed_at` is stamped unless `columns` names
/// it. A photo added by `add_photo` alone waits for the detector, as one stored without a run.
inline std::int64_t add_analysed_photo(db::Connection& conn, Columns columns) {
    const bool named = std::any_of(columns.begin(), columns.end(),
                                   [](const auto& column) { return column.first == "analyzed_at"; });
    if (!named) columns.emplace_back("analyzed_at", std::string("2024-06-01 10:00:00"));
    return add_photo(conn, columns);
}

/// Inserts one detection of photo `image_id` with the named columns and returns its id.
/// Throws std::runtime_error when the insert fails.
inline std::int64_t add_detection(db::Connection& conn, std::int64_t image_id, Columns columns) {
    columns.emplace_back("image_id", image_id);
    return detail::insert_returning_id(conn, "detections", columns);
}

/// A five-candidate list (JSON text) whose first candidate is palette species `first`.
inline std::string sample_candidates(std::size_t first) {
    return detail::candidate_list(first);
}

/// Writes `photos` photos ("gen-0" ...) and `detections` detections spread over them, all
/// deterministic: states to_review (60 %), validated (20 %), overridden (10 %) and rejected
/// (10 %); detector confidences from 0.3 to 1.0; five-candidate lists with taxonomy, about
/// 10 % with a geo-ranked list; eye information on a third; places, cameras and capture times
/// spread over 2023 and 2024. Throws std::runtime_error when a statement fails.
/// With `library` set the same store also varies what a whole library holds: shooting
/// sessions (some without start, captures more than a day after their start), missing and
/// pre-1970 capture dates, missing and empty catalogs, missing lenses and folders, five
/// countries with one place label used in two of them, mappable and unmappable points, ISO
/// texts, file formats, NULL and mis-cased states, missing detector classes, empty, NULL and
/// JSON-null candidate lists, regional forms, breeds (wolf, empty, accented), IUCN scores on
/// the category thresholds, detections without photo, two species renames, and photos no
/// detector has seen yet (no `analyzed_at`).
inline void generate_detection_store(db::Connection& conn, std::size_t photos,
                                     std::size_t detections, bool library = false) {
    auto run = [&](const std::string& sql, const std::vector<db::Param>& binds = {}) {
        auto done = conn.execute(sql, binds);
        if (!done) throw std::runtime_error("store generation failed: " + done.error().message);
    };
    run("CREATE TEMP TABLE gen_candidates (idx INTEGER, text VARCHAR)");
    for (std::size_t k = 0; k < 64; ++k)
        run("INSERT INTO gen_candidates VALUES (?, ?)",
            {static_cast<std::int64_t>(k), detail::candidate_list(k)});
    const auto n = static_cast<std::int64_t>(photos);
    // One session per three days of captures (captures are 631 s apart).
    const std::int64_t sessions = library ? n * 631 / 259200 + 1 : 0;
    run("INSERT INTO sessions (started_at, catalog) SELECT CASE WHEN s % 17 = 5 THEN NULL ELSE "
        "TIMESTAMP '2023-01-01 06:00:00' + INTERVAL (s * 259200) SECOND END, 'Catalog ' || (s % 3) "
        "FROM range(?) t(s) ORDER BY s",
        {sessions});
    run("INSERT INTO images (lr_id, lr_path, thumbnail_path, catalog, captured_at, rating, "
        "color_label, country, country_code, location, geo_city, lat, lon, shot_type, "
        "camera_make, camera_model, lens, focal_mm, iso, aperture, shutter_speed, thumb_version, "
        "display_version, rel_dir, edited, location_manual, session_id, analyzed_at) "
        "SELECT 'gen-' || n, 'D:\\Photos\\' || (2023 + n % 2) || '\\IMG_' || lpad(n::VARCHAR, 6, "
        "'0') || CASE WHEN NOT p.lib THEN '.CR3' ELSE ['.CR3', '.jpg', '.JPEG', '.heic', '.tif', "
        "'.png', ''][n % 7 + 1] END, '/thumbs/gen-' || n || '.jpg', "
        "CASE WHEN p.lib AND n % 23 = 0 THEN NULL WHEN p.lib AND n % 29 = 0 THEN '' "
        "ELSE 'Catalog ' || (n % 3) END, "
        "CASE WHEN p.lib AND n % 97 = 0 THEN NULL WHEN p.lib AND n % 101 = 0 THEN "
        "TIMESTAMP '1969-12-31 23:59:59.999' "
        "ELSE TIMESTAMP '2023-01-01 06:00:00' + INTERVAL (n * 631) SECOND END, (n % 6)::INTEGER, "
        "CASE n % 5 WHEN 0 THEN 'red' WHEN 1 THEN 'green' ELSE NULL END, "
        "CASE WHEN p.lib THEN ['France', 'Kenya', 'Spain', 'Canada', 'United States'][n % 5 + 1] "
        "ELSE ['France', 'Kenya', 'Spain', 'Canada'][n % 4 + 1] END, "
        "CASE WHEN p.lib THEN ['FR', 'KE', 'ES', 'CA', 'us'][n % 5 + 1] "
        "ELSE ['FR', 'KE', 'ES', 'CA'][n % 4 + 1] END, "
        "CASE WHEN p.lib AND n % 5 IN (0, 4) AND n % 3 = 0 THEN 'Paris' ELSE "
        "CASE n % 7 WHEN 0 THEN '' WHEN 1 THEN '43.52, 4.63' WHEN 2 THEN 'Unnamed Road' "
        "ELSE ['Camargue', 'Masai Mara', 'Doñana', 'Point Pelee'][n % 4 + 1] END END, "
        "['Arles', 'Narok', 'Almonte', 'Leamington'][n % 4 + 1], "
        "CASE WHEN n % 11 = 0 THEN NULL WHEN p.lib AND n % 83 = 0 THEN 95.0 "
        "ELSE 43.5 - (n % 90) END, "
        "CASE WHEN n % 11 = 0 THEN NULL ELSE 4.6 + (n % 170) END, "
        "['full', 'closeup', 'large'][n % 3 + 1], 'Canon', "
        "CASE WHEN p.lib THEN ['EOS R5', 'EOS R7', 'EOS R6 Mark II'][n % 3 + 1] "
        "ELSE ['EOS R5', 'EOS R7'][n % 2 + 1] END, "
        "CASE WHEN p.lib AND n % 19 = 0 THEN NULL "
        "ELSE ['RF100-500mm F4.5-7.1 L IS USM', 'RF800mm F11'][n % 2 + 1] END, "
        "[500.0, 800.0][n % 2 + 1], CASE WHEN p.lib AND n % 7 = 3 THEN 'ISO ' || (100 * (1 + n % 32)) "
        "WHEN p.lib AND n % 7 = 5 THEN NULL ELSE (100 * (1 + n % 32))::VARCHAR END, "
        "'f/7.1', '1/2000', "
        "n % 3, n % 2, CASE WHEN p.lib AND n % 31 = 0 THEN NULL "
        "ELSE (2023 + n % 2)::VARCHAR || '/trip-' || (n % 12) END, n % 4 = 0, n % 9 = 0, "
        "CASE WHEN p.lib AND n % 13 <> 0 THEN (SELECT min(id) FROM sessions) + n * 631 // 259200 "
        "END, CASE WHEN p.lib AND n % 41 = 7 THEN NULL ELSE TIMESTAMP '2024-06-01 10:00:00' END "
        "FROM range(?) t(n), (SELECT ?::BOOLEAN AS lib) p",
        {n, library});
    run("INSERT INTO detections (image_id, bbox_x, bbox_y, bbox_w, bbox_h, animal_class, state, "
        "validated_species, validated_taxonomy, candidates, candidates_geo, focus_score, "
        "focus_label, iucn_rarity_score, created_at, manual, rtdetr_confidence, aesthetics_score, "
        "insect_gated, breed, breed_prob, focus_score_advanced, focus_label_advanced, blur_gated, "
        "eye_info, out_of_frame, low_quality, low_quality_gated, crop_long_px, validation_source, "
        "validated_form) "
        "SELECT CASE WHEN p.lib AND k % 211 = 0 THEN NULL ELSE i.id END, "
        "0.1 + (k % 7) * 0.05, 0.2 + (k % 5) * 0.04, 0.3, 0.25, "
        "CASE WHEN p.lib AND k % 37 = 0 THEN NULL "
        "ELSE ['bird', 'mammal', 'reptile', 'insect'][k % 4 + 1] END, s.state, "
        "CASE WHEN s.state IN ('validated', 'overridden') THEN "
        "  json_extract_string(c.text, '$[0].label') END, "
        "CASE WHEN s.state IN ('validated', 'overridden') THEN "
        "  CAST(json_extract(c.text, '$[0].taxonomy') AS VARCHAR) END, "
        "CASE WHEN p.lib AND k % 41 = 0 THEN '[]' WHEN p.lib AND k % 43 = 0 THEN NULL "
        "WHEN p.lib AND k % 47 = 0 THEN 'null' ELSE c.text END, "
        "CASE WHEN k % 10 = 3 THEN g.text END, "
        "(k % 100) / 100.0, ['sharp', 'soft', 'blurry'][k % 3 + 1], "
        "CASE WHEN p.lib AND k % 61 = 0 THEN 0.8499 WHEN p.lib AND k % 67 = 0 THEN 0.8498 "
        "WHEN p.lib AND k % 71 = 0 THEN NULL ELSE (k % 10) / 10.0 END, "
        "TIMESTAMP '2024-01-01 00:00:00' + INTERVAL (k * 97) SECOND, k % 50 = 0, "
        "0.3 + (k % 71) / 100.0, (k % 10) / 2.0, k % 97 = 0, "
        "CASE WHEN k % 13 = 0 THEN 'Labrador Retriever' WHEN p.lib AND k % 17 = 0 THEN 'Wolf' "
        "WHEN p.lib AND k % 19 = 0 THEN '' WHEN p.lib AND k % 23 = 0 THEN 'Épagneul Breton' END, "
        "CASE WHEN k % 13 = 0 THEN 0.8 END, (k % 100) / 100.0, "
        "['sharp', 'soft', 'blurry'][k % 3 + 1], k % 89 = 0, "
        "CASE WHEN k % 3 = 0 THEN '{\"eyes\":[{\"x\":0.5,\"y\":0.25,\"confidence\":0.9}],"
        "\"threshold_used\":0.4}' END, "
        "k % 31 = 0, k % 29 = 0, FALSE, 224 + k % 800, "
        "CASE WHEN s.state = 'validated' THEN 'desktop' END, "
        "CASE WHEN p.lib AND s.state = 'validated' AND k % 7 = 0 THEN "
        "  json_extract_string(c.text, '$[0].taxonomy.genus') || ' ' || "
        "  json_extract_string(c.text, '$[0].taxonomy.species') || ' septentrionalis' END "
        "FROM range(?) t(k) CROSS JOIN (SELECT ?::BOOLEAN AS lib) p "
        "JOIN images i ON i.lr_id = 'gen-' || (k % ?) "
        "JOIN gen_candidates c ON c.idx = k % 64 "
        "JOIN gen_candidates g ON g.idx = (k + 7) % 64 "
        "CROSS JOIN LATERAL (SELECT CASE WHEN p.lib AND k % 53 = 1 THEN NULL "
        "  WHEN p.lib AND k % 59 = 2 THEN 'Validated' WHEN k % 10 < 6 THEN 'to_review' "
        "  WHEN k % 10 < 8 THEN 'validated' WHEN k % 10 = 8 THEN 'overridden' "
        "  ELSE 'rejected' END AS state) s",
        {static_cast<std::int64_t>(detections), library, n});
    if (library)
        run("INSERT INTO species_current (old_name, current_name, kingdom, phylum, class, "
            "order_name, family, genus) VALUES "
            "('Pica pica', 'Pica serica', 'Animalia', 'Chordata', 'Aves', 'Passeriformes', "
            "'Corvidae', 'Pica'), "
            "('Buteo buteo', 'Buteo vulgaris', 'Animalia', 'Chordata', 'Aves', "
            "'Accipitriformes', 'Accipitridae', 'Buteo')");
    run("DROP TABLE gen_candidates");
}

/// The library store: `generate_detection_store` with every library variation (1,000 photos
/// for tests, 100,000 photos and 160,000 detections for benchmarks).
inline void generate_library(db::Connection& conn, std::size_t photos, std::size_t detections) {
    generate_detection_store(conn, photos, detections, true);
}

} // namespace testing_support
