// Photos brought back whose thumbnail is owed (`pending_thumbnails`): written in the commit that
// brings them back, cleared once the thumbnail is made, so that a crash in between leaves the
// next scan of their source to make it.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
}

namespace database {

/// A photo owed its thumbnail; `path` is empty when the photo is no longer stored.
struct OwedThumbnail {
    std::string lr_id;
    std::string path;
};

/// The photos of `catalog` owed their thumbnail; a failing read gives none.
std::vector<OwedThumbnail> owed_thumbnails(db::Connection& conn, std::string_view catalog);

/// In one transaction: the photos `made` get the thumbnail version `version` (their display
/// image, made from the old file, is dropped with its version and preview), and the photos
/// `made` and `settled` are owed nothing any more.
Result<void> settle_thumbnails(db::Connection& conn, std::span<const std::string> made,
                               std::span<const std::string> settled, std::int64_t version);

} // namespace database
