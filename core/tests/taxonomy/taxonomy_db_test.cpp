// Opening the taxonomy handle: geographic version rule, capability flags, excluded names,
// the query memo and the handle's small services.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <gmock/gmock.h>

using taxonomy::TaxonomyDb;
using testing_support::TaxonomyFixtureOptions;
using testing_support::TempDir;
using testing_support::write_taxonomy_fixture;
using taxonomy_test::ok;

namespace {

// Pairs the outcome of opening with what was printed to stderr meanwhile, so that tests can unpack
// both with a structured binding.
struct Opened {
    Result<TaxonomyDb> db;
    std::string err;
};

// Writes the fixture into the folder and opens it. Capture starts only after the files are
// written, so the text holds what opening printed. The check on the files is an EXPECT because
// gtest's fatal ASSERT macros need a function returning void.
Opened open_with_stderr(const std::filesystem::path& folder, const TaxonomyFixtureOptions& options) {
    auto files = write_taxonomy_fixture(folder, options);
    EXPECT_TRUE(files) << (files ? "" : files.error().message);
    testing::internal::CaptureStderr();
    auto db = TaxonomyDb::open(folder / "taxonomy.duckdb", testing_support::small_db_config());
    // Members of a braced list are initialised from left to right, and the capture ends here on
    // success and failure alike. That matters because gtest allows only one stderr capture at a
    // time.
    return {std::move(db), testing::internal::GetCapturedStderr()};
}

} // namespace

TEST(TaxonomyDbOpen, GeoVersionRule) {
    // A case has three possible outcomes: attached, refused with a reason, or neither when there
    // is no geographic file.
    struct Case {
        const char* label;
        std::optional<std::string> taxonomy_version;
        std::optional<std::string> geo_version;
        bool write_geo;
        bool attached;
        std::optional<std::string> refused;
    };
    // Attachment needs two versions that are present and equal. Two missing versions do not count
    // as a match, so "both unversioned" is refused.
    static const Case cases[] = {
        {"same version", "2026.1", "2026.1", true, true, std::nullopt},
        {"other version", "B", "A", true, false, "geo.duckdb is for taxonomy A but taxonomy.duckdb is B"},
        {"both unversioned", std::nullopt, std::nullopt, true, false,
         "geo.duckdb is for taxonomy (unversioned) but taxonomy.duckdb is (unversioned)"},
        {"geo unversioned", "B", std::nullopt, true, false,
         "geo.duckdb is for taxonomy (unversioned) but taxonomy.duckdb is B"},
        {"no geo file", "2026.1", "2026.1", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        TaxonomyFixtureOptions options;
        options.taxonomy_version = c.taxonomy_version;
        options.geo_version = c.geo_version;
        options.write_geo = c.write_geo;
        auto [db, err] = open_with_stderr(dir.path(), options);
        // A refused or absent geographic file never makes opening fail; it only changes the flags
        // and messages checked below.
        ASSERT_TRUE(db) << db.error().message;
        EXPECT_EQ(db->has_geo(), c.attached);
        EXPECT_EQ(db->has_geo_places(), c.attached);
        EXPECT_EQ(db->geo_refused(), c.refused);
        const std::string geo_path = (dir.path() / "geo.duckdb").string();
        if (c.attached) {
            EXPECT_THAT(err, testing::HasSubstr("[taxonomy] geo distribution attached from " + geo_path + "\n"));
        } else if (c.refused) {
            EXPECT_THAT(err, testing::HasSubstr("[taxonomy] geo distribution NOT attached: " + *c.refused + "\n"));
            // Refused: the schema is detached and geographic lookups leave it alone.
            EXPECT_FALSE(ok(db->has_geo_table("geo_cells")));
            // The table check above answers false as a success, whereas a statement that names the
            // detached schema directly is an error.
            EXPECT_FALSE(db->query_opt_str("SELECT v FROM geo.geo_meta WHERE ? = 1", 1));
        } else {
            // An absent geographic file is an ordinary setup, so nothing is printed about it.
            EXPECT_THAT(err, testing::Not(testing::HasSubstr("geo distribution")));
        }
    }
}

// A single quote ends an SQL string literal, so a path holding one attaches only if it is escaped
// wherever it enters a statement as text.
TEST(TaxonomyDbOpen, FolderWithQuoteStillAttaches) {
    TempDir dir;
    auto folder = dir.path() / "l'atlas des oiseaux";
    auto [db, err] = open_with_stderr(folder, {});
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_TRUE(db->has_geo());
    EXPECT_TRUE(ok(db->has_geo_table("geo_cells")));
    EXPECT_FALSE(ok(db->has_geo_table("split_range_groups")));
    // The cell functions of the geographic file are usable through the attachment.
    EXPECT_EQ(ok(db->query_opt_str("SELECT CAST(geo.geo_cell_key(0.5, 0.5) AS VARCHAR) WHERE ? = 1", 1)),
              std::optional<std::string>("32670"));
    // A cell key is (lat + 90) * 361 + (lon + 180). Above, 0.5, 0.5 falls in cell 0, 0, giving 90
    // * 361 + 180 = 32670. Here 47106 = 130 * 361 + 176, which decodes to latitude 130 - 90 = 40
    // and longitude 176 - 180 = -4.
    EXPECT_EQ(ok(db->query_opt_str("SELECT geo.geo_cell_lat(?) || ',' || geo.geo_cell_lon(47106)", 47106)),
              std::optional<std::string>("40,-4"));
}

TEST(TaxonomyDbOpen, OptionalColumnsAndTables) {
    TempDir dir;
    TaxonomyFixtureOptions options;
    // One list drops columns, tables and, with the "geo." prefix, tables of the geographic file.
    options.without = {"is_canonical", "extinction", "taxon_synonyms", "geo.geo_places"};
    auto [db, err] = open_with_stderr(dir.path(), options);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_FALSE(db->has_canonical());
    EXPECT_FALSE(db->has_extinction());
    EXPECT_TRUE(db->has_geo());
    // The two geographic flags are independent: the file is attached, and only its places table is
    // absent.
    EXPECT_FALSE(db->has_geo_places());
    EXPECT_THAT(err, testing::HasSubstr("[taxonomy] pas de colonne is_canonical — les graphies en double seront "
                                        "filtrées approximativement ; reconstruire la taxonomie pour le sélecteur de "
                                        "noms\n"));
    // Without synonyms the foreign names come from nodes alone: "Parus caeruleus" is now only a
    // synonym nobody knows, so it is no longer left out.
    auto names = db->common_names_cascade({"Parus major"}, {"en"});
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(names->at("Parus major"), "Parus caeruleus");
    // Names that need the synonym step cannot be mapped without the synonym table.
    EXPECT_TRUE(db->current_nodes({"Parus major"}));
    EXPECT_FALSE(db->current_nodes({"Parus caeruleus"}));
    // Common-name queries work without the canonical column.
    auto taxon = db->by_name("Cyanistes caeruleus");
    // There are two layers to check: the lookup must have succeeded, and it must have found a
    // taxon.
    ASSERT_TRUE(taxon && *taxon);
    EXPECT_EQ((*taxon)->common, "Blue Tit");

    // The counterpart with nothing removed shows that the flags follow the file's contents and
    // that the warning appears only when the column is absent.
    TempDir full_dir;
    auto [full, full_err] = open_with_stderr(full_dir.path(), {});
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->has_canonical());
    EXPECT_TRUE(full->has_extinction());
    EXPECT_THAT(full_err, testing::Not(testing::HasSubstr("is_canonical")));
}

TEST(TaxonomyDbOpen, SecondHandleOnTheSameFileIsIndependent) {
    TempDir dir;
    auto [first, err] = open_with_stderr(dir.path(), {});
    ASSERT_TRUE(first) << first.error().message;
    // The second handle is opened directly, since open_with_stderr would write the fixture again
    // under the first handle, which is still open.
    testing::internal::CaptureStderr();
    auto second =
        TaxonomyDb::open(dir.path() / "taxonomy.duckdb", testing_support::small_db_config());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(second->has_geo());
    // This lookup fills the first handle's memo only. The size of 0 on the second shows that memos
    // are not shared, and the last check shows that both handles still give equal answers.
    ok(first->iucn_status({"Parus major"}));
    EXPECT_EQ(second->memo_size(), 0u);
    EXPECT_EQ(ok(second->iucn_status({"Parus major"})), ok(first->iucn_status({"Parus major"})));
}

TEST(TaxonomyDbOpen, MissingFileFails) {
    TempDir dir;
    // A folder at the database path makes opening fail, and the failure must arrive as a database
    // error in the result.
    std::filesystem::create_directories(dir.path() / "taxonomy.duckdb"); // a folder, not a database
    auto db = TaxonomyDb::open(dir.path() / "taxonomy.duckdb", testing_support::small_db_config());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().code, Errc::database);
}

TEST(TaxonomyDbOpen, MissingRequiredTablesAndFingerprint) {
    TempDir dir;
    TaxonomyFixtureOptions options;
    // With only nodes left, opening still succeeds. The caller learns of the gaps from
    // missing_required_tables, while the name filters that could not be computed are reported on
    // stderr.
    options.keep_only_tables = {"nodes"};
    options.write_geo = false;
    auto [db, err] = open_with_stderr(dir.path(), options);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(db->missing_required_tables(), (std::vector<std::string>{"vernacular_names", "locales"}));
    EXPECT_THAT(err, testing::HasSubstr("[taxonomy] foreign scientific names not computed — no Latin name filtered"));
    EXPECT_THAT(err, testing::HasSubstr("[taxonomy] mislabelled English names not computed ("));
    EXPECT_EQ(db->fingerprint(), std::optional<std::string>("n33-m91"));
    EXPECT_EQ(db->build_info("version"), std::nullopt); // no taxonomy_build table

    TempDir empty_dir;
    TaxonomyFixtureOptions empty;
    // Here the tables exist but nodes has no rows. The required-table check looks at presence, not
    // content, so it reports nothing, while the fingerprint has no value.
    empty.extra_taxonomy_sql = {"DELETE FROM nodes"};
    auto [emptied, empty_err] = open_with_stderr(empty_dir.path(), empty);
    ASSERT_TRUE(emptied);
    EXPECT_TRUE(emptied->missing_required_tables().empty());
    EXPECT_EQ(emptied->fingerprint(), std::nullopt);
}

TEST(TaxonomyDbOpen, BuildInfoAndOneValueQuery) {
    TempDir dir;
    auto [db, err] = open_with_stderr(dir.path(), {});
    ASSERT_TRUE(db);
    EXPECT_EQ(db->build_info("version"), std::optional<std::string>("2026.1"));
    EXPECT_EQ(db->build_info("git_commit"), std::optional<std::string>("abc1234"));
    EXPECT_EQ(db->build_info("nothing"), std::nullopt);

    using Opt = std::optional<std::string>;
    EXPECT_EQ(ok(db->query_opt_str("SELECT wikidata_qid FROM wikimedia_xref WHERE node_id = ? LIMIT 1", 7)),
              Opt("Q25359"));
    EXPECT_EQ(ok(db->query_opt_str("SELECT inat_id FROM inat_xref WHERE node_id = ? LIMIT 1", 7)),
              Opt("13094"));
    // No matching row gives an empty optional inside a successful result, unlike the null value
    // below, which is an error.
    EXPECT_EQ(ok(db->query_opt_str("SELECT wikidata_qid FROM wikimedia_xref WHERE node_id = ?", 999)),
              Opt());
    EXPECT_FALSE(db->query_opt_str("SELECT NULL WHERE ? = 1", 1)); // a null value is an error
    EXPECT_FALSE(db->query_opt_str("SELECT nope FROM nowhere WHERE id = ?", 1));
}

// The program opens with the engine's own thread count; tests pass one thread.
TEST(TaxonomyDbOpen, EngineOptionsApplyOnlyWhenGiven) {
    TempDir dir;
    auto [small, err] = open_with_stderr(dir.path(), {});
    ASSERT_TRUE(small);
    // The query helper takes one integer argument, so a statement with no use for one spends it on
    // "WHERE ? = 1", which keeps the row when 1 is passed.
    const std::string threads = "SELECT current_setting('threads')::VARCHAR WHERE ? = 1";
    EXPECT_EQ(ok(small->query_opt_str(threads, 1)), std::optional<std::string>("1"));
    testing::internal::CaptureStderr();
    auto plain = TaxonomyDb::open(dir.path() / "taxonomy.duckdb");
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(plain) << plain.error().message;
    // The default thread count depends on the machine, so it is read from a plain in-memory
    // database instead of being written as a number.
    auto engine = db::Database::open_memory();
    ASSERT_TRUE(engine);
    auto engine_conn = db::Connection::connect(*engine);
    ASSERT_TRUE(engine_conn);
    auto engine_default = engine_conn->query("SELECT current_setting('threads')::VARCHAR");
    ASSERT_TRUE(engine_default) << engine_default.error().message;
    EXPECT_EQ(ok(plain->query_opt_str(threads, 1)), engine_default->get_text(0, 0));
}

TEST(TaxonomyDbOpen, ExcludedNames) {
    TempDir dir;
    auto [db, err] = open_with_stderr(dir.path(), {});
    ASSERT_TRUE(db);
    // The whole table is folded into one text so that a single comparison covers every row. A null
    // language, meaning all languages, shows as '*', and the ORDER BY inside string_agg keeps the
    // text stable.
    auto rows = db->query_opt_str(
        "SELECT string_agg(node_id || ':' || coalesce(language, '*') || ':' || lname, '|' ORDER BY node_id, lname) "
        "FROM excluded_names WHERE ? = 1",
        1);
    ASSERT_TRUE(rows) << rows.error().message;
    // Foreign Latin name in every language; bioclip English name; the fixed wrong-taxon names.
    EXPECT_EQ(*rows, std::optional<std::string>("7:en:kohlmeise|7:*:parus caeruleus|90:fr:chat orné|"
                                                "90:fr:chat sauvage, chat sauvage deurope, chat forestier"));
}

TEST(TaxonomyMemo, StoresValuesNotErrors) {
    TempDir dir;
    auto [db, err] = open_with_stderr(dir.path(), {});
    ASSERT_TRUE(db);
    // The counter tells a stored answer from a computed one, which the returned value alone cannot
    // do.
    int calls = 0;
    auto compute = [&]() -> Result<int> {
        ++calls;
        return 42;
    };
    EXPECT_EQ(ok(db->memo<int>("test", "a", compute)), 42);
    EXPECT_EQ(ok(db->memo<int>("test", "a", compute)), 42);
    EXPECT_EQ(calls, 1);

    // A value of another type under the same key is a miss.
    auto text = db->memo<std::string>("test", "a", []() -> Result<std::string> { return std::string("x"); });
    EXPECT_EQ(ok(text), "x");

    // Errors are returned and never stored.
    int failures = 0;
    // Two calls must run the function twice. If the error were stored, a passing failure would be
    // repeated for as long as the entry lived.
    auto failing = [&]() -> Result<int> {
        ++failures;
        return fail(Errc::database, "boom");
    };
    EXPECT_FALSE(db->memo<int>("test", "b", failing));
    EXPECT_FALSE(db->memo<int>("test", "b", failing));
    EXPECT_EQ(failures, 2);

    // Argument texts are compared byte for byte.
    EXPECT_EQ(ok(db->memo<int>("test", "A", compute)), 42);
    // "A" is a different key from "a", so compute runs once more and the count goes from 1 to 2.
    // The text lookup in between used its own function and left the count alone.
    EXPECT_EQ(calls, 2);
}

TEST(TaxonomyMemo, EmptiedWholeWhenFull) {
    TempDir dir;
    auto [db, err] = open_with_stderr(dir.path(), {});
    ASSERT_TRUE(db);
    auto one = []() -> Result<int> { return 1; };
    // Opening may already have left entries, so filling starts from the current size. Each number
    // gives a distinct key, hence one new entry per step, up to exactly the limit.
    std::size_t start = db->memo_size();
    for (std::size_t i = start; i < taxonomy::kMemoLimit; ++i) ASSERT_TRUE(db->memo<int>("fill", std::to_string(i), one));
    EXPECT_EQ(db->memo_size(), taxonomy::kMemoLimit);
    // One more entry does not push out a single old one: the memo is emptied first and then takes
    // the new value, which leaves a size of 1.
    ASSERT_TRUE(db->memo<int>("fill", "last", one));
    EXPECT_EQ(db->memo_size(), 1u);
}

TEST(TaxonomyMemo, LineageCache) {
    TempDir dir;
    auto [db, err] = open_with_stderr(dir.path(), {});
    ASSERT_TRUE(db);
    int builds = 0;
    auto build = [&] {
        ++builds;
        return std::vector<std::string>{"Aves", "Parus major"};
    };
    // The lineage cache is keyed by the whole struct, and the last field, the chosen common name,
    // starts out unset.
    taxonomy::LineageKey key{"Parus major", "en", keywords::KeywordDetail::Extended, std::nullopt};
    EXPECT_EQ(db->cached_lineage(key, build), (std::vector<std::string>{"Aves", "Parus major"}));
    EXPECT_EQ(db->cached_lineage(key, build).size(), 2u);
    EXPECT_EQ(builds, 1);
    // Changing only the chosen common name makes another key, so the lineage is built a second
    // time. Without that field in the key, the caller would get the lineage cached for the unset
    // name.
    key.chosen_common = "Great Tit";
    db->cached_lineage(key, build);
    EXPECT_EQ(builds, 2);
}
