// A photo new to the store gets its whole images row from one insert: for every kind of field
// the road sends, that row matches, column by column, the row that the insert followed by the
// update of an existing row leaves in a database of its own.
#include "desktop/ingest/persist_identify.hpp"

#include "core/database/row_writers.hpp"
#include "core/db/transaction.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

#include <map>

namespace persist_new_row_test {

using server::IdentifyRoadColumns;
using server::PersistPhoto;

/// One photo: its fields, and the place and frame when it comes by the identify road (frame
/// ingest sends none).
struct Case {
    // Goes into SCOPED_TRACE, so a failed comparison says which case it belongs to.
    const char* name;
    PersistPhoto photo;
    std::optional<IdentifyRoadColumns> road;
};

/// What the test reads of the photo's row, inside the transaction that wrote it.
struct StoredRow {
    // Each value is held as text under its column name, and NULL stays an empty optional, so a
    // NULL in one row and an empty string in the other count as different.
    std::map<std::string, std::optional<std::string>> columns; ///< all but id and analyzed_at
    bool analyzed_now = false; ///< analyzed_at is the transaction's clock (NULL: false)
    std::int64_t boxes = 0;
};

using Write = Result<std::int64_t> (*)(db::Connection&, const PersistPhoto&,
                                       const IdentifyRoadColumns*);

// The road pointer picks the entry point: null stands for frame ingest, which has no place or
// frame to store, and anything else goes through the road's write.
Result<std::int64_t> one_statement(db::Connection& conn, const PersistPhoto& photo,
                                   const IdentifyRoadColumns* road) {
    if (road) return server::persist_identify_road_txn(conn, photo, {}, *road);
    return server::persist_identify_txn_scored(conn, photo, {});
}

// Supplies the expected row. The null or set road pointer is handed on as it is, so one function
// covers both kinds of case.
Result<std::int64_t> insert_then_update(db::Connection& conn, const PersistPhoto& photo,
                                        const IdentifyRoadColumns* road) {
    return server::persist_identify_txn_insert_then_update(conn, photo, {}, road);
}

/// The photo written by `write` in a fresh migrated database of its own.
StoredRow stored_by(Write write, const Case& c) {
    // The early returns below hand back this row with no columns, which the test checks for before
    // it compares anything.
    StoredRow out;
    // A database for each call lets both writes use the same lr_id and each still meet a photo
    // that is new to the store.
    auto conn = testing_support::connect_migrated_memory();
    EXPECT_TRUE(conn) << conn.error().message;
    if (!conn) return out;
    // The write and the reads below share this transaction because now() stands still within one.
    // That makes an exact comparison with analyzed_at possible.
    auto tx = db::Transaction::begin(*conn);
    EXPECT_TRUE(tx);
    auto session = database_migrations::insert_session(*conn, "Main.lrcat");
    EXPECT_TRUE(session);
    PersistPhoto photo = c.photo;
    photo.session_id = session.value_or(0);
    auto written = write(*conn, photo, c.road ? &*c.road : nullptr);
    EXPECT_TRUE(written) << written.error().message;
    if (!written) return out;
    // The id is left out because it is not part of what is compared, and analyzed_at because two
    // runs have different clocks; it is checked separately below. The cast to text lets columns of
    // every type be read with get_text.
    auto row = conn->execute("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (SELECT * EXCLUDE (id, "
                             "analyzed_at) FROM images WHERE lr_id = ?)",
                             {photo.lr_id});
    // Column names come from a plain select without rows, so they do not depend on how the cast
    // expressions above are named. Both selects need the same EXCLUDE list, since names and values
    // are paired by position.
    auto names = conn->execute("SELECT * EXCLUDE (id, analyzed_at) FROM images LIMIT 0");
    // With analyzed_at NULL the comparison gives NULL rather than false, and value_or(false) below
    // turns that into "not stamped".
    auto facts = conn->execute("SELECT analyzed_at = CAST(now() AS TIMESTAMP), (SELECT COUNT(*) "
                               "FROM detections d WHERE d.image_id = i.id) FROM images i WHERE "
                               "lr_id = ?",
                               {photo.lr_id});
    EXPECT_TRUE(row && names && facts);
    if (!row || !names || !facts || row->row_count() != 1 || facts->row_count() != 1) return out;
    EXPECT_EQ(row->column_count(), names->column_count());
    // Bounded by both counts, so a mismatch already reported above cannot lead to a read past the
    // shorter result.
    for (std::size_t col = 0; col < row->column_count() && col < names->column_count(); ++col)
        out.columns[names->column_name(col)] = row->get_text(0, col);
    out.analyzed_now = facts->get_bool(0, 0).value_or(false);
    out.boxes = facts->get_int64(0, 1).value_or(-1);
    // Commits only after the reads: in a later transaction now() would have moved on and a correct
    // stamp would no longer match.
    EXPECT_TRUE(tx->commit());
    return out;
}

// Detections are off by default, so a case has to switch them on to get boxes and an analysed
// stamp. The lr_id must be the same as the one road() puts in its frame.
PersistPhoto photo(std::optional<float> lat, std::optional<float> lon,
                   std::optional<std::string> country, std::optional<std::string> code) {
    PersistPhoto p;
    p.lr_id = "photo-1";
    p.catalog = "Main.lrcat";
    p.lat = lat;
    p.lon = lon;
    p.country = std::move(country);
    p.country_code = std::move(code);
    p.replace_detections = false;
    return p;
}

// Sets only the place and the frame's key; a case that needs frame sizes, digests or versions
// fills them in afterwards.
IdentifyRoadColumns road(std::optional<std::string> location, std::optional<std::string> city,
                         std::optional<std::string> state, std::optional<std::string> iso) {
    IdentifyRoadColumns r;
    r.location = std::move(location);
    r.city = std::move(city);
    r.state = std::move(state);
    r.iso_country_code = std::move(iso);
    r.frame.lr_id = "photo-1";
    return r;
}

// The cases keep absent, empty and filled values apart, since each can take a different path
// through the write.
std::vector<Case> cases() {
    std::vector<Case> out;
    {
        Case c{"every field, canonical country, gear in its canonical forms",
               photo(43.5f, 4.6f, "france", std::nullopt), road("Camargue", "Arles", "PACA", "fr")};
        c.photo.rating = 4;
        c.photo.color_label = "red";
        c.photo.edited = true;
        c.photo.captured_at = "2024-05-01 10:20:30";
        c.photo.lr_path = "/photos/a.nef";
        c.photo.thumbnail_path = "/thumbs/a.jpg";
        // Filled by position, so the order of these values has to follow the order of the gear
        // members. Spaces, a missing unit and a trailing "sec." give the canonical forms something
        // to change.
        c.photo.gear = {400.0,       " Canon ", "EOS R5",      "0123",
                        "RF100-500", "800",     "5.6",         "1/2000 sec."};
        c.road->frame.preview_digest = "d1";
        c.road->frame.develop_sig = "s1";
        c.road->frame.edited = true;
        c.road->frame.frame_w = 1200;
        c.road->frame.frame_h = 800;
        c.road->frame.geometry_json = R"({"rotation":0})";
        c.road->frame.thumb_version = 1700000000;
        out.push_back(std::move(c));
    }
    out.push_back({"frame ingest with nothing but the key", photo(std::nullopt, std::nullopt,
                                                                  std::nullopt, std::nullopt),
                   std::nullopt});
    {
        Case c{"frame ingest with fields, a position and a country it does not know",
               photo(-33.9f, 18.4f, "Atlantis", "AT"), std::nullopt};
        // Zero here and false below are values that were sent, not missing ones; a write that
        // tested the value instead of its presence would lose them.
        c.photo.rating = 0;
        c.photo.edited = false;
        c.photo.captured_at = "2023-12-31T23:59:59";
        c.photo.gear.aperture = "f/11";
        c.photo.gear.shutter_speed = "Auto";
        c.photo.lr_path = "/photos/b.nef";
        out.push_back(std::move(c));
    }
    out.push_back({"road without position: the state labels the place, the code comes from "
                   "the catalog",
                   photo(std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                   road(std::nullopt, " ", "Bavaria", "de")});
    out.push_back({"road with a position: the state is no label",
                   photo(48.1f, 11.6f, std::nullopt, std::nullopt),
                   road(std::nullopt, std::nullopt, "Bavaria", std::nullopt)});
    // Latitude 95 lies beyond the limit of 90. The photo brings a code of its own, "ES", so the
    // catalog's "pt" meets a column that is already filled.
    out.push_back({"road with a position out of range: stored without it, labelled by state",
                   photo(95.0f, 4.0f, std::nullopt, "ES"), road(std::nullopt, "", "Andalucia", "pt")});
    out.push_back({"road with an empty code that the catalog fills",
                   photo(std::nullopt, std::nullopt, "Narnia", ""), road("Wardrobe", "", "", "nz")});
    out.push_back({"road with a canonical country whose code wins over the catalog's",
                   photo(50.8f, 4.4f, "Belgium", std::nullopt), road("", "Bruxelles", "", "fr")});
    {
        Case c{"road with an empty colour label, a frame without geometry and an old thumbnail",
               photo(std::nullopt, std::nullopt, std::nullopt, std::nullopt),
               road(std::nullopt, std::nullopt, std::nullopt, std::nullopt)};
        // An empty label is still a present optional, unlike the unset label in most other cases.
        c.photo.color_label = "";
        c.photo.thumbnail_path = "/thumbs/c.jpg";
        c.photo.catalog = "";
        c.road->frame.frame_w = 640;
        c.road->frame.frame_h = 480;
        c.road->frame.edited = false;
        c.photo.edited = false;
        out.push_back(std::move(c));
    }
    {
        Case c{"road with boxes", photo(10.0f, 20.0f, "Kenya", std::nullopt),
               road("Mara", std::nullopt, std::nullopt, "ke")};
        // The one case with a detector run, so the only one where analyzed_at is expected to carry
        // the transaction's clock.
        c.photo.replace_detections = true;
        for (int i = 0; i < 3; ++i) {
            inference::Detection d;
            d.class_name = "bird";
            d.confidence = 0.5f + 0.1f * float(i);
            // The boxes span 0.1 to 0.3, 0.4 to 0.6 and 0.7 to 0.9 across, so they stay inside the
            // frame and do not overlap; confidence goes 0.5, 0.6, 0.7.
            d.x1 = 0.1f + 0.3f * float(i);
            d.y1 = 0.1f;
            d.x2 = d.x1 + 0.2f;
            d.y2 = 0.5f;
            c.photo.detections.push_back(d);
        }
        c.road->frame.develop_sig = "s9";
        c.road->frame.thumb_version = 1;
        out.push_back(std::move(c));
    }
    return out;
}

TEST(PersistNewRow, OneInsertStoresTheRowThatInsertThenUpdateStores) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const StoredRow expected = stored_by(&insert_then_update, c);
        const StoredRow got = stored_by(&one_statement, c);
        // Two writes that both failed would give two empty rows that compare equal, so an empty
        // expected row ends the test here.
        ASSERT_FALSE(expected.columns.empty());
        // The loop below walks only the expected columns; equal sizes make sure the other row has
        // no extra ones.
        EXPECT_EQ(got.columns.size(), expected.columns.size());
        for (const auto& [column, value] : expected.columns) {
            auto found = got.columns.find(column);
            ASSERT_NE(found, got.columns.end()) << column;
            EXPECT_EQ(found->second, value) << column;
        }
        // Stamped analysed only when the detector ran; without it the new row waits.
        EXPECT_EQ(expected.analyzed_now, c.photo.replace_detections);
        EXPECT_EQ(got.analyzed_now, c.photo.replace_detections);
        EXPECT_EQ(got.boxes, expected.boxes);
    }
}

} // namespace persist_new_row_test
