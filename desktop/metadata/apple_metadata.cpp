// The keywords, title and caption of an Apple Photos item, planned and recorded.
#include "desktop/metadata/apple_metadata.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/metadata_sync/keyword_list.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/keywords/keyword_deliveries.hpp"
#include "desktop/keywords/keyword_lang.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/metadata/lr_fields.hpp"
#include "desktop/metadata/meta_settings.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/metadata/sync_facts.hpp"

#include <atomic>
#include <set>

namespace server {

// Works in two stages: settings, recorded names and database facts are read under the writer lock,
// then the taxonomy part and the templates are worked out after it is released. Without an app the
// plan holds only the photo id.
AppleMetadataPlan plan_apple_metadata(const ServerState& state, std::string_view lr_id,
                                      const MetaSettings* settings) {
    AppleMetadataPlan plan;
    plan.lr_id = std::string(lr_id);
    AppState* app = state.app();
    if (app == nullptr) return plan;
    const std::string keyword_spec = keyword_lang(state);
    std::optional<MetaSettings> loaded;
    std::optional<MetaField> keyword_field;
    std::vector<std::string> previous;
    std::string global_template;
    std::map<std::string, std::string> fallbacks;
    std::optional<FactsFromDb> part;
    {
        auto writer = app->db.writer.lock();
        db::Connection& conn = writer.conn();
        if (!settings) loaded = MetaSettings::load_from(conn);
        // Either the caller's settings or the ones just loaded. `loaded` is declared outside the
        // block because lr_fields_action needs it again after the lock is gone.
        const MetaSettings& chosen = settings ? *settings : *loaded;
        // The first "keywords" field with a usable mode wins. One whose mode is `other` is passed
        // over and does not end the search.
        for (const MetaField& field : chosen.fields)
            if (field.field == "keywords" && field.mode.kind() != xmp::WriteMode::Kind::other) {
                keyword_field = field;
                break;
            }
        if (keyword_field) {
            // The names recorded by earlier runs, against which the stale ones are found below.
            const auto recorded = lr_written_fields(conn, lr_id);
            if (auto it = recorded.find("keywords"); it != recorded.end())
                previous = lr_written_keywords(it->second);
            global_template = chosen.global_keyword_template;
            fallbacks = chosen.fallbacks;
            // Filled exactly when `keyword_field` is set, which is why it can be dereferenced
            // below without a test.
            part = sync_facts_db_part(conn, lr_id, keyword_spec);
        }
    }
    if (keyword_field) {
        const metadata_sync::PhotoFacts facts =
            sync_facts_taxonomy_part(state, std::move(*part), keyword_spec);
        metadata_sync::ResolveContext context;
        context.fallbacks = std::move(fallbacks);
        context.missing = keyword_field->missing;
        context.multi = keyword_field->multi;
        plan.keywords = metadata_sync::resolve_keyword_list(keyword_field->template_text,
                                                            global_template, facts, context)
                            .keywords;
        std::set<std::string> planned;
        // Names are compared in lower case: with "Heron" planned, and "HERON" and "Tern" recorded,
        // only "Tern" is stale. Stale names keep their recorded spelling.
        for (const std::string& name : plan.keywords) planned.insert(common::lower_unicode(name));
        for (const std::string& name : previous)
            if (!planned.contains(common::lower_unicode(name))) plan.stale.push_back(name);
        // Stale names alone still make a plan: with nothing planned and "Tern" recorded,
        // route_apple_metadata stores an empty keyword list.
        plan.has_keyword_plan = !plan.keywords.empty() || !plan.stale.empty();
    }
    // Without `settings` the block above has always filled `loaded`, so the dereference holds.
    if (auto action = lr_fields_action(state, lr_id, settings ? settings : &*loaded)) {
        const auto& fields = *action->get<PendingAction::WriteFields>();
        // A title is taken only together with its mode, and the caption likewise.
        // route_apple_metadata relies on this when it dereferences the mode after testing just the
        // text.
        if (fields.title && fields.title_mode) {
            plan.title = fields.title;
            plan.title_mode = fields.title_mode;
        }
        if (fields.caption && fields.caption_mode) {
            plan.caption = fields.caption;
            plan.caption_mode = fields.caption_mode;
        }
    }
    return plan;
}

void apply_apple_metadata_plan(const AppleMetadataPlan&) {
    static std::atomic<bool> said{false};
    // exchange returns the earlier value in one atomic step, so a single caller sees false and
    // logs, even when several threads arrive together.
    if (!said.exchange(true))
        applog::durable("[apple] writing to the Photos library is not available in this build");
}

void route_apple_metadata(const ServerState& state, std::string_view lr_id,
                          const MetaSettings* settings) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // Planning takes the writer lock itself, so it must be finished before this function takes
    // that lock below.
    const AppleMetadataPlan plan = plan_apple_metadata(state, lr_id, settings);
    if (!plan.has_keyword_plan && !plan.title && !plan.caption) return;
    apply_apple_metadata_plan(plan);
    // One time for the whole plan, so its keywords, title and caption are recorded with the same
    // stamp.
    const auto now = static_cast<std::int64_t>(unix_seconds_now());
    auto writer = app->db.writer.lock();
    db::Connection& conn = writer.conn();
    // Only the planned names go into the record; the stale ones are left out of the stored text.
    if (plan.has_keyword_plan) {
        (void)store_lr_written_field(conn, lr_id, "keywords", keyword_names_json(plan.keywords),
                                     "append", now);
    }
    if (plan.title)
        (void)store_lr_written_field(conn, lr_id, "title", *plan.title, *plan.title_mode, now);
    if (plan.caption)
        (void)store_lr_written_field(conn, lr_id, "caption", *plan.caption, *plan.caption_mode,
                                     now);
}

} // namespace server
