// A catalog file, its previews database, its root pixels database or a WAL catalog's -wal and
// -shm files replaced by a FIFO: every open answers at once instead of waiting for a writer.
// Each call runs on a thread of its own with a bounded wait; a writer that opens and closes the
// FIFO then lets a reader that would still wait go, so the test always ends.
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/keywords.hpp"
#include "core/lrcat/previews.hpp"
#include "core/tests/support/lrcat_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>

namespace lrcat_fifo_open_test {

namespace fs = std::filesystem;

std::string said(const Result<lrcat::Connection>& opened) {
    return opened ? std::string("opened") : opened.error().message;
}

struct Case {
    const char* what;
    std::function<fs::path(const testing_support::LrcatFixture&)> fifo_at;
    std::function<std::string(const testing_support::LrcatFixture&)> run;
    std::function<std::string(const testing_support::LrcatFixture&)> expected;
};

TEST(LrcatFifoOpen, EveryDatabaseFileThatIsAFifoAnswersAtOnce) {
    const auto catalog = [](const testing_support::LrcatFixture& fx) { return fx.catalog; };
    const auto wal = [](const testing_support::LrcatFixture& fx) {
        return fs::path(fx.catalog.string() + "-wal");
    };
    const auto shm = [](const testing_support::LrcatFixture& fx) {
        return fs::path(fx.catalog.string() + "-shm");
    };
    const auto refused = [](fs::path path) {
        return "open " + path.string() + ": not a regular file";
    };
    const Case cases[] = {
        {"catalog", catalog, [](const auto& fx) { return said(lrcat::open_catalog(fx.catalog)); },
         [&](const auto& fx) { return refused(fx.catalog); }},
        {"previews database", [](const auto& fx) { return fx.previews / "previews.db"; },
         [](const auto& fx) {
             return lrcat::preview_colour_profile(fx.previews, "AAAA-1", "d1").value_or("none");
         },
         [](const auto&) { return std::string("none"); }},
        {"root pixels database", [](const auto& fx) { return fx.previews / "root-pixels.db"; },
         [](const auto& fx) {
             auto conn = lrcat::open_catalog(fx.catalog);
             if (!conn) return conn.error().message;
             const auto audit = lrcat::audit_catalog(*conn, fx.previews, {}, {});
             return "audited " + std::to_string(audit.photos);
         },
         [](const auto&) { return std::string("audited 0"); }},
        {"live catalog's -wal", wal,
         [](const auto& fx) { return said(lrcat::open_catalog_live(fx.catalog)); },
         [&](const auto& fx) { return refused(wal(fx)); }},
        {"live catalog's -shm", shm,
         [](const auto& fx) { return said(lrcat::open_catalog_live(fx.catalog)); },
         [&](const auto& fx) { return refused(shm(fx)); }},
        // The snapshot reads the database file alone.
        {"catalog with a FIFO -wal", wal,
         [](const auto& fx) { return said(lrcat::open_catalog(fx.catalog)); },
         [](const auto&) { return std::string("opened"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir dir;
        testing_support::LrcatFixtureOptions options;
        options.wal = true;
        const testing_support::LrcatFixture fx =
            testing_support::make_lrcat_fixture(dir.path(), options);
        // A WAL catalog open in Lightroom: a writer keeps its -wal and -shm files, with a row
        // that only the -wal holds; the file under test then becomes the FIFO.
        testing_support::FixtureDb writer(fx.catalog);
        writer.exec("PRAGMA wal_autocheckpoint=0; INSERT INTO Adobe_images (id_local, id_global) "
                    "VALUES (500, 'WAL-ONLY')");
        const fs::path fifo = c.fifo_at(fx);
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto answer = std::async(std::launch::async, [&] { return c.run(fx); });
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(2)), std::future_status::ready)
            << "still waiting on the FIFO";
        // A reader still waiting for a writer goes on.
        if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
            ::close(fd);
        EXPECT_EQ(answer.get(), c.expected(fx));
    }
}

} // namespace lrcat_fifo_open_test
