// The identifiers of the link with Havrel: its photos' ids in this library, its sources'
// provider references, the catalog name of a Lightroom catalog file and the comparison form of
// paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace havrel_link {

/// "hv:" and the UUID in lower case, for a text that is, once trimmed and its ASCII letters
/// lowered, exactly 36 bytes with "-" at 8, 13, 18 and 23 and a hex digit everywhere else.
/// Nothing for any other text.
std::optional<std::string> hv_lr_id(std::string_view uuid);

/// "havrel:" and the trimmed text with ASCII letters lowered. Checks nothing ("" gives
/// "havrel:"). Never fails.
std::string havrel_provider_ref(std::string_view uuid);

/// The file stem of a catalog path (the last component after "/" or "\" without its last
/// extension), invalid UTF-8 replaced; "" when there is none. "Main.lrcat" gives "Main".
std::string lightroom_catalog_name(std::string_view path);

/// The comparison form of a path: trimmed, every trailing "\" and "/" removed, then lower-cased
/// by the full Unicode mapping. A text of slashes only becomes "". Never fails.
std::string norm(std::string_view text);

/// The last component of a path: the part after its last "/" or "\" (the whole text without
/// either). Never fails.
std::string_view last_component(std::string_view path);

} // namespace havrel_link
