// Loading of the metadata write-back settings and the field-settings builders.
#include "desktop/server/meta_settings.hpp"

#include "core/database/database_migrations.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace server {

namespace {
struct FieldDefaults {
    std::string_view name;
    std::string_view xmp;
    bool lang_alt;
    bool enabled;
    std::string_view mode;
    std::string_view template_text;
};

const FieldDefaults field_defaults[] = {
    {"title", "dc:title", true, false, "fillIfEmpty", "{common-name-summary}"},
    {"description", "dc:description", true, false, "fillIfEmpty",
     "An image of {common-name-summary} taken on {date} with a {lens}."},
    {"headline", "photoshop:Headline", false, false, "fillIfEmpty",
     "{common-name-summary} \u2014 {location}"},
    {"keywords", "dc:subject", false, true, "append", "{common-name}"},
};

const FieldDefaults* defaults_of(std::string_view field) {
    for (const auto& d : field_defaults) {
        if (d.name == field) return &d;
    }
    return nullptr;
}

std::string read(db::Connection& conn, std::string_view key, std::string_view fallback) {
    return database_migrations::get_setting(conn, key, fallback);
}
} // namespace

const std::vector<std::string_view>& meta_field_names() {
    static const std::vector<std::string_view> names = {"title", "description", "headline",
                                                        "keywords"};
    return names;
}

const std::vector<std::string_view>& fallback_tokens() {
    static const std::vector<std::string_view> tokens = {"common-name",
                                                         "synonyms",
                                                         "specie",
                                                         "genus",
                                                         "family",
                                                         "order",
                                                         "class",
                                                         "date",
                                                         "camera",
                                                         "lens",
                                                         "focal-length",
                                                         "location",
                                                         "common-name-summary",
                                                         "species-summary",
                                                         "subject-count"};
    return tokens;
}

std::string sync_setting_key(std::string_view field, std::string_view attribute) {
    std::string key = "sync.";
    key += field;
    key += '.';
    key += attribute;
    return key;
}

MetaSettings MetaSettings::load(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) {
        MetaSettings defaults;
        defaults.fields.push_back({"keywords", "{common-name}", xmp::WriteMode::append(),
                                   MissingPolicy::fallback, MultiPolicy::all});
        return defaults;
    }
    auto guard = app->db.writer.lock();
    return load_from(guard.conn());
}

MetaSettings MetaSettings::load_from(db::Connection& conn) {
    MetaSettings out;
    for (std::string_view token : fallback_tokens()) {
        std::string value = read(conn, "sync.fallback." + std::string(token), "");
        if (!value.empty()) out.fallbacks.emplace(std::string(token), std::move(value));
    }
    for (const FieldDefaults& d : field_defaults) {
        const bool enabled =
            read(conn, sync_setting_key(d.name, "enabled"), d.enabled ? "1" : "0") == "1";
        const bool added =
            read(conn, sync_setting_key(d.name, "added"), enabled ? "1" : "0") == "1";
        if (!added || !enabled) continue;
        const std::string mode_text = read(conn, sync_setting_key(d.name, "mode"), d.mode);
        if (mode_text != "fillIfEmpty" && mode_text != "replace" && mode_text != "append") {
            continue;
        }
        MetaField field;
        field.field = std::string(d.name);
        field.mode = xmp::WriteMode::from_text(mode_text);
        field.template_text = read(conn, sync_setting_key(d.name, "template"), d.template_text);
        const std::string missing = read(conn, sync_setting_key(d.name, "missing"), "fallback");
        field.missing = missing == "blank"       ? MissingPolicy::blank
                        : missing == "skipField" ? MissingPolicy::skip_field
                                                 : MissingPolicy::fallback;
        const std::string multi = read(conn, sync_setting_key(d.name, "multi"), "all");
        field.multi = multi == "dominant" ? MultiPolicy::dominant
                      : multi == "mixed"  ? MultiPolicy::mixed
                                          : MultiPolicy::all;
        out.fields.push_back(std::move(field));
    }
    out.sync_analysis_block = read(conn, "sync_analysis_block", "1") != "0";
    out.global_keyword_template = read(conn, "sync.keywords.global_template", "");
    return out;
}

nlohmann::json field_catalogue_entry(db::Connection& conn, std::string_view field) {
    const FieldDefaults* d = defaults_of(field);
    const bool default_enabled = d != nullptr && d->enabled;
    const bool enabled =
        read(conn, sync_setting_key(field, "enabled"), default_enabled ? "1" : "0") == "1";
    const bool added = read(conn, sync_setting_key(field, "added"), enabled ? "1" : "0") == "1";
    const std::string_view default_template = d != nullptr ? d->template_text : "";
    const std::string_view default_mode = d != nullptr ? d->mode : "";
    nlohmann::json out;
    out["field"] = std::string(field);
    out["xmp"] = d != nullptr ? nlohmann::json(std::string(d->xmp)) : nlohmann::json(nullptr);
    out["langAlt"] = d != nullptr && d->lang_alt;
    out["added"] = added;
    out["enabled"] = enabled;
    out["template"] = read(conn, sync_setting_key(field, "template"), default_template);
    out["defaultTemplate"] = std::string(default_template);
    out["mode"] = read(conn, sync_setting_key(field, "mode"), default_mode);
    out["missing"] = read(conn, sync_setting_key(field, "missing"), "fallback");
    out["multi"] = read(conn, sync_setting_key(field, "multi"), "all");
    out["globalTemplate"] = field == "keywords"
                                ? nlohmann::json(read(conn, "sync.keywords.global_template", ""))
                                : nlohmann::json(nullptr);
    return out;
}

nlohmann::json field_catalogue(db::Connection& conn) {
    nlohmann::json out = nlohmann::json::array();
    for (std::string_view field : meta_field_names())
        out.push_back(field_catalogue_entry(conn, field));
    return out;
}

nlohmann::json fallback_map(db::Connection& conn) {
    nlohmann::json out = nlohmann::json::object();
    for (std::string_view token : fallback_tokens()) {
        out[std::string(token)] = read(conn, "sync.fallback." + std::string(token), "");
    }
    return out;
}

} // namespace server
