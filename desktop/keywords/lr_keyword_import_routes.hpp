// Taking species keywords already set in a Lightroom catalog as validations: the route that
// starts the import, and the place where the import itself is installed.
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <functional>
#include <string>

namespace server {

/// The import of `catalog`'s keywords (a preview unless `apply`): its JSON answer, or an error
/// code ("unknown_catalog", "not_lightroom", ...).
using ImportFn = std::function<std::expected<nlohmann::json, std::string>(
    const ServerState& state, const std::string& catalog, bool apply)>;

/// Installs the import in place of `import_from_keywords`, installed from the start (installing
/// again replaces it; an empty function uninstalls it).
void install_import_from_keywords(ImportFn import);

/// POST "/lr-keywords/import" {"catalog": text, "apply": boolean}: the import's answer
/// unchanged, or {"ok": false, "error"}; "not_available_in_this_build" while no import is
/// installed.
Result<Response> handle_lr_keywords_import(ServerState& state, const Request& request);

} // namespace server
