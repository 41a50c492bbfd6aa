// The photo files of one stem in a folder, from a listing kept while the folder is unchanged,
// so that asking for every photo of a large folder does not read the folder once per photo.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xmp {

/// The photo files of `folder` as (stem, name), sorted, read now (regular files, not links, as
/// the folder walk counts them); an unreadable folder gives what was read of it.
std::vector<std::pair<std::string, std::string>>
photos_by_stem(const std::filesystem::path& folder);

/// Names of the photo files of `stem` in `folder` (regular files, not links, as the folder walk
/// counts them), `self` first and always among them. A listing is reused while the folder's
/// identity and modification time stay the same and that time lies a few seconds in the past
/// (a change within the clock's tick cannot hide behind it).
std::vector<std::string> stem_photos_in(const std::filesystem::path& folder,
                                        std::string_view stem, const std::string& self);

} // namespace xmp
