// The hi-res store's bound, arrival order and removal, and the priority's JSON form.
#include "desktop/thumbnails/hires_store.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// The store holds 24 entries. Inserting p0 to p24 makes 25 distinct ids, so the last insert pushes
// out p0 and leaves p1 to p24 with their own bytes.
TEST(HiresStore, TwentyFifthInsertEvictsTheFirst) {
    server::HiresStore store;
    for (int i = 0; i < 25; ++i)
        store.insert("p" + std::to_string(i), bytes_of("jpeg" + std::to_string(i)));
    EXPECT_EQ(store.size(), 24u);
    EXPECT_FALSE(store.get("p0"));
    for (int i = 1; i < 25; ++i)
        EXPECT_EQ(store.get("p" + std::to_string(i)), bytes_of("jpeg" + std::to_string(i)));
}

// A second insert under a known id swaps the bytes but neither adds an entry nor moves the id to
// the back. A therefore stays the oldest and is the first to go.
TEST(HiresStore, ReplacingKeepsThePlaceOfFirstArrival) {
    server::HiresStore store;
    store.insert("A", bytes_of("a1"));
    store.insert("B", bytes_of("b"));
    store.insert("A", bytes_of("a2"));
    EXPECT_EQ(store.get("A"), bytes_of("a2"));
    // A and B plus these 22 ids fill the store to exactly 24. Had the repeated A counted twice,
    // the bound would have been passed here and A lost already.
    for (int i = 0; i < 22; ++i)
        store.insert("n" + std::to_string(i), bytes_of("x"));
    EXPECT_TRUE(store.get("A")); // 24 entries: nothing evicted yet
    store.insert("n22", bytes_of("x"));
    EXPECT_FALSE(store.get("A"));
    EXPECT_TRUE(store.get("B"));
}

TEST(HiresStore, RemoveKeepsTheOrderOfTheOthers) {
    server::HiresStore store;
    store.insert("A", bytes_of("a"));
    store.insert("B", bytes_of("b"));
    store.insert("C", bytes_of("c"));
    // Removing an id that was never stored changes nothing, so the count stays at 3.
    store.remove("missing");
    EXPECT_EQ(store.size(), 3u);
    store.remove("B");
    EXPECT_FALSE(store.get("B"));
    // With B gone, A and C plus 22 new ids make 24. A stale place kept for B would cause an
    // eviction one insert too early, and A would be missing below.
    for (int i = 0; i < 22; ++i)
        store.insert("n" + std::to_string(i), bytes_of("x"));
    EXPECT_TRUE(store.get("A"));
    store.insert("n22", bytes_of("x")); // 25th: A, the oldest, goes; C stays
    EXPECT_FALSE(store.get("A"));
    EXPECT_TRUE(store.get("C"));
    store.clear();
    EXPECT_EQ(store.size(), 0u);
    EXPECT_FALSE(store.get("C"));
}

TEST(HiresPrio, ReadsAndWritesTheTwoNames) {
    EXPECT_EQ(nlohmann::json(server::HiresPrio::screen), "screen");
    EXPECT_EQ(nlohmann::json(server::HiresPrio::background), "background");
    EXPECT_EQ(server::hires_prio_from_json("screen"), server::HiresPrio::screen);
    // There are two ways in: hires_prio_from_json hands back a result that carries an error, while
    // get throws a json exception. Both accept the same names.
    EXPECT_EQ(nlohmann::json("background").get<server::HiresPrio>(), server::HiresPrio::background);

    auto urgent = server::hires_prio_from_json("urgent");
    ASSERT_FALSE(urgent);
    EXPECT_EQ(urgent.error().message,
              "unknown variant `urgent`, expected `screen` or `background`");
    EXPECT_FALSE(server::hires_prio_from_json(3));
    // Names match by exact case, so "Screen" is refused.
    try {
        (void)nlohmann::json("Screen").get<server::HiresPrio>();
        ADD_FAILURE() << "an unknown priority was accepted";
    } catch (const nlohmann::json::exception& e) {
        EXPECT_NE(std::string(e.what()).find("expected `screen` or `background`"),
                  std::string::npos);
    }
}

} // namespace
