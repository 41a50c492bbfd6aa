// The phone's sync feed: cursor texts, the extract, change and snapshot pages, the change route
// and its answers when a read fails, and the photo rows inside a page.
#include "desktop/mobile/sync_extract.hpp"
#include "desktop/mobile/sync_page.hpp"
#include "desktop/mobile/sync_photos.hpp"
#include "desktop/mobile/sync_plan.hpp"
#include "desktop/tests/mobile/sync_fixture.hpp"

#include <set>

namespace sync_pages_test {

using server::Cursor;
using sync_tests::SyncDesk;

// Ids come out in page order, so comparing the result with a vector checks order as well as
// membership. Every element must carry a string id: get throws on another type, and the const
// operator[] doesn't add a missing key.
std::vector<std::string> ids_of(const nlohmann::json& photos) {
    std::vector<std::string> out;
    for (const auto& p : photos) out.push_back(p["id"].get<std::string>());
    return out;
}

TEST(SyncCursor, ParsesOnlyItsTwoShapes) {
    // An empty cursor means the text must be refused.
    struct Case {
        const char* text;
        std::optional<Cursor> cursor;
    };
    // Both ends of the number rules are here: one leading sign is accepted, but j.+-1 has two and
    // fails, and INT64_MAX parses while the next integer up is refused instead of wrapping or
    // being clamped.
    const Case cases[] = {
        {"j.+7", Cursor::journal(7)},
        {"j.-3", Cursor::journal(-3)},
        {"s.-1.-1", Cursor::snapshot(-1, -1)},
        {"s.12.40", Cursor::snapshot(12, 40)},
        {"j.9223372036854775807", Cursor::journal(INT64_MAX)},
        {"j", std::nullopt},
        {"j.", std::nullopt},
        {"j.1.2", std::nullopt},
        {"s.1", std::nullopt},
        {"x.1", std::nullopt},
        {"s.1.2.3", std::nullopt},
        {"j.abc", std::nullopt},
        {"j.+", std::nullopt},
        {"j.+-1", std::nullopt},
        {"j. 1", std::nullopt},
        {"j.9223372036854775808", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cursor::parse(c.text), c.cursor) << c.text;
        if (c.cursor) {
            // The round trip compares cursors and not texts, so an accepted spelling such as j.+7
            // need not be written back character for character.
            EXPECT_EQ(Cursor::parse(c.cursor->text()), c.cursor) << c.text;
        }
    }
    EXPECT_EQ(Cursor::snapshot(5, -1).text(), "s.5.-1");
}

// Each photo gets a single detection, so the answer for a photo rests on that one row, and
// neighbouring photos differ in one property at a time.
TEST(SyncExtract, ShownDetectionsDecideAndTheThresholdIsReadAfresh) {
    SyncDesk desk;
    const auto state = desk.store.state();
    // Validated, then rejected: never shown.
    desk.detection(desk.photo("fp:rejected"), "rejected");
    // fp:low and fp:manual have the same state, species and 0.2 confidence. Only the manual flag
    // differs, so it alone explains why one is in and the other out.
    const std::int64_t low = desk.photo("fp:low");
    desk.detection(low, "to_review", sync_tests::SHOWN, 0.2);
    const std::int64_t manual = desk.photo("fp:manual");
    const std::int64_t manual_det = desk.detection(manual, "to_review", sync_tests::SHOWN, 0.2);
    desk.store.sql("UPDATE detections SET manual = TRUE WHERE id = ?", {manual_det});
    // Neither this photo nor fp:unclassified has a species candidate. The insect_gated flag lets
    // this one in at 0.7, while 0.9 without the flag isn't enough.
    const std::int64_t gated = desk.photo("fp:gated");
    const std::int64_t gated_det = desk.detection(gated, "to_review", "[]", 0.7);
    desk.store.sql("UPDATE detections SET insect_gated = TRUE WHERE id = ?", {gated_det});
    desk.detection(desk.photo("fp:unclassified"), "to_review", "[]", 0.9);
    desk.detection(desk.photo("fp:mid"), "to_review", sync_tests::SHOWN, 0.7);

    struct Case {
        const char* id;
        bool in;
    };
    // fp:unknown was never inserted, so an id without a photo has to give false and not an error.
    const Case cases[] = {{"fp:rejected", false}, {"fp:low", false},         {"fp:manual", true},
                          {"fp:gated", true},     {"fp:unclassified", false}, {"fp:mid", true},
                          {"fp:unknown", false}};
    for (const Case& c : cases)
        EXPECT_EQ(server::in_extract(state, c.id), c.in) << c.id;
    // The three are fp:manual, fp:gated and fp:mid. The page's count and in_extract must apply the
    // same rule, or the phone's total would disagree with the photos it receives.
    EXPECT_EQ(desk.get_json("/v1/mobile/sync/changes")["total"], 3);

    // Raising the threshold takes the 0.7 boxes out at once, nothing written.
    desk.store.app().settings.with([](server::ServerSettings& s) { s.rtdetr_min_confidence = 0.8f; });
    // At 0.8 both 0.7 boxes fall below the threshold: insect_gated replaces the species, not the
    // confidence. The manual box stays in at 0.2 because it is exempt from the threshold.
    EXPECT_FALSE(server::in_extract(state, "fp:mid"));
    EXPECT_FALSE(server::in_extract(state, "fp:gated"));
    EXPECT_TRUE(server::in_extract(state, "fp:manual"));
    EXPECT_EQ(desk.get_json("/v1/mobile/sync/changes")["total"], 1);
}

TEST(SyncPages, SnapshotThenChangePages) {
    SyncDesk desk;
    desk.shown_photo("fp:a");
    desk.shown_photo("fp:b");
    desk.detection(desk.photo("fp:hidden"), "rejected");
    // change returns the sequence number of the row it writes. Nothing is written after it before
    // the first request, so this is the journal head that the snapshot must remember.
    const std::int64_t head = desk.change("fp:a", "analysis_done");

    // No cursor (or an empty one): a fresh snapshot; exactly `limit` photos leaves one more page.
    auto first = desk.get_json("/v1/mobile/sync/changes?cursor=&limit=2");
    // reset and total belong to the opening page of a snapshot; the page that continues it has
    // reset false and a null total.
    EXPECT_EQ(first["reset"], true);
    EXPECT_EQ(first["total"], 2);
    EXPECT_EQ(first["done"], false);
    EXPECT_EQ(ids_of(first["photos"]), (std::vector<std::string>{"fp:a", "fp:b"}));
    EXPECT_EQ(first["removed"], nlohmann::json::array());
    EXPECT_EQ(first["templatesRev"], "t.0");
    EXPECT_EQ(first["trips"], nlohmann::json::array());
    // Species are listed once per page, so two photos still give a single entry.
    EXPECT_EQ(first["species"], (nlohmann::json{{{"scientificName", "Pica pica"}}}));
    EXPECT_EQ(first["apiVersion"], "1");
    EXPECT_TRUE(first["installId"].is_string());
    const std::string snapshot = first["cursor"];
    // The length covers "s.", the digits of head and the closing dot: for a head of 7 that is 4
    // characters, "s.7.". Including the dot keeps 7 from matching 70. The second number of the
    // cursor is left open.
    EXPECT_EQ(snapshot.substr(0, 2 + std::to_string(head).size() + 1),
              "s." + std::to_string(head) + ".");

    auto last = desk.get_json("/v1/mobile/sync/changes?limit=2&cursor=" + snapshot);
    EXPECT_EQ(last["photos"], nlohmann::json::array());
    EXPECT_EQ(last["done"], true);
    EXPECT_EQ(last["reset"], false);
    EXPECT_EQ(last["total"], nullptr);
    // The closing page swaps the snapshot cursor for a journal cursor at the head remembered when
    // the snapshot began. Changes recorded while the phone was paging are therefore read next and
    // not skipped.
    EXPECT_EQ(last["cursor"], "j." + std::to_string(head));
    EXPECT_EQ(last["templatesRev"], "t.0");

    // Change pages: a photo named twice is listed once at its first row; a photo whose last
    // shown box was rejected is removed; a page short of the head carries no trips or rev.
    const std::string from = "j." + std::to_string(head);
    // Four rows follow from here: b1 for fp:b, b1+1 for fp:hidden, b1+2 for fp:b again and b1+3,
    // kept as a_gone, for fp:a.
    const std::int64_t b1 = desk.change("fp:b", "detections_changed");
    desk.change("fp:hidden", "detections_changed");
    desk.change("fp:b", "location_changed");
    // The detections are rejected before the journal row is added. The row only names the photo;
    // whether it is listed or removed depends on its detections when the page is read, which is
    // why the same kind, detections_changed, leads to both outcomes.
    desk.store.sql("UPDATE detections SET state = 'rejected' WHERE image_id = "
                   "(SELECT id FROM images WHERE lr_id = 'fp:a')");
    const std::int64_t a_gone = desk.change("fp:a", "detections_changed");

    auto partial = desk.get_json("/v1/mobile/sync/changes?limit=2&cursor=" + from);
    EXPECT_EQ(partial["done"], false);
    // limit counts journal rows here, so two rows end at b1+1. The row for fp:hidden yields no
    // photo but still moves the cursor; otherwise the phone would read it again and again.
    EXPECT_EQ(partial["cursor"], "j." + std::to_string(b1 + 1));
    EXPECT_EQ(partial["templatesRev"], nullptr);
    EXPECT_EQ(partial["trips"], nlohmann::json::array());
    auto page = desk.get_json("/v1/mobile/sync/changes?limit=10&cursor=" + from);
    EXPECT_EQ(page["done"], true);
    EXPECT_EQ(page["cursor"], "j." + std::to_string(a_gone));
    EXPECT_EQ(ids_of(page["photos"]), (std::vector<std::string>{"fp:b"}));
    // Removals follow journal order. fp:hidden is named although no page ever sent it, so a
    // removal can name a photo the phone doesn't hold.
    EXPECT_EQ(page["removed"], (nlohmann::json{"fp:hidden", "fp:a"}));

    // Caught up: an empty page on the same cursor; the same call again gives the same page.
    const std::string head_cursor = page["cursor"];
    auto idle = desk.get_json("/v1/mobile/sync/changes?cursor=" + head_cursor);
    EXPECT_EQ(idle["done"], true);
    // The cursor stays put when there is nothing new, so the phone can keep polling with the value
    // it has stored.
    EXPECT_EQ(idle["cursor"], head_cursor);
    EXPECT_EQ(idle["photos"], nlohmann::json::array());
    EXPECT_EQ(desk.get_json("/v1/mobile/sync/changes?cursor=" + head_cursor), idle);

    // Lost positions start over: beyond the head, or a journal reset naming no photo.
    for (const std::string& lost : {"j." + std::to_string(a_gone + 50), std::string()}) {
        // The empty string marks the second case. It writes the reset row and then reuses
        // head_cursor, which was valid until that moment, so the reset alone makes it stale.
        // Running it second keeps the two causes apart.
        if (lost.empty()) desk.change(std::nullopt, "reset");
        auto fresh = desk.get_json("/v1/mobile/sync/changes?cursor=" +
                                   (lost.empty() ? head_cursor : lost));
        EXPECT_EQ(fresh["reset"], true) << lost;
        // Only fp:b is left to count, because the box of fp:a was rejected above.
        EXPECT_EQ(fresh["total"], 1) << lost;
        EXPECT_EQ(ids_of(fresh["photos"]), (std::vector<std::string>{"fp:b"})) << lost;
    }
}

TEST(SyncRoute, LimitsCursorsAndPresence) {
    SyncDesk desk;
    desk.shown_photo("fp:a");
    desk.shown_photo("fp:b");
    // 600 journal rows for one photo: a page reads at most 500 of them.
    desk.store.sql("INSERT INTO changes (lr_id, kind) SELECT 'fp:a', 'analysis_done' "
                   "FROM range(600)");

    // A limit of 0 is raised to 1 and not refused or read as "no limit", and with two photos in
    // the extract the page can't be the last.
    auto one = desk.get_json("/v1/mobile/sync/changes?limit=0");
    EXPECT_EQ(one["photos"].size(), 1u);
    EXPECT_EQ(one["done"], false);
    EXPECT_EQ(desk.sync_progress(), nullptr); // a one-row page changes no presence

    auto capped = desk.get_json("/v1/mobile/sync/changes?limit=100000&cursor=j.0");
    // The lowest sequence number is read from the table and not assumed. If it is 1, the 500th row
    // is 500 and the cursor must be j.500, however large the requested limit.
    const std::int64_t first_seq =
        desk.store.count("SELECT min(seq) FROM changes");
    EXPECT_EQ(capped["cursor"], "j." + std::to_string(first_seq + 499));

    auto counted = desk.get_json("/v1/mobile/sync/changes?limit=2");
    EXPECT_EQ(counted["total"], 2);
    // Presence must be checked in this order: the one-row page above has to leave it null before a
    // larger snapshot page sets a phase.
    EXPECT_EQ(desk.sync_progress()["phase"], "photos");

    struct Case {
        const char* query;
        int status;
        const char* code; // nullptr: the query reader's plain text
    };
    // A number too large for 64 bits is a malformed cursor and gets 400. It isn't treated as a
    // position beyond the head, which would be answered with a fresh snapshot.
    const Case cases[] = {
        {"limit=-1", 400, nullptr},
        {"limit=x", 400, nullptr},
        {"limit=1&limit=2", 400, nullptr},
        {"cursor=j.1.2", 400, "bad_cursor"},
        {"cursor=j.99999999999999999999", 400, "bad_cursor"},
        {"cursor=s.1", 400, "bad_cursor"},
    };
    for (const Case& c : cases) {
        auto answer = desk.get(std::string("/v1/mobile/sync/changes?") + c.query);
        EXPECT_EQ(answer.status, c.status) << c.query;
        // With exceptions turned off, parse returns a discarded value for text that isn't JSON.
        // That is how the plain-text answers are told apart below.
        auto body = nlohmann::json::parse(answer.body, nullptr, false);
        if (c.code) {
            EXPECT_EQ(body["error"]["code"], c.code) << c.query;
            EXPECT_EQ(body["error"]["message"], "unknown cursor") << c.query;
        } else {
            EXPECT_TRUE(body.is_discarded()) << c.query << ": " << answer.body;
        }
    }
}

TEST(SyncRoute, AFailedReadNeverShrinksThePhonesCopy) {
    SyncDesk desk;
    desk.shown_photo("fp:a");
    const std::int64_t seq = desk.change("fp:a", "analysis_done");
    // One position before the change leaves a single row to read, so the page has to look up fp:a
    // and reaches the membership and photo reads.
    const std::string before = "j." + std::to_string(seq - 1);
    struct Case {
        const char* read;
        std::string target;
    };
    // The target is chosen to reach the named read: the journal cursor leads to a change page, and
    // no cursor leads to a snapshot with its count.
    const Case cases[] = {
        {"membership", "/v1/mobile/sync/changes?cursor=" + before},
        {"snapshot", "/v1/mobile/sync/changes"},
        {"count", "/v1/mobile/sync/changes"},
        {"photos", "/v1/mobile/sync/changes?cursor=" + before},
        {"detections", "/v1/mobile/sync/changes"},
    };
    for (const Case& c : cases) {
        const std::string read = c.read;
        // The hook is shared by the whole program. It is set for one request and cleared before
        // the checks, so the next case and later tests read normally. The lambda holds its own
        // copy of the name.
        server::failing_read_for_tests = [read](std::string_view r) {
            return r == read;
        };
        auto answer = desk.get(c.target);
        server::failing_read_for_tests = nullptr;
        EXPECT_EQ(answer.status, 500) << c.read;
        auto body = nlohmann::json::parse(answer.body, nullptr, false);
        EXPECT_EQ(body["error"]["code"], "internal") << c.read;
        // A failed membership read must not pass for "not in the extract": a removed list here
        // would make the phone drop a photo that still belongs.
        EXPECT_FALSE(body.contains("removed")) << c.read;
    }
    // The same cursor still delivers the photo, so the failed requests used nothing up.
    EXPECT_EQ(desk.get_json("/v1/mobile/sync/changes?cursor=" + before)["photos"].size(), 1u);
}

TEST(SyncRoute, AnUnreadableJournalIsAnErrorNotAReset) {
    SyncDesk desk;
    desk.shown_photo("fp:a");
    const std::string cursor = "j." + std::to_string(desk.change("fp:a", "analysis_done"));
    // Hiding the table makes the journal read itself fail. It is renamed back right after the
    // request, because the last check needs it again.
    desk.store.sql("ALTER TABLE changes RENAME TO changes_hidden");
    auto answer = desk.get("/v1/mobile/sync/changes?cursor=" + cursor);
    desk.store.sql("ALTER TABLE changes_hidden RENAME TO changes");
    EXPECT_EQ(answer.status, 500) << answer.body;
    auto body = nlohmann::json::parse(answer.body, nullptr, false);
    EXPECT_EQ(body["error"]["code"], "internal");
    // A reset would make the phone start over because of a passing fault. Only a position known to
    // be lost may do that.
    EXPECT_FALSE(body.contains("reset"));
    // The phone's cursor still reads once the journal does.
    const auto after = desk.get_json("/v1/mobile/sync/changes?cursor=" + cursor);
    EXPECT_EQ(after["reset"], false);
    EXPECT_EQ(after["cursor"], cursor);
}

TEST(SyncPhotoRows, PhotoAndDetectionObjects) {
    SyncDesk desk;
    const auto state = desk.store.state();
    const std::int64_t hidden = desk.photo("fp:hidden");
    // The species is fine, but 0.1 is under the confidence threshold, so this photo exists and
    // still doesn't belong.
    desk.detection(hidden, "to_review", sync_tests::SHOWN, 0.1);
    desk.store.sql("INSERT INTO catalogs (name, kind) VALUES ('Field', 'folder')");

    // The path ends in a slash, so there is no last part to use as a file name and fileName is
    // expected to be null.
    const std::int64_t main = desk.photo("fp:main", "/photos/dir/");
    desk.store.sql("UPDATE images SET catalog = 'Field', iso = '400', focal_mm = 300, "
                   "captured_at = '2024-05-06 07:08:09', lat = 48.5, country_code = 'FR' "
                   "WHERE id = ?",
                   {main});
    // The j delimiter is needed because the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string early.
    const std::int64_t decided = desk.detection(
        main, "validated", R"j([{"label":"Corvus corax (Common Raven)","confidence":0.6}])j");
    // Each entry tries one rule: a name under scientificName, an entry with no name, a confidence
    // that isn't a number so that score is used, a name with no score, and a fifth entry past the
    // limit of three candidates.
    const std::int64_t mixed = desk.detection(
        main, "to_review",
        R"j([{"scientificName":"Parus major (Great Tit)","score":0.4},{"other":1},)j"
        R"({"label":"Pica pica","confidence":"high","score":0.3},{"label":"Corvus sp."},)"
        R"({"label":"Sitta europaea"}])");
    const std::int64_t dog = desk.detection(
        main, "to_review", R"([{"label":"Canis lupus familiaris","confidence":0.8}])");
    // Padding tests trimming of the breed, a rarity of 0 must come out as null, and the stored
    // validation source becomes the origin.
    desk.store.sql("UPDATE detections SET breed = '  Beagle ', iucn_rarity_score = 0, "
                   "validation_source = 'phone' WHERE id = ?",
                   {dog});
    const std::int64_t cat = desk.detection(main, "to_review",
                                            R"([{"label":"Felis catus","confidence":0.7}])");
    // The breed is set on a cat on purpose: it must be dropped there, while the dog keeps it.
    desk.store.sql("UPDATE detections SET breed = 'Beagle', iucn_rarity_score = 3 WHERE id = ?",
                   {cat});

    std::set<std::string> species;
    auto rows = server::photo_rows(state, {"fp:hidden", "fp:none", "fp:main"},
                                                species);
    ASSERT_TRUE(rows) << rows.error().message;
    // Ids without a photo row come before photos that fail the extract rule, so the order differs
    // from the request, which had fp:hidden first.
    EXPECT_EQ(rows->not_belonging, (std::vector<std::string>{"fp:none", "fp:hidden"}));
    ASSERT_EQ(rows->photos.size(), 1u);
    const nlohmann::json& photo = rows->photos[0];
    EXPECT_EQ(photo["catalogKind"], "folder");
    EXPECT_EQ(photo["fileName"], nullptr);
    EXPECT_EQ(photo["width"], nullptr);
    EXPECT_EQ(photo["capturedAt"], "2024-05-06T07:08:09");
    EXPECT_EQ(photo["lat"], 48.5);
    EXPECT_EQ(photo["countryCode"], "FR");
    EXPECT_EQ(photo["cloudId"], nullptr);
    EXPECT_EQ(photo["rev"], 0);
    // Every gear key is present even when null. The ISO stays text, while the focal length becomes
    // a floating-point number.
    EXPECT_EQ(photo["gear"], (nlohmann::json{{"aperture", nullptr},
                                             {"cameraMake", nullptr},
                                             {"cameraModel", nullptr},
                                             {"focalLength", 300.0},
                                             {"iso", "400"},
                                             {"lens", nullptr},
                                             {"shutterSpeed", nullptr}}));
    const auto& dets = photo["detections"];
    ASSERT_EQ(dets.size(), 4u);
    EXPECT_EQ(dets[0]["id"], decided);
    EXPECT_EQ(dets[0]["species"], "Corvus corax");
    // A validated detection gives its species without the parenthesised common name, and neither a
    // score nor candidates, although 0.6 is stored.
    EXPECT_EQ(dets[0]["score"], nullptr);
    EXPECT_EQ(dets[0]["candidates"], nlohmann::json::array());
    EXPECT_EQ(dets[0]["origin"], "mac");
    EXPECT_EQ(dets[0]["rank"], "species");
    // The sum is made in float and then widened, as the expected value must match exactly; the
    // double 0.4 would not be equal.
    EXPECT_EQ(dets[0]["box"]["x2"], static_cast<double>(0.1f + 0.3f));

    EXPECT_EQ(dets[1]["id"], mixed);
    EXPECT_EQ(dets[1]["species"], "Parus major");
    EXPECT_EQ(dets[1]["score"], 0.4);
    EXPECT_EQ(dets[1]["origin"], "ai");
    EXPECT_EQ(dets[1]["candidates"],
              (nlohmann::json{{{"scientificName", "Parus major"}, {"score", 0.4}},
                              {{"scientificName", "Pica pica"}, {"score", 0.3}},
                              {{"scientificName", "Corvus sp."}, {"score", nullptr}}}));
    EXPECT_EQ(dets[1]["category"], "animal");

    EXPECT_EQ(dets[2]["id"], dog);
    EXPECT_EQ(dets[2]["breed"],
              (nlohmann::json{{"label", "Beagle"}, {"manual", false}, {"score", 0.0}}));
    EXPECT_EQ(dets[2]["iucn"], nullptr);
    EXPECT_EQ(dets[2]["origin"], "phone");
    EXPECT_EQ(dets[3]["id"], cat);
    EXPECT_EQ(dets[3]["breed"], nullptr);
    EXPECT_EQ(dets[3]["iucn"], 3.0);

    // The set gathers candidates as well as the chosen names, hence Pica pica and Corvus sp. Sitta
    // europaea is absent because it was cut from the candidates.
    EXPECT_EQ(species, (std::set<std::string>{"Canis lupus familiaris", "Corvus corax",
                                              "Corvus sp.", "Felis catus", "Parus major",
                                              "Pica pica"}));
}

TEST(SyncPhotoRows, GearIsNullOnlyWithoutAnyValue) {
    using server::gear_json;
    // Blank and empty texts count as no value, so the whole object collapses to null.
    EXPECT_EQ(gear_json(std::nullopt, std::string(" "), std::nullopt, std::string(""), std::nullopt,
                        std::nullopt, std::nullopt),
              nullptr);
    auto focal = gear_json(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, 35.0);
    EXPECT_EQ(focal["focalLength"], 35.0);
    EXPECT_EQ(focal["cameraMake"], nullptr);
    auto texts = gear_json(std::string(" Nikon "), std::nullopt, std::nullopt, std::nullopt,
                           std::string("f/4"), std::nullopt, std::nullopt);
    // Blanks are ignored only when deciding whether there is a value; a text that has content is
    // passed on untrimmed.
    EXPECT_EQ(texts["cameraMake"], " Nikon ");
    EXPECT_EQ(texts["aperture"], "f/4");
}

} // namespace sync_pages_test

namespace sync_pages_test {

TEST(SyncSpecies, EntriesFromTheTaxonomy) {
    server_tests::MigratedDb db;
    auto created = db.create({}, {}, server_tests::open_fixture_taxonomy(db.dir.path() / "tax"));
    // The set sorts its names, so Nomen nescio becomes entry 2 and Parus sp. entry 3, whatever the
    // order written here.
    const std::set<std::string> names = {"Accipiter nisus", "Canis lupus familiaris", "Parus sp.",
                                         "Nomen nescio"};
    auto entries = server::species_entries(created.state, names, {"fr", "en"});
    const auto entry = [](const char* name, nlohmann::json common, nlohmann::json rank,
                          nlohmann::json id, nlohmann::json lineage) {
        nlohmann::json out = {{"scientificName", name}, {"commonName", common},
                              {"rank", rank},           {"taxonId", id}};
        // A lineage that isn't an object gives four null keys, so expected entries always have the
        // full set of keys.
        for (const char* key : {"class", "order", "family", "genus"})
            out[key] = lineage.is_object() ? lineage[key] : nlohmann::json();
        return out;
    };
    const nlohmann::json hawks = {{"class", "Aves"},
                                  {"order", "Accipitriformes"},
                                  {"family", "Accipitridae"},
                                  {"genus", "Accipiter"}};
    EXPECT_EQ(entries[0], entry("Accipiter nisus", "Épervier d'Europe", "species", 11, hawks));
    // The dog takes the domestic dog's name in the phone's first language that has one.
    EXPECT_EQ(entries[1], entry("Canis lupus familiaris", "Chien domestique", nullptr, nullptr,
                                nullptr));
    // A name the taxonomy doesn't know still gets an entry, with nulls, and isn't left out.
    EXPECT_EQ(entries[2], entry("Nomen nescio", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(entries[3]["scientificName"], "Parus sp.");
    // "Parus sp." is resolved to its genus, so it has a taxon id and a lineage of its own.
    EXPECT_EQ(entries[3]["rank"], "genus");
    EXPECT_EQ(entries[3]["taxonId"], 6);
    EXPECT_EQ(entries[3]["family"], "Paridae");
}

} // namespace sync_pages_test
