// Test tool for the page's end-to-end checks: fills a data folder with a migrated store, three
// photos (files and thumbnails copied from one JPEG), their detections and present stand-ins of
// the model files, so that the program starts on its full window with a queue to work through.
// Usage: page_fixture DATA_DIR PHOTO.jpg
//        page_fixture --album DATA_DIR ALBUM.json (a folder source of animal photos drawn and
//        named by hand)
//        page_fixture --sealed-detector OUT.pak (the stand-in detector sealed with the tests' key)
//        page_fixture --taxonomy OUT_DIR (the tests' small taxonomy.duckdb and geo.duckdb)
//        page_fixture --species-model OUT_DIR (that species list, with a stand-in species
//        encoder and an index of its rows, in its two shards, that the program loads)
#include "core/bioclip/catalog.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"
#include "core/tests/support/pack_key.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/usearch_fixture.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::sample_candidates;

namespace {

// The files the model check wants present; their content is never read at start.
constexpr const char* MODEL_FILES[] = {"c1d9a4.usearch", "f30b72.usearch", "01ef96.pak",
                                       "BioCLIP2ImageEncoder_fp16.onnx", "d4a1f8.onnx", "9c4e27.onnx"};

int said(const std::string& message) {
    std::fprintf(stderr, "page_fixture: %s\n", message.c_str());
    return 1;
}

// The folders, the stand-in model files and a migrated store; nothing when a step failed (said
// on standard error).
std::optional<db::Connection> prepare(const fs::path& data) {
    fs::create_directories(data / "models");
    fs::create_directories(data / "thumbnails");
    fs::create_directories(data / "photos");
    for (const char* name : MODEL_FILES) std::ofstream(data / "models" / name) << "stand-in";
    if (auto written = testing_support::write_migrated_template(data / "wrenlo.duckdb"); !written)
        return said(written.error().message), std::nullopt;
    auto database = db::Database::open(data / "wrenlo.duckdb");
    if (!database) return said(database.error().message), std::nullopt;
    auto conn = db::Connection::connect(*database);
    if (!conn) return said(conn.error().message), std::nullopt;
    return std::move(*conn);
}

int checkpoint(db::Connection& conn) {
    if (auto done = conn.exec("CHECKPOINT"); !done) return said(done.error().message);
    return 0;
}

int fill(const fs::path& data, const fs::path& jpeg) {
    auto conn = prepare(data);
    if (!conn) return 1;
    // P1 waits for review, P2 is done, P3 has one box to review and one confirmed.
    // P2 and P3 carry positions so that the home globe has places to pin.
    struct Photo {
        const char* key;
        const char* captured;
        double lat, lon;
        const char* country;
        const char* code;
        const char* location;
    };
    const Photo photos[] = {{"P1", "2024-05-03 08:00:00", NAN, NAN, nullptr, nullptr, nullptr},
                            {"P2", "2024-05-02 08:00:00", 43.52, 4.62, "France", "FR", "Camargue"},
                            {"P3", "2024-05-01 08:00:00", 37.0, -6.43, "Spain", "ES", "Donana"}};
    std::int64_t ids[3];
    for (int i = 0; i < 3; ++i) {
        const auto file = data / "photos" / (std::string(photos[i].key) + ".jpg");
        const auto thumb = data / "thumbnails" / (std::string(photos[i].key) + ".jpg");
        fs::copy_file(jpeg, file, fs::copy_options::overwrite_existing);
        fs::copy_file(jpeg, thumb, fs::copy_options::overwrite_existing);
        testing_support::Columns columns{{"lr_id", std::string(photos[i].key)},
                                         {"lr_path", file.string()},
                                         {"catalog", std::string("Fixture")},
                                         {"captured_at", std::string(photos[i].captured)},
                                         {"analyzed_at", std::string("2024-06-01 10:00:00")},
                                         {"thumbnail_path", thumb.string()}};
        if (photos[i].location)
            columns.insert(columns.end(), {{"lat", photos[i].lat},
                                           {"lon", photos[i].lon},
                                           {"country", std::string(photos[i].country)},
                                           {"country_code", std::string(photos[i].code)},
                                           {"location", std::string(photos[i].location)}});
        ids[i] = add_photo(*conn, columns);
    }
    const auto box = [](testing_support::Columns more) {
        more.insert(more.end(), {{"bbox_x", 0.2}, {"bbox_y", 0.2}, {"bbox_w", 0.4}, {"bbox_h", 0.4},
                                 {"animal_class", std::string("bird")}, {"rtdetr_confidence", 0.9}});
        return more;
    };
    add_detection(*conn, ids[0], box({{"state", std::string("to_review")}, {"candidates", sample_candidates(1)}}));
    add_detection(*conn, ids[1], box({{"state", std::string("validated")}, {"candidates", sample_candidates(2)},
                                      {"validated_species", std::string("Vulpes vulpes (Red Fox)")}}));
    add_detection(*conn, ids[2], box({{"state", std::string("to_review")}, {"candidates", sample_candidates(3)}}));
    add_detection(*conn, ids[2], box({{"state", std::string("validated")}, {"candidates", sample_candidates(5)},
                                      {"validated_species", std::string("Erithacus rubecula (European Robin)")}}));
    return checkpoint(*conn);
}

// One candidate list naming the species a person confirmed for the box.
std::string named_candidates(const nlohmann::json& species, double confidence) {
    const std::string sci = species.at("sci");
    const std::string cls = species.at("class");
    nlohmann::json taxonomy = {{"kingdom", "Animalia"},
                               {"phylum", cls == "Insecta" ? "Arthropoda" : "Chordata"},
                               {"class", cls},
                               {"order", species.at("order")},
                               {"family", species.at("family")},
                               {"genus", sci.substr(0, sci.find(' '))},
                               {"species", sci.substr(sci.find(' ') + 1)}};
    const std::string common = species.at("common");
    return nlohmann::json::array({{{"label", sci + " (" + common + ")"},
                                   {"commonName", common},
                                   {"confidence", confidence},
                                   {"taxonomy", taxonomy}}})
        .dump();
}

// The album's source as a scanned folder source: its row in the source list and its last scan,
// so that the list shows it reachable with its photo count.
int add_folder_source(db::Connection& conn, const std::string& name, const fs::path& folder) {
    if (auto done = conn.execute("INSERT INTO catalogs (name, path, kind) VALUES (?, ?, 'folder')",
                                 {name, folder.string()});
        !done)
        return said(done.error().message);
    if (auto done = conn.execute("INSERT INTO folder_scan_summary (catalog, scanned_at) VALUES (?, 0)", {name});
        !done)
        return said(done.error().message);
    return 0;
}

// The photos of an album file: the folder source they belong to (its name and folder), and each
// photo's file name, capture, place and the animals a person drew and named on it (see
// frontend/guide/figures.mjs).
int fill_album(const fs::path& data, const fs::path& album_file) {
    const auto album = nlohmann::json::parse(testing_support::read_file(album_file));
    auto conn = prepare(data);
    if (!conn) return 1;
    const std::string source = album.at("source").at("name");
    const fs::path folder = album.at("source").at("folder").get<std::string>();
    fs::create_directories(folder);
    if (add_folder_source(*conn, source, folder) != 0) return 1;
    for (const auto& photo : album.at("photos")) {
        const std::string key = photo.at("key");
        const std::string name = photo.at("name");
        const auto file = folder / name;
        const auto thumb = data / "thumbnails" / (name + ".jpg");
        const fs::path original = photo.at("file").get<std::string>();
        fs::copy_file(original, file, fs::copy_options::overwrite_existing);
        fs::copy_file(original, thumb, fs::copy_options::overwrite_existing);
        testing_support::Columns columns{{"lr_id", key},
                                         {"lr_path", file.string()},
                                         {"catalog", source},
                                         {"captured_at", photo.at("captured").get<std::string>()},
                                         {"analyzed_at", std::string("2024-06-01 10:00:00")},
                                         {"thumbnail_path", thumb.string()},
                                         {"lat", photo.at("lat").get<double>()},
                                         {"lon", photo.at("lon").get<double>()},
                                         {"country", photo.at("country").get<std::string>()},
                                         {"country_code", photo.at("code").get<std::string>()},
                                         {"location", photo.at("location").get<std::string>()}};
        const auto id = add_photo(*conn, columns);
        for (const auto& animal : photo.at("animals")) {
            const auto& box = animal.at("box");
            const auto& species = animal.at("species");
            const std::string state = animal.at("state");
            const double confidence = animal.at("confidence");
            testing_support::Columns det{{"bbox_x", box.at(0).get<double>()},
                                         {"bbox_y", box.at(1).get<double>()},
                                         {"bbox_w", box.at(2).get<double>()},
                                         {"bbox_h", box.at(3).get<double>()},
                                         {"animal_class", animal.at("class").get<std::string>()},
                                         {"rtdetr_confidence", confidence},
                                         {"state", state},
                                         {"candidates", named_candidates(species, confidence)}};
            const std::string named = species.at("sci").get<std::string>() + " (" +
                                      species.at("common").get<std::string>() + ")";
            if (state == "validated") det.emplace_back("validated_species", named);
            add_detection(*conn, id, det);
        }
    }
    return checkpoint(*conn);
}

} // namespace

// Generated beside the pack, sealed, and written through a temporary name.
int seal_detector(const fs::path& out) {
    const auto plain_path = fs::path(out.string() + ".onnx.partial");
    const auto script = testing_support::source_dir() / "core/tests/tools/onnx_models.py";
    const auto gen = testing_support::run_command(testing_support::python() + " " +
                                                  script.string() + " detector " +
                                                  plain_path.string());
    if (gen.exit_code != 0)
        return std::fprintf(stderr, "page_fixture: detector generation failed: %s\n", gen.out.c_str()), 1;
    const auto plain = testing_support::read_file(plain_path);
    fs::remove(plain_path);
    auto sealed = crypto::encrypt(testing_support::pack_key(),
                                  std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    if (!sealed) return std::fprintf(stderr, "page_fixture: %s\n", sealed.error().message.c_str()), 1;
    const auto partial = fs::path(out.string() + ".partial");
    std::ofstream(partial, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed->data()), std::streamsize(sealed->size()));
    fs::rename(partial, out);
    std::printf("%s\n", testing_support::pack_key_hex().c_str());
    return 0;
}

// The files are built in a folder of their own and copied, so that nothing half-written is ever
// in OUT_DIR.
int write_taxonomy(const fs::path& out) {
    auto written = testing_support::write_taxonomy_fixture(out, {});
    if (!written) return std::fprintf(stderr, "page_fixture: %s\n", written.error().message.c_str()), 1;
    return 0;
}

// The species list, the stand-in encoder under the species model's file name and an index of as
// many vectors as the list has rows: a species model the program loads (its names mean nothing).
int write_species_model(const fs::path& out) {
    if (write_taxonomy(out) != 0) return 1;
    const auto encoder = out / "BioCLIP2ImageEncoder_fp16.onnx";
    const auto partial = fs::path(encoder.string() + ".partial");
    const auto script = testing_support::source_dir() / "core/tests/tools/onnx_models.py";
    const auto gen = testing_support::run_command(testing_support::python() + " " + script.string() +
                                                  " bioclip_encoder " + partial.string());
    if (gen.exit_code != 0)
        return std::fprintf(stderr, "page_fixture: encoder generation failed: %s\n", gen.out.c_str()), 1;
    fs::rename(partial, encoder);
    auto rows = bioclip::load_catalog(out / "taxonomy.duckdb");
    if (!rows) return std::fprintf(stderr, "page_fixture: %s\n", rows.error().message.c_str()), 1;
    // The index in its two shards, as the program installs it (insects, and the rest).
    for (const auto& [shard, seed] : {std::pair{"c1d9a4.usearch", 11u}, std::pair{"f30b72.usearch", 7u}})
        if (!usearch_fixture::write_index(out / shard, usearch_fixture::random_unit_vectors(rows->size(), seed)))
            return std::fprintf(stderr, "page_fixture: the species index could not be written\n"), 1;
    return 0;
}

int main(int argc, char** argv) {
    const bool album = argc == 4 && std::string(argv[1]) == "--album";
    if (argc != 3 && !album) {
        std::fprintf(stderr,
                     "usage: %s DATA_DIR PHOTO.jpg | --album DATA_DIR ALBUM.json"
                     " | --sealed-detector OUT.pak | --taxonomy OUT_DIR | --species-model OUT_DIR\n",
                     argv[0]);
        return 2;
    }
    try {
        if (album) return fill_album(argv[2], argv[3]);
        if (std::string(argv[1]) == "--sealed-detector") return seal_detector(argv[2]);
        if (std::string(argv[1]) == "--taxonomy") return write_taxonomy(argv[2]);
        if (std::string(argv[1]) == "--species-model") return write_species_model(argv[2]);
        return fill(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "page_fixture: %s\n", e.what());
        return 1;
    }
}
