// Report files and their archive: log tails, the plug-in log's candidates, the list's order,
// attachment name cleaning, and archives read back with libzip.
#include "desktop/diagnostics/attachment_name.hpp"
#include "desktop/diagnostics/report_files.hpp"

#include "core/applog/applog.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// One entry of an archive as read back.
struct ReadEntry {
    std::string name;
    std::string bytes;
    zip_uint16_t method = 0;
    // As stored in the archive; for entries marked as Unix the upper 16 bits hold the file mode.
    std::uint32_t attributes = 0;
    std::uint8_t opsys = 0;
    zip_uint16_t dos_date = 0;
    zip_uint16_t dos_time = 0;
};

// Opens the archive from memory and copies out what the tests compare. An archive that cannot be
// opened records a failure and returns no entries, so callers check the count before indexing.
std::vector<ReadEntry> read_zip(const std::string& archive_bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 for the free flag leaves the bytes with the caller; they must stay unchanged until the
    // archive is closed.
    zip_source_t* source =
        zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    EXPECT_NE(source, nullptr);
    // ZIP_CHECKCONS adds stricter consistency checks, so a damaged directory fails here rather
    // than being read leniently.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
    std::vector<ReadEntry> entries;
    if (archive == nullptr) {
        // An archive that opened owns its source and frees it on close; after a failed open the
        // source is still ours to free.
        zip_source_free(source);
        return entries;
    }
    const auto count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        ReadEntry entry;
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        entry.name = stat.name;
        entry.method = stat.comp_method;
        zip_file_get_external_attributes(archive, i, 0, &entry.opsys, &entry.attributes);
        // The DOS time and date of the local header: the fields at offsets 10 and 12.
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        // If the entry cannot be opened the buffer stays filled with zero bytes, and the content
        // comparison then fails.
        entry.bytes.resize(stat.size);
        if (file != nullptr) {
            zip_fread(file, entry.bytes.data(), stat.size);
            zip_fclose(file);
        }
        // Stands for an entry without a time; it can equal neither the expected date, 33, nor the
        // expected time, 0.
        entry.dos_time = 0xFFFF;
        entry.dos_date = 0xFFFF;
        if ((stat.valid & ZIP_STAT_MTIME) != 0) {
            // libzip reports the stored DOS time as a time_t in local time, so localtime_r
            // recovers the original fields, whatever the time zone.
            std::tm local{};
            localtime_r(&stat.mtime, &local);
            entry.dos_time = static_cast<zip_uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                                       (local.tm_sec / 2));
            // DOS dates count years from 1980 and months from 1, while tm counts from 1900 and 0;
            // hence the minus 80 and the plus 1.
            entry.dos_date = static_cast<zip_uint16_t>(((local.tm_year - 80) << 9) |
                                                       ((local.tm_mon + 1) << 5) | local.tm_mday);
        }
        entries.push_back(std::move(entry));
    }
    zip_close(archive);
    return entries;
}

TEST(ReportFiles, TailKeepsTheLastBytes) {
    struct Case {
        std::size_t size;
        std::size_t kept;
    };
    // The limit is 131,072 bytes. The sizes cover an empty file, one well below, one exactly at
    // the limit, one a single byte over, which loses just its first byte, and one far over.
    static const Case cases[] = {
        {0, 0}, {10, 10}, {131'072, 131'072}, {131'073, 131'072}, {300'000, 131'072}};
    TempDir dir;
    for (const auto& c : cases) {
        std::string bytes(c.size, 'a');
        // Different first and last bytes show which end was cut: 'F' must go once the file is over
        // the limit, and 'L' must stay.
        if (c.size > 0) bytes.front() = 'F';
        if (c.size > 1) bytes.back() = 'L';
        const auto path = dir.path() / "log.txt";
        write_file(path, bytes);
        const auto tail = server::read_file_tail(path);
        ASSERT_TRUE(tail.has_value()) << c.size;
        EXPECT_EQ(*tail, bytes.substr(c.size - c.kept)) << c.size;
    }
    // A missing file gives no value, unlike the empty file above, which gives an empty text.
    EXPECT_EQ(server::read_file_tail(dir.path() / "missing.log"), std::nullopt);
}

TEST(ReportFiles, PluginLogCandidatesInOrder) {
    const std::optional<fs::path> none;
    // The known folder comes first, then Documents under the profile, then the OneDrive copy.
    EXPECT_EQ(
        server::plugin_log_candidates(fs::path("/h/Documents"), fs::path("/p")),
        (std::vector<fs::path>{"/h/Documents/wrenlo-plugin.log", "/p/Documents/wrenlo-plugin.log",
                               "/p/OneDrive/Documents/wrenlo-plugin.log"}));
    // The known folder equal to the profile's Documents folder: one candidate, not two.
    EXPECT_EQ(server::plugin_log_candidates(fs::path("/p/Documents"), fs::path("/p")),
              (std::vector<fs::path>{"/p/Documents/wrenlo-plugin.log",
                                     "/p/OneDrive/Documents/wrenlo-plugin.log"}));
    EXPECT_TRUE(server::plugin_log_candidates(none, none).empty());

    // Only under OneDrive: found as the third candidate, cut to the tail limit.
    TempDir profile;
    const auto one_drive = profile.path() / "OneDrive" / "Documents" / "wrenlo-plugin.log";
    fs::create_directories(one_drive.parent_path());
    // One byte over the limit: the leading "x" has to be cut, leaving exactly the run of 'p'.
    write_file(one_drive, "x" + std::string(131'072, 'p'));
    const auto found = server::plugin_log_file(
        server::plugin_log_candidates(profile.path() / "Docs", profile.path()));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, "wrenlo-plugin.log");
    EXPECT_EQ(found->second, std::string(131'072, 'p'));
    // A folder of that name is no log.
    fs::create_directories(profile.path() / "Docs" / "wrenlo-plugin.log");
    // Without a profile the directory is the sole candidate, so an empty result can only mean that
    // it was passed over.
    EXPECT_TRUE(server::plugin_log_file(server::plugin_log_candidates(
                    profile.path() / "Docs", std::nullopt)) == std::nullopt);
}

TEST(ReportFiles, ListOrderWithoutCrashReportsOrPerfLog) {
    // HOME must be set, since a path cannot be built from a null pointer. The plug-in log is
    // created below its Documents folder and removed again before the comparison.
    const fs::path home = std::getenv("HOME");
    const auto plugin = home / "Documents" / "wrenlo-plugin.log";
    fs::create_directories(plugin.parent_path());
    write_file(plugin, "plugin line\n");
    applog::durable_only("[test] a line for the report");

    std::vector<std::string> names;
    // The performance log is skipped because it may or may not exist at this point; the other
    // names must match exactly and in order.
    for (const auto& [name, bytes] : server::report_log_files())
        if (name != "wrenlo-perf.log") names.push_back(name);
    fs::remove(plugin);
    EXPECT_EQ(names, (std::vector<std::string>{"wrenlo-plugin.log", "wrenlo-app.log",
                                               "wrenlo-requests.log"}));
}

TEST(AttachmentName, Cleaning) {
    struct Case {
        std::string name;
        std::string cleaned;
    };
    // Only the part after the last slash or backslash counts. Surrounding spaces, leading dots,
    // quotes and control characters go, including the two-byte controls U+0085 and U+009F. An
    // invalid byte becomes U+FFFD, while a valid accent stays. When nothing is left the name is
    // "attachment".
    static const Case cases[] = {
        {"C:\\Users\\ann\\Pictures\\shot.png", "shot.png"},
        {"/home/ann/shot.png", "shot.png"},
        {"  .hidden  ", "hidden"},
        {"...", "attachment"},
        {"", "attachment"},
        {"\x01\x02\x7f", "attachment"},
        {"a\"b\"c.txt", "abc.txt"},
        {"tab\tin.txt", "tabin.txt"},
        {"caf\xc3\xa9.log", "caf\xc3\xa9.log"},
        {"bad\xff.log", "bad\xef\xbf\xbd.log"},
        {"\xc2\x85name\xc2\x9f.txt", "name.txt"},
        {std::string(130, 'n'), std::string(120, 'n')},
        {std::string(125, 'x') + "\xc3\xa9", std::string(120, 'x')},
        {"dir/", "attachment"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::sanitize_attachment_name(c.name), c.cleaned) << c.name;
    // 120 characters, not bytes.
    std::string accents;
    for (int i = 0; i < 130; ++i)
        accents += "\xc3\xa9";
    // Each accent takes two bytes, so 120 characters are 240 bytes; a limit in bytes would have
    // kept 60 of them.
    EXPECT_EQ(server::sanitize_attachment_name(accents), accents.substr(0, 240));
}

TEST(ZipDiagnostics, EntriesReadBack) {
    const std::string big(200'000, 'z');
    // The names cover a repeated name, a path with quotes in it, and one that cleaning empties.
    const std::vector<server::ReportFile> files{{"wrenlo-app.log", "app\n"},
                                                {"C:\\dumps\\\"crash\".dmp", big},
                                                {"wrenlo-app.log", "second\n"},
                                                {"wrenlo-app.log", "third\n"},
                                                {"..", "nameless"}};
    const auto archive = server::zip_diagnostics(files);
    ASSERT_TRUE(archive.has_value()) << archive.error().message;
    EXPECT_LT(archive->size(), big.size() / 10); // deflated
    const auto entries = read_zip(*archive);
    ASSERT_EQ(entries.size(), 5u);
    // Entries keep the order of the input. A repeated name gets its number before the extension,
    // counting from 2.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"wrenlo-app.log", "app\n"},
        {"crash.dmp", big},
        {"wrenlo-app (2).log", "second\n"},
        {"wrenlo-app (3).log", "third\n"},
        {"attachment", "nameless"}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].first);
        EXPECT_EQ(entries[i].bytes, expected[i].second) << entries[i].name;
        // Deflate is expected for the entries of a few bytes too, not just for the large one.
        EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << entries[i].name;
        EXPECT_EQ(entries[i].opsys, ZIP_OPSYS_UNIX);
        // A regular file, readable by everyone and writable by its owner.
        EXPECT_EQ(entries[i].attributes >> 16, 0100644u);
        EXPECT_EQ(entries[i].dos_date, (1 << 5) | 1); // 1980-01-01
        EXPECT_EQ(entries[i].dos_time, 0);
    }
}

TEST(ZipDiagnostics, EmptyListIsAValidEmptyArchive) {
    const auto archive = server::zip_diagnostics({});
    ASSERT_TRUE(archive.has_value());
    // 22 bytes is the size of the end-of-directory record without a comment, which is all that an
    // archive with no entries holds.
    EXPECT_EQ(archive->size(), 22u);
    EXPECT_TRUE(read_zip(*archive).empty());
}

} // namespace
