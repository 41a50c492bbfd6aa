// The stack index over the store and a generated Lightroom catalog, and its cache.
#include "desktop/home/stacks/stack_cache.hpp"
#include "desktop/home/stacks/stack_index.hpp"

#include "core/applog/applog.hpp"
#include "desktop/home/stack_settings.hpp"
#include "desktop/tests/home/stacks_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace stacks_index_test {

using namespace stacks_tests;
using server::stacks::StackIndex;

// Photos G-1 and G-2 sit in folder stack "S-A" of the catalog; G-4's catalog time carries
// hundredths; G-5 is 350 ms before it by the store's time.
struct LightroomLibrary {
    testing_support::TempDir dir;
    testing_support::LrcatFixture fx;

    LightroomLibrary() {
        testing_support::LrcatFixtureOptions options;
        options.previews = false;
        options.extra_sql = stack_tables();
        // These inserts follow stack_tables() in the list because they need its tables. Image 2
        // gets position 0 and image 1 position 1, which is why the index lists G-2 before G-1.
        options.extra_sql.push_back(
            "INSERT INTO AgLibraryFolderStack VALUES (1, 'S-A');"
            "INSERT INTO AgLibraryFolderStackImage VALUES (2, 1, 0), (1, 1, 1);"
            "UPDATE Adobe_images SET captureTime = '2024-05-01T08:31:22.35' WHERE id_local = 4;");
        fx = testing_support::make_lrcat_fixture(dir.path() / "lr", options);
    }

    // The path is a parameter so that one test can point the same photos at a file that does not
    // exist. ASSERT_TRUE needs a void function and on failure leaves only this one, not the test
    // that called it.
    void fill(db::Connection& conn, const std::string& path) {
        ASSERT_TRUE(
            conn.execute("INSERT INTO catalogs (name, path, kind) VALUES ('LR', ?, NULL)", {path}));
        // Both photos share one second and one camera, so they still form a time burst when the
        // catalog's own stack cannot be read.
        for (const char* id : {"G-1", "G-2"})
            add_photo(conn, {{"lr_id", id},
                             {"catalog", "LR"},
                             {"camera_model", "R5"},
                             {"captured_at", "2023-06-01 10:00:00"}});
        add_photo(conn, {{"lr_id", "G-4"},
                         {"catalog", "LR"},
                         {"camera_model", "R5"},
                         {"captured_at", "2024-05-01 08:31:22"}});
        add_photo(conn, {{"lr_id", "G-5"},
                         {"catalog", "LR"},
                         {"camera_model", "R5"},
                         {"captured_at", "2024-05-01 08:31:22"}});
    }
};

// Keeps the order of the index, so comparing the result checks the order of the stacks as well as
// their keys.
std::vector<std::string> keys(const StackIndex& index) {
    std::vector<std::string> out;
    for (const auto& s : index.stacks)
        out.push_back(s.key);
    return out;
}

TEST(StackIndex, LightroomFactsAndNativeStacks) {
    LightroomLibrary lr;
    Store store([&](db::Connection& conn) { lr.fill(conn, lr.fx.catalog.string()); });
    auto conn = store.app().db.read_pool.lock();
    auto index = server::stacks::compute(*conn, 500, 0.5f);
    ASSERT_TRUE(index) << index.error().message;
    // A native stack is keyed "n:" plus its catalog id. A time burst is keyed "t:" plus its first
    // member and the number of counted boxes, here 0 because these photos have none.
    EXPECT_EQ(keys(*index), (std::vector<std::string>{"n:S-A", "t:G-5:0"}));
    EXPECT_EQ(index->stacks[0].members, (std::vector<std::string>{"G-2", "G-1"}));
    EXPECT_TRUE(index->stacks[0].native);
    const auto& burst = index->stacks[1];
    EXPECT_EQ(burst.members, (std::vector<std::string>{"G-5", "G-4"}));
    // G-5 stays at 22.00 s from the store and G-4 moves to 22.35 s from the catalog: 350 ms,
    // inside the gap of 500. Only the second time has a fraction, hence false, true.
    EXPECT_EQ(burst.span_ms, 350);
    EXPECT_EQ(burst.times_subsec, (std::vector<bool>{false, true}));
    EXPECT_EQ(index->catalog_of.at("G-4"), "LR");
    // Compared by address: stack_of points into the stacks vector of this index, so the pointer is
    // good only while the index lives unchanged.
    EXPECT_EQ(index->stack_of("G-1"), &index->stacks[0]);
    EXPECT_EQ(index->stack_of("nobody"), nullptr);

    // Without its file the catalog's photos go by the store's times alone.
    Store gone([&](db::Connection& c) { lr.fill(c, (lr.dir.path() / "missing.lrcat").string()); });
    auto conn2 = gone.app().db.read_pool.lock();
    auto plain = server::stacks::compute(*conn2, 500, 0.5f);
    ASSERT_TRUE(plain);
    // The native stack is gone, but G-1 and G-2 have equal store times and group by time instead.
    // G-4 and G-5 now tie at 08:31:22, and G-4 leads.
    EXPECT_EQ(keys(*plain), (std::vector<std::string>{"t:G-1:0", "t:G-4:0"}));
}

TEST(StackIndex, CountsOnlyCountedDetections) {
    // With a floor of 0.5, a counts 0 (one box rejected, one at 0.3) and b counts 2: a box exactly
    // at the floor counts, and so does one without a confidence. Frame c has no box at all.
    Store store([](db::Connection& conn) {
        const auto a = shot(conn, "a", 1.0, 0);
        add_detection(conn, a, {{"state", "rejected"}});
        add_detection(conn, a, {{"rtdetr_confidence", 0.3}});
        const auto b = shot(conn, "b", 1.2, 0);
        add_detection(conn, b, {{"rtdetr_confidence", 0.5}});
        add_detection(conn, b, {{"rtdetr_confidence", std::nullopt}});
        shot(conn, "c", 1.4, 0);
    });
    auto conn = store.app().db.read_pool.lock();
    auto index = server::stacks::compute(*conn, 500, 0.5f);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->det_counts,
              (std::unordered_map<std::string, std::uint32_t>{{"a", 0}, {"b", 2}, {"c", 0}}));
    // Frames group only with frames of the same count. b, with 2, lies between a and c in time but
    // does not part them: they are 400 ms apart, within the gap.
    EXPECT_EQ(keys(*index), (std::vector<std::string>{"t:a:0"}));
    EXPECT_EQ(index->stacks[0].members, (std::vector<std::string>{"a", "c"}));
}

// Counts matching lines of the log file. The log may already hold such lines, so callers compare
// with a count taken beforehand. Without a log path the answer stays 0 and a check for before + 1
// fails.
std::size_t durable_lines(const std::string& needle) {
    auto path = applog::log_path();
    if (!path) return 0;
    std::ifstream in(*path);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

TEST(StackCache, KeyedByDataGapAndCatalogFiles) {
    LightroomLibrary lr;
    Store store([&](db::Connection& conn) { lr.fill(conn, lr.fx.catalog.string()); });
    auto& app = store.app();
    auto conn = app.db.read_pool.lock();
    auto first = server::stacks::current_for_gap(store.state(), *conn, 500);
    ASSERT_TRUE(first);
    // Equality here means the same cached object, not equal contents: further down, a mere change
    // of the file's time must give an unequal result although the stacks stay the same.
    EXPECT_EQ(server::stacks::current_for_gap(store.state(), *conn, 500), first);

    // A write moves the data generation.
    ASSERT_TRUE(app.db.writer.lock()->execute("INSERT INTO stack_exclusions (lr_id) VALUES ('x')"));
    // The excluded id 'x' belongs to no photo, so no stack changes; the write alone is enough to
    // make the cached index stale.
    auto second = server::stacks::current_for_gap(store.state(), *conn, 500);
    EXPECT_NE(second, first);
    EXPECT_EQ(server::stacks::current_for_gap(store.state(), *conn, 500), second);

    // A touched catalog, then a new write-ahead log beside it.
    std::filesystem::last_write_time(lr.fx.catalog, std::filesystem::file_time_type::clock::now() -
                                                        std::chrono::hours(1));
    auto third = server::stacks::current_for_gap(store.state(), *conn, 500);
    EXPECT_NE(third, second);
    // A Lightroom catalog is a SQLite database, and recent changes can sit in the "-wal" file
    // while the main file keeps its time. The cache must therefore notice the log too; its content
    // does not matter here.
    std::ofstream(lr.fx.catalog.string() + "-wal") << "x";
    auto fourth = server::stacks::current_for_gap(store.state(), *conn, 500);
    EXPECT_NE(fourth, third);
    EXPECT_EQ(server::stacks::current_for_gap(store.state(), *conn, 500), fourth);
}

TEST(StackCache, PreviewGapStartsNoAlignment) {
    Store store([](db::Connection& conn) { shot(conn, "a", 1.0), shot(conn, "b", 1.2); });
    auto& cache = store.app().stack_cache;
    auto conn = store.app().db.read_pool.lock();
    // Trying out a gap must not set off the alignment, which writes species proposals. The counter
    // stays 0 after current_for_gap and becomes 1 only after current.
    ASSERT_TRUE(server::stacks::current_for_gap(store.state(), *conn, 1200));
    EXPECT_EQ(cache.alignments_started.load(), 0u);
    ASSERT_TRUE(server::stacks::current(store.state(), *conn));
    EXPECT_EQ(cache.alignments_started.load(), 1u);
    // Stacks off: no index from `current`, and the cached one stays for its gap.
    store.app().stack_settings.set_enabled(false);
    EXPECT_FALSE(server::stacks::current(store.state(), *conn));
}

TEST(StackCache, ComputeFailureLoggedDurablyOnce) {
    Store store([](db::Connection& conn) { shot(conn, "a", 1.0); });
    ASSERT_TRUE(store.app().db.writer.lock()->execute("DROP TABLE stack_covers"));
    const std::string line = "[stacks] compute failed, grids shown without stacks: ";
    const std::size_t before = durable_lines(line);
    auto conn = store.app().db.read_pool.lock();
    // The same failure twice in a row gives one log line, because last_failure remembers it.
    // Otherwise every grid request would add another line while the table is missing.
    EXPECT_FALSE(server::stacks::current_for_gap(store.state(), *conn, 500));
    EXPECT_FALSE(server::stacks::current_for_gap(store.state(), *conn, 500));
    EXPECT_EQ(durable_lines(line), before + 1);
    EXPECT_TRUE(store.app().stack_cache.last_failure.get().has_value());

    // A success clears the failure: the next one is logged again.
    ASSERT_TRUE(store.app().db.writer.lock()->execute(
        "CREATE TABLE stack_covers (lr_id VARCHAR PRIMARY KEY)"));
    // The success has to come between the two failures: it empties last_failure, so dropping the
    // table again logs a second line, making before + 2.
    EXPECT_TRUE(server::stacks::current_for_gap(store.state(), *conn, 500));
    EXPECT_FALSE(store.app().stack_cache.last_failure.get().has_value());
    ASSERT_TRUE(store.app().db.writer.lock()->execute("DROP TABLE stack_covers"));
    EXPECT_FALSE(server::stacks::current_for_gap(store.state(), *conn, 500));
    EXPECT_EQ(durable_lines(line), before + 2);
}

TEST(StackSettings, StoredGap) {
    struct Case {
        const char* text;
        std::int64_t gap;
    };
    // Text that is no number falls back to 500, a leading plus sign is accepted, and numbers are
    // held to 50..5000: 20 becomes 50 and 9000 becomes 5000.
    static const Case cases[] = {{"abc", 500}, {"+700", 700}, {"20", 50},
                                 {"-", 500},   {"", 500},     {"9000", 5000}};
    for (const Case& c : cases)
        EXPECT_EQ(server::parse_stack_gap(c.text), c.gap) << c.text;
}

} // namespace stacks_index_test
