// The user's settings that handlers consult for every photo, read once from the settings table
// into memory at start, with the one-off repairs of stored values.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// Scan worker count chosen in the settings (1..32); 0 until set. Read by the folder scan.
extern std::atomic<std::uint32_t> SCAN_WORKERS_SETTING;

/// The in-memory settings of the server state.
struct ServerSettings {
    float bioclip_min_confidence = 0.05f;
    bool bioclip_enabled = true;
    float rtdetr_min_confidence = 0.5f;
    bool coreml_enabled = true;
    std::uint32_t thumbnail_size = 1600;
    bool auto_write_keywords = true;
    bool auto_write_keywords_jpeg = false;
    bool auto_write_keywords_psd = false;
    bool lr_write_xmp_sidecar = false;
    bool apple_write_albums = false;
    bool apple_write_keywords = false;
    std::string name_language = "en";
    std::vector<std::string> name_languages;
    std::string keyword_detail = "extended";
    std::string keyword_language;
    bool keyword_leaf_format_used = false;
    bool name_strict = true;
    bool auto_write_hierarchical = true;
    bool auto_write_location = false;
    std::string keyword_root_node = "Wrenlo Tree Of Life";
    bool skip_rejected = true;
    bool skip_small_images = true;
    bool keep_awake_during_analysis = false;
    bool low_power_in_background = false;
    bool folder_import_enabled = true;
    bool apple_import_enabled = false; ///< no setting: off on this platform
    bool google_import_enabled = true;
    bool lrcloud_import_enabled = false;
    bool lrcloud_connected = false; ///< handed to the cloud link's state when it exists
    bool independent_import_enabled = true;
    bool focus_advanced_enabled = false;
    bool focus_advanced_eye_enabled = true;
    bool focus_advanced_gate_enabled = false;
    bool low_quality_gate_enabled = false;
    bool lr_direct_analysis = true;
    bool stress_test_workers = false;
    bool diag_dump = false;
};

/// Reads an environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The process environment.
EnvLookup process_env();

/// Loaders that run between the settings, in start order; each may be empty (skipped).
struct SettingsLoaders {
    std::function<void(db::Connection&)> mobile_state;
    std::function<void(db::Connection&)> stack_settings;
    std::function<void(db::Connection&)> install_id;
};

/// Reads every setting in start order on `conn` (the writer's connection, before anyone else
/// uses it), runs the loaders between them, repairs a stored detector confidence of 0.05 and
/// converts the old keyword leaf format. `channel` is the update channel ("prod" makes the cloud
/// import default off). Never fails: unreadable settings take their defaults, failed repair
/// writes are ignored.
ServerSettings load_server_settings(db::Connection& conn, std::string_view channel,
                                    const EnvLookup& env, const SettingsLoaders& loaders = {});

/// The name-language list of a stored or posted text: the comma-separated items trimmed of
/// Unicode white space, those of 1 to 12 bytes, at most the first five. Never fails.
std::vector<std::string> split_name_languages(std::string_view text);

/// An unsigned 32-bit decimal with an optional leading "+"; nothing for anything else.
std::optional<std::uint32_t> parse_u32(std::string_view text);

/// The ingest permit count from WRENLO_INGEST_INFLIGHT: its unsigned value, or 16 when it is
/// absent, not a number or 0.
std::size_t ingest_permits(const EnvLookup& env);

} // namespace server
