// The identify road's row write, merged into few statements and then into one with the place
// and the frame, leaves every images column as the statement-per-column write it replaced (kept
// here as the reference) did.
#include "desktop/ingest/persist_identify.hpp"

#include "core/capture_date/source_set.hpp"
#include "core/country_names/country_names.hpp"
#include "core/database/row_writers.hpp"
#include "core/image_source/exposure_forms.hpp"
#include "desktop/lightroom/lrcat_facts.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace persist_statements_test {

using server::PersistPhoto;

/// The place and frame fields the road writes after the photo's row.
struct Tail {
    // An empty optional means the field was not sent, while an empty string was sent without
    // content. The cases fill this struct by position, so reordering members would silently move
    // values between fields of the same type.
    std::optional<std::string> location, city, state, iso;
    std::optional<std::string> digest, sig, geometry;
    std::optional<std::int64_t> frame_w, frame_h;
    // Decides whether the version passed beside the tail is written at all; when false the row's
    // thumbnail and display versions stay as they were.
    bool thumb_changed = false;
};

// ---- The reference: one statement per column group, as the road used to write them. ----

void ref_exec(db::Connection& conn, std::string_view sql, const std::vector<db::Param>& params) {
    // A failed ASSERT leaves only this function, not its caller, so later reference statements
    // still run after a reported error.
    auto done = conn.execute(sql, params);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

// Finds or inserts the row, then writes the country, then the remaining fields that were sent. It
// has to run before ref_tail, which looks at the position and country code stored here.
void ref_row(db::Connection& conn, const PersistPhoto& photo) {
    // The fill flags are read before any update, so they describe the row as it was found: a
    // thumbnail is missing only when NULL, a path when NULL or empty.
    auto found = conn.execute(
        "SELECT id, COALESCE(location_manual, FALSE), thumbnail_path IS NULL, "
        "(lr_path IS NULL OR lr_path = '') FROM images WHERE lr_id = ?",
        {photo.lr_id});
    ASSERT_TRUE(found);
    std::int64_t id = 0;
    // For a new row the flags stay false, because the insert below is already given the path and
    // the thumbnail.
    bool manual = false, fill_thumb = false, fill_path = false;
    if (found->row_count() > 0) {
        id = *found->get_int64(0, 0);
        manual = *found->get_bool(0, 1);
        fill_thumb = *found->get_bool(0, 2);
        fill_path = *found->get_bool(0, 3);
        // A place set by hand keeps its own country; that stored country is only normalized, and
        // the photo's country is not used.
        if (manual) {
            ASSERT_TRUE(country_names::normalize_photo(conn, id));
        }
    } else {
        auto inserted = database_migrations::insert_image(conn, photo.lr_id, photo.session_id,
                                                          photo.lat, photo.lon, photo.catalog,
                                                          photo.lr_path, photo.thumbnail_path);
        ASSERT_TRUE(inserted);
        id = *inserted;
    }
    // Name and code are written even when the photo has neither, so an existing row can lose its
    // country here. For the plain row with code '' and no country sent, the code becomes NULL, and
    // ref_tail can then fill it.
    if (!manual) {
        std::optional<std::string> name = photo.country;
        std::optional<std::string> code = photo.country_code;
        if (photo.country) {
            std::optional<std::string_view> given;
            if (photo.country_code) given = *photo.country_code;
            // A country that is not recognised keeps the name and code exactly as they were sent.
            if (auto canonical = country_names::canonical(*photo.country, given)) {
                name = canonical->first;
                code = canonical->second;
            }
        }
        ref_exec(conn,
                 "UPDATE images SET country = ?, country_code = ? WHERE id = ? AND NOT "
                 "COALESCE(location_manual, FALSE)",
                 {name, code, id});
    }
    // Placeholders are bound by position, so every fragment added to sets must add its values to
    // params in the same order.
    std::vector<std::string> sets;
    std::vector<db::Param> params;
    // The comma operator keeps both pushes under the one if; split into two statements without
    // braces, the second would run unconditionally.
    if (photo.rating) sets.push_back("rating = ?"), params.push_back(*photo.rating);
    if (photo.color_label) sets.push_back("color_label = ?"), params.push_back(*photo.color_label);
    if (photo.edited) sets.push_back("edited = ?"), params.push_back(*photo.edited);
    if (photo.captured_at) {
        // The value is bound twice, so the text returned by source_set has to hold the placeholder
        // twice.
        sets.push_back(capture_date::source_set("", "CAST(? AS TIMESTAMP)"));
        params.push_back(*photo.captured_at);
        params.push_back(*photo.captured_at);
    }
    // Text without a canonical form is stored as it was sent.
    if (photo.gear.lens) {
        sets.push_back("lens = ?");
        params.push_back(
            image_source::canonical_exposure_text("lens", *photo.gear.lens).value_or(*photo.gear.lens));
    }
    if (photo.gear.aperture) {
        sets.push_back("aperture = ?");
        params.push_back(image_source::canonical_exposure_text("aperture", *photo.gear.aperture)
                             .value_or(*photo.gear.aperture));
    }
    if (photo.gear.focal_mm) sets.push_back("focal_mm = ?"), params.push_back(*photo.gear.focal_mm);
    // Only a detector run stamps the photo analysed.
    if (photo.replace_detections) sets.push_back("analyzed_at = now()");
    // Fills a gap but does not replace: the complete row keeps /thumbs/old.jpg even though the
    // photo brings /thumbs/new.jpg.
    if (fill_thumb && photo.thumbnail_path)
        sets.push_back("thumbnail_path = ?"), params.push_back(*photo.thumbnail_path);
    if (fill_path && photo.lr_path) sets.push_back("lr_path = ?"), params.push_back(*photo.lr_path);
    // Without this return a photo with nothing to set would produce an UPDATE with an empty SET
    // list, which is not valid SQL.
    if (sets.empty()) return;
    // Comes last because the WHERE placeholder follows all those in the SET list.
    params.push_back(id);
    std::string sql = "UPDATE images SET ";
    for (std::size_t i = 0; i < sets.size(); ++i)
        sql += (i > 0 ? ", " : "") + sets[i];
    ref_exec(conn, sql + " WHERE id = ?", params);
}

void ref_tail(db::Connection& conn, const std::string& lr_id, std::optional<bool> edited,
              const Tail& t, std::int64_t version) {
    // The position is taken from the stored row and not from the photo. A photo without
    // coordinates can therefore still count as placed when its row already had them, as in the
    // France case.
    auto facts = conn.execute("SELECT COALESCE(location_manual, FALSE), lat IS NOT NULL AND lon "
                              "IS NOT NULL FROM images WHERE lr_id = ?",
                              {lr_id});
    ASSERT_TRUE(facts);
    const bool manual = facts->row_count() > 0 && facts->get_bool(0, 0).value_or(false);
    if (!manual) {
        const bool has_position = facts->row_count() > 0 && facts->get_bool(0, 1).value_or(false);
        // The views point into the tail's strings, so the tail must outlive the call that uses
        // them.
        auto view = [](const std::optional<std::string>& v) -> std::optional<std::string_view> {
            return v ? std::optional<std::string_view>(*v) : std::nullopt;
        };
        auto label =
            server::iptc_place_label(view(t.location), view(t.city), view(t.state), has_position);
        // Having no label is a result too: it clears whatever location the row held before.
        if (label)
            ref_exec(conn, "UPDATE images SET location = ? WHERE lr_id = ?", {*label, lr_id});
        else
            ref_exec(conn, "UPDATE images SET location = NULL WHERE lr_id = ?", {lr_id});
        // The code is put in upper case, "de" becoming "DE", and fills only a NULL or empty
        // column. In the France case ref_row has already stored the code that goes with the name,
        // so "be" is not written.
        if (t.iso) {
            std::string code = *t.iso;
            // Taking the character as unsigned matters: toupper is undefined for negative values,
            // which a plain char can hold for non-ASCII bytes.
            std::transform(code.begin(), code.end(), code.begin(),
                           [](unsigned char c) { return char(std::toupper(c)); });
            ref_exec(conn,
                     "UPDATE images SET country_code = ? WHERE lr_id = ? AND (country_code IS NULL "
                     "OR country_code = '')",
                     {code, lr_id});
        }
    }
    // A digest or signature that was not sent leaves the stored one in place.
    if (t.digest)
        ref_exec(conn, "UPDATE images SET preview_digest = ? WHERE lr_id = ?", {*t.digest, lr_id});
    if (t.sig) ref_exec(conn, "UPDATE images SET develop_sig = ? WHERE lr_id = ?", {*t.sig, lr_id});
    // Unlike the two fields above, these are written on every call, so a size, geometry or edited
    // flag that was not sent becomes NULL.
    ref_exec(conn,
             "UPDATE images SET frame_basis = 'lr_plugin', frame_edited = ?, frame_w = ?, "
             "frame_h = ?, frame_geometry = ? WHERE lr_id = ?",
             {edited, t.frame_w, t.frame_h, t.geometry, lr_id});
    // A new thumbnail also resets display_version to 0 and drops the stored preview path and
    // orientation. If only thumb_version changed, the row would keep a preview that belongs to the
    // earlier picture.
    if (t.thumb_changed) {
        ref_exec(conn, "UPDATE images SET thumb_version = ? WHERE lr_id = ?", {version, lr_id});
        ref_exec(conn, "UPDATE images SET display_version = ? WHERE lr_id = ?",
                 {std::int64_t{0}, lr_id});
        ref_exec(conn,
                 "UPDATE images SET preview_path = NULL, preview_orient = NULL WHERE lr_id = ?",
                 {lr_id});
    }
}

// ---- The write under test. ----

void merged_write(db::Connection& conn, const PersistPhoto& photo, const Tail& t,
                  std::int64_t version) {
    // The row goes first because the place and frame writes below find it by lr_id. The order is
    // the same as in the reference, where the country is stored before the catalog's code may fill
    // a gap.
    auto stored = server::persist_identify_txn(conn, photo);
    ASSERT_TRUE(stored) << stored.error().message;
    auto view = [](const std::optional<std::string>& v) -> std::optional<std::string_view> {
        return v ? std::optional<std::string_view>(*v) : std::nullopt;
    };
    auto place = server::apply_iptc_place(conn, photo.lr_id, view(t.location), view(t.city),
                                          view(t.state), view(t.iso));
    ASSERT_TRUE(place) << place.error().message;
    // Filled by position, with the thumbnail version left empty; it is set below only when the
    // thumbnail changed.
    server::IdentifyFrameColumns columns{photo.lr_id, t.digest,  t.sig,      photo.edited,
                                         t.frame_w,   t.frame_h, t.geometry, std::nullopt};
    if (t.thumb_changed) columns.thumb_version = version;
    auto frame = server::store_identify_frame_columns(conn, columns);
    ASSERT_TRUE(frame) << frame.error().message;
}

/// The identify road's write: the row, its place and its frame in one statement.
void road_write(db::Connection& conn, const PersistPhoto& photo, const Tail& t,
                std::int64_t version) {
    // Carries the same values as merged_write, so the two differ only in how many statements store
    // them.
    server::IdentifyRoadColumns road{
        t.location, t.city, t.state, t.iso,
        server::IdentifyFrameColumns{photo.lr_id, t.digest, t.sig, photo.edited, t.frame_w,
                                     t.frame_h, t.geometry, std::nullopt}};
    if (t.thumb_changed) road.frame.thumb_version = version;
    auto stored = server::persist_identify_road_txn(conn, photo, {}, road);
    ASSERT_TRUE(stored) << stored.error().message;
}

/// The state of the photo's row before the write.
enum class Before { none, plain, placed_by_hand, complete };

struct Case {
    const char* name;
    // Tells make_before which row to prepare before the write; with none there is no row and the
    // insert path is taken.
    Before before;
    PersistPhoto photo;
    Tail tail;
};

// Leaves lr_id unset because the test writes each photo under three ids. Detections stay off, so
// none of these cases stamps analyzed_at.
PersistPhoto photo(std::optional<float> lat, std::optional<float> lon, std::string catalog,
                   std::optional<std::string> path, std::optional<std::string> thumb,
                   std::optional<std::string> country, std::optional<std::string> code) {
    PersistPhoto p;
    p.lat = lat;
    p.lon = lon;
    p.catalog = std::move(catalog);
    p.lr_path = std::move(path);
    p.thumbnail_path = std::move(thumb);
    p.country = std::move(country);
    p.country_code = std::move(code);
    p.replace_detections = false;
    return p;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    {
        Case c{"new row with everything", Before::none,
               photo(43.5f, 4.6f, "Main.lrcat", "/photos/a.nef", "/thumbs/a.jpg", "france",
                     std::nullopt),
               {}};
        c.photo.rating = 4;
        c.photo.color_label = "red";
        c.photo.edited = true;
        c.photo.captured_at = "2024-05-01 10:20:30";
        c.photo.gear.lens = "EF100-400mm f/4.5-5.6L IS II USM";
        c.photo.gear.aperture = "f/5.6";
        c.photo.gear.focal_mm = 400.0;
        c.tail = {"Camargue", "Arles", "PACA", "fr", "d1", "s1", R"({"rotation":0})", 1200, 800,
                  true};
        out.push_back(std::move(c));
    }
    // Nothing but the state is sent, so the reference's SET list stays empty and ref_row returns
    // early. With no position stored, the state is what can label the place.
    out.push_back({"new row with nothing", Before::none,
                   photo(std::nullopt, std::nullopt, "", std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt),
                   {std::nullopt, std::nullopt, "Bavaria", std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}});
    // No country name comes with the code, so "ES" is stored without a lookup and the tail's "es"
    // finds the column filled.
    out.push_back({"new row with a position out of range and a code only", Before::none,
                   photo(95.0f, 4.0f, "C", std::nullopt, "/thumbs/b.jpg", std::nullopt, "ES"),
                   {std::nullopt, "Sevilla", "Andalucia", "es", std::nullopt, "s2", std::nullopt,
                    640, 480, true}});
    out.push_back({"existing row missing its thumbnail and path", Before::plain,
                   photo(10.0f, 20.0f, "Other", "/photos/c.nef", "/thumbs/c.jpg", std::nullopt,
                         std::nullopt),
                   {"", "Berlin", std::nullopt, "de", "d3", std::nullopt, std::nullopt, 800, 600,
                    true}});
    // The hand-made place must survive, yet the missing thumbnail and path are still filled: the
    // guard covers the place columns, not the whole row.
    out.push_back({"existing row placed by hand", Before::placed_by_hand,
                   photo(1.0f, 2.0f, "X", "/p/d.nef", "/thumbs/d.jpg", "Germany", "DE"),
                   {"Somewhere", std::nullopt, std::nullopt, "de", std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt, false}});
    out.push_back({"existing row whose country's code differs from the catalog's", Before::plain,
                   photo(std::nullopt, std::nullopt, "Z", std::nullopt, std::nullopt, "France",
                         std::nullopt),
                   {"", "", "Wallonie", "be", std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, true}});
    // Thumbnail, path and versions are already there and the thumbnail is unchanged, so versions 7
    // and 9 and the preview path must remain, while the digest 'old' gives way to "d5".
    out.push_back({"existing complete row", Before::complete,
                   photo(std::nullopt, std::nullopt, "Y", "/p/new.nef", "/thumbs/new.jpg",
                         "Kenya", std::nullopt),
                   {std::nullopt, std::nullopt, std::nullopt, "ke", "d5", "s5",
                    R"({"rotation":90})", 400, 600, false}});
    return out;
}

// Called once for each id with the same arguments, so the three writes start from equal rows.
void make_before(db::Connection& conn, const std::string& lr_id, std::int64_t session,
                 Before before) {
    if (before == Before::none) return;
    ASSERT_TRUE(database_migrations::insert_image(conn, lr_id, session, 48.0f, 11.0f, "Old",
                                                  std::nullopt, std::nullopt));
    // Empty strings instead of NULL exercise the other half of the "NULL or empty" tests for path
    // and code. The thumbnail stays NULL.
    ref_exec(conn, "UPDATE images SET lr_path = '', country_code = '' WHERE lr_id = ?", {lr_id});
    if (before == Before::placed_by_hand)
        ref_exec(conn,
                 "UPDATE images SET location_manual = TRUE, location = 'Garden', country = "
                 "'Spain', country_code = 'ES' WHERE lr_id = ?",
                 {lr_id});
    if (before == Before::complete)
        ref_exec(conn,
                 "UPDATE images SET lr_path = '/p/old.nef', thumbnail_path = '/thumbs/old.jpg', "
                 "country_code = 'IT', preview_digest = 'old', thumb_version = 7, "
                 "display_version = 9, preview_path = '/p/prev.jpg' WHERE lr_id = ?",
                 {lr_id});
}

/// Every column of the photo's row but its own id, its name and the write's clock.
std::string row_text(ingest_fixture::Store& store, const std::string& lr_id) {
    // Casting the whole row to one text compares all columns at once, including any added later.
    // The lr_id is left out because it differs between the three rows, and the clock is reduced to
    // whether it was set.
    auto row = store.sql("SELECT CAST(t AS VARCHAR) FROM (SELECT * EXCLUDE (id, lr_id, "
                         "analyzed_at), analyzed_at IS NOT NULL AS analyzed FROM images WHERE "
                         "lr_id = ?) t",
                         {lr_id});
    if (row.row_count() != 1) return "no row";
    return row.get_text(0, 0).value_or("null");
}

TEST(PersistStatements, MergedWriteStoresTheSameRowAsOneStatementPerColumn) {
    ingest_fixture::Store store;
    std::int64_t session = 0;
    {
        // The inner block gives the writer back before the loop below locks it again.
        auto guard = store.app().db.writer.lock();
        auto opened = database_migrations::insert_session(*guard, "Main.lrcat");
        ASSERT_TRUE(opened);
        session = *opened;
    }
    const std::int64_t version = 1700000000;
    int n = 0;
    // Taken by copy, because the session id is filled in on the case itself.
    for (Case c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string ref_id = fmt::format("ref-{}", n);
        const std::string new_id = fmt::format("new-{}", n);
        // Only this last use advances n, so the three ids of one case share a number.
        const std::string road_id = fmt::format("road-{}", n++);
        c.photo.session_id = session;
        {
            auto guard = store.app().db.writer.lock();
            db::Connection& conn = *guard;
            // All three starting rows are prepared before the first write, on the same connection
            // that then performs the writes.
            make_before(conn, ref_id, session, c.before);
            make_before(conn, new_id, session, c.before);
            make_before(conn, road_id, session, c.before);
            PersistPhoto p = c.photo;
            p.lr_id = ref_id;
            ref_row(conn, p);
            ref_tail(conn, ref_id, p.edited, c.tail, version);
            p.lr_id = new_id;
            merged_write(conn, p, c.tail, version);
            p.lr_id = road_id;
            road_write(conn, p, c.tail, version);
        }
        const std::string expected = row_text(store, ref_id);
        // Three missing rows would all read "no row" and compare equal, so the reference row has
        // to exist before the comparisons mean anything.
        ASSERT_NE(expected, "no row");
        EXPECT_EQ(row_text(store, new_id), expected);
        EXPECT_EQ(row_text(store, road_id), expected) << "one statement";
    }
}

} // namespace persist_statements_test
