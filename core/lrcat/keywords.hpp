// Keywords of a catalog (the whole list with synonyms, and the paths attached to photos) and
// the audit of where a catalog's pixels can come from.
#pragma once

#include "core/common/result.hpp"
#include "core/lrcat/flat_index.hpp"
#include "core/lrcat/photos.hpp"
#include "core/lrcat/previews.hpp"
#include "core/lrcat/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lrcat {

struct KeywordRow {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent;
    std::optional<std::string> name;
};

/// Every keyword row in SQLite's order and the synonyms of each keyword in row order.
struct KeywordTree {
    std::vector<KeywordRow> rows;
    std::unordered_map<std::int64_t, std::vector<std::string>> synonyms;
};

/// id_global -> keyword paths (top level first, attached keyword last).
using KeywordPaths = std::unordered_map<std::string, std::vector<std::vector<std::string>>>;

/// The keyword paths of a list of photos with each distinct path held once.
struct KeywordTags {
    /// Distinct paths (top level first, attached keyword last), none empty.
    std::vector<std::vector<std::string>> paths;
    /// For each asked photo, in the order asked, the indexes into `paths` of its keywords in
    /// link order; empty for a photo without keywords, not in the catalog or asked again.
    std::vector<std::vector<std::uint32_t>> photo_paths;
};

/// A catalog's keywords, photo ids and keyword links as read, before the photos asked are
/// known (so that the reading can go beside other work).
struct KeywordLinks {
    struct Keyword {
        std::optional<std::string> name;
        std::optional<std::int64_t> parent;
    };
    std::unordered_map<std::int64_t, Keyword> keywords;
    std::vector<std::int64_t> locals;     ///< photo rows with a global id, in row order
    std::string globals;                  ///< their global ids one after another
    std::vector<std::size_t> global_ends; ///< where each ends in `globals`
    std::vector<std::pair<std::int64_t, std::int64_t>> links; ///< (image, tag) in row order
    /// Why the links could not be read: an error only once a photo asked is in the catalog.
    std::optional<Error> links_error;
};

/// Which rows `read_keyword_links` reads: all, or its two halves (for two connections at once:
/// the links are most of the rows).
enum class KeywordRows { all, keywords_and_photos, links };

/// Where pixels can come from for a list of photos; preview + original_decode + rootpixels +
/// skip = photos, edited + unedited = photos.
struct CatalogAudit {
    std::uint64_t photos = 0;
    std::uint64_t edited = 0;
    std::uint64_t unedited = 0;
    std::uint64_t preview = 0;
    std::uint64_t original_decode = 0;
    std::uint64_t rootpixels = 0;
    std::uint64_t skip = 0;
    std::uint64_t orphan_previews = 0;
};

/// The keyword list; a catalog without synonyms gives an empty map. SQLite's error when the
/// keyword table cannot be read.
Result<KeywordTree> read_keyword_tree(const Connection& conn);
/// The keyword paths of the photos (one read of the photo ids and one of the keyword links,
/// whatever the count); a walk stops after 64 keywords, so a looping chain ends; unnamed and
/// blank keywords add no name. SQLite's error on failure.
Result<KeywordPaths> read_keyword_paths(const Connection& conn, std::span<const std::string> ids);
/// The same reading, with each path held once and the photos by their place in `ids`.
Result<KeywordTags> read_keyword_tags(const Connection& conn, std::span<const std::string> ids);
/// `read_keyword_tags` in two steps: the catalog's rows (SQLite's error when the keywords or
/// the photos cannot be read), then the photos of `ids` among them (the links' error then).
Result<KeywordLinks> read_keyword_links(const Connection& conn, KeywordRows rows = KeywordRows::all);
Result<KeywordTags> keyword_tags_of(const KeywordLinks& read, std::span<const std::string> ids);

/// The photos of `ids` among the photo rows of `read` (the first step of `keyword_tags_of`: it
/// needs the photo rows, not the links, so it can go while they are read). Never fails.
class AskedPhotos {
public:
    AskedPhotos(const KeywordLinks& read, std::span<const std::string> ids);
    /// How many photos were asked.
    std::size_t asked() const { return asked_; }
    /// True when no photo asked is in the catalog.
    bool none() const { return photo_of_local_.empty(); }
    /// The place in the ids asked of the photo row `local`, or null.
    const std::uint32_t* place_of(std::int64_t local) const { return photo_of_local_.find(local); }

private:
    std::size_t asked_ = 0;
    FlatIndex<std::int64_t> photo_of_local_;
};
/// `keyword_tags_of` with the photos placed beforehand; `read` needs its links now.
Result<KeywordTags> keyword_tags_of(const KeywordLinks& read, const AskedPhotos& photos);
/// Counts the pixel sources of the photos; never fails (unreadable parts count as empty).
CatalogAudit audit_catalog(const Connection& conn, const std::filesystem::path& previews,
                           std::span<const LrcatPhoto> photos, const PreviewIndex& index);

} // namespace lrcat
