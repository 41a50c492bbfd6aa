// A batch's sidecar decisions: each folder listed, and the library asked for its stems' owners,
// once for the batch; a library that cannot be read fails the decision instead of naming no
// owner.
#include "core/tests/support/test_support.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/sidecar_owner.hpp"
#include "core/xmp/stem_batch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

/// Installs a look-up that counts its questions and holds `owner` as the owner of its stem, or
/// fails every question; removed when the test ends.
struct CountedLookup {
    CountedLookup(std::string owner, bool fails) {
        xmp::set_held_stem_lookup(
            [this, owner = std::move(owner), fails](
                const std::vector<std::string>& paths) -> Result<std::vector<xmp::HeldStemPhoto>> {
                ++questions;
                if (fails) return fail(Errc::database, "IO Error: the library is gone");
                std::vector<xmp::HeldStemPhoto> held;
                for (const std::string& path : paths)
                    if (path == owner) held.push_back({path, true});
                return held;
            });
    }
    ~CountedLookup() { xmp::set_held_stem_lookup({}); }
    CountedLookup(const CountedLookup&) = delete;
    CountedLookup& operator=(const CountedLookup&) = delete;
    int questions = 0;
};

} // namespace

TEST(XmpStemBatch, AFolderIsAskedOnceForTheWholeBatch) {
    testing_support::TempDir dir;
    const std::filesystem::path folder = dir.path();
    for (int i = 0; i < 20; ++i) {
        testing_support::write_file(folder / ("P" + std::to_string(i) + ".tif"), "x");
        testing_support::write_file(folder / ("P" + std::to_string(i) + ".jpg"), "x");
    }
    CountedLookup lookup((folder / "P3.tif").string(), false);
    xmp::StemBatch batch;
    {
        const xmp::StemBatchScope scope(batch);
        for (int i = 0; i < 20; ++i) {
            const std::string stem = "P" + std::to_string(i);
            // Neither photo of an unheld stem owns it; the held TIFF of P3 keeps it.
            EXPECT_EQ(xmp::sidecar_path(folder / (stem + ".tif")),
                      folder / (stem + (i == 3 ? ".xmp" : ".tif.xmp")));
            EXPECT_EQ(xmp::sidecar_path(folder / (stem + ".jpg")), folder / (stem + ".jpg.xmp"));
            // A sidecar written meanwhile is no photo: the batch's listing stays true.
            testing_support::write_file(folder / (stem + ".jpg.xmp"), "<x/>");
        }
    }
    EXPECT_EQ(lookup.questions, 1);
    // Outside the batch each photo of a shared stem asks again.
    EXPECT_EQ(xmp::sidecar_path(folder / "P3.jpg"), folder / "P3.jpg.xmp");
    EXPECT_EQ(lookup.questions, 2);
}

TEST(XmpStemBatch, AnUnreadableLibraryFailsTheDecision) {
    testing_support::TempDir dir;
    const std::filesystem::path folder = dir.path();
    testing_support::write_file(folder / "P.tif", "x");
    testing_support::write_file(folder / "P.png", "x");
    testing_support::write_file(folder / "Q.tif", "x");
    CountedLookup lookup("", true);
    for (const bool in_batch : {false, true}) {
        SCOPED_TRACE(in_batch ? "in a batch" : "alone");
        xmp::StemBatch batch;
        std::optional<xmp::StemBatchScope> scope;
        if (in_batch) scope.emplace(batch);
        const auto shared = xmp::find_sidecar_path(folder / "P.tif");
        ASSERT_FALSE(shared);
        EXPECT_NE(shared.error().message.find("IO Error: the library is gone"), std::string::npos);
        // A stem no other photo shares needs no library.
        EXPECT_EQ(xmp::find_sidecar_path(folder / "Q.tif"), folder / "Q.xmp");
    }
}
