// The metadata revision of a catalog: whether its stored metadata are recent enough for stacks.
#pragma once

#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server::stacks {

/// The revision current metadata reads write.
inline constexpr std::string_view kMetaRevision = "2";

/// Stores the setting "meta_rev:<catalog>" = "2" on the writer connection; a failure is dropped.
void mark_meta_rev(db::Connection& conn, std::string_view catalog);

} // namespace server::stacks
