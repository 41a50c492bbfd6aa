// Test tool for the page's end-to-end checks: fills a data folder with a migrated store, three
// photos (files and thumbnails copied from one JPEG), their detections and present stand-ins of
// the model files, so that the program starts on its full window with a queue to work through.
// Usage: page_fixture DATA_DIR PHOTO.jpg
//        page_fixture --sealed-detector OUT.pak (the stand-in detector sealed with the tests' key)
//        page_fixture --taxonomy OUT_DIR (the tests' small taxonomy.duckdb and geo.duckdb)
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"
#include "core/tests/support/pack_key.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "core/tests/support/test_support.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::sample_candidates;

namespace {

// The files the model check wants present; their content is never read at start.
constexpr const char* MODEL_FILES[] = {"c1d9a4.usearch", "f30b72.usearch", "01ef96.pak",
                                       "BioCLIP2ImageEncoder_fp16.onnx", "d4a1f8.onnx", "9c4e27.onnx"};

int fill(const fs::path& data, const fs::path& jpeg) {
    fs::create_directories(data / "models");
    fs::create_directories(data / "thumbnails");
    fs::create_directories(data / "photos");
    for (const char* name : MODEL_FILES) std::ofstream(data / "models" / name) << "stand-in";
    if (auto written = testing_support::write_migrated_template(data / "wrenlo.duckdb"); !written) {
        std::fprintf(stderr, "page_fixture: %s\n", written.error().message.c_str());
        return 1;
    }
    auto database = db::Database::open(data / "wrenlo.duckdb");
    if (!database) return std::fprintf(stderr, "page_fixture: %s\n", database.error().message.c_str()), 1;
    auto conn = db::Connection::connect(*database);
    if (!conn) return std::fprintf(stderr, "page_fixture: %s\n", conn.error().message.c_str()), 1;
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
    if (auto done = conn->exec("CHECKPOINT"); !done) return std::fprintf(stderr, "page_fixture: %s\n", done.error().message.c_str()), 1;
    return 0;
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

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR PHOTO.jpg | --sealed-detector OUT.pak | --taxonomy OUT_DIR\n", argv[0]);
        return 2;
    }
    try {
        if (std::string(argv[1]) == "--sealed-detector") return seal_detector(argv[2]);
        if (std::string(argv[1]) == "--taxonomy") return write_taxonomy(argv[2]);
        return fill(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "page_fixture: %s\n", e.what());
        return 1;
    }
}
