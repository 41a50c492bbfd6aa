// The metadata write-back choices (which fields to write, their templates and policies, the
// per-token fallbacks), read from the "sync.*" settings in one go.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "core/metadata_sync/field_config.hpp"
#include "core/xmp/written.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;

using metadata_sync::MissingPolicy;
using metadata_sync::MultiPolicy;

/// One field to write.
struct MetaField {
    std::string field;
    std::string template_text;
    xmp::WriteMode mode;
    MissingPolicy missing = MissingPolicy::fallback;
    MultiPolicy multi = MultiPolicy::all;
};

struct MetaSettings {
    /// The fields to write, in field order; a field not to be written is absent.
    std::vector<MetaField> fields;
    std::string global_keyword_template;
    /// Only tokens whose fallback text is not empty.
    std::map<std::string, std::string> fallbacks;
    bool sync_analysis_block = true;

    /// Reads the settings under the writer lock of `state`; defaults for a frame-only state.
    static MetaSettings load(const ServerState& state);
    /// Reads the settings on `conn`. Never fails: missing or unreadable settings give defaults.
    static MetaSettings load_from(db::Connection& conn);
};

/// The field-settings entry of `field`, with the stored texts as they are. Never fails.
nlohmann::json field_catalogue_entry(db::Connection& conn, std::string_view field);
/// The four entries in field order.
nlohmann::json field_catalogue(db::Connection& conn);
/// Token -> stored fallback text ("" when unset), for the fifteen tokens.
nlohmann::json fallback_map(db::Connection& conn);

} // namespace server
