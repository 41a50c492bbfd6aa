// Loading of the metadata write-back settings and the field-settings builders, over the field
// defaults of `metadata_sync::FieldConfig`.
#include "desktop/metadata/meta_settings.hpp"

#include "core/database/database_migrations.hpp"
#include "core/metadata_sync/templates.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace server {

namespace {

using metadata_sync::FieldConfig;
using metadata_sync::setting_key;

// Reads the write-back settings as text, each with a default at hand, and builds from them either
// the `MetaSettings` that drive the writing or the JSON that lists them. Both routes take defaults
// from `FieldConfig::defaults` and the flags from `meta_enabled_added`, so they agree on which
// fields are on. The loader drops fields that are off or have an unknown mode, while the catalogue
// keeps each field with its stored text. `MetaSettings::load` locks the writer itself; the other
// functions use the connection they are given.
std::string meta_read(db::Connection& conn, std::string_view key, std::string_view fallback) {
    return database_migrations::get_setting(conn, key, fallback);
}

/// "enabled" and "added" of a field: stored "1", else the default's flag; "added" follows
/// "enabled" until it is stored.
std::pair<bool, bool> meta_enabled_added(db::Connection& conn, std::string_view field,
                                         const FieldConfig& defaults) {
    const bool enabled = meta_read(conn, setting_key(field, "enabled"), defaults.enabled ? "1" : "0") == "1";
    // With "enabled" stored as "0" and "added" as "1" the result is false, true: the field is
    // listed but not written. With "added" not stored it would be false, false.
    const bool added = meta_read(conn, setting_key(field, "added"), enabled ? "1" : "0") == "1";
    return {enabled, added};
}

} // namespace

MetaSettings MetaSettings::load(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) {
        MetaSettings defaults;
        const FieldConfig keywords = FieldConfig::defaults("keywords");
        // The values follow the member order of `MetaField`. The mode is optional in the defaults,
        // and this line relies on the keywords having one.
        defaults.fields.push_back({"keywords", keywords.template_text, *keywords.mode,
                                   keywords.missing, keywords.multi});
        return defaults;
    }
    // Held until `load_from` returns; a caller that already has the writer uses `load_from`
    // directly.
    auto guard = app->db.writer.lock();
    return load_from(guard.conn());
}

MetaSettings MetaSettings::load_from(db::Connection& conn) {
    MetaSettings out;
    for (std::string_view token : metadata_sync::base_tokens()) {
        std::string value = meta_read(conn, "sync.fallback." + std::string(token), "");
        if (!value.empty()) out.fallbacks.emplace(std::string(token), std::move(value));
    }
    for (std::string_view name : metadata_sync::sync_field_names()) {
        const FieldConfig d = FieldConfig::defaults(name);
        const auto [enabled, added] = meta_enabled_added(conn, name, d);
        if (!added || !enabled) continue;
        const std::string mode_text = meta_read(conn, setting_key(name, "mode"), metadata_sync::mode_text(d.mode));
        // An unknown mode drops the field instead of falling back to its default, so a bad setting
        // writes nothing. The catalogue still shows the stored text.
        if (mode_text != "fillIfEmpty" && mode_text != "replace" && mode_text != "append") continue;
        MetaField field;
        field.field = std::string(name);
        field.mode = xmp::WriteMode::from_text(mode_text);
        field.template_text = meta_read(conn, setting_key(name, "template"), d.template_text);
        // The default is passed in its text form, so stored and default values go through the same
        // parser.
        field.missing = metadata_sync::missing_from_text(
            meta_read(conn, setting_key(name, "missing"), metadata_sync::missing_text(d.missing)));
        field.multi = metadata_sync::multi_from_text(
            meta_read(conn, setting_key(name, "multi"), metadata_sync::multi_text(d.multi)));
        out.fields.push_back(std::move(field));
    }
    // On unless stored as exactly "0", the reverse of the field flags, which are off unless
    // exactly "1".
    out.sync_analysis_block = meta_read(conn, "sync_analysis_block", "1") != "0";
    out.global_keyword_template = meta_read(conn, "sync.keywords.global_template", "");
    return out;
}

nlohmann::json field_catalogue_entry(db::Connection& conn, std::string_view field) {
    const FieldConfig d = FieldConfig::defaults(field);
    const std::string_view property = metadata_sync::field_property(field);
    const auto [enabled, added] = meta_enabled_added(conn, field, d);
    nlohmann::json out;
    out["field"] = std::string(field);
    // JSON null, not an empty string, marks a field without an XMP property.
    out["xmp"] = property.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::string(property));
    out["langAlt"] = metadata_sync::field_lang_alt(field);
    out["added"] = added;
    out["enabled"] = enabled;
    out["template"] = meta_read(conn, setting_key(field, "template"), d.template_text);
    out["defaultTemplate"] = d.template_text;
    out["mode"] = meta_read(conn, setting_key(field, "mode"), metadata_sync::mode_text(d.mode));
    out["missing"] = meta_read(conn, setting_key(field, "missing"), metadata_sync::missing_text(d.missing));
    out["multi"] = meta_read(conn, setting_key(field, "multi"), metadata_sync::multi_text(d.multi));
    // Only keywords have a global template; the other fields carry null.
    out["globalTemplate"] = field == "keywords"
                                ? nlohmann::json(meta_read(conn, "sync.keywords.global_template", ""))
                                : nlohmann::json(nullptr);
    return out;
}

nlohmann::json field_catalogue(db::Connection& conn) {
    nlohmann::json out = nlohmann::json::array();
    for (std::string_view field : metadata_sync::sync_field_names())
        out.push_back(field_catalogue_entry(conn, field));
    return out;
}

nlohmann::json fallback_map(db::Connection& conn) {
    nlohmann::json out = nlohmann::json::object();
    // Lists tokens without a fallback too, as empty text, where `load_from` leaves them out.
    for (std::string_view token : metadata_sync::base_tokens())
        out[std::string(token)] = meta_read(conn, "sync.fallback." + std::string(token), "");
    return out;
}

} // namespace server
