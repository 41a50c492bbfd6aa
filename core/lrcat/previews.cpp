// Reading the preview index, .lrprev files and root-pixels.db of a previews folder.
#include "core/lrcat/previews.hpp"

#include "core/image_source/jpeg_scan.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/platform/regular_file.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

namespace lrcat {

// Maps image ids to preview entries and pulls JPEGs and profile names out of a previews folder.
// `preview_index` gathers the rows and passes them to this constructor, which sorts them and keeps
// one entry per id, so that `find` can search by halves. The uuid and digest of a found entry are
// the key the other readers take: `lrprev_path` turns them into a file path, and the SQLite
// readers bind them into a query. Those readers open their file or database anew on each call and
// report a failure as an empty optional, not as an error.
PreviewIndex::PreviewIndex(std::vector<Entry> entries) : entries_(std::move(entries)) {
    auto by_id = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    // previews.db lists its entries by id already: sorting is then only a check.
    if (!std::is_sorted(entries_.begin(), entries_.end(), by_id))
        std::stable_sort(entries_.begin(), entries_.end(), by_id);
    // Of a run of one id the last entry wins: it moves to the front of its run.
    std::size_t kept = 0;
    // The stable sort keeps the given order inside a run, so the last of a run is the one given
    // last. With ids 3, 5, 5, 9 the first 5 is skipped, the second moves to slot 1 and 9 to slot
    // 2; `kept` ends at 3 and the fourth slot is erased.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i + 1 < entries_.size() && entries_[i + 1].first == entries_[i].first) continue;
        // The test avoids moving an entry onto itself, which could lose its strings.
        if (kept != i) entries_[kept] = std::move(entries_[i]);
        ++kept;
    }
    entries_.erase(entries_.begin() + std::ptrdiff_t(kept), entries_.end());
}

PreviewIndex::const_iterator PreviewIndex::find(std::int64_t id) const {
    // The search relies on the order set up by the constructor. It stops at the first id not below
    // the wanted one, hence the equality test: among 3, 5, 9 a search for 6 stops at 9 and gives
    // `end()`.
    auto at = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const Entry& e, std::int64_t v) { return e.first < v; });
    return at != entries_.end() && at->first == id ? at : entries_.end();
}

Result<PreviewIndex> preview_index(const Connection& previews_db) {
    auto st = previews_db.prepare(
        "SELECT CAST(imageId AS INTEGER), uuid, digest, orientation FROM ImageCacheEntry");
    if (!st) return std::unexpected(st.error());
    std::vector<PreviewIndex::Entry> entries;
    // Sized once: a list grown by doubling is copied and faulted in again at each step.
    if (auto n = previews_db.single_int("SELECT COUNT(*) FROM ImageCacheEntry"); n && *n > 0)
        entries.reserve(std::size_t(*n));
    // A row that fails mid-way ends the read with what was gathered; only the prepare is an
    // error for callers.
    (void)st->each([&](const Row& row) {
        auto id = row.integer(0);
        auto uuid = row.text_view(1);
        auto digest = row.text_view(2);
        if (!id || !uuid || !digest) return;
        auto orientation = row.opt_text_view(3);
        // Two levels: a failed read skips the row, while a successful read without a value keeps
        // the row and leaves `orientation` unset.
        if (!orientation) return;
        // Added only after all four columns were read, so a skipped row leaves no half-filled
        // entry behind.
        auto& [image, ref] = entries.emplace_back();
        image = *id;
        ref.uuid.assign(*uuid);
        ref.digest.assign(*digest);
        if (*orientation) ref.orientation.emplace(**orientation);
    });
    // The query has no ORDER BY; the constructor sorts if needed and settles repeated ids by row
    // order.
    return PreviewIndex(std::move(entries));
}

std::optional<std::filesystem::path> lrprev_path(const std::filesystem::path& previews,
                                                 const std::string& uuid,
                                                 const std::string& digest) {
    if (uuid.size() < 4) return std::nullopt;
    // For uuid "ABCD-1" and digest "9f" this gives A/ABCD/ABCD-1-9f.lrprev below `previews`.
    return previews / uuid.substr(0, 1) / uuid.substr(0, 4) / (uuid + "-" + digest + ".lrprev");
}

std::optional<std::vector<std::uint8_t>> lrprev_largest_jpeg(const std::filesystem::path& previews,
                                                             const std::string& uuid,
                                                             const std::string& digest) {
    auto path = lrprev_path(previews, uuid, digest);
    if (!path) return std::nullopt;
    auto bytes = platform::read_regular_bytes(*path);
    if (!bytes) return std::nullopt;
    return image_source::largest_embedded_jpeg(*bytes);
}

std::optional<std::vector<std::uint8_t>> root_pixels_jpeg(const std::filesystem::path& previews,
                                                          const std::string& uuid,
                                                          const std::string& digest) {
    const auto path = previews / "root-pixels.db";
    std::error_code ec;
    // The `error_code` overload does not throw on a file system error; such an error counts as a
    // missing file.
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    auto conn = open_sqlite_immutable(path);
    if (!conn) return std::nullopt;
    auto st =
        conn->prepare("SELECT jpegData FROM RootPixels WHERE uuid = ? AND digest = ? LIMIT 1");
    if (!st || !st->bind(1, uuid) || !st->bind(2, digest)) return std::nullopt;
    auto more = st->step();
    // The first test covers a failed step, the second a query that matched no row.
    if (!more || !*more) return std::nullopt;
    return st->row().bytes(0);
}

namespace {

// The colour profile named in the first 64 KB of an .lrprev file (its header section).
std::optional<std::string> lrprev_header_profile(const std::filesystem::path& previews,
                                                 const std::string& uuid,
                                                 const std::string& digest) {
    auto path = lrprev_path(previews, uuid, digest);
    if (!path) return std::nullopt;
    platform::RegularFile file = platform::RegularFile::open(*path);
    // Reads at most 64 KB, so a large preview is not loaded just for its profile name; a key
    // further in is not found.
    auto read = file.read(64 * 1024);
    if (!read) return std::nullopt;
    const std::string head = std::move(*read);
    static constexpr std::string_view kKey = "colorProfile";
    const auto key = head.find(kKey);
    if (key == std::string::npos) return std::nullopt;
    const auto open = head.find('"', key + kKey.size());
    // The opening quote may start at most 8 bytes after the key. In `colorProfile = "AdobeRGB"` it
    // follows after 3, whereas a quote belonging to some later field is refused.
    if (open == std::string::npos || open > key + kKey.size() + 8) return std::nullopt;
    const auto close = head.find('"', open + 1);
    // Bounds the name to 63 bytes, so a missing closing quote does not return a long stretch of
    // the file.
    if (close == std::string::npos || close - open > 64) return std::nullopt;
    return head.substr(open + 1, close - open - 1);
}

} // namespace

std::optional<std::string> preview_colour_profile(const std::filesystem::path& previews,
                                                  const std::string& uuid,
                                                  const std::string& digest) {
    std::error_code ec;
    if (std::filesystem::exists(previews / "previews.db", ec)) {
        // A failure to open, prepare, bind or step, or a query without a row, falls through to the
        // file header below.
        if (auto conn = open_sqlite_immutable(previews / "previews.db")) {
            auto st = conn->prepare(
                "SELECT colorProfile FROM Pyramid WHERE uuid = ? AND digest = ? LIMIT 1");
            if (st && st->bind(1, uuid) && st->bind(2, digest)) {
                auto more = st->step();
                if (more && *more)
                    if (auto name = st->row().text(0)) return name;
            }
        }
    }
    return lrprev_header_profile(previews, uuid, digest);
}

bool is_adobe_rgb(const std::optional<std::string>& profile) {
    if (!profile) return false;
    std::string name;
    // Drops spaces and lowers the rest, so "Adobe RGB" becomes "adobergb". The cast matters
    // because `tolower` is undefined for negative `char` values.
    for (char c : *profile)
        if (c != ' ') name += char(std::tolower(static_cast<unsigned char>(c)));
    return name == "adobergb";
}

} // namespace lrcat
