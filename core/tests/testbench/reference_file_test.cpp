// Test-bench vocabulary and reference files: slugs, rounding, loading defaults, the written form.
#include "core/testbench/testbench.hpp"

#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using nlohmann::json;
using testbench::PhotoRef;
using testbench::Reference;
using testbench::ValueMap;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// compare looks at no more than the first prefix.size() characters. A text shorter than the prefix
// compares as unequal, so no length check is needed beforehand, and an empty prefix matches every
// text.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A run of other characters gives a single dash, dashes at either end are dropped, and ASCII
// letters become lower case. In "--Folder_01--" the outer dashes go and the underscore becomes a
// dash, which leaves "folder-01". When nothing is left the word "source" stands in, so the file
// name is never blank.
TEST(TestbenchSlug, FileNameForms) {
    struct Case {
        const char* source;
        const char* expected;
    };
    static const Case cases[] = {
        {"", "source"},
        {"---", "source"},
        {"!?.,;", "source"},
        {"\xC3\x89t\xC3\xA9 2024", "t-2024"}, // Été 2024: each non-ASCII letter is "other"
        {"My Catalog.lrcat", "my-catalog-lrcat"},
        {"A  B", "a-b"},
        {"--Folder_01--", "folder-01"},
        {"\xC3\x89\xC3\xA9", "source"},
    };
    for (const auto& c : cases) EXPECT_EQ(testbench::slug(c.source), c.expected) << c.source;
    // The path is the folder, the slug and ".json". Sources with the same slug therefore share one
    // file: "---" and "!?.,;" would both land in source.json.
    EXPECT_EQ(testbench::reference_path("/refs", "My Catalog.lrcat"),
              std::filesystem::path("/refs/my-catalog-lrcat.json"));
}

// A float is scaled by 10000, rounded and scaled back: 0.123456 becomes 1234.56, then 1235, then
// 0.1235. Anything that is not itself a float passes through, including a float inside an array,
// because the rounding does not descend into containers.
TEST(TestbenchRounded, FloatsToFourDecimals) {
    struct Case {
        json input;
        json expected;
    };
    const Case cases[] = {
        {0.123456, 0.1235},
        {-0.123456, -0.1235},
        {0.6666666, 0.6667},
        {4e-05, 0.0},
        {0.00005, 0.0001}, // halves go away from zero
        {5, 5},
        {json(-7), json(-7)},
        {1e305, 1e305}, // the scaled value overflows: kept as it was
        {"0.123456", "0.123456"},
        {json::array({0.123456}), json::array({0.123456})},
        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const json out = testbench::rounded(c.input);
        // json_equal is used because the library's own == treats 5 and 5.0 as equal, which would
        // hide an integer that had turned into a float.
        EXPECT_TRUE(testbench::json_equal(out, c.expected))
            << c.input.dump() << " -> " << out.dump();
    }
    // 4e-05 scales to 0.4 and rounds to zero, but the zero must stay a float. The written form
    // tells 0.0 from 0, and so does json_equal.
    EXPECT_TRUE(testbench::rounded(4e-05).is_number_float());
    EXPECT_TRUE(testbench::rounded(json(5)).is_number_integer());
}

// Comparison goes down through arrays and objects, so a 2 against a 2.0 one level deep is enough
// to make two documents differ. Strings are compared exactly, trailing blanks included.
TEST(TestbenchJsonEqual, NumberFormsStayApart) {
    struct Case {
        json a;
        json b;
        bool equal;
    };
    const Case cases[] = {
        {json(1), json(1.0), false},
        {json(1), json(1u), true}, // both non-negative integers, whatever the C++ type
        {json(-1), json(-1.0), false},
        {json(2.5), json(2.5), true},
        {json::parse("[1, {\"a\": 2}]"), json::parse("[1, {\"a\": 2.0}]"), false},
        {json::parse("{\"a\": [true]}"), json::parse("{\"a\": [true]}"), true},
        {json("x"), json("x "), false},
        {json(nullptr), json(nullptr), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testbench::json_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
}

TEST(TestbenchCatalogue, RowsAndLookup) {
    // The first and last rows pin the ends of the table. Adding a field before "camera" or after
    // "focusPSoft" means changing these two lines as well.
    EXPECT_EQ(testbench::FIELDS.front().id, "camera");
    EXPECT_EQ(testbench::FIELDS.back().id, "focusPSoft");
    const auto* cx = testbench::field("cx");
    // An unknown id yields a null pointer, so this has to stop the test before the lines below
    // dereference it.
    ASSERT_NE(cx, nullptr);
    EXPECT_EQ(cx->compare, testbench::Compare::number);
    EXPECT_EQ(cx->tolerance, "box");
    EXPECT_EQ(cx->scope, testbench::Scope::box);
    EXPECT_EQ(testbench::field("Camera"), nullptr); // byte for byte, no case folding
    EXPECT_EQ(testbench::field("nope"), nullptr);
}

TEST(TestbenchReference, EmptinessAndConfirmedCount) {
    PhotoRef empty_boxes;
    // Two boxes without a value hold nothing confirmed, so an entry can be empty although its box
    // list is not.
    empty_boxes.boxes = {ValueMap{}, ValueMap{}};
    EXPECT_TRUE(PhotoRef{}.is_empty());
    EXPECT_TRUE(empty_boxes.is_empty());

    Reference reference("Source", "folder");
    PhotoRef& entry = reference.photos["a.jpg"];
    entry.photo = {{"camera", "X"}, {"lens", "Y"}};
    entry.boxes = {ValueMap{{"cx", 0.5}, {"cy", 0.5}, {"w", 0.2}, {"h", 0.2}, {"class", "bird"}}};
    EXPECT_FALSE(entry.is_empty());
    // The count is of values, not of photos or boxes: two in the photo map and five in the one box
    // make 7.
    EXPECT_EQ(reference.confirmed_count(), 7u);
}

// A missing file is a success, not an error, even when its folder does not exist either. The
// reference then holds the requested source and kind, the default tolerances and no photos. The
// source keeps its accents, since the slug serves only for the file name.
TEST(TestbenchLoad, MissingFileGivesFreshReference) {
    TempDir dir;
    auto loaded = testbench::load(dir.path() / "not-there", "Été 2024", "folder");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->schema, 1u);
    EXPECT_EQ(loaded->source, "Été 2024");
    EXPECT_EQ(loaded->kind, "folder");
    EXPECT_EQ(loaded->tolerances.box, 0.01);
    EXPECT_EQ(loaded->tolerances.focus_score, 0.05);
    EXPECT_EQ(loaded->tolerances.focus_score_legacy, 3.0);
    EXPECT_TRUE(loaded->photos.empty());
}

TEST(TestbenchLoad, FileValuesAndDefaults) {
    TempDir dir;
    // The name has to be the slug of the requested source, "Birds", or load would find nothing and
    // return a fresh reference instead. Unknown members such as "extra" are ignored, and each
    // tolerance that is absent takes its own default while "box" keeps 0.02.
    write_file(dir / "birds.json", R"({
  "schema": 7,
  "source": "Someone else",
  "kind": "",
  "extra": {"ignored": true},
  "tolerances": {"box": 0.02},
  "photos": {
    "a.jpg": {"photo": {"camera": "Body", "boxCount": 1},
              "boxes": [{"cx": 0.5, "cy": 0.5, "w": 0.1, "h": 0.1, "class": "bird"}, {}]},
    "b.jpg": {}
  }
})");
    auto loaded = testbench::load(dir.path(), "Birds", "catalog");
    ASSERT_TRUE(loaded) << loaded.error().message;
    // Loading keeps the number found in the file. It is save that writes 1 whatever the reference
    // holds.
    EXPECT_EQ(loaded->schema, 7u);
    EXPECT_EQ(loaded->source, "Birds"); // the requested name wins over the file's
    EXPECT_EQ(loaded->kind, "catalog"); // an empty kind takes the requested one
    EXPECT_EQ(loaded->tolerances.box, 0.02);
    EXPECT_EQ(loaded->tolerances.focus_score, 0.05);
    EXPECT_EQ(loaded->tolerances.focus_score_legacy, 3.0);
    ASSERT_EQ(loaded->photos.size(), 2u);
    const PhotoRef& a = loaded->photos.at("a.jpg");
    EXPECT_TRUE(testbench::json_equal(a.photo.at("boxCount"), json(1)));
    ASSERT_EQ(a.boxes.size(), 2u);
    EXPECT_EQ(a.boxes[0].at("class"), "bird");
    // An empty box keeps its place in the list. Dropping it would shift the index of every box
    // after it.
    EXPECT_TRUE(a.boxes[1].empty());
    EXPECT_TRUE(loaded->photos.at("b.jpg").is_empty());

    // Neither tolerances nor photos are given here and the load still succeeds, so only schema and
    // source are required.
    write_file(dir / "birds.json", R"({"schema": 1, "source": "Birds", "kind": "folder"})");
    loaded = testbench::load(dir.path(), "Birds", "catalog");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->kind, "folder"); // a non-empty kind in the file is kept
}

// The message has two parts: a context made of the step and the full path, then the cause. Text
// that is not valid UTF-8 fails under "reading", while bad syntax, wrong types and repeated
// members fail under "parsing".
TEST(TestbenchLoad, BadFilesFailUnderTheirContext) {
    struct Case {
        const char* content;
        const char* context;
        const char* detail; // a part of the cause
    };
    // The schema must be a non-negative integer that fits 32 bits: 4294967296 is one past the
    // largest, and 1.0 is refused because it is a float. Repeated members are refused at the top
    // level, in the tolerances and in a photo entry.
    static const Case cases[] = {
        {R"({"source": "s"})", "parsing ", "\"schema\""},
        {R"({"schema": 1})", "parsing ", "\"source\""},
        {R"({"schema": 1, "source": "s", "schema": 1})", "parsing ", "duplicate member \"schema\""},
        {R"({"schema": 1, "source": "s", "tolerances": {"box": 1, "box": 2}})", "parsing ",
         "duplicate member \"box\""},
        {R"({"schema": 1, "source": "s", "photos": {"p": {"boxes": [], "boxes": []}}})", "parsing ",
         "duplicate member \"boxes\""},
        {R"({"schema": 1, "source": "s"} x)", "parsing ", "line 1"},
        {R"({"schema": -1, "source": "s"})", "parsing ", "\"schema\""},
        {R"({"schema": 1.0, "source": "s"})", "parsing ", "\"schema\""},
        {R"({"schema": 4294967296, "source": "s"})", "parsing ", "\"schema\""},
        {R"({"schema": 1, "source": 5})", "parsing ", "\"source\""},
        {R"({"schema": 1, "source": "s", "photos": {"p": {"boxes": [1]}}})", "parsing ", "box 0"},
        {R"([1, 2])", "parsing ", "object"},
        {"{\"schema\": 1, \"source\": \"\xff\"}", "reading ", "UTF-8"},
    };
    TempDir dir;
    const auto path = dir / "s.json";
    for (const auto& c : cases) {
        // Each case overwrites the same file, so a load always reads the content of its own case.
        // The source "s" has the slug "s", which leads to s.json.
        write_file(path, c.content);
        auto loaded = testbench::load(dir.path(), "s", "k");
        ASSERT_FALSE(loaded) << c.content;
        const std::string expected_start = std::string(c.context) + path.string() + ": ";
        EXPECT_TRUE(starts_with(loaded.error().message, expected_start))
            << c.content << " -> " << loaded.error().message;
        EXPECT_NE(loaded.error().message.find(c.detail), std::string::npos)
            << c.content << " -> " << loaded.error().message;
    }
}

// Inside a photo's value map a repeated key is accepted and the later value wins, here "200". This
// differs from the fixed members around it, where a repeat is an error.
TEST(TestbenchLoad, DuplicateKeysInValueMapsKeepTheLast) {
    TempDir dir;
    write_file(
        dir / "s.json",
        R"({"schema": 1, "source": "s", "photos": {"p": {"photo": {"iso": "100", "iso": "200"}}}})");
    auto loaded = testbench::load(dir.path(), "s", "k");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->photos.at("p").photo.at("iso"), "200");
}

TEST(TestbenchLoad, UnreadableFileFailsUnderReading) {
    TempDir dir;
    std::filesystem::create_directories(dir / "s.json"); // exists, but cannot be read as a file
    // The directory makes the path exist, so load may not treat it as a missing file and hand back
    // a fresh reference.
    auto loaded = testbench::load(dir.path(), "s", "k");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(starts_with(loaded.error().message, "reading " + (dir / "s.json").string() + ": "))
        << loaded.error().message;
}

// Saving creates the folders it needs, two levels here, and returns the path it wrote.
TEST(TestbenchSave, EmptyReferenceExactBytes) {
    TempDir dir;
    Reference reference("My Catalog.lrcat", "lrcat");
    reference.schema = 7;
    auto saved = testbench::save(dir / "refs" / "nested", reference);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, dir / "refs" / "nested" / "my-catalog-lrcat.json");
    // The comparison is byte for byte. It fixes the member order, the two-space indent, the final
    // newline and the decimal in 3.0, so any change to the writer's layout shows here.
    EXPECT_EQ(read_file(*saved), R"({
  "schema": 1,
  "source": "My Catalog.lrcat",
  "kind": "lrcat",
  "tolerances": {
    "box": 0.01,
    "focusScore": 0.05,
    "focusScoreLegacy": 3.0
  },
  "photos": {}
}
)");
    EXPECT_EQ(reference.schema, 7u); // the caller's reference is not changed
    EXPECT_FALSE(std::filesystem::exists(saved->string() + ".tmp"));
}

// An entry with nothing confirmed is left out of the file, and so is an empty photo or boxes
// member: "a.jpg" has no "photo" and "d.jpg" no "boxes". An empty box beside a filled one is
// written as {}, to keep the positions.
TEST(TestbenchSave, PhotoLayoutAndEmptyEntries) {
    TempDir dir;
    Reference reference("S", "folder");
    reference.photos["b.jpg"].boxes = {ValueMap{}, ValueMap{}}; // nothing confirmed
    reference.photos["a.jpg"].boxes = {ValueMap{}, ValueMap{{"cx", 0.5}}};
    PhotoRef& c = reference.photos["c.jpg"];
    // The keys are set out of order and written in alphabetical order. A null is a value like the
    // others, so "capturedAt" is written and not skipped.
    c.photo = {{"lens", "L"}, {"boxCount", 2}, {"capturedAt", nullptr}};
    c.boxes = {ValueMap{{"w", 0.25}, {"cx", 1.0}, {"candidates", json::parse(R"([{"n": 1}])")}}};
    reference.photos["d.jpg"].photo = {{"skip", "yes"}};

    auto saved = testbench::save(dir.path(), reference);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(reference.photos.count("b.jpg"), 1u); // still in memory
    EXPECT_EQ(read_file(*saved), R"({
  "schema": 1,
  "source": "S",
  "kind": "folder",
  "tolerances": {
    "box": 0.01,
    "focusScore": 0.05,
    "focusScoreLegacy": 3.0
  },
  "photos": {
    "a.jpg": {
      "boxes": [
        {},
        {
          "cx": 0.5
        }
      ]
    },
    "c.jpg": {
      "photo": {
        "boxCount": 2,
        "capturedAt": null,
        "lens": "L"
      },
      "boxes": [
        {
          "candidates": [
            {
              "n": 1
            }
          ],
          "cx": 1.0,
          "w": 0.25
        }
      ]
    },
    "d.jpg": {
      "photo": {
        "skip": "yes"
      }
    }
  }
}
)");

    auto loaded = testbench::load(dir.path(), "S", "");
    ASSERT_TRUE(loaded) << loaded.error().message;
    // Four entries were in memory and three come back, as "b.jpg" was not written.
    EXPECT_EQ(loaded->photos.size(), 3u);
    // The value was written as 1.0 and not 1, which is what lets it come back as a float.
    EXPECT_TRUE(loaded->photos.at("c.jpg").boxes[0].at("cx").is_number_float());
    EXPECT_TRUE(testbench::json_equal(loaded->photos.at("c.jpg").photo.at("boxCount"), json(2)));
    // The counts agree despite the dropped entry, because "b.jpg" held no confirmed value.
    EXPECT_EQ(loaded->confirmed_count(), reference.confirmed_count());
}

// Saving goes through three steps: create the folder, write the temporary file, rename it to the
// final name. Each block below lets the earlier steps succeed and makes the next one fail, and the
// message must name that step with its path.
TEST(TestbenchSave, FailuresNameTheirStep) {
    TempDir dir;
    const Reference reference("s", "k");

    // A regular file stands where a parent folder is needed, so the folder cannot be created.
    write_file(dir / "plain-file", "x");
    auto saved = testbench::save(dir / "plain-file" / "refs", reference);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(starts_with(saved.error().message,
                            "creating " + (dir / "plain-file" / "refs").string() + ": "))
        << saved.error().message;

    // A folder squatting on the temporary name: the write cannot land there.
    std::filesystem::create_directories(dir / "w" / "s.json.tmp" / "inner");
    saved = testbench::save(dir / "w", reference);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(
        starts_with(saved.error().message, "writing " + (dir / "w" / "s.json.tmp").string() + ": "))
        << saved.error().message;

    // A non-empty folder at the final name: the rename fails, the temporary file stays.
    std::filesystem::create_directories(dir / "r" / "s.json" / "inner");
    saved = testbench::save(dir / "r", reference);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(starts_with(saved.error().message,
                            "renaming into " + (dir / "r" / "s.json").string() + ": "))
        << saved.error().message;
    // The new content was already written when the rename failed, and it can still be found under
    // the temporary name.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "r" / "s.json.tmp"));
}

// The second save must replace the first file, rename included, or the load would not find the
// "400" that was added in between.
TEST(TestbenchSave, ReplacesAnEarlierFile) {
    TempDir dir;
    Reference reference("s", "k");
    ASSERT_TRUE(testbench::save(dir.path(), reference));
    reference.photos["p"].photo = {{"iso", "400"}};
    ASSERT_TRUE(testbench::save(dir.path(), reference));
    auto loaded = testbench::load(dir.path(), "s", "k");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->photos.at("p").photo.at("iso"), "400");
    // The distance from the first directory entry to the end iterator is the number of entries, so
    // 1 means that s.json stands alone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1); // no temporary file left behind
}

} // namespace
