// Reading match candidates, grading a stored photo against one, and resolving declared sources.
#include "core/havrel_link/declared.hpp"
#include "core/havrel_link/match.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace havrel_match_test {

using namespace havrel_link;

// The installation that grading treats as its own; candidates that carry Wrenlo ids must name it.
constexpr std::string_view kInstall = "0a1b2c3d-4e5f-4789-abcd-ef0123456789";

// The baseline each grading case starts from. Its Windows path and mixed case let the cases show
// that paths compare without regard to case, and a case that needs another photo changes a copy.
KnownPhoto lightroom_photo() {
    KnownPhoto known;
    known.lr_id = "LR-1";
    known.kind = "lightroom";
    known.catalog_path = "C:\\Cats\\Main.lrcat";
    known.path = "C:\\Photos\\2024\\IMG_0042.JPG";
    known.size = 1000;
    known.mtime = 1'700'000'000;
    known.captured_at = "2024-05-01T10:20:30";
    known.width = 6000;
    known.height = 4000;
    return known;
}

MatchCandidate candidate_of(const char* json) {
    // EXPECT is used because ASSERT cannot leave a function that returns a value. On a failed read
    // the caller gets an empty candidate and the test goes on, already marked as failed.
    auto read = match_candidate_from_json(nlohmann::json::parse(json));
    EXPECT_TRUE(read) << json << ": " << (read ? "" : read.error().message);
    return read ? *read : MatchCandidate{};
}

TEST(HavrelMatch, ReadsCandidatesAndRefusesMalformedOnes) {
    // The unknown key "other" is ignored, and the null height is read as absent rather than
    // refused.
    auto full = candidate_of(R"({"ref":"r","host":{"kind":"apple","external_id":"X"},
        "wrenlo":{"photo_id":"p","install_id":"i"},"paths":["/a/b.jpg"],
        "file":{"name":"b.jpg","size":5,"mtime":7,"captured_at":"2024","width":3,"height":null},
        "other":1})");
    EXPECT_EQ(full.ref, "r");
    ASSERT_TRUE(full.host);
    EXPECT_EQ(full.host->kind, HostKind::apple);
    // The photo's own id comes first, then the host id with the "ap:" prefix under which Apple
    // photos are stored.
    EXPECT_EQ(candidate_ids(full), (std::vector<std::string>{"p", "ap:X"}));
    ASSERT_TRUE(full.file);
    EXPECT_EQ(full.file->size, 5);
    EXPECT_FALSE(full.file->height);
    // The file name and the name taken from the path are both listed, even when they are equal.
    EXPECT_EQ(candidate_names(full), (std::vector<std::string>{"b.jpg", "b.jpg"}));

    // Each text breaks one rule: "ref" is required and must be a string, Wrenlo ids need an
    // installation id, the host kind is matched with its case, a size must be whole, paths must be
    // an array and the root an object.
    static const char* refused[] = {
        R"({"host":{}})",
        R"({"ref":"r","wrenlo":{"photo_id":"p"}})",
        R"({"ref":"r","host":{"kind":"Lightroom"}})",
        R"({"ref":"r","file":{"size":1.5}})",
        R"({"ref":"r","paths":"a"})",
        R"({"ref":1})",
        R"([])",
    };
    for (const char* text : refused) {
        auto read = match_candidate_from_json(nlohmann::json::parse(text));
        // The loop must stop here if the text was accepted, because the next line reads the error,
        // which a successful result does not have.
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().code, Errc::parse);
    }
    // "/c/" ends in a separator and gives no name. The list stops at three names, not three paths:
    // "3.jpg" is the fourth path and is kept, "4.jpg" is dropped.
    auto names = candidate_of(R"({"ref":"r","paths":["/a/1.jpg","C:\\b\\2.jpg","/c/","/d/3.jpg",
        "/e/4.jpg"]})");
    EXPECT_EQ(candidate_names(names), (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
}

TEST(HavrelMatch, Grades) {
    const std::string install_other_case = "0A1B2C3D-4E5F-4789-ABCD-EF0123456789";
    // Only the id and kind change, so this photo matches host id "X" through "ap:X". One of the
    // cases keeps the Lightroom kind with the same id and must not match.
    KnownPhoto apple = lightroom_photo();
    apple.lr_id = "ap:X";
    apple.kind = "apple";
    KnownPhoto folder = lightroom_photo();
    folder.kind = "folder";
    // The root is the parent of the "2024" folder, so a candidate elsewhere under the same root
    // can match by the end of its path.
    folder.catalog_path = folder.folder_root = "C:\\Photos";
    folder.path = "C:\\Photos\\2024\\img_0042.jpg";

    // An empty grade means no match at all; otherwise both the level and the name of the rule that
    // decided must agree.
    struct Case {
        const char* what;
        std::string candidate;
        KnownPhoto known;
        std::optional<Grade> grade;
    };
    // Id rules come first and work without a file. A same path needs equal size and times at most
    // 1 s apart: 1700000001 against 1700000000 is strong, 1700000002 is not, but may still be
    // probable by name and capture time. That time needs seconds; "T" or a space, a fraction and
    // an offset make no difference. Width and height may be swapped, so 4000 x 6000 fits 6000 x
    // 4000 while 4001 x 6000 does not.
    const Case cases[] = {
        {"own ids, installation id in other case",
         R"({"ref":"r","wrenlo":{"photo_id":"LR-1","install_id":")" + install_other_case + R"("}})",
         lightroom_photo(), Grade{MatchLevel::exact, "xmp_photo_id"}},
        {"own ids of another installation",
         R"({"ref":"r","wrenlo":{"photo_id":"LR-1","install_id":"other"}})", lightroom_photo(),
         std::nullopt},
        {"apple host", R"({"ref":"r","host":{"kind":"apple","external_id":"X"}})", apple,
         Grade{MatchLevel::exact, "host_id"}},
        {"apple host, lightroom photo", R"({"ref":"r","host":{"kind":"apple","external_id":"X"}})",
         [] { auto k = lightroom_photo(); k.lr_id = "ap:X"; return k; }(), std::nullopt},
        {"lightroom host, catalog paths differ in case and slashes",
         R"({"ref":"r","host":{"kind":"lightroom","external_id":"LR-1","catalog_path":"c:\\cats\\MAIN.lrcat\\"}})",
         lightroom_photo(), Grade{MatchLevel::exact, "host_id"}},
        {"lightroom host, another catalog",
         R"({"ref":"r","host":{"kind":"lightroom","external_id":"LR-1","catalog_path":"/other.lrcat"}})",
         lightroom_photo(), std::nullopt},
        {"lightroom host without catalog path",
         R"({"ref":"r","host":{"kind":"lightroom","external_id":"LR-1"}})", lightroom_photo(),
         Grade{MatchLevel::exact, "host_id"}},
        {"same path in other case with a trailing separator, 1 s apart",
         R"({"ref":"r","paths":["c:/photos/2024/x.jpg","c:\\photos\\2024\\img_0042.jpg\\"],"file":{"size":1000,"mtime":1700000001}})",
         lightroom_photo(), Grade{MatchLevel::strong, "same_path"}},
        {"same path, 2 s apart",
         R"({"ref":"r","paths":["C:\\Photos\\2024\\IMG_0042.JPG"],"file":{"size":1000,"mtime":1700000002}})",
         lightroom_photo(), std::nullopt},
        {"same path, 2 s apart, same name and instant",
         R"({"ref":"r","paths":["C:\\Photos\\2024\\IMG_0042.JPG"],"file":{"size":1000,"mtime":1700000002,"captured_at":"2024-05-01 10:20:30"}})",
         lightroom_photo(), Grade{MatchLevel::probable, "name_and_capture_instant"}},
        {"path suffix in a folder source",
         R"({"ref":"r","paths":["c:\\photos\\elsewhere\\IMG_0042.JPG"],"file":{"size":1000,"captured_at":"2024-05-01T10:20:30.5+02:00"}})",
         folder, Grade{MatchLevel::strong, "path_suffix_in_folder_source"}},
        {"the folder root itself is no path inside it",
         R"({"ref":"r","paths":["c:\\photos\\"],"file":{"name":"IMG_0042.JPG","size":1000,"captured_at":"2024-05-01T10:20:30"}})",
         [&] { auto k = folder; k.width.reset(); return k; }(),
         Grade{MatchLevel::probable, "name_and_capture_instant"}},
        {"probable with swapped sizes",
         R"({"ref":"r","file":{"name":"img_0042.jpg","captured_at":"2024-05-01 10:20:30","width":4000,"height":6000}})",
         lightroom_photo(), Grade{MatchLevel::probable, "name_and_capture_instant"}},
        {"another width",
         R"({"ref":"r","file":{"name":"img_0042.jpg","captured_at":"2024-05-01 10:20:30","width":4001,"height":6000}})",
         lightroom_photo(), std::nullopt},
        {"a time without seconds",
         R"({"ref":"r","file":{"name":"img_0042.jpg","captured_at":"2024-05-01 10:20"}})",
         lightroom_photo(), std::nullopt},
        {"no file: only the id rules",
         R"({"ref":"r","file":{"name":"img_0042.jpg","captured_at":"2024-05-01 10:20:30"}})",
         [] { auto k = lightroom_photo(); k.path.reset(); return k; }(), std::nullopt},
        {"no file, own ids still grade",
         R"({"ref":"r","wrenlo":{"photo_id":"LR-1","install_id":")" + std::string(kInstall) + R"("}})",
         [] { auto k = lightroom_photo(); k.path = ""; return k; }(),
         Grade{MatchLevel::exact, "xmp_photo_id"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grade(candidate_of(c.candidate.c_str()), kInstall, c.known), c.grade) << c.what;
}

TEST(HavrelDeclared, ResolvesDeclaredSources) {
    // "Birds" and "Birds (2)" are both taken, so a third folder of that name must become "Birds
    // (3)". "Mine" and "Apple Library" have no path and are found by their last value or by kind.
    const std::vector<KnownCatalog> known = {
        {"Main", "lightroom", "C:\\Cats\\Main.lrcat", std::nullopt},
        {"Moved", "lightroom", "/gone/Moved.lrcat", std::nullopt},
        {"Birds", "folder", "/x/Birds", std::nullopt},
        {"Birds (2)", "folder", "/y/Birds", std::nullopt},
        {"Mine", "havrel", "", "havrel:abc"},
        {"Apple Library", "apple", "", "system"},
    };
    // Stands in for the file system: every path exists except the old place of "Moved", which is
    // what lets a catalog of that name at a new path count as the same one.
    auto present = [](std::string_view path) { return path != "/gone/Moved.lrcat"; };
    struct Case {
        HostKind kind;
        std::string label;
        std::optional<std::string> path;
        std::optional<std::string> uuid;
        Resolution expected;
    };
    // A known path is recognised after trimming, case folding and dropping end separators.
    // "/other/Main.lrcat" is new because the known "Main" is still in its place. "/cats/" yields
    // no catalog name and is refused, whereas the folder "//" is accepted under its label. A
    // Havrel source is found by its trimmed, lower-cased uuid, whatever its label, and a blank
    // label falls back to "Havrel".
    const Case cases[] = {
        {HostKind::lightroom, "", "c:\\cats\\main.LRCAT\\ ", std::nullopt, ExistingCatalog{"Main"}},
        {HostKind::lightroom, "", "/new/place/Moved.lrcat", std::nullopt,
         ExistingCatalog{"Moved"}},
        {HostKind::lightroom, "", "/other/Main.lrcat", std::nullopt, NewCatalog{"Main (2)"}},
        {HostKind::lightroom, "", std::nullopt, std::nullopt, RefusedDeclaration{"path_required"}},
        {HostKind::lightroom, "", "/cats/", std::nullopt, RefusedDeclaration{"path_required"}},
        {HostKind::folder, "", "/x/Birds/", std::nullopt, ExistingCatalog{"Birds"}},
        {HostKind::folder, "", "/z/Birds//", std::nullopt, NewCatalog{"Birds (3)"}},
        {HostKind::folder, "Label", "//", std::nullopt, NewCatalog{"Label"}},
        {HostKind::folder, "", "  ", std::nullopt, RefusedDeclaration{"path_required"}},
        {HostKind::havrel, "", std::nullopt, "  ", RefusedDeclaration{"havrel_source_uuid_required"}},
        {HostKind::havrel, "x", std::nullopt, " ABC ", ExistingCatalog{"Mine"}},
        {HostKind::havrel, " ", std::nullopt, "def", NewCatalog{"Havrel"}},
        {HostKind::apple, "Whatever", std::nullopt, std::nullopt, ExistingCatalog{"Apple Library"}},
    };
    for (const Case& c : cases) {
        DeclaredSource declared{c.kind, c.label, c.path, c.uuid};
        // The distance from the start of the array is the case's index, printed because the cases
        // have no names.
        EXPECT_EQ(resolve_declared(known, declared, present), c.expected) << &c - cases;
    }
    // A moved catalog whose old path is still there is another catalog of the same name.
    auto all_present = [](std::string_view) { return true; };
    EXPECT_EQ(resolve_declared(known, {HostKind::lightroom, "", "/new/Moved.lrcat", {}}, all_present),
              Resolution(NewCatalog{"Moved (2)"}));
    // With no known Apple library a new one is made, and the blank label gives way to a default
    // name.
    EXPECT_EQ(resolve_declared({}, {HostKind::apple, " ", {}, {}}, all_present),
              Resolution(NewCatalog{"Apple Photos"}));
}

} // namespace havrel_match_test
