// The metadata revision marker of a catalog.
#include "desktop/home/stacks/meta_rev.hpp"

#include "core/database/database_migrations.hpp"

#include <string>

namespace server::stacks {

void mark_meta_rev(db::Connection& conn, std::string_view catalog) {
    std::string key = "meta_rev:";
    key += catalog;
    (void)database_migrations::set_setting(conn, key, kMetaRevision);
}

} // namespace server::stacks
