// Keyword lists and paths of a catalog, and the pixel-source audit.
#include "core/lrcat/keywords.hpp"

#include "core/lrcat/catalog.hpp"
#include "core/lrcat/facts.hpp"
#include "core/lrcat/flat_index.hpp"
#include "core/common/text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lrcat {
namespace {

// Bounds the climb up a parent chain in `keyword_tags_of`: two rows naming each other as parent (5
// -> 7 -> 5) would otherwise never end. It counts the rows visited, blank names included, so a
// chain of 70 keeps the 64 nearest the attached keyword and loses the 6 at the top.
constexpr int kMaxDepth = 64;

// The keyword links into `out`, or why they could not be read.
void read_links(const Connection& conn, KeywordLinks& out) {
    // The casts bring ids stored as 12, '12' or 12.0 to one integer, which the in-memory matching
    // by equal key relies on.
    auto links = conn.prepare(
        "SELECT CAST(image AS INTEGER), CAST(tag AS INTEGER) FROM AgLibraryKeywordImage");
    if (!links) {
        // Kept instead of returned, because `keyword_tags_of` looks at it only after `none()`:
        // asking for photos the catalog does not hold still succeeds.
        out.links_error = links.error();
        return;
    }
    auto done = links->each([&](const Row& row) {
        auto image = row.integer(0);
        auto tag = row.integer(1);
        if (image && tag) out.links.emplace_back(*image, *tag);
    });
    // Links read before the failure stay in `out.links`; the error set here is what keeps them
    // from being used.
    if (!done) out.links_error = done.error();
}

} // namespace

Result<KeywordTree> read_keyword_tree(const Connection& conn) {
    KeywordTree tree;
    auto st = conn.prepare(
        "SELECT CAST(id_local AS INTEGER), CAST(parent AS INTEGER), name FROM AgLibraryKeyword");
    if (!st) return std::unexpected(st.error());
    auto done = st->each([&](const Row& row) {
        auto id = row.integer(0);
        auto parent = row.opt_integer(1);
        auto name = row.opt_text(2);
        // `parent` and `name` test whether the cell could be read, not whether it holds a value: a
        // NULL parent (a top-level keyword) or a NULL name passes as an empty optional and the row
        // is kept.
        if (id && parent && name) tree.rows.push_back({*id, *parent, std::move(*name)});
    });
    if (!done) return std::unexpected(done.error());
    // Synonyms are optional: any failure leaves the map empty.
    if (auto syn = conn.prepare("SELECT CAST(keyword AS INTEGER), name FROM "
                                "AgLibraryKeywordSynonym WHERE name IS NOT NULL")) {
        // Filled aside and moved into the tree only after a complete read, so a failure halfway
        // leaves no partial synonyms.
        std::unordered_map<std::int64_t, std::vector<std::string>> synonyms;
        auto read = syn->each([&](const Row& row) {
            auto id = row.integer(0);
            auto name = row.text(1);
            if (id && name) synonyms[*id].push_back(std::move(*name));
        });
        if (read) tree.synonyms = std::move(synonyms);
    }
    return tree;
}

Result<KeywordLinks> read_keyword_links(const Connection& conn, KeywordRows rows) {
    KeywordLinks out;
    // This half leaves `keywords` and the photo rows empty, so its links must be joined with the
    // other half before paths can be resolved. A failed read still returns a value, with the
    // reason in `links_error`.
    if (rows == KeywordRows::links) {
        read_links(conn, out);
        return out;
    }
    out.keywords.reserve(1024);
    auto st = conn.prepare(
        "SELECT CAST(id_local AS INTEGER), name, CAST(parent AS INTEGER) FROM AgLibraryKeyword");
    if (!st) return std::unexpected(st.error());
    auto loaded = st->each([&](const Row& row) {
        auto id = row.integer(0);
        auto name = row.opt_text(1);
        auto parent = row.opt_integer(2);
        if (id && name && parent) out.keywords[*id] = {std::move(*name), *parent};
    });
    if (!loaded) return std::unexpected(loaded.error());

    // One pass over the photos and one over the keyword links, matched in memory: a catalog's
    // own indexes cannot serve a join on ids that may be stored as text or real, and the callers
    // ask for every photo of a catalog anyway.
    auto photos = conn.prepare("SELECT CAST(id_local AS INTEGER), id_global FROM Adobe_images");
    if (!photos) return std::unexpected(photos.error());
    auto listed = photos->each([&](const Row& row) {
        auto local = row.integer(0);
        if (!local || row.is_null(1)) return;
        auto global = row.text_view(1);
        if (!global) return;
        // The three appends go together: entry k of `locals` owns the bytes of `globals` from the
        // end of entry k-1 up to its own end. Ids "ab" and "cde" give "abcde" with ends 2 and 5.
        out.locals.push_back(*local);
        out.globals += *global;
        out.global_ends.push_back(out.globals.size());
    });
    if (!listed) return std::unexpected(listed.error());
    if (rows == KeywordRows::all) read_links(conn, out);
    return out;
}

// Goes from global id to place in `ids`, then from local id to that place. The first table views
// the strings of `ids` and dies with the constructor; the one kept holds only integers, so neither
// argument has to outlive the object.
AskedPhotos::AskedPhotos(const KeywordLinks& read, std::span<const std::string> ids)
    : asked_(ids.size()), photo_of_local_(ids.size()) {
    FlatIndex<std::string_view> asked(ids.size());
    // The first place of a repeated id wins: for "a", "b", "a" the photo "a" maps to 0, and place
    // 2 keeps an empty list.
    for (std::size_t i = 0; i < ids.size(); ++i) asked.try_emplace(ids[i], static_cast<std::uint32_t>(i));
    // Two photo rows with one global id share its paths, in link order; a later row of one
    // local id replaces the earlier one.
    std::size_t from = 0;
    for (std::size_t k = 0; k < read.locals.size(); ++k) {
        const std::string_view global(read.globals.data() + from, read.global_ends[k] - from);
        from = read.global_ends[k];
        // The assignment through the returned pointer does the replacing; `try_emplace` alone
        // would keep the earlier row's place.
        if (const auto* found = asked.find(global)) *photo_of_local_.try_emplace(read.locals[k], *found).first = *found;
    }
}

Result<KeywordTags> keyword_tags_of(const KeywordLinks& read, std::span<const std::string> ids) {
    return keyword_tags_of(read, AskedPhotos(read, ids));
}

Result<KeywordTags> keyword_tags_of(const KeywordLinks& read, const AskedPhotos& photos) {
    KeywordTags out;
    // Sized before the early return, since `read_keyword_paths` indexes this list by the place of
    // each id.
    out.photo_paths.resize(photos.asked());
    if (photos.none()) return out;
    if (read.links_error) return std::unexpected(*read.links_error);

    // A keyword's path is the same on every photo: walked once per keyword, and keywords with
    // the same path share one entry.
    constexpr std::uint32_t kNoPath = UINT32_MAX;
    const auto& keywords = read.keywords;
    FlatIndex<std::int64_t> path_of_tag(keywords.size());
    std::unordered_map<std::string, std::uint32_t> path_of_text;
    // Climbs from the attached keyword to the top, collecting names leaf first, then reverses
    // them. "Oak" under "Tree" is collected as Oak, Tree and stored as Tree, Oak.
    auto walk = [&](std::int64_t tag) -> std::uint32_t {
        if (const auto* known = path_of_tag.find(tag)) return *known;
        std::vector<std::string> path;
        std::int64_t current = tag;
        for (int step = 0; step < kMaxDepth; ++step) {
            auto it = keywords.find(current);
            // A parent without a row ends the climb but keeps the names found so far; a tag
            // without a row ends up with no path.
            if (it == keywords.end()) break;
            if (it->second.name) {
                const auto trimmed = common::trim_unicode(*it->second.name);
                // A blank name is skipped while the climb goes on, so the keywords below it appear
                // directly under its parent.
                if (!trimmed.empty()) path.emplace_back(trimmed);
            }
            if (!it->second.parent) break;
            current = *it->second.parent;
        }
        std::reverse(path.begin(), path.end());
        std::uint32_t index = kNoPath;
        if (!path.empty()) {
            // Each name with its length in front: no two paths give one text.
            std::string text;
            // {"a", "b"} becomes "1:a1:b", while the single name "a1:b" becomes "4:a1:b".
            for (const auto& name : path) {
                text += std::to_string(name.size());
                text += ':';
                text += name;
            }
            auto [entry, added] =
                path_of_text.try_emplace(std::move(text), static_cast<std::uint32_t>(out.paths.size()));
            // The index offered above is the size of `out.paths` before this push, so pushing only
            // when the text is new keeps each index equal to its path's position.
            if (added) out.paths.push_back(std::move(path));
            index = entry->second;
        }
        // `kNoPath` is remembered too, so a keyword without a usable name is not walked again.
        return *path_of_tag.try_emplace(tag, index).first;
    };
    // Each link's photo first, so that each photo's list is sized once, then filled in link order.
    constexpr std::uint32_t kNoPhoto = UINT32_MAX;
    std::vector<std::uint32_t> photo_of_link(read.links.size(), kNoPhoto);
    std::vector<std::uint32_t> links_of_photo(photos.asked());
    for (std::size_t k = 0; k < read.links.size(); ++k) {
        if (const auto* photo = photos.place_of(read.links[k].first)) {
            photo_of_link[k] = *photo;
            ++links_of_photo[*photo];
        }
    }
    for (std::size_t p = 0; p < links_of_photo.size(); ++p)
        if (links_of_photo[p] > 0) out.photo_paths[p].reserve(links_of_photo[p]);
    // Walking only the links of asked photos keeps unused paths out of `out.paths`. A photo linked
    // to two keywords with the same path gets that index twice.
    for (std::size_t k = 0; k < read.links.size(); ++k) {
        if (photo_of_link[k] == kNoPhoto) continue;
        const std::uint32_t path = walk(read.links[k].second);
        if (path != kNoPath) out.photo_paths[photo_of_link[k]].push_back(path);
    }
    return out;
}

Result<KeywordTags> read_keyword_tags(const Connection& conn, std::span<const std::string> ids) {
    auto read = read_keyword_links(conn);
    if (!read) return std::unexpected(read.error());
    return keyword_tags_of(*read, ids);
}

Result<KeywordPaths> read_keyword_paths(const Connection& conn, std::span<const std::string> ids) {
    auto tags = read_keyword_tags(conn, ids);
    if (!tags) return std::unexpected(tags.error());
    KeywordPaths out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& list = tags->photo_paths[i];
        // Photos without keywords get no entry. A repeated id has its list at the first place
        // only, so it is skipped here the second time.
        if (list.empty()) continue;
        std::vector<std::vector<std::string>> paths;
        paths.reserve(list.size());
        for (const auto index : list) paths.push_back(tags->paths[index]);
        out.emplace(ids[i], std::move(paths));
    }
    return out;
}

CatalogAudit audit_catalog(const Connection& conn, const std::filesystem::path& previews,
                           std::span<const LrcatPhoto> photos, const PreviewIndex& index) {
    const auto edited = edited_image_ids(conn);
    std::unordered_set<std::string> root_uuids;
    // Passing an error code makes `exists` answer false on failure instead of throwing, so an
    // unreachable file counts as absent.
    std::error_code ec;
    const auto root_db = previews / "root-pixels.db";
    if (std::filesystem::exists(root_db, ec)) {
        if (auto rp = open_sqlite_immutable(root_db)) {
            if (auto st = rp->prepare("SELECT uuid FROM RootPixels")) {
                (void)st->each([&](const Row& row) {
                    if (auto uuid = row.text(0)) root_uuids.insert(std::move(*uuid));
                });
            }
        }
    }
    CatalogAudit audit;
    std::unordered_set<std::int64_t> audited;
    for (const auto& photo : photos) {
        ++audit.photos;
        audited.insert(photo.id_local);
        // `edited` is empty when the history cannot be read, and every photo then counts as
        // unedited.
        ++(edited.contains(photo.id_local) ? audit.edited : audit.unedited);
        auto entry = index.find(photo.id_local);
        // The first source that matches takes the photo, which keeps the four counts adding up to
        // `photos`: one with both a preview and its original on disk counts only under `preview`.
        // An index entry with an empty uuid falls through to the next source.
        if (entry != index.end() && !entry->second.uuid.empty())
            ++audit.preview;
        else if (photo.path && std::filesystem::exists(std::filesystem::path(*photo.path), ec))
            ++audit.original_decode;
        else if (root_uuids.contains(photo.id_global))
            ++audit.rootpixels;
        else
            ++audit.skip;
    }
    // Orphans are relative to the list passed in: with a subset of the catalog, the previews of
    // the photos left out are counted here as well.
    for (const auto& [id, ref] : index)
        if (!audited.contains(id)) ++audit.orphan_previews;
    return audit;
}

} // namespace lrcat
