// The burst-stack introduction flag.
#include "desktop/home/stacks/stacks_intro.hpp"

#include "core/database/database_migrations.hpp"

namespace server::stacks {

// The order matters: any stored switch value, even one meaning off, ends the introduction before
// the seen flag is read.
bool stacks_intro_due(db::Connection& conn, bool enabled) {
    if (!enabled) return false;
    if (!database_migrations::get_setting(conn, "stacks_enabled", "").empty()) return false;
    return database_migrations::get_setting(conn, "stacks_intro_seen", "") != "1";
}

} // namespace server::stacks
