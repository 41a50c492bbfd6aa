// Shared fixtures of the species engine tests: a private log folder, the stand-in encoder, a
// small catalog and index files with known cosines.
#pragma once

#include "core/applog/applog.hpp"
#include "core/bioclip/catalog.hpp"
#include "core/bioclip/encoder_ep.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/usearch_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bioclip_fixtures {

/// The stand-in encoder written once per test run (generator output kept beside it).
struct StandInEncoder {
    std::filesystem::path path;
    nlohmann::json expected;
};

inline const StandInEncoder &stand_in(const std::string &kind = "bioclip_encoder") {
    static testing_support::TempDir dir;
    static std::map<std::string, StandInEncoder> made;
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    StandInEncoder e;
    e.path = dir / (kind + ".onnx");
    auto printed = model_fixtures::make_model(kind, e.path);
    if (printed) e.expected = *printed;
    return made.emplace(kind, std::move(e)).first->second;
}

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A plain CPU session of the stand-in encoder of `kind`.
inline bioclip::ModelSession cpu_session(const std::string &kind = "bioclip_encoder") {
    auto session =
        bioclip::load_plain_encoder_session_from_bytes(file_bytes(stand_in(kind).path), 1);
    EXPECT_TRUE(session.has_value()) << session.error().message;
    return std::move(*session);
}

/// Ranking catalog: rows chosen so that each filter shows (see the comments).
inline const char *kCatalogJson = R"([
  [["Animalia","Chordata","Aves","Passeriformes","Paridae","Parus","major"], "Great Tit"],
  [["Plantae","Tracheophyta","Magnoliopsida","Rosales","Rosaceae","Rosa","canina"], "Dog Rose"],
  [["animalia","Chordata","Aves","Passeriformes","Paridae","Cyanistes","caeruleus"], "Blue Tit"],
  [["Animalia","Chordata","Mammalia","Carnivora","Canidae","Vulpes","vulpes"], null],
  [["Animalia","Chordata","Mammalia","Carnivora","Canidae","Canis","lupus"], "Gray Wolf"],
  [["Animalia","Arthropoda","Insecta","Lepidoptera","Nymphalidae"], null],
  [[null,"Chordata","Aves","Strigiformes","Strigidae","Strix","aluco"], "Tawny Owl"],
  [["Animalia","Chordata","Aves","Passeriformes","Corvidae","Corvus","corax"], "Raven"]
])";

/// Cosines of the rows above with the query axis(0): the plant and the lower-case kingdom are
/// nearest, the fox sits just under the 0.5 floor.
inline const float kRowCosines[] = {0.90f, 0.97f, 0.95f, 0.49f, 0.60f, 0.70f, 0.93f, 0.80f};

/// Writes the catalog and an index with one vector per row at the cosines above.
inline void write_ranking_fixture(const std::filesystem::path &folder,
                                  const std::string &index_name = "species.usearch") {
    testing_support::write_file(folder / "catalog.json", kCatalogJson);
    std::vector<std::vector<float>> vectors;
    for (std::size_t i = 0; i < std::size(kRowCosines); ++i)
        vectors.push_back(usearch_fixture::at_cosine(kRowCosines[i], i + 1));
    ASSERT_TRUE(usearch_fixture::write_index(folder / index_name, vectors));
}

/// Points the application log at a private folder for the scope of a test.
class LogCapture {
public:
    LogCapture() { env_.set("XDG_STATE_HOME", dir_.path().string()); }
    std::string text() const {
        auto path = applog::log_path();
        return path ? testing_support::read_file(*path) : std::string();
    }
    bool contains(const std::string &needle) const {
        return text().find(needle) != std::string::npos;
    }

private:
    testing_support::TempDir dir_;
    testing_support::ScopedEnv env_;
};

} // namespace bioclip_fixtures
