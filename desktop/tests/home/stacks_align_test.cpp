// The stack species alignment with a fixed ranker and fixed embeddings.
#include "desktop/home/stacks/stack_align.hpp"

#include "desktop/tests/detections/detection_edit_support.hpp"
#include "desktop/tests/home/stacks_support.hpp"

#include <gtest/gtest.h>

namespace stacks_align_test {

using namespace stacks_tests;
using detection_edit_tests::cell;
using detection_edit_tests::column;
using nlohmann::json;
using Ids = std::map<std::string, std::int64_t>;

const std::string kOldMarker = R"([{"label":"Old","stack":{"mean":true,"views":2,"was":""}}])";

// Burst a (three frames, one box each), burst b whose b1 box is validated and still carries an
// old marker, burst c with a rejected and a below-floor box; each box the same place.
Ids library(db::Connection& conn) {
    Ids ids;
    const std::string magpie = testing_support::sample_candidates(1);
    auto frame = [&](const std::string& lr_id, double seconds, testing_support::Columns box) {
        box.emplace_back("candidates", magpie);
        for (auto [k, v] :
             {std::pair{"bbox_x", 0.1}, {"bbox_y", 0.1}, {"bbox_w", 0.3}, {"bbox_h", 0.3}})
            box.emplace_back(k, v);
        ids[lr_id] = add_detection(conn, shot(conn, lr_id, seconds, 0), std::move(box));
    };
    frame("a1", 1.0, {}), frame("a2", 1.2, {}), frame("a3", 1.4, {});
    frame("b1", 10.0,
          {{"state", "validated"},
           {"validated_species", "Pica pica"},
           {"candidates_geo", kOldMarker}});
    frame("b2", 10.2, {}), frame("b3", 10.4, {{"state", "overridden"}});
    frame("c1", 20.0, {{"state", "rejected"}}), frame("c2", 20.2, {{"state", "rejected"}});
    return ids;
}

server::stacks::SpeciesRanker fixed_ranker() {
    return [](std::span<const float>, std::size_t) {
        bioclip::SpeciesResult magpie;
        magpie.label = "Pica pica (Eurasian Magpie)";
        magpie.confidence = 0.9f;
        return Result<std::vector<bioclip::SpeciesResult>>(std::vector{magpie});
    };
}

// Every box gets the same embedding; `calls` counts the boxes encoded.
server::stacks::ThumbEncoder fixed_encoder(int& calls) {
    return [&calls](const std::string&, const std::optional<std::string>&,
                    const stack_species::Box&) -> std::optional<std::vector<float>> {
        ++calls;
        return std::vector<float>{1.0f, 0.0f, 0.0f};
    };
}

// The photos have no place; the place pass stays out of the way.
const std::map<std::string, std::string> kNoPlaceRanking = {{"geo_prior_enabled", "0"}};

std::int64_t count(Store& store, const std::string& sql) {
    return cell(store, sql).get<std::int64_t>();
}

TEST(StacksAlign, ProposesOncePerTrackAndRestores) {
    Ids ids;
    Store store([&](db::Connection& conn) { ids = library(conn); }, kNoPlaceRanking);
    int calls = 0;
    const std::size_t first =
        server::stacks::align_with(store.state(), fixed_ranker(), fixed_encoder(calls));
    EXPECT_EQ(calls, 6); // settled boxes are followed too, so they are encoded
    json a2 = json::parse(column(store, ids.at("a2"), "candidates_geo").get<std::string>());
    EXPECT_EQ(a2[0]["label"], "Pica pica (Eurasian Magpie)");
    EXPECT_EQ(a2[0]["stack"]["mean"], true);
    EXPECT_EQ(a2[0]["stack"]["views"], 3);
    EXPECT_EQ(a2[0]["stack"]["was"],
              json::parse(testing_support::sample_candidates(1))[0]["label"]);
    for (const char* settled : {"b1", "b3", "c1", "c2"})
        EXPECT_EQ(column(store, ids.at(settled), "candidates_geo"), nullptr) << settled;
    EXPECT_NE(column(store, ids.at("b2"), "candidates_geo"), nullptr);
    EXPECT_EQ(first, 5u); // a1, a2, a3, b2 proposed; b1 restored
    EXPECT_EQ(count(store, "SELECT COUNT(*) FROM detection_embeddings"), 6);

    // Nothing changed: nothing written, no box encoded again.
    EXPECT_EQ(server::stacks::align_with(store.state(), fixed_ranker(), fixed_encoder(calls)), 0u);
    EXPECT_EQ(calls, 6);
}

TEST(StacksAlign, DisabledRestoresAndKeepsEmbeddings) {
    Ids ids;
    Store store([&](db::Connection& conn) { ids = library(conn); }, kNoPlaceRanking);
    int calls = 0;
    server::stacks::align_with(store.state(), fixed_ranker(), fixed_encoder(calls));
    store.app().stack_settings.set_enabled(false);
    EXPECT_EQ(server::stacks::align_with(store.state(), fixed_ranker(), fixed_encoder(calls)), 4u);
    EXPECT_EQ(count(store, "SELECT COUNT(*) FROM detections WHERE candidates_geo LIKE "
                           "'%\"stack\":{%'"),
              0);
    EXPECT_EQ(count(store, "SELECT COUNT(*) FROM detection_embeddings"), 6);
}

TEST(StacksAlign, FailedReadClearsAndPrunesNothing) {
    Ids ids;
    Store store([&](db::Connection& conn) { ids = library(conn); }, kNoPlaceRanking);
    int calls = 0;
    server::stacks::align_with(store.state(), fixed_ranker(), fixed_encoder(calls));
    // A stray embedding that a complete pass would prune, then member reads that fail.
    {
        auto writer = store.app().db.writer.lock();
        ASSERT_TRUE(stack_species::store_embedding(*writer, 999999, stack_species::EMBEDDING_MODEL,
                                                   {{1.0f}}));
        auto altered =
            writer->execute("ALTER TABLE detection_embeddings RENAME COLUMN model TO tag");
        ASSERT_TRUE(altered) << altered.error().message;
    }
    EXPECT_EQ(server::stacks::align_with(store.state(), fixed_ranker(), fixed_encoder(calls)), 0u);
    EXPECT_EQ(count(store, "SELECT COUNT(*) FROM detections WHERE candidates_geo LIKE "
                           "'%\"stack\":{%'"),
              4);
    EXPECT_EQ(count(store, "SELECT COUNT(*) FROM detection_embeddings"), 7);
}

} // namespace stacks_align_test
