// Whether each catalog's stacks can be trusted: Lightroom catalogs whose file opens, folder and
// Apple Photos catalogs whose metadata were read at the current revision.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace db {
class Connection;
} // namespace db

namespace server::stacks {

/// {"currentRev": 2, "needsSync": {"photos", "sources"}, "sources": [{"kind", "name", "photos",
/// "reason", "status"}], "unreachable": {"photos", "sources"}}, sources by status (needs_sync,
/// unreachable, ready) then name. Never fails: an unreadable catalog list lists nothing.
nlohmann::json readiness(db::Connection& conn);

} // namespace server::stacks
