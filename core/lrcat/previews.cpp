// Reading the preview index, .lrprev files and root-pixels.db of a previews folder.
#include "core/lrcat/previews.hpp"

#include "core/image_source/jpeg_scan.hpp"
#include "core/lrcat/catalog.hpp"

#include <fstream>
#include <iterator>

namespace lrcat {

Result<PreviewIndex> preview_index(const Connection& previews_db) {
    auto st = previews_db.prepare(
        "SELECT CAST(imageId AS INTEGER), uuid, digest, orientation FROM ImageCacheEntry");
    if (!st) return std::unexpected(st.error());
    PreviewIndex out;
    // A row that fails mid-way ends the read with what was gathered; only the prepare is an
    // error for callers.
    (void)st->each([&](const Row& row) {
        auto id = row.integer(0);
        auto uuid = row.text(1);
        auto digest = row.text(2);
        if (!id || !uuid || !digest) return;
        auto orientation = row.opt_text(3);
        if (!orientation) return;
        out.insert_or_assign(
            *id, PreviewRef{std::move(*uuid), std::move(*digest), std::move(*orientation)});
    });
    return out;
}

std::optional<std::filesystem::path> lrprev_path(const std::filesystem::path& previews,
                                                 const std::string& uuid,
                                                 const std::string& digest) {
    if (uuid.size() < 4) return std::nullopt;
    return previews / uuid.substr(0, 1) / uuid.substr(0, 4) / (uuid + "-" + digest + ".lrprev");
}

std::optional<std::vector<std::uint8_t>> lrprev_largest_jpeg(const std::filesystem::path& previews,
                                                             const std::string& uuid,
                                                             const std::string& digest) {
    auto path = lrprev_path(previews, uuid, digest);
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return image_source::largest_embedded_jpeg(bytes);
}

std::optional<std::vector<std::uint8_t>> root_pixels_jpeg(const std::filesystem::path& previews,
                                                          const std::string& uuid,
                                                          const std::string& digest) {
    const auto path = previews / "root-pixels.db";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    auto conn = open_sqlite_immutable(path);
    if (!conn) return std::nullopt;
    auto st =
        conn->prepare("SELECT jpegData FROM RootPixels WHERE uuid = ? AND digest = ? LIMIT 1");
    if (!st || !st->bind(1, uuid) || !st->bind(2, digest)) return std::nullopt;
    auto more = st->step();
    if (!more || !*more) return std::nullopt;
    return st->row().bytes(0);
}

} // namespace lrcat
