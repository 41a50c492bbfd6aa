// The geographic prior pass: refusals, which detections are stale, what is stored, paging and
// the one-off calibration reset.
#include "desktop/geography/geo_prior_pass.hpp"

#include "desktop/tests/geography/geo_state_fixture.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace geo_prior_pass_test {

using geo_state_fixture::GeoState;
using geo_state_fixture::Taxonomy;

// Passed as the limit of a pass so that the number of rows never cuts it short. The tests that
// care about the limit pass 0, 1 or 400 instead.
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
// A far species first: in Paris the present one overtakes it.
const char* const kFarFirst =
    R"([{"catalogId":4090,"confidence":0.5,"commonName":"Far bird"},{"catalogId":4001,"confidence":0.3,"commonName":"Robin"}])";
// The present species first: nothing to re-rank.
const char* const kPresentFirst =
    R"([{"catalogId":4001,"confidence":0.6},{"catalogId":4090,"confidence":0.3}])";

// One page's stale detections and their stored verdicts, byte for byte.
enum class Where { paris, france };
// One row of the table below: what is put into the store and the exact text expected back.
// `stored` is compared as a string, so key order, null names and every digit of a number count. A
// null `breed` means the column is not set at all.
struct PageCase {
    const char* name;
    Where photo;
    const char* candidates;
    const char* breed;
    const char* stored;
};
const PageCase kPageCases[] = {
    {"far first with names", Where::paris, kFarFirst, nullptr,
     R"js([{"catalogId":4001,"commonName":"Robin","confidence":0.6428571343421936,"domestic":false,"geoBadge":"present","geoKm":40.44646918963652,"label":"Alpha one (Robin)","taxonomy":{"class":"Aves","family":"Alphidae","genus":"Alpha","kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","species":"one"}},{"catalogId":4090,"commonName":"Far bird","confidence":0.3571428656578064,"domestic":false,"geoBadge":"unlikely","geoKm":4584.831129631338,"label":"Lambda distans (Far bird)","taxonomy":{"class":"Aves","family":"Lambdidae","genus":"Lambda","kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","species":"distans"}}])js"},
    {"far first with a breed", Where::paris, kFarFirst, "x",
     R"js([{"catalogId":4001,"commonName":"Robin","confidence":0.6428571343421936,"domestic":false,"geoBadge":"present","geoKm":40.44646918963652,"label":"Alpha one (Robin)","taxonomy":{"class":"Aves","family":"Alphidae","genus":"Alpha","kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","species":"one"}},{"catalogId":4090,"commonName":"Far bird","confidence":0.3571428656578064,"domestic":false,"geoBadge":"unlikely","geoKm":4584.831129631338,"label":"Lambda distans (Far bird)","taxonomy":{"class":"Aves","family":"Lambdidae","genus":"Lambda","kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","species":"distans"}}])js"},
    {"present first", Where::paris, kPresentFirst, nullptr, R"js([])js"},
    {"unknown id beside", Where::paris, R"([{"catalogId":999999,"confidence":0.7},{"catalogId":4090,"confidence":0.2},{"catalogId":4001,"confidence":0.1}])", nullptr, R"js([{"catalogId":4001,"commonName":null,"confidence":0.5999999642372131,"domestic":false,"geoBadge":"present","geoKm":40.44646918963652,"label":"Alpha one","taxonomy":{"class":"Aves","family":"Alphidae","genus":"Alpha","kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","species":"one"}},{"catalogId":4090,"commonName":null,"confidence":0.4000000059604645,"domestic":false,"geoBadge":"unlikely","geoKm":4584.831129631338,"label":"Lambda distans","taxonomy":{"class":"Aves","family":"Lambdidae","genus":"Lambda","kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","species":"distans"}}])js"},
    {"same id twice", Where::paris,
     R"([{"catalogId":4090,"confidence":0.4},{"catalogId":4090,"confidence":0.3},{"catalogId":4001,"confidence":0.25,"commonName":"Robin"}])",
     nullptr,
     R"js([{"catalogId":4001,"commonName":"Robin","confidence":0.6521738767623901,"domestic":false,"geoBadge":"present","geoKm":40.44646918963652,"label":"Alpha one (Robin)","taxonomy":{"class":"Aves","family":"Alphidae","genus":"Alpha","kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","species":"one"}},{"catalogId":4090,"commonName":null,"confidence":0.3478260934352875,"domestic":false,"geoBadge":"unlikely","geoKm":4584.831129631338,"label":"Lambda distans","taxonomy":{"class":"Aves","family":"Lambdidae","genus":"Lambda","kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","species":"distans"}}])js"},
    {"country only", Where::france, kFarFirst, nullptr,
     R"js([{"catalogId":4001,"commonName":"Robin","confidence":0.6428571343421936,"domestic":false,"geoBadge":"present","geoKm":200.8459490546724,"label":"Alpha one (Robin)","taxonomy":{"class":"Aves","family":"Alphidae","genus":"Alpha","kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","species":"one"}},{"catalogId":4090,"commonName":"Far bird","confidence":0.3571428656578064,"domestic":false,"geoBadge":"unlikely","geoKm":4380.86015231461,"label":"Lambda distans (Far bird)","taxonomy":{"class":"Aves","family":"Lambdidae","genus":"Lambda","kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","species":"distans"}}])js"},
};

// The photos of `kPageCases` and, `copies` times over, each case's detection, in table order.
std::vector<std::int64_t> add_page_cases(GeoState& geo, int copies) {
    // All cases share these two photos, so a pass over many rows still reports just two photo
    // keys. The second has no coordinates and is placed by its country name.
    const std::int64_t paris = geo.photo({{"lr_id", "paris"}, {"lat", 48.85}, {"lon", 2.35}});
    const std::int64_t france = geo.photo({{"lr_id", "france"}, {"country", "France"}});
    std::vector<std::int64_t> ids;
    // Copies are the outer loop, so `ids[k]` belongs to `kPageCases[k % 6]`. The tests below index
    // the table that way; swapping the loops would pair rows with the wrong expected text.
    for (int copy = 0; copy < copies; ++copy)
        for (const PageCase& c : kPageCases) {
            testing_support::Columns columns{{"candidates", c.candidates}};
            if (c.breed) columns.emplace_back("breed", c.breed);
            ids.push_back(geo.detection(c.photo == Where::paris ? paris : france, columns));
        }
    return ids;
}

// A refusal is an empty optional, which differs from a pass that ran and updated 0 rows. The
// detection stays untouched either way, so the return value and the stored version tell how far
// the pass got.
TEST(GeoPriorPass, Refusals) {
    struct Case {
        const char* name;
        Taxonomy taxonomy;
        // Empty means no settings row at all. The switch counts as on then: the case without a
        // taxonomy has no row and still gets as far as writing the version.
        std::optional<std::string> enabled;
        // Shows the order of the checks. The switch is looked at before the calibration version is
        // written, and the taxonomy after it, so the last two cases leave a version behind
        // although they are refused.
        bool version_written;
    };
    // The two switch cases share one store and both expect no version in it. A case that writes
    // the version into that same store would have to come after them.
    const Case cases[] = {
        {"switched off", Taxonomy::with_geo, "0", false},
        {"not exactly 1", Taxonomy::with_geo, "true", false},
        {"no taxonomy", Taxonomy::none, std::nullopt, true},
        {"no geographic database", Taxonomy::without_geo, "1", true},
    };
    // One store per kind of taxonomy; each case adds its own photo.
    std::map<Taxonomy, std::unique_ptr<GeoState>> states;
    // Keeps photo keys distinct where two cases share a store.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<GeoState>& slot = states[c.taxonomy];
        if (!slot) slot = std::make_unique<GeoState>(c.taxonomy);
        GeoState& geo = *slot;
        // The store may still hold the switch of the previous case, so the row is removed first
        // and a case without a value really runs without one.
        geo.exec("DELETE FROM settings WHERE key = 'geo_prior_enabled'");
        if (c.enabled)
            geo.exec("INSERT INTO settings VALUES ('geo_prior_enabled', '" + *c.enabled + "')");
        // This row would be ranked if the pass ran: it has a position, candidates in an order that
        // changes, and no verdict yet. A NULL afterwards therefore comes from the refusal and not
        // from a lack of work.
        const std::int64_t det = geo.detection(
            geo.photo({{"lr_id", "p" + std::to_string(++n)}, {"lat", 48.85}, {"lon", 2.35}}),
            {{"candidates", kFarFirst}});
        EXPECT_EQ(server::geo_prior_pass_for(geo.created.state, kAll, std::nullopt), std::nullopt);
        EXPECT_EQ(geo.geo_of(det), "NULL");
        EXPECT_EQ(geo.scalar("SELECT count(*) FROM settings WHERE key = 'geo_prior_algo_version'"),
                  c.version_written ? "1" : "0");
    }
    // A default-constructed state is refused in the same way.
    EXPECT_EQ(server::geo_prior_pass_for(server::ServerState(), kAll, std::nullopt), std::nullopt);
}

// Each detection covers one reason to be picked or passed over. Stale here means that there are
// candidates and either no verdict or a verdict carrying a `context`; the photo must also be
// listed and have a place for a new verdict to be stored.
TEST(GeoPriorPass, RanksStaleDetectionsOfTheListedPhotos) {
    GeoState geo;
    const std::int64_t paris = geo.photo({{"lr_id", "paris"}, {"lat", 48.85}, {"lon", 2.35}});
    const std::int64_t ranked = geo.detection(paris, {{"candidates", kFarFirst}, {"breed", "x"}});
    // The order stays as it is, so the verdict is an empty array. It is still a write and counts
    // in `updated`; left NULL, the row would be picked up again by every later pass.
    const std::int64_t same_top = geo.detection(paris, {{"candidates", kPresentFirst}});
    const std::int64_t no_candidates = geo.detection(paris, {{"candidates", "[]"}});
    // A verdict without a `context` is final for the pass, whatever it contains, so this text must
    // survive unchanged.
    const std::int64_t done =
        geo.detection(paris, {{"candidates", kFarFirst}, {"candidates_geo", "[{\"x\":1}]"}});
    // A verdict with a `context` entry is treated as stale and replaced, even though the column is
    // not NULL.
    const std::int64_t context = geo.detection(
        geo.photo({{"lr_id", "ctx"}, {"lat", 48.85}, {"lon", 2.35}}),
        {{"candidates", kFarFirst}, {"candidates_geo", R"([{"context":{"anchors":[]}}])"}});
    // A country alone locates the photo at the country's representative point; a country
    // nobody knows locates nothing and the detection stays stale.
    const std::int64_t country_only = geo.detection(
        geo.photo({{"lr_id", "country-only"}, {"country", "France"}}), {{"candidates", kFarFirst}});
    const std::int64_t unknown_country = geo.detection(
        geo.photo({{"lr_id", "atlantis"}, {"country", "Atlantis"}}), {{"candidates", kFarFirst}});
    const std::int64_t unlisted =
        geo.detection(geo.photo({{"lr_id", "unlisted"}, {"lat", 48.85}, {"lon", 2.35}}),
                      {{"candidates", kFarFirst}});

    // The list has four keys, and the photo left out of it has a detection that would otherwise be
    // ranked.
    auto result = server::geo_prior_pass_for(
        geo.created.state, kAll,
        std::vector<std::string>{"paris", "ctx", "country-only", "atlantis"});
    ASSERT_TRUE(result);
    // Four rows are written: the re-ranked one, the one with an unchanged order, the one with a
    // context and the one placed by country.
    EXPECT_EQ(result->updated, 4u);
    // Two of the four rows belong to `paris`, which is reported once. `atlantis` was listed but
    // got no verdict, so it is absent.
    EXPECT_EQ(result->lr_ids, (std::vector<std::string>{"paris", "ctx", "country-only"}));
    EXPECT_TRUE(geo.geo_of(ranked).starts_with(R"([{"catalogId":4001,)")) << geo.geo_of(ranked);
    EXPECT_EQ(geo.geo_of(same_top), "[]");
    EXPECT_EQ(geo.geo_of(no_candidates), "NULL");
    EXPECT_EQ(geo.geo_of(done), "[{\"x\":1}]");
    EXPECT_TRUE(geo.geo_of(context).starts_with(R"([{"catalogId":4001,)")) << geo.geo_of(context);
    EXPECT_TRUE(geo.geo_of(country_only).starts_with(R"([{"catalogId":4001,)"))
        << geo.geo_of(country_only);
    EXPECT_EQ(geo.geo_of(unknown_country), "NULL");
    EXPECT_EQ(geo.geo_of(unlisted), "NULL");
    // A pass that stores verdicts moves this stamp away from its initial 0.
    EXPECT_GT(geo.app.geo_prior_write_stamp.load(), 0u);
    EXPECT_EQ(geo.scalar("SELECT value FROM settings WHERE key = 'geo_prior_algo_version'"),
              "6-domestic-everywhere");

    // Nothing stale is left among them; an empty list and a limit of 0 match nothing.
    struct Again {
        std::uint64_t limit;
        std::optional<std::vector<std::string>> lr_ids;
        std::uint64_t updated;
        std::vector<std::string> photos;
    };
    // Keys are bound 500 per query: a long list finds a photo in its second slice, and a key
    // that looks like SQL is only a key.
    std::vector<std::string> long_list(700, "ghost");
    // If this key were pasted into the query text instead of being bound, the `images` table would
    // be gone and the lookups that follow would fail.
    long_list[3] = "x'); DROP TABLE images;--";
    long_list[650] = "unlisted";
    // An empty list differs from no list: the first matches no photo, the second matches all of
    // them. The last step relies on the one before it, which ranks `unlisted` and so leaves the
    // `atlantis` row as the remaining stale one. Reading it uses up a limit of 1 without storing
    // anything, and the pass must still come to an end.
    const Again again[] = {
        {kAll, std::vector<std::string>{"paris", "ctx", "country-only"}, 0, {}},
        {kAll, std::vector<std::string>{}, 0, {}},
        {0, std::nullopt, 0, {}},
        {kAll, long_list, 1, {"unlisted"}},
        {1, std::nullopt, 0, {}}, // the unknown country's row is read, skipped, passed
    };
    for (const Again& a : again) {
        auto next = server::geo_prior_pass_for(geo.created.state, a.limit, a.lr_ids);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->updated, a.updated);
        EXPECT_EQ(next->lr_ids, a.photos);
    }
}

// The stored verdicts of one page, byte for byte, whatever path writes them.
TEST(GeoPriorPass, StoresEachVerdictOfAPageAsWritten) {
    GeoState geo;
    const std::vector<std::int64_t> ids = add_page_cases(geo, 1);
    auto result = server::geo_prior_pass_for(geo.created.state, kAll, std::nullopt);
    ASSERT_TRUE(result);
    // All six rows count, including the one whose stored verdict is an empty array.
    EXPECT_EQ(result->updated, 6u);
    for (std::size_t k = 0; k < ids.size(); ++k)
        EXPECT_EQ(geo.geo_of(ids[k]), kPageCases[k].stored) << kPageCases[k].name;
}

// A page of many chunks, from a taxonomy whose memos are still empty, stores each verdict as a
// page of one chunk does; a detection without a place before them stays stale.
TEST(GeoPriorPass, ALongPageStoresTheVerdictOfEachRow) {
    GeoState geo;
    // Added first, so it has the lowest id and stands ahead of the rows that get verdicts. If
    // results were matched to rows by position without allowing for the skipped one, the verdicts
    // after it would land one row off.
    const std::int64_t nowhere = geo.detection(
        geo.photo({{"lr_id", "atlantis"}, {"country", "Atlantis"}}), {{"candidates", kFarFirst}});
    // 12 copies of 6 cases make 72 rows. At 8 rows a chunk (120 rows are 15 chunks) that is at
    // least 9 chunks, and the later copies meet species the earlier ones have already looked up.
    const std::vector<std::int64_t> ids = add_page_cases(geo, 12);
    auto result = server::geo_prior_pass_for(geo.created.state, kAll, std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->updated, 72u);
    EXPECT_EQ(result->lr_ids, (std::vector<std::string>{"paris", "france"}));
    const std::size_t cases = std::size(kPageCases);
    for (std::size_t k = 0; k < ids.size(); ++k)
        EXPECT_EQ(geo.geo_of(ids[k]), kPageCases[k % cases].stored)
            << kPageCases[k % cases].name << ", copy " << k / cases;
    EXPECT_EQ(geo.geo_of(nowhere), "NULL");
}

// An identification that starts waiting for the taxonomy while the pass ranks its first chunk
// takes the lock while the pass still has chunks of its page to rank.
TEST(GeoPriorPass, AnIdentificationWaitingForTheTaxonomyTakesItDuringALongPage) {
    GeoState geo;
    add_page_cases(geo, 20); // 120 rows, 15 chunks
    // Guards `started` and `waiting`, the handshake between the two threads. It is separate from
    // the taxonomy lock, which the pass holds while the hook runs.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool waiting = false;
    // Atomic because the pass increments it from the hook while the other thread reads it under a
    // different lock.
    std::atomic<int> chunks_begun{0};
    // Runs at the start of each chunk. The first chunk stops here until the other thread has
    // announced itself; later chunks are counted and go straight on, so the pass never waits for
    // the other thread again.
    server::geo_prior_chunk_for_tests = [&](std::size_t chunk) {
        chunks_begun.fetch_add(1);
        if (chunk != 0) return;
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        // Waiting releases `mutex`, which lets the other thread set `waiting`. The time limit
        // turns a handshake that never completes into a failed test instead of a hang.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return waiting; });
    };
    // The hook refers to locals of this test, so it has to be cleared before they go. This object
    // is declared after them and before the thread: on any exit the thread is joined first, then
    // the hook is cleared, then the locals are destroyed.
    struct Reset {
        ~Reset() { server::geo_prior_chunk_for_tests = nullptr; }
    } reset;
    // Stays empty if the other thread gives up waiting for the first chunk, which the assertion at
    // the end reports. It is written without a lock and read after `join`, which orders the two.
    std::optional<int> begun_when_taken;
    std::jthread identification([&] {
        {
            std::unique_lock lock(mutex);
            // The predicate also covers a pass that reached its first chunk before this thread
            // began to wait, when the notification has already gone by.
            if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return started; }))
                return;
            // Announced before the lock is requested, since a thread blocked on it could no longer
            // say so.
            waiting = true;
            changed.notify_all();
        }
        std::lock_guard taxonomy(geo.app.taxonomy_mutex); // held by the pass's first chunk
        begun_when_taken = chunks_begun.load();
    });
    auto result = server::geo_prior_pass_for(geo.created.state, kAll, std::nullopt);
    identification.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->updated, 120u);
    ASSERT_TRUE(begun_when_taken);
    // If the thread gets the lock between two chunks, it reads a count such as 1 of 15. If the
    // pass kept the lock for the whole page, the thread would read the final count and the strict
    // comparison would fail.
    EXPECT_LT(*begun_when_taken, chunks_begun.load()); // chunks were ranked after it
}

// The page table stays on the writer's connection from page to page: a later page writes only
// its own rows (a row of an earlier page whose verdict changed since keeps it), and a table
// dropped in between is made again. A photo's own position is its place whatever its texts
// say; half a position is none, and its country places it.
TEST(GeoPriorPass, EachPageWritesOnlyItsOwnVerdicts) {
    GeoState geo;
    // Taken by position from the table: index 0 is the Paris case and index 5 the one with a
    // country alone. Reordering the table means changing these too.
    const char* const paris_verdict = kPageCases[0].stored;
    const char* const france_verdict = kPageCases[5].stored;
    // The city and country texts contradict the coordinates on purpose. The expected verdict is
    // the Paris one, so the texts have no say once both coordinates are there.
    const std::int64_t first = geo.detection(
        geo.photo({{"lr_id", "a"}, {"lat", 48.85}, {"lon", 2.35}, {"location", "Lyon"},
                   {"country", "Germany"}}),
        {{"candidates", kFarFirst}});
    auto pass = server::geo_prior_pass_for(geo.created.state, kAll, std::nullopt);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->updated, 1u);
    EXPECT_EQ(geo.geo_of(first), paris_verdict);

    // Stands in for a verdict changed by someone else. It is not NULL and has no `context`, so the
    // pass has no reason to select the row; it could be overwritten only if the page table still
    // carried the first page's verdict.
    geo.exec("UPDATE detections SET candidates_geo = '[{\"x\":1}]' WHERE id = " +
             std::to_string(first));
    // A latitude without a longitude. The result has to equal the verdict for France alone, with
    // 200.8 km for the present species and not the 40.4 km of Paris.
    const std::int64_t second =
        geo.detection(geo.photo({{"lr_id", "b"}, {"lat", 48.85}, {"country", "France"}}),
                      {{"candidates", kFarFirst}});
    pass = server::geo_prior_pass_for(geo.created.state, kAll, std::nullopt);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->updated, 1u);
    EXPECT_EQ(pass->lr_ids, (std::vector<std::string>{"b"}));
    EXPECT_EQ(geo.geo_of(first), "[{\"x\":1}]");
    EXPECT_EQ(geo.geo_of(second), france_verdict);

    // The next pass must not assume the table from the previous page is still there.
    geo.exec("DROP TABLE IF EXISTS geo_prior_page");
    const std::int64_t third =
        geo.detection(geo.photo({{"lr_id", "c"}, {"lat", 48.85}, {"lon", 2.35}}),
                      {{"candidates", kFarFirst}});
    pass = server::geo_prior_pass_for(geo.created.state, kAll, std::nullopt);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->updated, 1u);
    EXPECT_EQ(geo.geo_of(third), paris_verdict);
    EXPECT_EQ(geo.geo_of(first), "[{\"x\":1}]");
}

// When the stored version differs from the current one, the pass first clears verdicts that have
// no place behind them. Those made from a `photoVote` or a `context` are kept, and so are those of
// photos that can be placed. All rows have empty candidates, so nothing cleared here is ranked
// again at once.
TEST(GeoPriorPass, CalibrationResetClearsVerdictsOfPhotosWithoutPlace) {
    GeoState geo;
    // A free location text alone does not place a photo.
    const std::int64_t noplace = geo.photo({{"lr_id", "noplace"}, {"location", "Camargue"}});
    const std::int64_t plain =
        geo.detection(noplace, {{"candidates", "[]"}, {"candidates_geo", "[{\"x\":1}]"}});
    const std::int64_t vote = geo.detection(
        noplace, {{"candidates", "[]"}, {"candidates_geo", R"([{"photoVote":{"n":2}}])"}});
    const std::int64_t context = geo.detection(
        noplace, {{"candidates", "[]"}, {"candidates_geo", R"([{"context":{"n":2}}])"}});
    // A country code is enough of a place for the verdict to survive the reset.
    const std::int64_t placed =
        geo.detection(geo.photo({{"lr_id", "placed"}, {"country_code", "FR"}}),
                      {{"candidates", "[]"}, {"candidates_geo", "[{\"x\":1}]"}});
    geo.exec("INSERT INTO settings VALUES ('geo_prior_algo_version', '5-older')");

    // The empty list keeps the ranking from touching any row, yet the reset still happens: it
    // works on the whole store and not on the listed photos. Cleared rows do not count in
    // `updated`, hence 0.
    auto result = server::geo_prior_pass_for(geo.created.state, kAll, std::vector<std::string>{});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->updated, 0u);
    EXPECT_EQ(geo.geo_of(plain), "NULL");
    EXPECT_EQ(geo.geo_of(vote), R"([{"photoVote":{"n":2}}])");
    EXPECT_EQ(geo.geo_of(context), R"([{"context":{"n":2}}])");
    EXPECT_EQ(geo.geo_of(placed), "[{\"x\":1}]");

    // Once the calibration is current, stored verdicts stay.
    geo.exec("UPDATE detections SET candidates_geo = '[{\"x\":1}]' WHERE id = " +
             std::to_string(plain));
    // The first call stored the current version, so the same verdict on the same photo now stays,
    // where it was cleared before.
    ASSERT_TRUE(server::geo_prior_pass_for(geo.created.state, kAll, std::vector<std::string>{}));
    EXPECT_EQ(geo.geo_of(plain), "[{\"x\":1}]");
}

// Drives the tick with a limit of 1, so each call ranks one detection and the progress entry can
// be checked after each step.
TEST(GeoPriorTick, EntryFollowsTheBacklog) {
    GeoState geo;
    for (const char* lr_id : {"a", "b"})
        geo.detection(geo.photo({{"lr_id", lr_id}, {"lat", 48.85}, {"lon", 2.35}}),
                      {{"candidates", kFarFirst}});
    // A country alone is work done but not counted in the remaining total.
    geo.detection(geo.photo({{"lr_id", "c"}, {"country_code", "FR"}}), {{"candidates", kFarFirst}});
    struct Step {
        const char* name;
        server::GeoPriorRun run;
        const char* passes;
    };
    // Each step continues from the previous one. The total starts at 2 because `c` has no
    // coordinates; ranking it makes 3 done, and the total is raised so that done never exceeds it.
    // The fourth tick finds nothing stale, reports a run with 0 rows and removes the entry.
    const Step steps[] = {
        {"first productive tick", {true, 1}, R"([{"done":1,"kind":"geoPrior","total":2}])"},
        {"advances", {true, 1}, R"([{"done":2,"kind":"geoPrior","total":2}])"},
        {"total raised to done", {true, 1}, R"([{"done":3,"kind":"geoPrior","total":3}])"},
        {"idle tick ends it", {true, 0}, "[]"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(server::geo_prior_tick(geo.created.state, 1), step.run);
        EXPECT_EQ(geo.app.passes.snapshot().dump(), step.passes);
    }
    std::vector<std::string> sent;
    // A wait of 0 ms takes what is already queued and stops at the first empty answer. Other kinds
    // of events are taken out and ignored.
    for (auto got = geo.created.events.recv_for(std::chrono::milliseconds(0)); got.value;
         got = geo.created.events.recv_for(std::chrono::milliseconds(0)))
        if (const auto* verdicts = std::get_if<server::GeoVerdicts>(&*got.value))
            sent.insert(sent.end(), verdicts->lr_ids.begin(), verdicts->lr_ids.end());
    // Each photo is announced once, in the order it was ranked, and the idle tick adds nothing.
    EXPECT_EQ(sent, (std::vector<std::string>{"a", "b", "c"}));

    // Refused: the entry goes away.
    geo.exec("INSERT INTO settings VALUES ('geo_prior_enabled', '0')");
    // There is real work waiting, so the refusal below comes from the switch.
    geo.detection(geo.photo({{"lr_id", "d"}, {"lat", 48.85}, {"lon", 2.35}}),
                  {{"candidates", kFarFirst}});
    // The idle tick removed the entry, so one is put back by hand to show that a refused tick
    // clears it as well.
    geo.app.passes.begin("geoPrior", 5);
    EXPECT_EQ(server::geo_prior_tick(geo.created.state, 400), (server::GeoPriorRun{false, 0}));
    EXPECT_EQ(geo.app.passes.snapshot().dump(), "[]");
    EXPECT_EQ(server::run_geo_prior_backfill(server::ServerState(), 400),
              (server::GeoPriorRun{false, 0}));
}

// Looking up a place needs no taxonomy, so the store is created without one.
TEST(GeoPriorPass, PlaceOfOnePhoto) {
    GeoState geo(Taxonomy::none);
    geo.photo({{"lr_id", "point"}, {"lat", 48.85}, {"lon", 2.35}, {"location_accuracy_m", 30}});
    geo.photo({{"lr_id", "country"}, {"country_code", "FR"}});
    geo.photo({{"lr_id", "nowhere"}, {"location", "Camargue"}});
    struct Case {
        const char* lr_id;
        bool found;
        // 0 means the latitude is not checked, which leaves the test independent of the exact
        // point chosen for a country.
        double lat;
        std::optional<std::int64_t> accuracy_m;
    };
    const Case cases[] = {
        {"point", true, 48.85, 30},
        {"country", true, 0, 500000}, // the country's representative point
        {"nowhere", false, 0, std::nullopt},
        {"unknown", false, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lr_id);
        const std::optional<geo_prior::Place> place =
            server::place_of_image(geo.created.state, c.lr_id);
        ASSERT_EQ(place.has_value(), c.found);
        if (!place) continue;
        // A photo with its own position keeps its stored accuracy of 30 m, while a place known by
        // country alone reports 500 km.
        EXPECT_EQ(place->accuracy_m(), c.accuracy_m);
        if (c.lat != 0) {
            EXPECT_NEAR(place->lat(), c.lat, 1e-4);
        }
    }
    EXPECT_FALSE(server::place_of_image(server::ServerState(), "point"));
}

} // namespace geo_prior_pass_test
