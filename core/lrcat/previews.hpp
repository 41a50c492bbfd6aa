// Lightroom's preview stores beside a catalog: the preview index, the .lrprev files and the
// small JPEGs of root-pixels.db.
#pragma once

#include "core/common/result.hpp"
#include "core/lrcat/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <initializer_list>
#include <utility>
#include <vector>

namespace lrcat {

/// One entry of the preview index.
struct PreviewRef {
    std::string uuid;
    std::string digest;
    std::optional<std::string> orientation;
};

/// image id (the catalog's id_local) -> its preview entry: one list sorted by id, filled once
/// and then only read (a catalog's worth of map nodes costs more to build than to search).
class PreviewIndex {
public:
    using Entry = std::pair<std::int64_t, PreviewRef>;
    using const_iterator = std::vector<Entry>::const_iterator;

    PreviewIndex() = default;
    /// Entries in any order; of two with the same id the later one is kept.
    PreviewIndex(std::vector<Entry> entries);
    PreviewIndex(std::initializer_list<Entry> entries)
        : PreviewIndex(std::vector<Entry>(entries)) {}

    /// The entry of `id`, or `end()`.
    const_iterator find(std::int64_t id) const;
    bool contains(std::int64_t id) const { return find(id) != end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
};

/// The ImageCacheEntry rows of a previews.db connection (later rows win); unreadable rows are
/// skipped; the prepare error otherwise.
Result<PreviewIndex> preview_index(const Connection& previews_db);

/// The .lrprev file of an entry: folder / uuid[0] / uuid[0..4] / "<uuid>-<digest>.lrprev";
/// nothing for a uuid shorter than 4 bytes.
std::optional<std::filesystem::path> lrprev_path(const std::filesystem::path& previews,
                                                 const std::string& uuid,
                                                 const std::string& digest);
/// A copy of the longest JPEG stream in the .lrprev file; nothing when unreadable or none.
std::optional<std::vector<std::uint8_t>> lrprev_largest_jpeg(const std::filesystem::path& previews,
                                                             const std::string& uuid,
                                                             const std::string& digest);
/// The JPEG of root-pixels.db for (uuid, digest); nothing when missing or on any error.
std::optional<std::vector<std::uint8_t>> root_pixels_jpeg(const std::filesystem::path& previews,
                                                          const std::string& uuid,
                                                          const std::string& digest);

/// The colour profile Lightroom rendered the preview (uuid, digest) in: previews.db's
/// Pyramid.colorProfile, else the `colorProfile = "..."` of the .lrprev file's header; nothing
/// when neither says (no table, no file, no such entry).
std::optional<std::string> preview_colour_profile(const std::filesystem::path& previews,
                                                  const std::string& uuid,
                                                  const std::string& digest);

/// Whether a profile name read by `preview_colour_profile` is Adobe RGB (1998): "AdobeRGB" or
/// "Adobe RGB", any case.
bool is_adobe_rgb(const std::optional<std::string>& profile);

} // namespace lrcat
