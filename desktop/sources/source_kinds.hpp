// Source kinds on the server: the per-kind import switches, the refusal a route sends when a
// switch is off, and the catalog lookup that source routes start from.
#pragma once

#include "core/source/source_kind.hpp"
#include "desktop/rt/sync.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace server {

class ServerState;
struct ServerSettings;

/// The five import switches, each behind its own lock; `lightroom` and `havrel` have none.
struct ImportSwitches {
    rt::Locked<bool> folder{true};
    rt::Locked<bool> apple{false};
    rt::Locked<bool> google{true};
    rt::Locked<bool> lrcloud{false};
    rt::Locked<bool> independent{true};

    /// The switch of a kind; null for `lightroom` and `havrel`.
    rt::Locked<bool>* of(source::SourceKind kind);
};

/// Copies the start-up values of the loaded settings into the switches (Apple always off).
void set_import_switches(ImportSwitches& switches, const ServerSettings& settings);

/// A known catalog's path, kind and import scope (path and scope may be absent).
struct SourceKindPath {
    std::optional<std::string> path;
    source::SourceKind kind = source::SourceKind::lightroom;
    std::optional<std::string> import_scope;
};

/// Looks the catalog up on a pooled reader; nothing when it is unknown, on any database error
/// or for a state without a database.
std::optional<SourceKindPath> source_kind_path(const ServerState& state, std::string_view name);

/// Whether imports of `kind` are switched on now (`lightroom` and `havrel` always; a state
/// without application members only for those two).
bool import_on(const ServerState& state, source::SourceKind kind);

/// Changes one switch at once (the settings writer calls it); nothing for kinds without one.
void set_import_on(const ServerState& state, source::SourceKind kind, bool on);

/// {"ok": false, "error": "<kind>_import_disabled"}: what a route answers (status 200) instead
/// of working when `import_on` said no.
nlohmann::json forbidden_source(source::SourceKind kind);

} // namespace server
