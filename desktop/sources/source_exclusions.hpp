// The excluded sub-folders of folder sources.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// The source's excluded folders (distinct, in rel_dir order, entries empty once "/" is trimmed
/// dropped). A failing query gives an empty list; never fails.
std::vector<std::string> excluded_dirs(db::Connection& conn, std::string_view catalog);

} // namespace server
