// The comparison form of source and catalog paths: pure text work, no disk access.
#pragma once

#include <string>
#include <string_view>

namespace server {

/// Backslashes become slashes, Unicode lower case, a leading "//?/" dropped (texts of at least
/// four bytes), trailing slashes removed. Never fails.
std::string normalize_path_for_compare(std::string_view path);

} // namespace server
