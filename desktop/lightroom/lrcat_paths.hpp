// Catalog paths on the server side: snapshots of side databases, validation of paths given by
// users and the plug-in, comparison of two catalog paths, and a catalog name to its file.
#pragma once

#include "core/lrcat/catalog.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// A snapshot connection ("immutable=1", no probe) of any SQLite file of a catalog.
using lrcat::open_sqlite_immutable;

/// Whether `text` names an existing regular file with the extension "lrcat" (any ASCII case)
/// once trimmed; any control character (U+0000-U+001F, U+007F-U+009F) anywhere refuses it.
/// File-system failures answer false.
bool catalogue_lrcat_valide(std::string_view text);

/// Whether two paths name one catalog file: equal comparison forms, else equal canonical
/// paths; false when either cannot be resolved.
bool same_catalog_file(std::string_view a, std::string_view b);

/// The file path of the named catalog (its `catalogs` row, under the writer lock), or, for no
/// name or a blank one, the path the plug-in last reported. Absent on any failure, for a
/// missing row and for an empty path.
std::optional<std::string> lrcat_path_for(const ServerState& state,
                                          const std::optional<std::string>& name);

} // namespace server
