// The trash's records of where its files came from, as a file manager writes them: a trash on a
// disk names them from the disk's top folder, the home trash by their full path.
#include "core/platform/mount_top.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/source_scan/plan.hpp"
#include "core/source_scan/trash_info.hpp"
#include "core/source_scan/trash_item.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void record(const fs::path& info, const std::string& name, const std::string& path) {
    fs::create_directories(info);
    testing_support::write_file(info / (name + ".trashinfo"),
                                "[Trash Info]\nPath=" + path + "\nDeletionDate=2026-12-31T10:00:00\n");
}

/// The places the records name, without their items.
std::unordered_set<std::string> places(const source_scan::TrashOrigins& origins) {
    std::unordered_set<std::string> out;
    for (const auto& [path, items] : origins.items) out.insert(path);
    return out;
}

TEST(TrashRecords, WhereTheTrashedFilesCameFrom) {
    struct Case {
        const char* record;
        const char* path;
    };
    static const Case cases[] = {
        {"[Trash Info]\nPath=a.jpg\nDeletionDate=2026-12-31T10:00:00\n", "a.jpg"},
        {"[Trash Info]\r\nPath=2024/Birds/b%20c%C3%A9.jpg\r\n", "2024/Birds/b c\xC3\xA9.jpg"},
        {"[Trash Info]\nPath=/home/u/Pictures/d.jpg", "/home/u/Pictures/d.jpg"},
        {"[Trash Info]\nPath=100%25.jpg\n", "100%.jpg"},
        {"[Trash Info]\nPath=bad%zz.jpg\n", "bad%zz.jpg"},
        {"[Trash Info]\nDeletionDate=2026-12-31T10:00:00\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(source_scan::trash_record_path(c.record), c.path) << c.record;

    testing_support::TempDir dir;
    const fs::path drive = dir / "Drive";
    record(drive / ".Trash-1000/info", "a.jpg", "a.jpg");
    record(drive / ".Trash-1000/info", "b.jpg", "2024/b%20x.jpg");
    testing_support::write_file(drive / ".Trash-1000/info/notes.txt", "Path=ignored.jpg\n");
    record(drive / ".Trash/1001/info", "c.jpg", "2025/c.jpg");
    record(dir / "share/Trash/info", "d.jpg", "/home/u/Pictures/d.jpg");
    record(drive / "Wrenlo/thumbnails/x", "e.jpg", "e.jpg"); // not a trash's records
    const auto origins = source_scan::trashed_origins({
        (drive / ".Trash-1000").string(),
        (drive / ".Trash").string(),
        (dir / "share/Trash").string(),
        (drive / "Wrenlo/thumbnails").string(),
        (dir / "missing/.Trash-1000").string(),
    });
    EXPECT_EQ(places(origins), (std::unordered_set<std::string>{
                           (drive / "a.jpg").string(), (drive / "2024/b x.jpg").string(),
                           (drive / "2025/c.jpg").string(), "/home/u/Pictures/d.jpg"}));
}

/// The origins of `passed_over` read on a thread of its own, bounded: a read that waits on the
/// FIFO `fifo` fails the test, and the FIFO is then opened for writing to let it go.
source_scan::TrashOrigins read_bounded(const std::vector<std::string>& passed_over,
                                       const fs::path& fifo) {
    std::promise<source_scan::TrashOrigins> done;
    std::future<source_scan::TrashOrigins> answer = done.get_future();
    std::thread reader([&] { done.set_value(source_scan::trashed_origins(passed_over)); });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the records were still being read after 30 s";
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    reader.join();
    return answer.get();
}

// Anything may lie in a trash's records folder: only a small regular file is read, without
// following a link or waiting for a writer; the others are counted, and the rest still read.
TEST(TrashRecords, OnlySmallRegularRecordsAreRead) {
    testing_support::TempDir dir;
    const fs::path drive = dir / "Drive";
    const fs::path info = drive / ".Trash-1000/info";
    record(info, "a.jpg", "a.jpg");
    // 16 KiB exactly: the longest escaped path fits.
    const std::string head = "[Trash Info]\nPath=b.jpg\nDeletionDate=2026-12-31T10:00:00\n";
    testing_support::write_file(info / "b.jpg.trashinfo",
                                head + std::string(16384 - head.size(), '#'));
    ASSERT_EQ(::mkfifo((info / "fifo.jpg.trashinfo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", info / "zero.jpg.trashinfo");
    fs::create_symlink(info / "a.jpg.trashinfo", info / "link.jpg.trashinfo");
    // A gibibyte that takes no room on the disk.
    testing_support::write_file(info / "huge.jpg.trashinfo", "[Trash Info]\nPath=huge.jpg\n");
    fs::resize_file(info / "huge.jpg.trashinfo", std::uintmax_t{1} << 30);
    testing_support::write_file(info / "long.jpg.trashinfo",
                                head + std::string(16385 - head.size(), '#'));

    const source_scan::TrashOrigins origins =
        read_bounded({(drive / ".Trash-1000").string()}, info / "fifo.jpg.trashinfo");
    EXPECT_EQ(places(origins), (std::unordered_set<std::string>{(drive / "a.jpg").string(),
                                                              (drive / "b.jpg").string()}));
    EXPECT_EQ(origins.skipped, 5u);
    EXPECT_TRUE(origins.first_skipped.starts_with(info.string() + "/")) << origins.first_skipped;
}

// The trashes a file manager uses, outside the source: the home trash by full paths, and the
// trash at the top folder of each disk that holds a folder that lost photos ("vol" and "card",
// disks of their own through the probe), by paths from that top or full ones.
TEST(TrashRecords, TheHomeTrashAndTheTopTrashOfEachDisk) {
    testing_support::TempDir made;
    const fs::path dir = fs::canonical(made.path());
    const fs::path vol = dir / "vol", card = dir / "vol/Photos/card", usb = dir / "usb";
    const fs::path nas = dir / "nas";
    const platform::ScopedMountProbe probe([&](const fs::path& path) {
        const auto below = [&](const fs::path& top) {
            return path == top || path.string().starts_with(top.string() + "/");
        };
        if (below(card)) return std::optional<platform::MountKey>({3, false});
        for (const auto& [top, key] : {std::pair{vol, 2}, {usb, 4}, {nas, 5}})
            if (below(top)) return std::optional<platform::MountKey>({std::uint64_t(key), false});
        return std::optional<platform::MountKey>({1, false});
    });
    const fs::path home_trash = dir / "home/.local/share/Trash";
    record(home_trash / "info", "h.jpg", (dir / "home/Trip/h.jpg").string());
    record(home_trash / "info", "rel.jpg", "Trip/rel.jpg"); // a home record names full paths
    record(vol / ".Trash-1000/info", "a.jpg", "Photos/Trip/a.jpg");
    record(vol / ".Trash-1000/info", "b.jpg", (vol / "Photos/Trip/b%20x.jpg").string());
    record(vol / ".Trash-1001/info", "o.jpg", "Photos/Trip/o.jpg"); // another user's
    record(vol / ".Trash/1000/info", "c.jpg", "Photos/Trip/c.jpg");
    fs::permissions(vol / ".Trash", fs::perms::all | fs::perms::sticky_bit);
    record(card / ".Trash-1000/info", "d.jpg", "DCIM/d.jpg");
    record(usb / ".Trash/1000/info", "e.jpg", "e.jpg"); // not sticky: anyone may have put it
    record(usb / ".Trash-1000/info", "f.jpg", "f.jpg");
    record(dir / "elsewhere/1000/info", "g.jpg", "g.jpg");
    fs::permissions(dir / "elsewhere", fs::perms::all | fs::perms::sticky_bit);
    fs::create_directories(nas);
    fs::create_directory_symlink(dir / "elsewhere", nas / ".Trash"); // a link: not the disk's
    for (const fs::path& folder : {vol / "Photos/Trip", card / "DCIM", usb / "x", nas / "y"})
        fs::create_directories(folder);
    fs::create_directory_symlink(vol / "Photos", dir / "alias");

    const source_scan::FileManagerTrashes trashes{
        dir / "alias",
        {(dir / "alias/Trip").string(), (vol / "Photos/Trip/Gone/Deeper").string(),
         (card / "DCIM").string(), (usb / "x").string(), (nas / "y").string()},
        home_trash,
        1000};
    const source_scan::TrashOrigins origins = source_scan::trashed_origins({}, trashes);
    EXPECT_EQ(places(origins),
              (std::unordered_set<std::string>{
                  (dir / "home/Trip/h.jpg").string(), (vol / "Photos/Trip/a.jpg").string(),
                  (vol / "Photos/Trip/b x.jpg").string(), (vol / "Photos/Trip/c.jpg").string(),
                  (card / "DCIM/d.jpg").string(), (usb / "f.jpg").string(),
                  // The root as the source names it.
                  (dir / "alias/Trip/a.jpg").string(), (dir / "alias/Trip/b x.jpg").string(),
                  (dir / "alias/Trip/c.jpg").string(), (dir / "alias/card/DCIM/d.jpg").string()}));
    EXPECT_EQ(origins.skipped, 0u);
    // Each place with the item of its record, in the trash that holds the record.
    using Items = std::vector<std::string>;
    EXPECT_EQ(origins.items.at((dir / "home/Trip/h.jpg").string()),
              Items{(home_trash / "files/h.jpg").string()});
    EXPECT_EQ(origins.items.at((vol / "Photos/Trip/c.jpg").string()),
              Items{(vol / ".Trash/1000/files/c.jpg").string()});
    EXPECT_EQ(origins.items.at((dir / "alias/Trip/a.jpg").string()),
              Items{(vol / ".Trash-1000/files/a.jpg").string()});

    // A trash both passed over by the walk and at a disk's top is read once.
    fs::create_symlink(card / ".Trash-1000/info/d.jpg.trashinfo",
                       card / ".Trash-1000/info/p.jpg.trashinfo");
    const source_scan::TrashOrigins twice =
        source_scan::trashed_origins({(card / ".Trash-1000").string()}, trashes);
    EXPECT_EQ(twice.items.size(), 10u);
    EXPECT_EQ(twice.skipped, 1u);
}

/// The places a case lays out: the source "Trip" whose photo "2024/p.jpg" is missing, the home
/// trash, a trash inside the source and a folder elsewhere.
struct Layout {
    fs::path root, photo, trash, inner_trash, elsewhere;
};

/// Moves `from` to `to`, making the folders on the way.
void move(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::rename(from, to);
}

/// Another picture at `path`, of other bytes and a time of the year before.
void other_picture(const fs::path& path) {
    fs::create_directories(path.parent_path());
    testing_support::write_file(path, "another picture");
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 365));
}

// A record excuses the missing photo only while its item still holds the photo's file: the
// item itself for a record of the file, the photo's place below the item for one of a folder
// above it, a regular file of the stored size and time reached through no link.
TEST(TrashRecords, ARecordStandsWhileItsItemHoldsThePhoto) {
    struct Case {
        const char* name;
        void (*lay_out)(const Layout&);
        bool excused;
    };
    static const Case cases[] = {
        {"its item holds it",
         [](const Layout& l) {
             record(l.trash / "info", "p.jpg", l.photo.string());
             move(l.photo, l.trash / "files/p.jpg");
         },
         true},
        {"the trash emptied",
         [](const Layout& l) {
             record(l.trash / "info", "p.jpg", l.photo.string());
             move(l.photo, l.trash / "files/p.jpg");
             fs::remove_all(l.trash / "files");
         },
         false},
        {"its item restored, then deleted",
         [](const Layout& l) {
             record(l.trash / "info", "p.jpg", l.photo.string());
             move(l.photo, l.trash / "files/p.jpg");
             move(l.trash / "files/p.jpg", l.photo);
             fs::remove(l.photo);
         },
         false},
        {"another picture of its name in the item",
         [](const Layout& l) {
             record(l.trash / "info", "p.jpg", l.photo.string());
             other_picture(l.trash / "files/p.jpg");
             fs::remove(l.photo);
         },
         false},
        {"its item written since",
         [](const Layout& l) {
             record(l.trash / "info", "p.jpg", l.photo.string());
             move(l.photo, l.trash / "files/p.jpg");
             const fs::path item = l.trash / "files/p.jpg";
             fs::last_write_time(item, fs::last_write_time(item) + std::chrono::hours(1));
         },
         false},
        {"its item a link to the photo",
         [](const Layout& l) {
             record(l.trash / "info", "p.jpg", l.photo.string());
             move(l.photo, l.elsewhere / "p.jpg");
             fs::create_directories(l.trash / "files");
             fs::create_symlink(l.elsewhere / "p.jpg", l.trash / "files/p.jpg");
         },
         false},
        {"an item of the same time but another size",
         [](const Layout& l) {
             record(l.trash / "info", "p.jpg", l.photo.string());
             const fs::path item = l.trash / "files/p.jpg";
             fs::create_directories(item.parent_path());
             testing_support::write_file(item, "the photo's bytes, and more");
             fs::last_write_time(item, fs::last_write_time(l.photo));
             fs::remove(l.photo);
         },
         false},
        {"the trash's files a link to a folder of copies",
         [](const Layout& l) {
             record(l.trash / "info", "p.jpg", l.photo.string());
             move(l.photo, l.elsewhere / "p.jpg");
             fs::create_directory_symlink(l.elsewhere, l.trash / "files");
         },
         false},
        {"the trash reached through a link above it",
         [](const Layout& l) {
             const fs::path share = l.trash.parent_path();
             fs::create_directories(l.elsewhere / "share");
             fs::create_directories(share.parent_path());
             fs::create_directory_symlink(l.elsewhere / "share", share);
             record(l.trash / "info", "p.jpg", l.photo.string());
             move(l.photo, l.trash / "files/p.jpg");
         },
         true},
        {"its item a folder",
         [](const Layout& l) {
             record(l.trash / "info", "p.jpg", l.photo.string());
             fs::create_directories(l.trash / "files/p.jpg");
             fs::remove(l.photo);
         },
         false},
        {"the second record of its name",
         [](const Layout& l) {
             record(l.trash / "info", "p.jpg", l.photo.string());
             other_picture(l.trash / "files/p.jpg");
             record(l.trash / "info", "p.2.jpg", l.photo.string());
             move(l.photo, l.trash / "files/p.2.jpg");
         },
         true},
        {"its folder trashed whole",
         [](const Layout& l) {
             record(l.trash / "info", "Trip", l.root.string());
             move(l.root, l.trash / "files/Trip");
         },
         true},
        {"the folder between trashed whole",
         [](const Layout& l) {
             record(l.trash / "info", "2024", (l.root / "2024").string());
             move(l.root / "2024", l.trash / "files/2024");
         },
         true},
        {"an old folder of its folder's name, other pictures of the same names",
         [](const Layout& l) {
             record(l.trash / "info", "Trip", l.root.string());
             other_picture(l.trash / "files/Trip/2024/p.jpg");
             fs::remove(l.photo);
         },
         false},
        {"a link to a folder below the folder's item",
         [](const Layout& l) {
             record(l.trash / "info", "Trip", l.root.string());
             move(l.root / "2024", l.elsewhere / "2024");
             fs::create_directories(l.trash / "files/Trip");
             fs::create_directory_symlink(l.elsewhere / "2024", l.trash / "files/Trip/2024");
         },
         false},
        {"the folder's item a link",
         [](const Layout& l) {
             record(l.trash / "info", "Trip", l.root.string());
             move(l.root, l.elsewhere / "Trip");
             fs::create_directories(l.trash / "files");
             fs::create_directory_symlink(l.elsewhere / "Trip", l.trash / "files/Trip");
         },
         false},
        {"the trash's files a link, its folder's item there",
         [](const Layout& l) {
             record(l.trash / "info", "Trip", l.root.string());
             move(l.root, l.elsewhere / "Trip");
             fs::create_directory_symlink(l.elsewhere, l.trash / "files");
         },
         false},
        {"the second record of its folder's name",
         [](const Layout& l) {
             record(l.trash / "info", "Trip", l.root.string());
             other_picture(l.trash / "files/Trip/2024/p.jpg");
             record(l.trash / "info", "Trip.2", l.root.string());
             move(l.root, l.trash / "files/Trip.2");
         },
         true},
        {"the source's own trash, from its folder",
         [](const Layout& l) {
             record(l.inner_trash / "info", "p.jpg", "2024/p.jpg");
             move(l.photo, l.inner_trash / "files/p.jpg");
         },
         true},
        {"the source's own trash emptied",
         [](const Layout& l) {
             record(l.inner_trash / "info", "p.jpg", "2024/p.jpg");
             fs::remove(l.photo);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir made;
        const fs::path dir = fs::canonical(made.path());
        const Layout l{dir / "Trip", dir / "Trip/2024/p.jpg", dir / "home/.local/share/Trash",
                       dir / "Trip/.Trash-1000", dir / "elsewhere"};
        fs::create_directories(l.photo.parent_path());
        testing_support::write_file(l.photo, "the photo's bytes");
        const std::optional<source_scan::FileStat> facts = source_scan::file_stat(l.photo);
        ASSERT_TRUE(facts);
        const std::vector<source_scan::KnownFile> known{
            {"fp:p", l.photo.string(), facts->mtime, facts->size}};
        c.lay_out(l);

        const std::vector<std::string> passed_over{l.inner_trash.string()};
        const source_scan::TrashOrigins origins =
            source_scan::trashed_origins(passed_over, {l.root, {}, l.trash, 1000});
        source_scan::ScanPlan plan;
        plan.retire = {"fp:p"};
        EXPECT_EQ(source_scan::retires_out_of_walk(plan, known, l.root, passed_over,
                                                   origins.items),
                  c.excused ? 1u : 0u);
    }
}

// 10,000 records naming one folder, their items gone: each is looked at once for all the
// photos below the folder, as is an item that is a file; a folder item is looked into for each.
TEST(TrashRecords, AnItemNotThereOrNotAFolderIsLookedAtOnce) {
    testing_support::TempDir made;
    const fs::path dir = fs::canonical(made.path());
    const fs::path files = dir / "Trash/files";
    fs::create_directories(files / "Trip.folder");
    testing_support::write_file(files / "Trip.file", "a file");
    source_scan::TrashItems trashed;
    std::vector<std::string>& items = trashed[(dir / "Trip").string()];
    for (int i = 0; i < 10000; ++i)
        items.push_back((files / ("Trip." + std::to_string(i))).string());
    items.push_back((files / "Trip.file").string());
    items.push_back((files / "Trip.folder").string());

    source_scan::TrashItemLooks looks;
    for (int i = 0; i < 20; ++i) {
        const source_scan::KnownFile photo{
            "fp:" + std::to_string(i),
            (dir / "Trip/2024" / ("p" + std::to_string(i) + ".jpg")).string(), 1700000000, 17};
        EXPECT_FALSE(source_scan::in_trash_now(photo, trashed, looks));
    }
    EXPECT_EQ(looks.looked, 10021u);
}

} // namespace
