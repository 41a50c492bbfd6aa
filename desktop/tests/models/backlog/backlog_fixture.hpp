// A store with photos and boxes for the classifier backlog tests, and a species engine over the
// stand-in encoder whose index does or does not cover the insects.
#pragma once

#include "core/bioclip/catalog.hpp"
#include "core/bioclip/crop.hpp"
#include "core/bioclip/engine.hpp"
#include "core/bioclip/species_index.hpp"
#include "core/tests/bioclip/bioclip_fixtures.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/tools/usearch_fixture.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace backlog_fixture {

/// Loads a species engine into the state's slot; its single index file is the whole index
/// (insects included) or a shard without the insects.
inline void install_engine(const ingest_fixture::Store& store, const std::filesystem::path& dir,
                           bool with_insects) {
    testing_support::write_file(
        dir / "catalog.json",
        R"([[["Animalia","Chordata","Aves","Passeriformes","Paridae","Parus","major"], "Great Tit"]])");
    auto session = bioclip_fixtures::cpu_session();
    const auto folder = dir / "index";
    std::filesystem::create_directories(folder);
    const auto file = with_insects ? bioclip::kFullIndexFile : "rest.usearch";
    ASSERT_TRUE(usearch_fixture::write_index(folder / file, std::vector<std::vector<float>>{usearch_fixture::axis(0)}));
    auto catalog = bioclip::load_catalog(dir / "catalog.json");
    ASSERT_TRUE(catalog.has_value()) << catalog.error().message;
    auto set = bioclip::load_index_set(folder, catalog->size());
    ASSERT_TRUE(set.has_value()) << set.error().message;
    auto engine = std::make_shared<bioclip::BioclipEngine>(
        std::vector<bioclip::ModelSession>{session}, *catalog, std::move(*set));
    ASSERT_EQ(engine->insect_index_present(), with_insects);
    store.app().encoder.set(std::move(engine));
}

/// A photo with a stored thumbnail path (the file itself is not written).
inline std::int64_t photo(const ingest_fixture::Store& store, const std::string& lr_id) {
    auto guard = store.app().db.writer.lock();
    return testing_support::add_photo(
        guard.conn(), {{"lr_id", lr_id}, {"thumbnail_path", "/nowhere/" + lr_id + ".jpg"}});
}

inline std::int64_t box(const ingest_fixture::Store& store, std::int64_t image,
                        testing_support::Columns columns) {
    auto guard = store.app().db.writer.lock();
    return testing_support::add_detection(guard.conn(), image, std::move(columns));
}

/// A photo whose stored thumbnail is a real JPEG of the fixtures' uniform colour, written in
/// `dir`, so that the re-classification reaches the encoder.
inline std::int64_t thumbnailed_photo(const ingest_fixture::Store& store,
                                      const std::filesystem::path& dir, const std::string& lr_id) {
    const auto thumbnail = dir / (lr_id + ".jpg");
    testing_support::write_file(thumbnail, ingest_fixture::jpeg_of(320, 240));
    auto guard = store.app().db.writer.lock();
    return testing_support::add_photo(guard.conn(),
                                      {{"lr_id", lr_id}, {"thumbnail_path", thumbnail.string()}});
}

/// A detector box over the photo's left half, with the named columns besides.
inline std::int64_t detector_box(const ingest_fixture::Store& store, std::int64_t image,
                                 testing_support::Columns columns) {
    for (auto [name, value] : {std::pair<const char*, double>{"bbox_x", 0.1}, {"bbox_y", 0.1},
                               {"bbox_w", 0.4}, {"bbox_h", 0.5}, {"rtdetr_confidence", 0.9}})
        columns.emplace_back(name, value);
    columns.emplace_back("animal_class", std::string("bird"));
    return box(store, image, std::move(columns));
}

} // namespace backlog_fixture
