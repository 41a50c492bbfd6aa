// The settings object of GET "/settings".
#include "desktop/settings/settings_object.hpp"

#include "core/database/database_migrations.hpp"
#include "core/platform/processors.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/home/stack_settings.hpp"
#include "desktop/home/stacks/stacks_intro.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_settings.hpp"
#include "desktop/shell/interest.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace server {

namespace {

// Answered as "keyword_root_default" next to the current "keyword_root_node", so the page can tell
// the default root from the one in use.
constexpr const char* default_keyword_root = "Wrenlo Tree Of Life";

// One pooled reader per key, as each key is independent of the others.
std::string stored(AppState* app, const char* key, const char* fallback) {
    // Without a database each key answers its fallback, which is how the object of defaults comes
    // about. The reader is released on return, so successive keys may see the table before and
    // after a concurrent update.
    if (app == nullptr) return fallback;
    auto reader = app->db.read_pool.lock();
    return database_migrations::get_setting(reader.conn(), key, fallback);
}

// Copies plain fields only and needs no database. `out` is a sorted nlohmann::json object, so the
// order of these lines does not affect the answer. The caller must overlay the import switches on
// `s` beforehand, as this function does not look at the live ones.
void put_in_memory(nlohmann::json& out, const ServerSettings& s) {
    out["apple_import_enabled"] = s.apple_import_enabled;
    out["apple_write_albums"] = s.apple_write_albums;
    out["apple_write_keywords"] = s.apple_write_keywords;
    out["auto_write_hierarchical"] = s.auto_write_hierarchical;
    out["auto_write_keywords"] = s.auto_write_keywords;
    out["auto_write_keywords_jpeg"] = s.auto_write_keywords_jpeg;
    out["auto_write_keywords_psd"] = s.auto_write_keywords_psd;
    out["auto_write_location"] = s.auto_write_location;
    out["bioclip_enabled"] = s.bioclip_enabled;
    // 32-bit values widened as they are: 0.05 answers 0.05000000074505806.
    out["bioclip_min_confidence"] = static_cast<double>(s.bioclip_min_confidence);
    out["coreml_enabled"] = s.coreml_enabled;
    out["diag_dump"] = s.diag_dump;
    out["focus_advanced_enabled"] = s.focus_advanced_enabled;
    out["focus_advanced_eye_enabled"] = s.focus_advanced_eye_enabled;
    out["focus_advanced_gate_enabled"] = s.focus_advanced_gate_enabled;
    out["folder_import_enabled"] = s.folder_import_enabled;
    out["google_import_enabled"] = s.google_import_enabled;
    out["independent_import_enabled"] = s.independent_import_enabled;
    out["keep_awake_during_analysis"] = s.keep_awake_during_analysis;
    out["keyword_detail"] = s.keyword_detail;
    out["keyword_language"] = s.keyword_language;
    out["keyword_root_node"] = s.keyword_root_node;
    out["low_power_in_background"] = s.low_power_in_background;
    out["low_quality_gate_enabled"] = s.low_quality_gate_enabled;
    out["lr_direct_analysis"] = s.lr_direct_analysis;
    out["lr_write_xmp_sidecar"] = s.lr_write_xmp_sidecar;
    out["lrcloud_import_enabled"] = s.lrcloud_import_enabled;
    out["name_language"] = s.name_language;
    out["name_strict"] = s.name_strict;
    out["rtdetr_min_confidence"] = static_cast<double>(s.rtdetr_min_confidence);
    out["skip_rejected"] = s.skip_rejected;
    out["skip_small_images"] = s.skip_small_images;
    out["stress_test_workers"] = s.stress_test_workers;
    out["thumbnail_size"] = s.thumbnail_size;
}

} // namespace

nlohmann::json settings_object(const ServerState& state, const std::optional<std::string>& scan_env,
                               unsigned processors) {
    AppState* app = state.app();
    nlohmann::json out = nlohmann::json::object();
    // The import switches live apart from the settings copy once the server runs.
    ServerSettings memory = app != nullptr ? app->settings.get() : ServerSettings{};
    if (app != nullptr) {
        memory.folder_import_enabled = app->import_switches.folder.get();
        memory.apple_import_enabled = app->import_switches.apple.get();
        memory.google_import_enabled = app->import_switches.google.get();
        memory.lrcloud_import_enabled = app->import_switches.lrcloud.get();
        memory.independent_import_enabled = app->import_switches.independent.get();
    }
    put_in_memory(out, memory);
    // One copy serves all the stack values, so "stacks_enabled" and "stacks_intro_due" agree even
    // if an update switches stacks while this runs.
    const StackSettings stacks = app != nullptr ? app->stack_settings : StackSettings{};
    out["stacks_enabled"] = stacks.enabled();
    out["stack_gap_ms"] = stacks.gap_ms();
    out["keyword_root_default"] = default_keyword_root;

    // A missing row counts as on, and a stored value counts as on only if it is exactly "1".
    out["geo_prior_enabled"] = stored(app, "geo_prior_enabled", "1") == "1";
    out["name_languages"] = stored(app, "name_languages", "");
    out["folder_pair_raw_jpeg"] = stored(app, "folder_pair_raw_jpeg", "1") == "1";
    // The block gives its reader back before the `stored` calls further down, so this function
    // does not hold one pooled reader while asking for another.
    if (app != nullptr) {
        auto reader = app->db.read_pool.lock();
        out["stacks_intro_due"] = stacks::stacks_intro_due(reader.conn(), stacks.enabled());
    } else {
        // With no table to tell whether the introduction was seen, it is due whenever stacks are
        // on.
        out["stacks_intro_due"] = stacks.enabled();
    }

    // An environment text that `scan_workers_override` does not accept counts as no override, the
    // same as an unset variable.
    const auto overridden = scan_env ? scan_workers_override(*scan_env) : std::nullopt;
    const std::uint32_t chosen = SCAN_WORKERS_SETTING.load();
    const std::uint32_t fallback = scan_workers_auto(processors);
    // The environment wins over the chosen count, and 0 there means that none was chosen. With an
    // override of 6, a choice of 4 and an automatic count of 8 the answer is 6; without the
    // override it is 4; with a choice of 0 as well it is 8.
    out["scan_workers"] = overridden ? *overridden : (chosen != 0 ? chosen : fallback);
    // Stays the automatic count even when another one is in force, so the page can show both.
    out["scan_workers_default"] = fallback;
    out["scan_workers_overridden"] = overridden.has_value();

    std::optional<std::vector<std::string>> families;
    if (app != nullptr) {
        auto reader = app->db.read_pool.lock();
        families = interest::read(reader.conn());
    }
    // null means that no choice could be read, which the page can tell from an empty list, a
    // choice of no family.
    out["interest_families"] = families ? nlohmann::json(*families) : nlohmann::json(nullptr);
    out["photo_vote_enabled"] = stored(app, "photo_vote_enabled", "0") == "1";
    // On when absent: the context re-proposal runs until the user switches it off.
    out["geo_context_enabled"] = stored(app, "geo_context_enabled", "1") == "1";
    // Compared the other way round from the switches above: any stored text except "0" counts as
    // on, not just "1".
    out["auto_analyze_imports"] = stored(app, "auto_analyze_imports", "1") != "0";
    // The notice of a JPEG or PSD left unwritten by its switch, dismissed for good.
    out["write_notice_dismissed_jpeg"] = stored(app, "write_notice_dismissed_jpeg", "0") == "1";
    out["write_notice_dismissed_psd"] = stored(app, "write_notice_dismissed_psd", "0") == "1";
    return out;
}

Result<Response> handle_get_settings(ServerState& state, const Request&) {
    // The environment is read on each request, and `settings_object` receives it as a parameter,
    // so that the function itself depends only on its arguments and the application's state. An
    // unset variable becomes nothing, not an empty text.
    const char* scan_env = std::getenv("WRENLO_SCAN_WORKERS");
    const auto object =
        settings_object(state, scan_env ? std::optional<std::string>(scan_env) : std::nullopt,
                        platform::usable_processors().value_or(0));
    return Response::json(200, object.dump());
}

} // namespace server
