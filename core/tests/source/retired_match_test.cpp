// New files matched against the photos kept aside: by path with the same size and time, else by
// identity with the same size and time and no other birth time; each kept-aside photo at most
// once.
#include "core/source_scan/retired_match.hpp"

#include "core/source_scan/digest_pick.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace retired_match_test {

using source_scan::IngestItem;
using source_scan::RetiredFile;

IngestItem file(const char* path, std::int64_t mtime, std::uint64_t size, std::uint64_t ino,
                std::optional<std::int64_t> birth_ns = std::nullopt) {
    return IngestItem{std::string("new:") + path, path, "", mtime, size, ino, birth_ns};
}

TEST(RetiredMatch, FilesComeBackByPathOrIdentity) {
    const std::vector<RetiredFile> retired = {
        {"fp:a", "/r/a.jpg", 100, 10, 1},
        {"fp:b", "/r/b.jpg", 200, 20, 2},
        {"fp:c", "/r/c.jpg", 300, 30, 0},
        {"fp:d", "/r/d.jpg", 400, 40, 4, 1000},
    };
    struct Case {
        const char* name;
        IngestItem item;
        const char* back_as; ///< "" when the file stays new
    };
    const Case cases[] = {
        {"same path, size and time", file("/r/a.jpg", 100, 10, 9), "fp:a"},
        {"same path without an identity", file("/r/c.jpg", 300, 30, 0), "fp:c"},
        {"same identity, size and time elsewhere", file("/r/x/b.jpg", 200, 20, 2), "fp:b"},
        {"same path, other time", file("/r/a.jpg", 101, 10, 1), ""},
        {"same path, other size", file("/r/a.jpg", 100, 11, 1), ""},
        {"same identity, other time", file("/r/y.jpg", 201, 20, 2), ""},
        {"nothing alike", file("/r/z.jpg", 100, 10, 7), ""},
        {"same identity, size and time, another birth time (its number reused)",
         file("/r/n.jpg", 400, 40, 4, 2000), ""},
        {"same identity, size, time and birth time elsewhere", file("/r/x/d.jpg", 400, 40, 4, 1000),
         "fp:d"},
        {"same identity, size and time, none stored, a birth time read",
         file("/r/x/b.jpg", 200, 20, 2, 2000), "fp:b"},
        {"same identity, size and time, a birth time stored, none read",
         file("/r/x/d.jpg", 400, 40, 4), "fp:d"},
        {"same path, size and time, another birth time (a copy put back)",
         file("/r/d.jpg", 400, 40, 8, 3000), "fp:d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<IngestItem> ingest{c.item};
        const auto back = source_scan::take_returning(ingest, retired);
        if (*c.back_as == '\0') {
            EXPECT_TRUE(back.empty());
            EXPECT_EQ(ingest.size(), 1u);
            continue;
        }
        ASSERT_EQ(back.size(), 1u);
        EXPECT_TRUE(ingest.empty());
        EXPECT_EQ(back[0].lr_id, c.back_as);
        EXPECT_EQ(back[0].path, c.item.path);
        EXPECT_EQ(back[0].ino, c.item.ino);
        EXPECT_EQ(back[0].mtime, c.item.mtime);
        EXPECT_EQ(back[0].birth_ns, c.item.birth_ns); // the file's, stored with its number
    }
}

TEST(RetiredMatch, EachPhotoComesBackOnce) {
    // A hard link at a second path: the photo comes back at the first, the other stays new.
    const std::vector<RetiredFile> retired = {{"fp:a", "/r/a.jpg", 100, 10, 1}};
    std::vector<IngestItem> ingest{file("/r/a.jpg", 100, 10, 1), file("/r/link.jpg", 100, 10, 1),
                                   file("/r/n.jpg", 5, 5, 5)};
    const auto back = source_scan::take_returning(ingest, retired);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].path, "/r/a.jpg");
    ASSERT_EQ(ingest.size(), 2u);
    EXPECT_EQ(ingest[0].path, "/r/link.jpg");
    EXPECT_EQ(ingest[1].path, "/r/n.jpg");
}

TEST(RetiredMatch, RestoredPhotosCountAsAccounted) {
    // 12 stored photos, 6 of them retired now while 6 kept-aside ones come back: believable.
    source_scan::ScanPlan plan;
    plan.unchanged = 6;
    for (int i = 0; i < 6; ++i) {
        plan.retire.push_back("fp:gone" + std::to_string(i));
        plan.restore.push_back({"fp:back" + std::to_string(i), "/r/x.jpg", "", 1, 1, 1});
    }
    EXPECT_FALSE(source_scan::implausible_retire(12, 0, 12, plan));
    plan.restore.clear();
    EXPECT_EQ(source_scan::implausible_retire(12, 0, 12, plan),
              source_scan::ImplausibleRetire(source_scan::MassLoss{6, 12}));
}

// A file with the bytes of several gone photos (byte copies, here or in another source): the one
// of its file name, then the one that left last; a tie leaves it a new photo.
TEST(RetiredMatch, ByteCopiesTheSameNameThenTheLastToLeave) {
    using source_scan::GoneCopy;
    struct Case {
        const char* name;
        std::vector<GoneCopy> copies;
        const char* path;
        std::optional<std::size_t> pick;
    };
    const Case cases[] = {
        {"one copy, another name", {{"/in/a.jpg", 100}}, "/ar/z.jpg", 0},
        {"the same name wins over a later one",
         {{"/in/a.jpg", 200}, {"/in/b.jpg", 100}}, "/ar/b.jpg", 1},
        {"two of the same name: the later", {{"/in/b.jpg", 100}, {"/ar/old/b.jpg", 300}},
         "/ar/b.jpg", 1},
        {"no name matches: the later", {{"/in/a.jpg", 100}, {"/in/b.jpg", 300}}, "/ar/z.jpg", 1},
        {"no name matches, one time", {{"/in/a.jpg", 100}, {"/in/b.jpg", 100}}, "/ar/z.jpg",
         std::nullopt},
        {"two of the same name, one time", {{"/in/b.jpg", 100}, {"/x/b.jpg", 100}, {"/in/a.jpg", 900}},
         "/ar/b.jpg", std::nullopt},
        {"found gone now beats kept aside before", {{"/in/a.jpg", 100}, {"/ar2/a.jpg", 500}},
         "/ar/a.jpg", 1},
        {"nothing", {}, "/ar/a.jpg", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(source_scan::pick_gone_copy(c.copies, c.path), c.pick);
    }
}

} // namespace retired_match_test
