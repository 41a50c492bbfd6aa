// Real animals on the folder road: the trained detector sealed as the resources service installs
// it, the sample photos (2x, EXIF-rotated copies, a 24 MP upscale) added as a folder, and the
// boxes the program stored compared with boxes drawn by hand.
#include "core/inference/jpeg.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/tests/road/road_rig.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

namespace {

using namespace road;

struct Box {
    double x1, y1, x2, y2;
};

double iou(const Box& a, const Box& b) {
    const double w = std::max(0.0, std::min(a.x2, b.x2) - std::max(a.x1, b.x1));
    const double h = std::max(0.0, std::min(a.y2, b.y2) - std::max(a.y1, b.y1));
    const double inter = w * h;
    const double uni = (a.x2 - a.x1) * (a.y2 - a.y1) + (b.x2 - b.x1) * (b.y2 - b.y1) - inter;
    return uni > 0 ? inter / uni : 0.0;
}

/// One animal as drawn by hand on the sample (fractions of the displayed photo). An animal that
/// is mostly hidden may be found or not; a box on it is never a false one.
struct Animal {
    std::string cls;
    Box box;
    bool required = true;
};

// Drawn once by hand on the photos (not the model's output).
const std::map<std::string, std::vector<Animal>> kAnimals = {
    {"dog", {{"mammal", {0.17, 0.38, 0.40, 0.94}}}},
    {"eagle", {{"bird", {0.17, 0.165, 0.775, 0.875}}}},
    {"giraffe", {{"mammal", {0.345, 0.055, 0.895, 0.88}}, {"mammal", {0.495, 0.41, 0.845, 0.85}}}},
    {"horses",
     {{"mammal", {0.0, 0.375, 0.41, 0.80}, false}, // the converted model gives it 0.45
      {"mammal", {0.30, 0.38, 0.54, 0.70}},
      {"mammal", {0.565, 0.41, 0.77, 0.68}},
      {"mammal", {0.50, 0.405, 0.595, 0.63}, false},
      {"mammal", {0.0, 0.36, 0.20, 0.60}, false}}},
    {"person", {{"mammal", {0.64, 0.33, 0.94, 0.81}}, {"mammal", {0.10, 0.62, 0.32, 0.81}}}},
    {"kite", {}},
    {"scream", {}},
};

constexpr double kFloor = 0.5; // rtdetr_min_confidence

struct Rgb {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels; // packed RGB
};

Rgb decode_sample(const std::string& name) {
    const auto bytes = bioclip_fixtures::file_bytes(sample_photo(name + ".jpg"));
    auto decoded = inference::decode_jpeg_bytes(bytes);
    EXPECT_TRUE(decoded) << name;
    Rgb out{decoded->width, decoded->height, {}};
    out.pixels.reserve(std::size_t(out.width) * out.height * 3);
    for (std::size_t i = 0; i < decoded->pixels.size(); i += 4)
        out.pixels.insert(out.pixels.end(), decoded->pixels.begin() + std::ptrdiff_t(i),
                          decoded->pixels.begin() + std::ptrdiff_t(i + 3));
    return out;
}

/// Nearest-neighbour resize to width x height.
Rgb resized(const Rgb& in, std::uint32_t width, std::uint32_t height) {
    Rgb out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t sy = std::size_t(y) * in.height / height;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t sx = std::size_t(x) * in.width / width;
            std::copy_n(&in.pixels[(sy * in.width + sx) * 3], 3,
                        &out.pixels[(std::size_t(y) * width + x) * 3]);
        }
    }
    return out;
}

/// The pixels turned a quarter clockwise (or counter-clockwise).
Rgb quarter_turn(const Rgb& in, bool clockwise) {
    Rgb out{in.height, in.width, std::vector<std::uint8_t>(in.pixels.size())};
    for (std::uint32_t y = 0; y < in.height; ++y)
        for (std::uint32_t x = 0; x < in.width; ++x) {
            const std::uint32_t ox = clockwise ? in.height - 1 - y : y;
            const std::uint32_t oy = clockwise ? x : in.width - 1 - x;
            std::copy_n(&in.pixels[(std::size_t(y) * in.width + x) * 3], 3,
                        &out.pixels[(std::size_t(oy) * out.width + ox) * 3]);
        }
    return out;
}

/// A JPEG of the pixels, with an EXIF orientation when one is given.
void write_jpeg(const Rgb& image, const fs::path& out, std::uint16_t orientation = 0) {
    auto jpeg = inference::encode_jpeg_rgb(image.pixels, image.width, image.height, 92);
    ASSERT_TRUE(jpeg) << out;
    if (orientation) {
        const auto exif = fixtures::exif_tiff({.orientation = orientation});
        fixtures::Buf app1 = {0xFF, 0xE1};
        fixtures::be16(app1, std::uint32_t(exif.size() + 8));
        fixtures::append(app1, std::string_view("Exif\0\0", 6));
        fixtures::append(app1, exif);
        jpeg->insert(jpeg->begin() + 2, app1.begin(), app1.end());
    }
    testing_support::write_file(out, std::string(jpeg->begin(), jpeg->end()));
}

struct Found {
    std::string cls;
    double confidence;
    Box box;
};

std::string describe(const std::vector<Found>& rows) {
    std::string out;
    for (const auto& r : rows)
        out += fmt::format("  {} {:.3f} [{:.3f} {:.3f} {:.3f} {:.3f}]\n", r.cls, r.confidence,
                           r.box.x1, r.box.y1, r.box.x2, r.box.y2);
    return out.empty() ? "  (none)\n" : out;
}

/// Each animal drawn by hand is found (class, IoU >= 0.5, at or above the floor), and every box
/// at or above the floor lies on an animal.
void expect_animals(const std::string& file, const std::vector<Animal>& animals,
                    const std::vector<Found>& rows) {
    for (const auto& animal : animals) {
        if (!animal.required) continue;
        const bool found = std::any_of(rows.begin(), rows.end(), [&](const Found& r) {
            return r.confidence >= kFloor && r.cls == animal.cls && iou(r.box, animal.box) >= 0.5;
        });
        EXPECT_TRUE(found) << file << ": no " << animal.cls << " box on [" << animal.box.x1 << " "
                           << animal.box.y1 << " " << animal.box.x2 << " " << animal.box.y2
                           << "]; stored:\n"
                           << describe(rows);
    }
    for (const auto& r : rows) {
        if (r.confidence < kFloor) continue;
        const bool on_animal = std::any_of(animals.begin(), animals.end(), [&](const Animal& a) {
            return a.cls == r.cls && iou(r.box, a.box) >= 0.5;
        });
        EXPECT_TRUE(on_animal) << file << ": a " << r.cls << " box at " << r.confidence
                               << " on no animal; stored:\n"
                               << describe(rows);
    }
}

TEST(Road, RealAnimals) {
    testing_support::TempDir home;
    install_models(home, trained_detector());
    if (HasFatalFailure()) return;

    // The samples at twice their size (the folder road skips a long side under 800 px), the
    // person photo stored turned with EXIF orientation 6 and 8 (displayed upright), and the eagle
    // at 24 MP.
    const fs::path photos = home / "Samples";
    fs::create_directories(photos);
    std::map<std::string, std::string> expected_as; // file -> sample whose animals it shows
    for (const auto& [name, animals] : kAnimals) {
        const Rgb sample = decode_sample(name);
        const Rgb twice = resized(sample, sample.width * 2, sample.height * 2);
        write_jpeg(twice, photos / (name + ".jpg"));
        expected_as[name + ".jpg"] = name;
        if (name == "person") {
            write_jpeg(quarter_turn(twice, false), photos / "person_o6.jpg", 6);
            write_jpeg(quarter_turn(twice, true), photos / "person_o8.jpg", 8);
            expected_as["person_o6.jpg"] = expected_as["person_o8.jpg"] = name;
        }
        if (name == "eagle") {
            write_jpeg(resized(sample, 6000, 3974), photos / "eagle_24mp.jpg");
            expected_as["eagle_24mp.jpg"] = name;
        }
    }

    Program program(home, "animals");
    ASSERT_TRUE(program.ready(home)) << program.run->err();
    ASSERT_TRUE(program.models_loaded()) << program.run->err();
    // The boxes are the detector's: the stand-in species encoder finds no species on them, and a
    // box without one is deleted when species identification runs.
    const auto off = program.json("POST", "/settings", {{"bioclip_enabled", false}});
    ASSERT_TRUE(off.is_object()) << off.dump();
    const auto added = program.json("POST", "/source/add", {{"path", photos.string()}});
    ASSERT_EQ(added["ok"], true) << added.dump();
    nlohmann::json batch;
    ASSERT_TRUE(testing_support::wait_until(
        [&] {
            batch = program.json("GET", "/batch");
            return batch["status"] == "done" && batch["name"] == added["name"];
        },
        240s))
        << batch.dump() << "\n"
        << program.run->err();
    EXPECT_EQ(batch["done"], expected_as.size()) << batch.dump();

    // Every box the detector stored, asked for photo by photo (the list of all photos leaves
    // out the boxes the stand-in false-positive gate turned down).
    std::map<std::string, std::string> photo_ids;
    const auto listed = program.json("GET", "/detections?min_conf=0&limit=1000");
    for (const auto& row : listed["detections"])
        photo_ids[row["filename"].get<std::string>()] = row["lrId"].get<std::string>();
    std::map<std::string, std::vector<Found>> stored;
    for (const auto& [file, lr_id] : photo_ids) {
        const auto rows = program.json("GET", "/detections?min_conf=0&limit=1000&lr_id=" + lr_id);
        for (const auto& row : rows["detections"]) {
            const double x = row["bboxX"], y = row["bboxY"], w = row["bboxW"], h = row["bboxH"];
            stored[file].push_back({row["animalClass"].get<std::string>(),
                                    row["rtdetrConfidence"].get<double>(), {x, y, x + w, y + h}});
        }
    }
    for (auto& [file, found] : stored)
        std::stable_sort(found.begin(), found.end(),
                         [](const Found& a, const Found& b) { return a.confidence > b.confidence; });
    for (const auto& [file, sample] : expected_as) {
        std::cout << file << ":\n" << describe(stored[file]);
        expect_animals(file, kAnimals.at(sample), stored[file]);
    }

    // Detections at or above the floor on exactly the photos with animals.
    std::set<std::string> with_animal;
    for (const auto& [file, rows] : stored)
        if (std::any_of(rows.begin(), rows.end(),
                        [](const Found& r) { return r.confidence >= kFloor; }))
            with_animal.insert(file);
    EXPECT_EQ(with_animal, (std::set<std::string>{"dog.jpg", "eagle.jpg", "eagle_24mp.jpg",
                                                  "giraffe.jpg", "horses.jpg", "person.jpg",
                                                  "person_o6.jpg", "person_o8.jpg"}))
        << program.run->err();

    // The turned copies and the 24 MP eagle give the boxes of the photo they show.
    for (const auto& [copy, upright] : std::map<std::string, std::string>{
             {"person_o6.jpg", "person.jpg"},
             {"person_o8.jpg", "person.jpg"},
             {"eagle_24mp.jpg", "eagle.jpg"}}) {
        for (const auto& r : stored[upright]) {
            if (r.confidence < kFloor) continue;
            const bool same = std::any_of(
                stored[copy].begin(), stored[copy].end(), [&](const Found& c) {
                    return c.cls == r.cls && c.confidence >= kFloor && iou(c.box, r.box) >= 0.7;
                });
            EXPECT_TRUE(same) << copy << " lacks the " << r.cls << " box of " << upright << ":\n"
                              << describe(stored[copy]);
        }
    }
    expect_models_unchanged(home);
}

} // namespace
