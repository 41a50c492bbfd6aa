// Opening catalogs live or as snapshots, and naming their previews folder.
#include "core/lrcat/catalog.hpp"
#include "core/platform/regular_file.hpp"

#include "core/platform/path_text.hpp"

#include <array>

namespace lrcat {

std::string sqlite_uri(const std::filesystem::path& path) {
    const std::string text = platform::lossy_utf8(path.native());
    std::string out = "file:";
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
        case '%':
            out += "%25";
            break;
        case '#':
            out += "%23";
            break;
        case '?':
            out += "%3f";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool is_wal_mode(const std::filesystem::path& path) {
    platform::RegularFile file = platform::RegularFile::open(path);
    const auto head = file.read(20);
    if (!head || head->size() < 20) return false;
    return (*head)[18] == 2 || (*head)[19] == 2;
}

Result<Connection> open_catalog_live(const std::filesystem::path& path) {
    if (is_wal_mode(path)) {
        std::error_code ec;
        auto sibling = [&](const char* suffix) {
            return std::filesystem::exists(std::filesystem::path(path.native() + suffix), ec);
        };
        if (!sibling("-wal") || !sibling("-shm"))
            return fail(Errc::busy, "WAL catalog without its -wal and -shm files: not opened live");
    }
    auto conn = Connection::open_uri(sqlite_uri(path) + "?mode=ro");
    if (!conn) return conn;
    // The schema parses, the images table exists and its first page reads under a read lock;
    // counting would read the whole table on every open.
    auto probe = conn->prepare("SELECT id_local FROM Adobe_images LIMIT 1");
    if (!probe) return std::unexpected(probe.error());
    if (auto row = probe->step(); !row) return std::unexpected(row.error());
    return conn;
}

Result<Connection> open_catalog(const std::filesystem::path& path) {
    if (auto live = open_catalog_live(path)) return live;
    return open_sqlite_immutable(path);
}

Result<Connection> open_sqlite_immutable(const std::filesystem::path& path) {
    return Connection::open_uri(sqlite_uri(path) + "?immutable=1");
}

std::optional<std::filesystem::path> lrdata_dir(const std::filesystem::path& catalog) {
    const auto stem = catalog.stem().native();
    // A bare file name has the empty parent (the current folder); only a path without any
    // file name (empty, a root) has no previews folder.
    if (stem.empty() || !platform::utf8_valid(stem)) return std::nullopt;
    return catalog.parent_path() / (stem + " Previews.lrdata");
}

} // namespace lrcat
