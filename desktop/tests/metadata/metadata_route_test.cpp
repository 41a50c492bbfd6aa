// Metadata routing of one photo into its files: the fields, keywords, Written records and
// Analysis block written once, nothing on a second routing, conflicts left alone, the roads that
// write no file, deferred lineage edits joining the write, and deferred batches.
#include "desktop/metadata/metadata_routing.hpp"

#include "core/common/text.hpp"
#include "core/journal/journal.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "core/tests/tools/metadata_fixtures.hpp"
#include "core/xmp/analysis.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/lineage.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/written.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/metadata/meta_target.hpp"
#include "desktop/metadata/own_writes.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/tests/metadata/sync_taxonomy.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace metadata_route_test {

namespace fs = std::filesystem;
using server::MetaTarget;
using Kind = server::MetaTarget::Kind;

// Routes photos through route_metadata and checks the files, packets and database rows that
// result. RouteBed owns the database and the state; a test writes a file, adds its photo row with
// one validated red fox, routes it and reads the packet back from the JPEG or the sidecar. The
// metadata_written rows in `changes` show how often a file was written. Lineage edits follow a
// fixed order: arm the deferral, defer the edits, route, flush. Batches run in the background, so
// their tests wait for the performance line that PerfLines collects.
const char* const kFoxCandidates = R"([{"label":"Vulpes vulpes","confidence":0.9}])";
const char* const kTimes = "\u00d7";

/// A state over a migrated database with the keyword taxonomy, the title written in `replace`
/// and writing into JPEG files allowed.
class RouteBed {
public:
    // The title settings are stored before the state is created, which is why `created_` is
    // optional and filled in the body.
    RouteBed() {
        db_.set("sync.title.enabled", "1");
        db_.set("sync.title.mode", "replace");
        created_.emplace(db_.create({}, {}, sync_taxonomy::open(db_.dir.path() / "taxonomy")));
        // Without this switch a "folder" JPEG has no destination at all, and the JPEG tests would
        // route into nothing.
        switches([](server::ServerSettings& s) { s.auto_write_keywords_jpeg = true; });
    }

    server::ServerState& state() { return created_->state; }
    fs::path dir() const { return db_.dir.path(); }

    // Changes the server's own settings object. The sync.* values live in the settings table
    // instead and go through setting().
    template <class Fn> void switches(Fn&& fn) { state().app()->settings.with(fn); }

    // Replaces an existing key, so a test can override what the constructor stored or change a
    // mode between rounds.
    void setting(const std::string& key, const std::string& value) {
        sql("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", {key, value});
    }

    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto writer = state().app()->db.writer.lock();
        auto done = writer->execute(text, params);
        EXPECT_TRUE(done) << text << ": " << (done ? "" : done.error().message);
        return done ? std::move(*done) : db::QueryResult{};
    }

    /// A photo of catalog `catalog` (kind `kind`) at `path`, with one validated red fox.
    std::int64_t add_photo(const std::string& lr_id, const fs::path& path, const std::string& catalog = "Folder",
                           const std::string& kind = "folder") {
        // An empty kind leaves the catalog without a row.
        if (!kind.empty())
            sql("INSERT INTO catalogs (name, kind) SELECT ?, ? WHERE NOT EXISTS (SELECT 1 FROM catalogs WHERE name = ?)",
                {catalog, kind, catalog});
        // Locked after the catalog insert, which goes through sql() and takes the same writer
        // itself. Photo and detection are then stored under one hold.
        auto writer = state().app()->db.writer.lock();
        const auto id = testing_support::add_photo(writer.conn(), {{"lr_id", lr_id}, {"catalog", catalog},
                                                                   {"lr_path", path.string()}});
        testing_support::add_detection(writer.conn(), id, {{"state", "validated"},
                                                           {"validated_species", "Vulpes vulpes"},
                                                           {"candidates", kFoxCandidates}});
        // The row id, which detections refer to as image_id; the routing functions take the lr_id
        // instead.
        return id;
    }

    std::size_t written_changes(const std::string& lr_id) {
        auto rows = sql("SELECT count(*) FROM changes WHERE lr_id = ? AND kind = 'metadata_written'", {lr_id});
        // A missing count becomes -1 and, once cast, a huge number, so it cannot pass for a real
        // count such as 0.
        return static_cast<std::size_t>(rows.get_int64(0, 0).value_or(-1));
    }

private:
    // Must stay before `created_`: the state is destroyed first, while its database still exists.
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
};

void write_bytes(const fs::path& path, const fixtures::Buf& bytes) {
    testing_support::write_file(path, std::string(bytes.begin(), bytes.end()));
}

// A file that cannot be opened gives an empty string, not a failure. Callers that compare two
// reads should make sure the first one held something.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The outer level says whether the target was readable, the inner one whether it holds a packet.
// Either lack fails the test and returns an empty string, so the checks that follow still run.
std::string packet_of(const MetaTarget& target) {
    auto packet = target.packet();
    EXPECT_TRUE(packet && *packet) << target.path;
    return packet && *packet ? **packet : std::string();
}

// Returns the first record of the field, or nothing when the packet has none.
std::optional<xmp::WrittenField> record_of(const std::string& packet, std::string_view field) {
    for (auto& record : xmp::parse_written_packet(packet))
        if (record.field == field) return record;
    return std::nullopt;
}

/// A JPEG carrying an IPTC title.
fixtures::Buf jpeg_with_iptc_title(std::string_view title) {
    fixtures::Buf record = fixtures::iim_utf8();
    fixtures::append(record, fixtures::iim(2, 5, title));
    return fixtures::with_segments(fixtures::jpeg(32, 32), {fixtures::app13(fixtures::psd_resource(1028, record))});
}

// Keeps the lines of the tool's report that contain neither "Validate" nor "OK". The result is
// meant to be compared with that of another file, since a small fixture image may raise warnings
// of its own.
std::string validate_warnings(const fs::path& file) {
    auto out = testing_support::run_command("exiftool -validate -warning -a -s3 '" + file.string() + "' 2>&1");
    std::istringstream lines(out.out);
    std::string line, warnings;
    while (std::getline(lines, line))
        if (line.find("Validate") == std::string::npos && line.find("OK") == std::string::npos) warnings += line + "\n";
    return warnings;
}

TEST(MetadataRoute, FolderJpegIsWrittenOnceThenLeftAlone) {
    RouteBed bed;
    const fs::path file = bed.dir() / "fox.jpg";
    write_bytes(file, jpeg_with_iptc_title("Old title"));
    const fs::path pristine = bed.dir() / "pristine.jpg";
    // Copied before the routing, so that its warnings can later be set against those of the
    // written file.
    fs::copy_file(file, pristine);
    bed.add_photo("p1", file);

    server::route_metadata(bed.state(), "p1");

    const MetaTarget target{Kind::JpegEmbedded, file};
    const std::string packet = packet_of(target);
    // The summary template counts the validated detections: one fox gives "1 × Red Fox".
    const std::string title = std::string("1 ") + kTimes + " Red Fox";
    EXPECT_EQ(xmp::read_lang_alt_in_packet(packet, "dc:title", "x-default"), title);
    EXPECT_EQ(xmp::parse_keywords_in_packet(packet), std::vector<std::string>{"Red Fox"});
    const auto title_record = record_of(packet, "dc:title");
    ASSERT_TRUE(title_record);
    EXPECT_EQ(title_record->value, title);
    EXPECT_EQ(title_record->template_id, "title.user");
    EXPECT_EQ(title_record->lang, "x-default");
    EXPECT_EQ(title_record->mode, xmp::WriteMode::replace());
    EXPECT_TRUE(std::regex_match(title_record->run_id, std::regex("r[0-9]+"))) << title_record->run_id;
    // Run id and time share their digits: a run "r17" would be recorded as written at "@17Z".
    EXPECT_EQ(title_record->written_at, "@" + title_record->run_id.substr(1) + "Z");
    const auto keywords_record = record_of(packet, "dc:subject");
    ASSERT_TRUE(keywords_record);
    EXPECT_EQ(keywords_record->value, R"(["Red Fox"])");
    EXPECT_EQ(keywords_record->template_id, "keywords.user");
    // The keywords were given no mode by this test, so append is what applies without a setting;
    // the title's replace comes from RouteBed.
    EXPECT_EQ(keywords_record->mode, xmp::WriteMode::append());
    const auto block = xmp::analysis_block_in_packet(packet);
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("Vulpes vulpes"), std::string::npos);
    EXPECT_NE(block->find("det:"), std::string::npos);
    // Title, keywords, records and Analysis block together count as one change, not one each.
    EXPECT_EQ(bed.written_changes("p1"), 1u);
    // The IPTC record follows the packet.
    EXPECT_EQ(target.iim().value_or(iptc::IimFields{}).title, title);

    // A second routing with nothing new leaves the file as it is.
    const auto stat = source_scan::file_stat(file);
    // Taken after the first routing, as the state that the second one must leave in place.
    const std::string bytes = read_all(file);
    server::route_metadata(bed.state(), "p1");
    EXPECT_EQ(read_all(file), bytes);
    EXPECT_EQ(source_scan::file_stat(file), stat);
    EXPECT_EQ(bed.written_changes("p1"), 1u);

    // Without both tools the test ends here as passed; everything above does not depend on them.
    if (testing_support::missing_tool("exiftool") || testing_support::missing_tool("exiv2")) return;
    auto out = testing_support::run_command("exiftool -j -G1 -struct '" + file.string() + "' 2>/dev/null");
    // Parsing with exceptions off turns bad output into a discarded value, which the next check
    // reports together with the output.
    auto read = nlohmann::json::parse(out.out, nullptr, false);
    ASSERT_TRUE(read.is_array() && !read.empty()) << out.out;
    EXPECT_EQ(read[0].value("XMP-dc:Title", ""), title) << out.out;
    EXPECT_EQ(read[0].value("XMP-dc:Subject", nlohmann::json()), nlohmann::json::array({"Red Fox"})) << out.out;
    EXPECT_EQ(read[0].value("IPTC:ObjectName", ""), title) << out.out;
    EXPECT_NE(out.out.find("Vulpes vulpes"), std::string::npos) << "the Analysis block reads back: " << out.out;
    auto exiv2 = testing_support::run_command("exiv2 -px '" + file.string() + "' 2>&1");
    EXPECT_NE(exiv2.out.find("Xmp.dc.title"), std::string::npos) << exiv2.out;
    EXPECT_NE(exiv2.out.find("Red Fox"), std::string::npos) << exiv2.out;
    // Compared with the untouched copy instead of with an empty string: the routing may add no
    // warning, but the fixture may have its own.
    EXPECT_EQ(validate_warnings(file), validate_warnings(pristine));
}

TEST(MetadataRoute, FillIfEmptyLeavesAForeignTitle) {
    RouteBed bed;
    // Replaces the "replace" mode that RouteBed stored.
    bed.setting("sync.title.mode", "fillIfEmpty");
    const fs::path file = bed.dir() / "mine.jpg";
    const std::string packet = fixtures::xmp_packet(
        "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">My fox</rdf:li></rdf:Alt></dc:title>\n");
    write_bytes(file, fixtures::with_segments(fixtures::jpeg(16, 16), {fixtures::xmp_app1(packet)}));
    bed.add_photo("p2", file);

    testing::internal::CaptureStderr();
    server::route_metadata(bed.state(), "p2");
    const std::string err = testing::internal::GetCapturedStderr();
    // The exact text matters, including the foreign value quoted in it: the line tells why the
    // title was skipped.
    EXPECT_NE(err.find("[wrenlo] sync p2 dc:title: laiss\u00e9 intact (ForeignContent { current: \"My fox\" })"),
              std::string::npos)
        << err;
    const std::string after = packet_of(MetaTarget{Kind::JpegEmbedded, file});
    EXPECT_EQ(xmp::read_lang_alt_in_packet(after, "dc:title", "x-default"), "My fox");
    // A record states what the application wrote itself, so a title left alone must not get one.
    EXPECT_FALSE(record_of(after, "dc:title"));
    // The other fields went on.
    EXPECT_EQ(xmp::parse_keywords_in_packet(after), std::vector<std::string>{"Red Fox"});
}

// The file starts with "Mine" and "Old App", and the fox wants "Red Fox". Append drops "Old App",
// which its record marks as the application's own, and keeps "Mine". Replace leaves just "Red
// Fox". Fill-if-empty finds a list that is not empty and changes nothing, not even "Old App".
TEST(MetadataRoute, KeywordModes) {
    RouteBed bed;
    bed.setting("sync.title.enabled", "0");
    struct Case {
        const char* mode;
        std::vector<std::string> keywords;
        bool left_alone;
    };
    const Case cases[] = {
        {"append", {"Mine", "Red Fox"}, false},
        {"replace", {"Red Fox"}, false},
        {"fillIfEmpty", {"Mine", "Old App"}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        bed.setting("sync.keywords.mode", c.mode);
        const std::string id = "k" + std::to_string(n++);
        const fs::path photo = bed.dir() / (id + ".tif");
        // The content does not matter, as the metadata of a .tif goes into the sidecar beside it.
        testing_support::write_file(photo, "not really a tiff");
        // The user's keyword, and one the application wrote earlier and no longer wants.
        std::string packet = xmp::set_keywords_in_packet(xmp::empty_packet(), {"Mine", "Old App"});
        xmp::WrittenField earlier;
        earlier.field = "dc:subject";
        // Names "Old App" but not "Mine". This difference is all that separates the application's
        // keyword from the user's.
        earlier.value = R"(["Old App"])";
        earlier.mode = xmp::WriteMode::append();
        earlier.template_id = "keywords.user";
        earlier.written_at = "@1Z";
        earlier.run_id = "r1";
        packet = xmp::set_written_in_packet(packet, {earlier});
        const fs::path sidecar = xmp::sidecar_path(photo);
        testing_support::write_file(sidecar, packet);
        bed.add_photo(id, photo);

        testing::internal::CaptureStderr();
        server::route_metadata(bed.state(), id);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string after = read_all(sidecar);
        EXPECT_EQ(xmp::parse_keywords_in_packet(after), c.keywords);
        const std::string line = "[wrenlo] sync " + id + " dc:subject: laiss\u00e9 intact (remplir si vide, liste non vide)";
        // Checked in both directions: the line must appear when the list is left alone and must be
        // absent when it is written.
        EXPECT_EQ(err.find(line) != std::string::npos, c.left_alone) << err;
        if (!c.left_alone) {
            // "Mine" may still be in the list after an append, but it must not enter the record,
            // or a later routing would treat it as the application's own.
            EXPECT_EQ(record_of(after, "dc:subject")->value, R"(["Red Fox"])");
        }
    }
}

TEST(MetadataRoute, OversizedAnalysisBlockIsCompacted) {
    // A crowd about twice what fits. At this size the block, compacted against the packet
    // without its written-field records, left the packet too large for its segment.
    constexpr std::size_t CROWD = 80;
    RouteBed bed;
    const fs::path file = bed.dir() / "crowd.jpg";
    // No packet to begin with, so the size measured below comes from the routing alone.
    write_bytes(file, fixtures::jpeg(64, 64));
    const auto photo = bed.add_photo("p3", file);
    {
        auto writer = bed.state().app()->db.writer.lock();
        // One commit for the whole crowd rather than one per row. The block sheds rejected
        // detections and then best matches (every render of the shrinking block costs a pass
        // over the crowd).
        ASSERT_TRUE(writer.conn().exec("BEGIN TRANSACTION"));
        // With 80 rows, i = 0, 3, ... 78 are rejected, which makes 27, and 53 are left to review.
        for (std::size_t i = 0; i < CROWD; ++i)
            testing_support::add_detection(writer.conn(), photo,
                                           {{"state", i % 3 == 0 ? "rejected" : "to_review"},
                                            {"candidates", testing_support::sample_candidates(i % 12)},
                                            {"bbox_x", 0.001 * double(i)}, {"rtdetr_confidence", 0.5}});
        // The commit, and the end of the writer guard right after it, come before the routing,
        // which has to see these rows.
        ASSERT_TRUE(writer.conn().exec("COMMIT"));
    }
    server::route_metadata(bed.state(), "p3");

    const std::string bytes = read_all(file);
    const auto span = xmp::find_jpeg_xmp(xmp::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(span);
    // The length of a JPEG segment is a 16-bit number, so a packet beyond about 64 KB cannot be
    // stored in one segment.
    EXPECT_LE(span->second - span->first, std::size_t{65'000});
    const std::string packet = packet_of(MetaTarget{Kind::JpegEmbedded, file});
    const auto block = xmp::analysis_block_in_packet(packet);
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("Vulpes vulpes"), std::string::npos) << "the validated detection stays";
    // Counts the tag name with its closing bracket, which occurs in the opening and in the closing
    // tag. Each detection is therefore found twice, hence the halving below.
    std::size_t kept = 0;
    for (auto at = block->find("DetectionId>"); at != std::string::npos;
         at = block->find("DetectionId>", at + 1))
        ++kept;
    // Every third of the crowd is rejected; the rest and the validated one would remain if only
    // the rejected gave way.
    const std::size_t rejected = (CROWD + 2) / 3;
    // The bound is 80 - 27 + 1 = 54: the 53 to review plus the validated fox. Fewer than 54 means
    // that shedding went beyond the rejected ones.
    EXPECT_LT(kept / 2, CROWD - rejected + 1) << "rejected detections and best matches both gave way";
    EXPECT_EQ(bed.written_changes("p3"), 1u);
}

// The forced flag stands in for the automatic-writing switch and for nothing else: the forced
// Apple row still writes no file. A missing photo becomes pending just where a write was due, so
// with automatic writing off it is not marked.
TEST(MetadataRoute, RoadsThatWriteNoFile) {
    struct Case {
        const char* name;
        std::string catalog, kind;
        bool auto_write, forced, file_exists;
        bool sidecar_written, pending;
    };
    const Case cases[] = {
        {"Lightroom photo, sidecar writing off", "Main", "lightroom", true, false, true, false, false},
        {"catalog row missing counts as Lightroom", "", "", true, false, true, false, false},
        {"Apple photo, Apple writing off", "Photos", "apple", true, true, true, false, false},
        {"automatic writing off", "Folder", "folder", false, false, true, false, false},
        {"automatic writing off, missing file not marked", "Folder", "folder", false, false, false, false, false},
        {"forced stands in for automatic writing", "Folder", "folder", false, true, true, true, false},
        {"missing folder photo is marked", "Folder", "folder", true, false, false, false, true},
    };
    RouteBed bed;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in each round, because all rows share one bed.
        bed.switches([&](server::ServerSettings& s) { s.auto_write_keywords = c.auto_write; });
        const std::string id = "r" + std::to_string(n++);
        const fs::path photo = bed.dir() / (id + ".tif");
        if (c.file_exists) testing_support::write_file(photo, "tiff bytes");
        // An empty catalog name becomes "Gone", and with the empty kind no catalog row is stored.
        // The photo then points to a catalog that does not exist.
        bed.add_photo(id, photo, c.catalog.empty() ? "Gone" : c.catalog, c.kind);
        server::route_metadata_with(bed.state(), id, c.forced, nullptr);
        EXPECT_EQ(fs::exists(xmp::sidecar_path(photo)), c.sidecar_written);
        EXPECT_EQ(server::file_sync_is_pending(bed.state(), id), c.pending);
        if (c.sidecar_written) {
            const std::string packet = read_all(xmp::sidecar_path(photo));
            EXPECT_EQ(xmp::parse_keywords_in_packet(packet), std::vector<std::string>{"Red Fox"});
            EXPECT_TRUE(xmp::analysis_block_in_packet(packet));
        }
    }
}

// Photos of one stem, validated as different species: each result is written to and read back
// from the one sidecar that photo owns ("<stem>.xmp" for its owner, "<name>.xmp" for every
// other), and a "<stem>.xmp" that no photo owns is left as it was.
TEST(MetadataRoute, TwoPhotosOfOneStemEachHaveTheirOwnSidecar) {
    // One photo of a case. The ownership flag is stored with the row, while the sidecar name is
    // what must come out of it.
    struct Photo {
        const char* name;
        std::optional<bool> stem_sidecar; ///< as stored; absent for a photo stored before it was recorded
        const char* sidecar;              ///< its sidecar, which it reads and writes
        bool embedded = false;            ///< a JPEG writes into itself instead
    };
    struct Case {
        const char* what;
        std::vector<Photo> photos;
        const char* untouched; ///< a "<stem>.xmp" beside them that no photo owns, or null
    };
    // With no flag stored, the RAW gets the stem file and the TIFF its full name: Q.CR2 has Q.xmp,
    // Q.tif has Q.tif.xmp. A stored flag outweighs this: B.tif keeps B.xmp even with B.CR2 beside
    // it, which gets B.CR2.xmp.
    const Case cases[] = {
        {"RAW + TIFF", {{"Q.CR2", std::nullopt, "Q.xmp"}, {"Q.tif", std::nullopt, "Q.tif.xmp"}},
         nullptr},
        {"TIFF + PNG", {{"P.tif", false, "P.tif.xmp"}, {"P.png", false, "P.png.xmp"}}, nullptr},
        {"TIFF + PNG + JPEG beside a rejecting stem file",
         {{"W.tif", false, "W.tif.xmp"}, {"W.png", false, "W.png.xmp"}, {"W.jpg", false, "W.jpg.xmp", true}},
         "W.xmp"},
        {"a mixed-case RAW", {{"V.Cr2", std::nullopt, "V.xmp"}, {"V.tif", std::nullopt, "V.tif.xmp"}},
         nullptr},
        {"a photo alone", {{"S.tif", true, "S.xmp"}}, nullptr},
        {"P.tif alone wrote P.xmp, then P.png is added",
         {{"A.tif", true, "A.xmp"}, {"A.png", false, "A.png.xmp"}}, nullptr},
        {"a RAW copied in after a TIFF wrote the stem file",
         {{"B.tif", true, "B.xmp"}, {"B.CR2", false, "B.CR2.xmp"}}, nullptr},
    };
    // Indexed by a photo's place in its case, so a case may hold at most three photos.
    const char* const species[] = {"Vulpes vulpes", "Canis lupus", "Lynx lynx"};
    const std::string rejecting = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )"
                                  R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
                                  R"(<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" )"
                                  R"(xmp:Rating="-1"/></rdf:RDF></x:xmpmeta>)";
    RouteBed bed;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory for each case keeps its stems and sidecars apart from those of the others.
        const fs::path dir = bed.dir() / ("stem" + std::to_string(n++));
        fs::create_directories(dir);
        if (c.untouched) testing_support::write_file(dir / c.untouched, rejecting);
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < c.photos.size(); ++i) {
            const Photo& p = c.photos[i];
            if (fs::path(p.name).extension() == ".jpg")
                write_bytes(dir / p.name, fixtures::jpeg(16, 16));
            else
                testing_support::write_file(dir / p.name, "photo bytes");
            ids.push_back(dir.filename().string() + "-" + p.name);
            const auto image = bed.add_photo(ids.back(), dir / p.name);
            // An absent flag is stored as NULL, which is not the same as false: it leaves the
            // owner to be worked out.
            bed.sql("UPDATE images SET stem_sidecar = ? WHERE id = ?",
                    {p.stem_sidecar ? db::Param(*p.stem_sidecar) : db::Param(nullptr), image});
            // Gives each photo a species of its own in place of the red fox. Otherwise a block in
            // the wrong sidecar would look just like the right one.
            bed.sql("UPDATE detections SET validated_species = ?, candidates = ? WHERE image_id = ?",
                    {species[i], std::string(R"([{"label":")") + species[i] + R"(","confidence":0.9}])",
                     image});
        }
        // Routed after all files and rows of the case exist, so that each photo is routed with its
        // siblings already known.
        for (const std::string& id : ids) server::route_metadata(bed.state(), id);
        for (std::size_t i = 0; i < c.photos.size(); ++i) {
            const Photo& p = c.photos[i];
            SCOPED_TRACE(p.name);
            // Holds for the JPEG as well: W.jpg is assigned W.jpg.xmp, although it writes into
            // itself and that file must not appear.
            EXPECT_EQ(xmp::sidecar_path(dir / p.name), dir / p.sidecar);
            const auto block = xmp::analysis_block_in_packet(
                p.embedded ? packet_of(MetaTarget{Kind::JpegEmbedded, dir / p.name})
                           : read_all(dir / p.sidecar));
            if (p.embedded) {
                EXPECT_FALSE(fs::exists(dir / p.sidecar));
            }
            // Reports and goes on instead of ending the test, so the other photos and cases are
            // still checked.
            if (!block) {
                ADD_FAILURE() << "no analysis block in " << p.sidecar;
                continue;
            }
            // Both directions count: the photo's own species must be in the block, and those of
            // its siblings must not.
            for (std::size_t j = 0; j < c.photos.size(); ++j)
                EXPECT_EQ(block->find(species[j]) != std::string::npos, i == j) << *block;
        }
        if (c.untouched) {
            EXPECT_EQ(read_all(dir / c.untouched), rejecting);
        }
    }
}

// A store that cannot say which photo of a shared stem owns "<stem>.xmp" leaves the photo for
// later: a guess would give the owner a "<name>.<ext>.xmp" of its own, which it then keeps.
TEST(MetadataRoute, AnUnreadableStoreLeavesASharedStemPhotoForLater) {
    RouteBed bed;
    const fs::path dir = bed.dir() / "unreadable";
    fs::create_directories(dir);
    testing_support::write_file(dir / "P.tif", "photo bytes");
    testing_support::write_file(dir / "P.png", "photo bytes");
    const auto owner = bed.add_photo("u-P.tif", dir / "P.tif");
    bed.add_photo("u-P.png", dir / "P.png");
    // P.tif owns P.xmp according to the store. The routing below cannot find this out and must not
    // fall back to P.tif.xmp.
    bed.sql("UPDATE images SET stem_sidecar = TRUE WHERE id = ?", {owner});
    bed.sql("UPDATE detections SET validated_species = 'Vulpes vulpes', candidates = "
            "'[{\"label\":\"Vulpes vulpes\",\"confidence\":0.9}]' WHERE image_id = ?",
            {owner});
    // Every reader of the pool sees `stem_rejects` as a view that fails.
    std::vector<db::ReadGuard> readers;
    // A temporary view belongs to one connection, so it has to be created on each reader of the
    // pool.
    auto& pool = bed.state().app()->db.read_pool;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        // The guards are kept in the vector: a reader that is still held cannot be handed out
        // again, so the loop reaches each one.
        readers.push_back(pool.lock());
        ASSERT_TRUE(readers.back()->exec(
            "CREATE TEMP VIEW stem_rejects AS SELECT error('unreadable')::VARCHAR AS lr_path"));
    }
    // Gives the readers back before the routing, which needs them.
    readers.clear();
    server::route_metadata(bed.state(), "u-P.tif");
    // Neither name may be created. Pending is the right outcome, as the photo can be routed again
    // once the store answers.
    EXPECT_FALSE(fs::exists(dir / "P.tif.xmp"));
    EXPECT_FALSE(fs::exists(dir / "P.xmp"));
    EXPECT_TRUE(server::file_sync_is_pending(bed.state(), "u-P.tif"));
}

TEST(MetadataRoute, DeferredLineageEditsJoinTheWrite) {
    RouteBed bed;
    const fs::path file = bed.dir() / "fox.jpg";
    // The same file named another way: the edits are taken over by path comparison.
    const fs::path spelled = fs::path(bed.dir().string() + "//fox.jpg");
    const std::vector<xmp::Lineage> lineages = {{"Animals", "Foxes"}, {"Places", "Wood"}};
    struct Case {
        const char* name;
        bool routed_before; ///< the fields are already written: only the edits change the file
    };
    for (const Case c : {Case{"with a field change", false}, Case{"edits alone", true}}) {
        SCOPED_TRACE(c.name);
        // Both rounds use the same path, so the file is reset to a bare JPEG; nothing written for
        // "d1" may help "d2".
        write_bytes(file, fixtures::jpeg(16, 16));
        const std::string id = c.routed_before ? "d2" : "d1";
        bed.add_photo(id, file);
        if (c.routed_before) server::route_metadata(bed.state(), id);
        // Counted after the preparatory routing, so that the difference covers the edits alone.
        const std::size_t before = bed.written_changes(id);

        // Arming comes before deferring, and each deferral has to report that the edit was
        // accepted.
        server::arm_lineage_deferral();
        for (const auto& lineage : lineages)
            EXPECT_TRUE(server::defer_lineage_write({spelled, lineage, "", true}));
        server::route_metadata(bed.state(), id);
        // Taking the edits would return whatever the routing left behind. An empty result shows
        // that they went into its write, so the flush has none of them to add.
        EXPECT_TRUE(server::take_deferred_lineage(spelled).empty()) << "the routing took its edits";
        server::flush_deferred_lineage(bed.state(), id);

        const std::string packet = packet_of(MetaTarget{Kind::JpegEmbedded, file});
        const auto paths = xmp::hierarchical_paths_in_packet(packet);
        EXPECT_EQ(paths, (std::vector<std::string>{"Animals|Foxes", "Places|Wood"}));
        EXPECT_TRUE(xmp::read_lang_alt_in_packet(packet, "dc:title", "x-default"));
        // The keyword list holds the field's "Red Fox" and also the last name of each lineage,
        // "Foxes" and "Wood".
        const auto keywords = xmp::parse_keywords_in_packet(packet);
        for (const char* leaf : {"Red Fox", "Foxes", "Wood"})
            EXPECT_NE(std::find(keywords.begin(), keywords.end(), leaf), keywords.end()) << leaf;
        // With a field change the edits ride on the one packet write.
        if (!c.routed_before) EXPECT_EQ(bed.written_changes(id) - before, 1u);
        else EXPECT_GE(bed.written_changes(id) - before, 1u);
    }
}

// Two threads route one JPEG, one of them carrying a lineage edit. Whichever writes second has to
// start from what the first one wrote; from an older reading it would drop the edit or the fields.
// Several rounds give the threads a chance to meet in different orders.
TEST(MetadataRoute, TwoRoutingsOfOneJpegKeepBothChanges) {
    RouteBed bed;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string id = "c" + std::to_string(round);
        const fs::path file = bed.dir() / (id + ".jpg");
        write_bytes(file, fixtures::jpeg(16, 16));
        bed.add_photo(id, file);
        std::thread with_edit([&] {
            // Armed inside the thread that routes, not in the test's own thread.
            server::arm_lineage_deferral();
            server::defer_lineage_write({file, {"Animals", "Foxes"}, "", true});
            server::route_metadata(bed.state(), id);
            server::flush_deferred_lineage(bed.state(), id);
        });
        std::thread plain([&] { server::route_metadata(bed.state(), id); });
        with_edit.join();
        plain.join();
        // Read after both joins, when no write can still be under way.
        const std::string packet = packet_of(MetaTarget{Kind::JpegEmbedded, file});
        EXPECT_EQ(xmp::hierarchical_paths_in_packet(packet), std::vector<std::string>{"Animals|Foxes"});
        EXPECT_TRUE(xmp::read_lang_alt_in_packet(packet, "dc:title", "x-default"));
        EXPECT_TRUE(xmp::analysis_block_in_packet(packet));
    }
}

TEST(MetadataRoute, LocationValuesFollowTheHandSetPlace) {
    RouteBed bed;
    bed.setting("sync.title.enabled", "0");
    bed.switches([](server::ServerSettings& s) {
        s.auto_write_keywords = false; // location values alone
        s.auto_write_location = true;
    });
    const fs::path photo = bed.dir() / "place.tif";
    testing_support::write_file(photo, "tiff");
    bed.add_photo("l1", photo);
    // The lower-case code must reach the file as "FR".
    bed.sql("UPDATE images SET location_manual = TRUE, country = 'France', country_code = 'fr' WHERE lr_id = 'l1'");
    const fs::path sidecar = xmp::sidecar_path(photo);

    server::route_metadata(bed.state(), "l1");
    std::string packet = read_all(sidecar);
    EXPECT_EQ(xmp::parse_field_in_packet(packet, "photoshop:Country"), "France");
    EXPECT_EQ(xmp::parse_field_in_packet(packet, "Iptc4xmpCore:CountryCode"), "FR");
    const auto record = record_of(packet, "photoshop:Country");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->template_id, "location");
    EXPECT_EQ(record->mode, xmp::WriteMode::replace());
    // These are plain text fields, not language alternatives like the title, so their record names
    // no language.
    EXPECT_FALSE(record->lang);
    EXPECT_TRUE(xmp::parse_keywords_in_packet(packet).empty()) << "fields stay unwritten";
    EXPECT_FALSE(xmp::analysis_block_in_packet(packet));

    // The user retyped the code; then the place is cleared: the country the application wrote
    // goes, the user's code stays, and both records go.
    testing_support::write_file(sidecar, xmp::set_text_field_in_packet(packet, "Iptc4xmpCore:CountryCode", "",
                                                                      std::string("BE")));
    bed.sql("UPDATE images SET country = NULL, country_code = NULL WHERE lr_id = 'l1'");
    // Each record is held against the file. The country still reads "France" as written, so it is
    // removed. The code reads "BE" and no longer matches what the application wrote, so it counts
    // as the user's and stays.
    server::route_metadata(bed.state(), "l1");
    packet = read_all(sidecar);
    EXPECT_FALSE(xmp::parse_field_in_packet(packet, "photoshop:Country"));
    EXPECT_EQ(xmp::parse_field_in_packet(packet, "Iptc4xmpCore:CountryCode"), "BE");
    EXPECT_FALSE(record_of(packet, "photoshop:Country"));
    EXPECT_FALSE(record_of(packet, "Iptc4xmpCore:CountryCode"));
}

TEST(MetadataRoute, DxoImportRidesOnlyOnARealChange) {
    RouteBed bed;
    // With the title switched off, a dc:title in the sidecar can come from the import alone.
    bed.setting("sync.title.enabled", "0");
    const fs::path photo = bed.dir() / "heron.tif";
    testing_support::write_file(photo, "tiff");
    bed.add_photo("x1", photo);
    server::route_metadata(bed.state(), "x1");
    const fs::path sidecar = xmp::sidecar_path(photo);
    const std::string first = read_all(sidecar);
    // Guards the comparison below: a missing sidecar reads as an empty string, and two empty
    // strings would be equal.
    ASSERT_FALSE(first.empty());

    // The name is appended to the full photo name, giving heron.tif.dop, not heron.dop.
    testing_support::write_file(fs::path(photo.string() + ".dop"),
                                "Sidecar = {\n\tSource = {\n\t\tItems = {\n\t\t\t{\n"
                                "\t\t\t\tUuid = \"u\",\n\t\t\t\tModificationDate = \"2024\",\n"
                                "\t\t\t\tIPTC = {\n\t\t\t\t\tstatusTitle = \"Heron\",\n\t\t\t\t},\n"
                                "\t\t\t},\n\t\t},\n\t},\n}\n");
    // The import alone changes nothing worth a write.
    server::route_metadata(bed.state(), "x1");
    EXPECT_EQ(read_all(sidecar), first);

    // A real change carries the imported title along.
    bed.setting("sync.description.enabled", "1");
    bed.setting("sync.description.template", "{common-name}");
    // The description is new, so a write is due, and the title waiting in the .dop file goes along
    // with it.
    server::route_metadata(bed.state(), "x1");
    const std::string after = read_all(sidecar);
    EXPECT_EQ(xmp::read_lang_alt_in_packet(after, "dc:description", "x-default"), "Red Fox");
    EXPECT_EQ(xmp::read_lang_alt_in_packet(after, "dc:title", "x-default"), "Heron");
}

TEST(MetadataRoute, UnreadableDestinationIsLeftAlone) {
    RouteBed bed;
    const fs::path photo = bed.dir() / "odd.tif";
    testing_support::write_file(photo, "tiff");
    const fs::path sidecar = xmp::sidecar_path(photo);
    // The bytes FF and FE do not occur in valid UTF-8, so the sidecar exists but cannot be read as
    // a packet. Writing over it would destroy another program's data.
    const std::string foreign = "<x:xmpmeta>\xff\xfe another program's metadata</x:xmpmeta>";
    testing_support::write_file(sidecar, foreign);
    bed.add_photo("u1", photo);

    testing::internal::CaptureStderr();
    server::route_metadata(bed.state(), "u1");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_all(sidecar), foreign);
    EXPECT_NE(err.find("[wrenlo] sync metadata " + photo.string() + ": "), std::string::npos) << err;
    EXPECT_TRUE(server::file_sync_is_pending(bed.state(), "u1"))
        << "the write did not reach the file: the photo waits in the backlog";
    // No change is recorded, because nothing was written.
    EXPECT_EQ(bed.written_changes("u1"), 0u);
}

/// Collects the performance lines handed over while it lives.
class PerfLines {
public:
    // The observer captures `this` and may be called from the thread that runs a batch, hence the
    // mutex. Lines of other stages are dropped, so that the tests can count batches by counting
    // lines.
    PerfLines() {
        server::set_perf_line_observer([this](std::string_view line) {
            std::lock_guard hold(mutex_);
            if (line.find("stage=route_metadata") != std::string_view::npos) lines_.emplace_back(line);
        });
    }
    // Removes the observer, which would otherwise point to a destroyed object.
    ~PerfLines() { server::set_perf_line_observer({}); }
    // Returns a copy made under the lock, so a test can read it while further lines arrive.
    std::vector<std::string> lines() {
        std::lock_guard hold(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Reads a field such as "queue_ms=12.3" as 12.3. A missing field gives -1, which then fails a
// comparison with a time that cannot be negative.
double field_ms(const std::string& line, const std::string& key) {
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(key + "=([0-9]+\\.[0-9])"))) return -1;
    return std::stod(match[1]);
}

TEST(MetadataRouteLater, BatchesRunInTurn) {
    RouteBed bed;
    for (const char* id : {"q1", "q2"}) {
        const fs::path photo = bed.dir() / (std::string(id) + ".tif");
        testing_support::write_file(photo, "tiff");
        bed.add_photo(id, photo);
    }
    // Set up before anything is queued, so that no line is missed, and after `bed`, so that it is
    // destroyed first.
    PerfLines perf;
    double held_ms = 0;
    {
        // Both batches start with q1, whose files the test holds: whichever runs first waits
        // there, the other waits for it.
        server::PhotoWriteLock held{"q1"};
        server::route_metadata_later(bed.state(), {"q1"});
        server::route_metadata_later(bed.state(), {"q1", "q2"});
        // Timed from after the queueing, which makes held_ms at most the time that the waiting
        // batch spends in the queue.
        const auto from = std::chrono::steady_clock::now();
        ASSERT_TRUE(testing_support::wait_until(
            [] { return server::PhotoWriteLock::waiting_for_tests() >= 1; }));
        // No batch may have finished, since both need q1. That q2.xmp is absent as well shows that
        // the longer batch did not go past q1 or start with q2.
        EXPECT_TRUE(perf.lines().empty());
        EXPECT_FALSE(fs::exists(bed.dir() / "q2.xmp"));
        held_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from)
                      .count();
    }
    ASSERT_TRUE(testing_support::wait_until([&] { return perf.lines().size() == 2; }));
    const auto lines = perf.lines();
    // Either batch may run first, so n is accepted as 1 or 2 on both lines.
    const std::regex form("stage=route_metadata n=[12] queue_ms=[0-9]+\\.[0-9] ms=[0-9]+\\.[0-9]");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, form)) << line;
    // The batch that ran second waited for the whole hold.
    // (It was queued before the hold was timed; the field keeps one decimal.)
    EXPECT_GE(field_ms(lines[1], "queue_ms") + 0.1, held_ms) << lines[1];
    EXPECT_TRUE(fs::exists(bed.dir() / "q1.xmp"));
    EXPECT_TRUE(fs::exists(bed.dir() / "q2.xmp"));
}

TEST(MetadataRouteLater, ManyChangesWakeReadersOnce) {
    RouteBed bed;
    std::vector<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        const std::string id = "m" + std::to_string(i);
        const fs::path photo = bed.dir() / (id + ".tif");
        testing_support::write_file(photo, "tiff");
        bed.add_photo(id, photo);
        ids.push_back(id);
    }
    PerfLines perf;
    // Every change of the batch falls within one 250 ms window.
    journal::set_clock_for_tests([] { return std::uint64_t{1'000'000}; });
    // The counter keeps running across tests, so the difference is what counts.
    const std::uint64_t wakes_before = journal::wake_count();
    server::route_metadata_later(bed.state(), ids);
    // Kept in a variable instead of asserted on the spot: an early return would leave the fixed
    // clock in place for later tests.
    const bool done = testing_support::wait_until([&] { return perf.lines().size() == 1; });
    const std::uint64_t wakes = journal::wake_count() - wakes_before;
    journal::set_clock_for_tests({});
    ASSERT_TRUE(done);
    // The trailing space keeps a longer number such as 500 from matching.
    EXPECT_NE(perf.lines()[0].find("n=50 "), std::string::npos) << perf.lines()[0];
    EXPECT_EQ(wakes, 1u);
    // One wake does not mean one change: each of the 50 photos still has its own row.
    for (const auto& id : ids) EXPECT_EQ(bed.written_changes(id), 1u) << id;
}

TEST(MetadataRouteLater, EmptyListStillReportsItsBatch) {
    RouteBed bed;
    PerfLines perf;
    server::route_metadata_later(bed.state(), {});
    ASSERT_TRUE(testing_support::wait_until([&] { return perf.lines().size() == 1; }));
    // Position 0 means that the line begins with this text; the batch is reported with n=0
    // although it had nothing to route.
    EXPECT_EQ(perf.lines()[0].find("stage=route_metadata n=0 queue_ms="), 0u) << perf.lines()[0];
}

} // namespace metadata_route_test
