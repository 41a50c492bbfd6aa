// Sync preview and keyword sample routes.
#include "desktop/metadata/sync_preview.hpp"

#include "core/database/database_migrations.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "core/keywords/lineage.hpp"
#include "core/metadata_sync/keyword_list.hpp"
#include "desktop/metadata/alt_common_names.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/keyword_lang.hpp"
#include "desktop/metadata/meta_settings.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/metadata/sync_facts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace server {

namespace {

using json = nlohmann::json;

// Used both as the lookup name for the lineages and as the "species" value shown with them, so the
// sample's label matches its keywords.
constexpr std::string_view kSampleSpecies = "Ptilostomus afer";

// "values" is written only for the two kinds that carry a list; for other kinds the key is
// missing, not empty.
json preview_warning_json(const metadata_sync::TokenWarning& warning) {
    json out{{"kind", warning.kind_name()}, {"token", warning.token}};
    if (warning.kind == metadata_sync::TokenWarning::Kind::missing_for ||
        warning.kind == metadata_sync::TokenWarning::Kind::several)
        out["values"] = warning.values;
    return out;
}

json preview_warnings_json(const std::vector<metadata_sync::TokenWarning>& warnings) {
    json out = json::array();
    for (const auto& warning : warnings)
        out.push_back(preview_warning_json(warning));
    return out;
}

/// The stored text of `entry[key]` (a field catalogue entry).
std::string preview_text(const json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

Result<Response> handle_sync_preview(ServerState& state, const Request& request) {
    Read<json> body = read_json_body(request);
    if (!body) return body.error().response();
    // A null value stands in for missing facts and converts to an empty PhotoFacts. facts_json
    // points either at it or into the body, so nothing is copied and both must live until the
    // conversion below.
    const json no_facts;
    const json* facts_json = &no_facts;
    std::string mixed_label = "Mixed";
    if (body->is_object()) {
        if (auto it = body->find("facts"); it != body->end()) facts_json = &*it;
        if (auto it = body->find("mixedLabel"); it != body->end() && it->is_string()) mixed_label = it->get<std::string>();
    }
    metadata_sync::PhotoFacts facts = sync_facts_from_json(*facts_json);

    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    // Held to the end of the handler, because the languages, settings and field catalogue are all
    // read through this connection.
    auto guard = app->db.writer.lock();
    db::Connection& conn = guard.conn();
    // The languages come from the stored setting, since the facts the page sent carry none.
    facts.alt_languages =
        metadata_sync::parse_alt_languages(database_migrations::get_setting(conn, "sync.alt_languages", ""));
    // One subject with alternative names from the page is enough to skip the taxonomy lookup for
    // all of them; the names as sent are then used.
    const bool named = std::any_of(facts.subjects.begin(), facts.subjects.end(),
                                   [](const metadata_sync::Subject& s) { return !s.alt_common.empty(); });
    if (!facts.alt_languages.empty() && !named) {
        // Taken while the writer is held, in the same order as in the settings POST, and released
        // before the templates are resolved. The empty last argument means that no chosen names
        // are passed.
        std::lock_guard lock(app->taxonomy_mutex);
        if (app->taxonomy) alt_common_names(*app->taxonomy, facts, {});
    }
    const MetaSettings settings = MetaSettings::load_from(conn);

    json fields = json::array();
    for (const json& entry : field_catalogue(conn)) {
        // A field needs both switches to appear; a missing one counts as false.
        if (!entry.value("enabled", false) || !entry.value("added", false)) continue;
        const std::string field = preview_text(entry, "field");
        const std::string template_text = preview_text(entry, "template");
        // Built anew for each field because the policies for missing and multiple values differ
        // per field, while the label and fallbacks are shared.
        metadata_sync::ResolveContext context;
        context.mixed_label = mixed_label;
        context.fallbacks = settings.fallbacks;
        context.missing = metadata_sync::missing_from_text(preview_text(entry, "missing"));
        context.multi = metadata_sync::multi_from_text(preview_text(entry, "multi"));
        const metadata_sync::Resolution resolution = metadata_sync::resolve_template(template_text, facts, context);
        // A template that resolves to no value is reported as skipped with an empty "value", which
        // keeps it apart from one that resolves to empty text.
        json answer{{"field", field},
                    {"mode", preview_text(entry, "mode")},
                    {"skipped", !resolution.value.has_value()},
                    {"value", resolution.value.value_or("")},
                    {"values", nullptr},
                    {"warnings", preview_warnings_json(resolution.warnings)}};
        // Keywords are resolved again as a list, using the global template too. That list replaces
        // "values" and "warnings", while "skipped" and "value" keep the result of the single-text
        // resolution above.
        if (field == "keywords") {
            const metadata_sync::KeywordList list = metadata_sync::resolve_keyword_list(
                template_text, preview_text(entry, "globalTemplate"), facts, context);
            answer["values"] = list.keywords;
            answer["warnings"] = preview_warnings_json(list.warnings);
        }
        fields.push_back(std::move(answer));
    }
    return Response::json(200, json{{"ok", true}, {"fields", std::move(fields)}}.dump());
}

Result<Response> handle_keywords_sample(ServerState& state, const Request&) {
    // Starting with empty arrays keeps the answer's shape the same when there is no app state or
    // no taxonomy; both cases return 200.
    json body{{"species", kSampleSpecies}, {"simple", json::array()}, {"extended", json::array()}};
    AppState* app = state.app();
    if (app == nullptr) return Response::json(200, body.dump());
    // The language and the root node are copied out before the taxonomy mutex is taken, so the
    // settings are not read while it is held.
    const std::string spec = keyword_lang(state);
    const std::string root = app->settings.with([](const ServerSettings& s) { return s.keyword_root_node; });
    std::lock_guard lock(app->taxonomy_mutex);
    if (!app->taxonomy) return Response::json(200, body.dump());
    const taxonomy::TaxonomyDb& tax = *app->taxonomy;
    // Both lists use the same species, language and root and differ only in the level of detail,
    // so the page can compare them directly.
    body["simple"] = keywords::with_root(
        keywords::lineage_from_taxonomy_detail(tax, kSampleSpecies, spec, keywords::KeywordDetail::Simple), root);
    body["extended"] = keywords::with_root(
        keywords::lineage_from_taxonomy_detail(tax, kSampleSpecies, spec, keywords::KeywordDetail::Extended), root);
    return Response::json(200, body.dump());
}

} // namespace server
