// A species engine over the stand-in encoder whose catalogue rows sit at chosen cosines from the
// embedding of a uniform crop, so a test decides what the encoder answers for every box.
#pragma once

#include "core/bioclip/catalog.hpp"
#include "core/bioclip/crop.hpp"
#include "core/bioclip/engine.hpp"
#include "core/bioclip/species_index.hpp"
#include "core/tests/bioclip/bioclip_fixtures.hpp"
#include "core/tests/tools/usearch_fixture.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace species_engine_fixture {

inline const char* kCatalog = R"([
  [["Animalia","Chordata","Aves","Passeriformes","Paridae","Parus","major"], "Great Tit"],
  [["Animalia","Chordata","Mammalia","Carnivora","Canidae","Vulpes","vulpes"], "Red Fox"],
  [["Animalia","Chordata","Aves","Strigiformes","Strigidae","Strix","aluco"], "Tawny Owl"]
])";

/// Loads an engine whose rows sit at `cosines` (one per catalogue row, three) from the
/// crop embedding of the fixture's uniform colour, and puts it into the state's slot.
inline void install_engine(server::AppState& app, const std::filesystem::path& dir,
                           const std::vector<float>& cosines) {
    ASSERT_EQ(cosines.size(), 3u);
    testing_support::write_file(dir / "catalog.json", kCatalog);
    auto session = bioclip_fixtures::cpu_session();
    const auto pixels = ingest_fixture::rgba_of(64, 64);
    inference::Detection whole;
    whole.class_name = "bird";
    whole.x2 = 1.0f;
    whole.y2 = 1.0f;
    auto e = bioclip::encode_crop_sync(session, pixels, 64, 64, whole);
    ASSERT_TRUE(e.has_value()) << e.error().message;
    std::vector<std::vector<float>> vectors;
    for (std::size_t i = 0; i < cosines.size(); ++i)
        vectors.push_back(usearch_fixture::toward(*e, cosines[i], 10 + i));
    const auto folder = dir / "index";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(usearch_fixture::write_index(folder / "species.usearch", vectors));
    auto catalog = bioclip::load_catalog(dir / "catalog.json");
    ASSERT_TRUE(catalog.has_value()) << catalog.error().message;
    auto set = bioclip::load_index_set(folder, catalog->size());
    ASSERT_TRUE(set.has_value()) << set.error().message;
    app.encoder.set(std::make_shared<bioclip::BioclipEngine>(
        std::vector<bioclip::ModelSession>{session}, *catalog, std::move(*set)));
}

/// The same into the store's state.
inline void install_engine(const ingest_fixture::Store& store, const std::filesystem::path& dir,
                           const std::vector<float>& cosines) {
    install_engine(store.app(), dir, cosines);
}

} // namespace species_engine_fixture
