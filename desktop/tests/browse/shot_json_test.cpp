// The shot object: every member of a full shot, the lean form, image versions from the row or
// from the files, candidate texts, non-finite numbers and species numbers.
#include "desktop/browse/shot_json.hpp"

#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

collections::ShotRow full_shot() {
    collections::ShotRow shot;
    shot.gear = {"Canon", "EOS R5", "RF 100-500", 500.0, "800", "f/7.1", "1/2000"};
    shot.detection_id = 42;
    shot.lr_id = "fp:1";
    // The two species complement each other: the fox has a binomial, breeds, ranks and a box but
    // no single breed, and the heron the reverse. Between them each of these members is seen both
    // filled and missing.
    collections::ShotSpecies fox;
    fox.label = "Red Fox";
    fox.binomial = "Vulpes vulpes";
    fox.count = 2;
    fox.breeds = {"none"};
    fox.ranks = {"Mammalia", "Carnivora", "Canidae"};
    fox.bbox = std::array<float, 4>{0.5f, 0.25f, 0.125f, 0.0625f};
    collections::ShotSpecies heron;
    heron.label = "Grey Heron";
    heron.count = 1;
    heron.breed = "x";
    heron.breed_prob = 0.5f;
    shot.species = {fox, heron};
    shot.top_class = "Mammalia";
    shot.animal_class = "mammal";
    shot.label = "Red Fox";
    shot.sci = "Vulpes vulpes";
    shot.location = "Camargue";
    shot.country = "France";
    shot.country_code = "FR";
    shot.captured_at = "2024-05-01 08:00:00";
    shot.color_label = "red";
    shot.filename = "a.cr3";
    shot.dir = "/photos/2024";
    shot.focus_label = "sharp";
    shot.catalog = "Main";
    // The `j` delimiter is needed because the text itself contains a closing parenthesis followed
    // by a quote, which would end a plain raw string.
    shot.candidates = R"j([{"label":"Vulpes vulpes (Red Fox)","confidence":0.9}])j";
    shot.state = "validated";
    shot.rating = -1;
    shot.rtdetr_confidence = 0.1f;
    shot.conf = 0.75f;
    shot.thumb_version = 7;
    shot.display_version = 9;
    shot.bbox = std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f};
    shot.aesthetics_score = 0.5f;
    shot.iucn_rarity_score = 0.25f;
    shot.confirmed = true;
    shot.edited = false;
    return shot;
}

TEST(ShotJson, EveryMemberOfAFullShotInKeyOrder) {
    // Keyed by binomial: `speciesNum` is 17 because the shot's `sci` is "Vulpes vulpes".
    const server::SpeciesNumbers numbers{{"Vulpes vulpes", 17}};
    const json shot = server::shot_json("/nonexistent", numbers, full_shot(), false);
    // The dumps are compared, not the values, because JSON equality treats 500 and 500.0 as the
    // same number while the text tells them apart. The expected text goes through the parser
    // first, which puts its keys in the same sorted order.
    EXPECT_EQ(shot.dump(), json::parse(R"j({
        "aesthetics": 0.5, "animalClass": "mammal", "aperture": "f/7.1",
        "bbox": {"h": 0.4000000059604645, "w": 0.30000001192092896, "x": 0.10000000149011612,
                 "y": 0.20000000298023224},
        "cameraMake": "Canon", "cameraModel": "EOS R5",
        "candidates": [{"label": "Vulpes vulpes (Red Fox)", "confidence": 0.9}],
        "capturedAt": "2024-05-01 08:00:00", "catalog": "Main", "colorLabel": "red",
        "conf": 0.75, "confirmed": true, "country": "France", "countryCode": "FR",
        "detectionId": 42, "dir": "/photos/2024", "displayVersion": 9, "edited": false,
        "filename": "a.cr3", "focalLength": 500.0, "focusLabel": "sharp", "group": "Mammalia",
        "iso": "800", "iucn": 0.25, "lens": "RF 100-500", "location": "Camargue", "lrId": "fp:1",
        "rating": -1, "rtdetrConfidence": 0.10000000149011612, "sci": "Vulpes vulpes",
        "shutterSpeed": "1/2000", "species": "Red Fox",
        "speciesAll": [
            {"bbox": {"h": 0.0625, "w": 0.125, "x": 0.5, "y": 0.25}, "breed": null,
             "breedProb": null, "breeds": ["none"], "count": 2, "name": "Red Fox",
             "ranks": ["Mammalia", "Carnivora", "Canidae"], "sci": "Vulpes vulpes"},
            {"bbox": null, "breed": "x", "breedProb": 0.5, "breeds": [], "count": 1,
             "name": "Grey Heron", "ranks": [], "sci": null}],
        "speciesNum": 17, "state": "validated", "thumbVersion": 7, "waitsSpecies": false})j")
                               .dump());
    // Looks at the written digits directly, without a parse and dump of the expected side in
    // between: 0.1f must appear with the digits of its double value.
    EXPECT_NE(shot.dump().find("\"rtdetrConfidence\":0.10000000149011612"), std::string::npos);
}

TEST(ShotJson, MembersThatChangeWithTheShot) {
    struct Case {
        const char* name;
        std::function<void(collections::ShotRow&)> change;
        bool lean;
        bool numbers_filled;
        std::vector<std::pair<const char*, json>> expected;
    };
    const json null;
    // Each case lists only the members it is about. The lean form nulls the candidates, the
    // detection id and the state but keeps the species number. For the candidates, the JSON text
    // "null" stays null, while an empty or broken text becomes an empty array.
    static const Case cases[] = {
        {"lean form",
         [](auto&) {},
         true,
         true,
         {{"candidates", null}, {"detectionId", null}, {"state", null}, {"speciesNum", 17}}},
        {"no species numbers loaded", [](auto&) {}, false, false, {{"speciesNum", null}}},
        {"binomial not numbered",
         [](auto& s) { s.sci = "Pica pica"; },
         false,
         true,
         {{"speciesNum", null}}},
        {"no binomial",
         [](auto& s) { s.sci.reset(); },
         false,
         true,
         {{"speciesNum", null}, {"sci", null}}},
        {"candidates text null",
         [](auto& s) { s.candidates = "null"; },
         false,
         true,
         {{"candidates", null}}},
        {"candidates not JSON",
         [](auto& s) { s.candidates = "[{"; },
         false,
         true,
         {{"candidates", json::array()}}},
        {"candidates empty",
         [](auto& s) { s.candidates = ""; },
         false,
         true,
         {{"candidates", json::array()}}},
        {"not finite numbers",
         [](auto& s) {
             // JSON has no NaN or infinity, so each such number becomes null. In the box only the
             // bad coordinate does: `x` is null, and the other three stay at 0.5.
             s.aesthetics_score = std::nanf("");
             s.iucn_rarity_score = INFINITY;
             s.gear.focal_mm = NAN;
             s.bbox = std::array<float, 4>{NAN, 0.5f, 0.5f, 0.5f};
         },
         false,
         true,
         {{"aesthetics", null},
          {"iucn", null},
          {"focalLength", null},
          {"bbox", {{"h", 0.5}, {"w", 0.5}, {"x", null}, {"y", 0.5}}}}},
        {"a box waiting for the species model",
         [](auto& s) {
             // A waiting box has no name yet, so `species` is null and the flag tells this apart
             // from a shot that simply has no label.
             s.waits_species = true;
             s.sci.reset();
             s.label.reset();
         },
         false,
         true,
         {{"waitsSpecies", true}, {"species", null}}},
        {"photo without detections",
         [](auto& s) {
             // Plain texts and optional values differ when there is nothing to show: the emptied
             // `state` and `top_class` stay empty strings in the answer, whereas the members that
             // are reset become null.
             s.detection_id.reset();
             s.state = "";
             s.candidates = "[]";
             s.bbox.reset();
             s.confirmed = false;
             s.top_class = "";
             s.animal_class.reset();
             s.edited.reset();
             s.rating.reset();
         },
         false,
         true,
         {{"state", ""},
          {"detectionId", null},
          {"candidates", json::array()},
          {"bbox", null},
          {"confirmed", false},
          {"group", ""},
          {"animalClass", null},
          {"edited", null},
          {"rating", null}}},
    };
    const server::SpeciesNumbers filled{{"Vulpes vulpes", 17}};
    for (const auto& c : cases) {
        // A fresh copy for each case, so that no change carries over into the next one.
        collections::ShotRow shot = full_shot();
        c.change(shot);
        const json out = server::shot_json(
            "/nonexistent", c.numbers_filled ? filled : server::SpeciesNumbers{}, shot, c.lean);
        // Every form of the shot has the same 37 members; a missing value is written as null and
        // its key is never left out. A member added to the shot object means a new count here and
        // a new entry in the full text above.
        EXPECT_EQ(out.size(), 37u) << c.name;
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(out.at(key), value) << c.name << ": " << key;
    }
}

TEST(ShotJson, ImageVersionsFromTheRowUnlessItHasNone) {
    testing_support::TempDir dir;
    const fs::path thumbs = dir.path() / "thumbnails";
    collections::ShotRow shot = full_shot();
    // A thumbnail version of 0 marks a row without versions. The display version of 3 is then not
    // used either: both are looked up on disk, where there is nothing yet, so both come out as 0.
    shot.thumb_version = 0;
    shot.display_version = 3;
    json out = server::shot_json(thumbs, {}, shot, false);
    EXPECT_EQ(out["thumbVersion"], 0);
    EXPECT_EQ(out["displayVersion"], 0);

    // With a thumbnail file on disk: its time stands in for a row without versions only.
    const fs::path file = server::thumb_path_for(thumbs, lrcat::safe_lr_id("fp:1"), false);
    fs::create_directories(file.parent_path());
    testing_support::write_file(file, "jpeg");
    // A fixed time in whole seconds makes the expected version exact. It is converted from the
    // system clock because the file clock may count from another epoch.
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000))));
    out = server::shot_json(thumbs, {}, shot, false);
    EXPECT_EQ(out["thumbVersion"], 1'700'000'000);
    EXPECT_EQ(out["displayVersion"], 0);
    // Now the row has a version, so it decides both members: 5 wins over the newer time of the
    // file still on disk, and the display version of 0 is passed on as it is.
    shot.thumb_version = 5;
    shot.display_version = 0;
    out = server::shot_json(thumbs, {}, shot, false);
    EXPECT_EQ(out["thumbVersion"], 5);
    EXPECT_EQ(out["displayVersion"], 0);
}

} // namespace
