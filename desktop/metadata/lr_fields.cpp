// Planning the Lightroom field write of a photo and recording the fields the plug-in confirmed.
#include "desktop/metadata/lr_fields.hpp"

#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "core/keywords/photo_lineages.hpp"
#include "core/metadata_sync/keyword_list.hpp"
#include "core/metadata_sync/templates.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/keywords/delivery_seams.hpp"
#include "desktop/keywords/flush_planners.hpp"
#include "desktop/keywords/keyword_deliveries.hpp"
#include "desktop/keywords/keyword_lang.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/metadata/meta_settings.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/metadata/sync_facts.hpp"

#include <algorithm>
#include <mutex>
#include <set>

namespace server {

namespace {

/// The Lightroom field a write-back field goes to; nothing for the fields Lightroom does not get.
std::optional<std::string_view> lr_fields_field_name(std::string_view field) {
    // Only `description` changes its name, to `caption`. The names returned here are also the keys
    // of the written-fields record, so they must stay the same strings that
    // `record_confirmed_lr_fields` stores under.
    if (field == "title") return "title";
    if (field == "description") return "caption";
    if (field == "headline") return "headline";
    if (field == "keywords") return "keywords";
    return std::nullopt;
}

// `MetaSettings::load_from` lets only three modes through, but a caller may hand in its own
// settings; a field whose mode is of kind `other` is left out of the action.
bool lr_fields_known_mode(const xmp::WriteMode& mode) {
    return mode.kind() != xmp::WriteMode::Kind::other;
}

// A field that was never recorded gives nothing, while one recorded as empty gives an empty
// string.
std::optional<std::string> lr_fields_recorded(const std::map<std::string, std::string>& recorded,
                                              std::string_view field) {
    auto it = recorded.find(std::string(field));
    if (it == recorded.end()) return std::nullopt;
    return it->second;
}

} // namespace

std::map<std::string, std::string> lr_written_fields(db::Connection& conn,
                                                     std::string_view lr_id) {
    std::map<std::string, std::string> out;
    auto rows = conn.execute("SELECT field, value FROM lr_written_fields WHERE lr_id = ?", {lr_id});
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto field = rows->get_text(r, 0);
        auto value = rows->get_text(r, 1);
        if (field && value) out[*field] = *value;
    }
    return out;
}

bool store_lr_written_field(db::Connection& conn, std::string_view lr_id, std::string_view field,
                            std::string_view value, std::string_view mode,
                            std::int64_t written_at) {
    // One statement: a failure leaves the earlier record, which the next "_prev" still needs.
    return conn
        .execute("INSERT OR REPLACE INTO lr_written_fields (lr_id, field, value, mode, written_at) "
                 "VALUES (?, ?, ?, ?, ?)",
                 {lr_id, field, value, mode, written_at})
        .has_value();
}

// Works in two phases: whatever needs the connection is copied into the locals below while the
// writer is held, then the templates are resolved after its release. The fields planned here come
// back through `record_confirmed_lr_fields`, whose records supply the previous values of the next
// plan.
std::optional<PendingAction> lr_fields_action(const ServerState& state, std::string_view lr_id,
                                              const MetaSettings* settings) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    const std::string names_spec = names_lang(state);
    const std::string keyword_spec = keyword_lang(state);

    std::vector<MetaField> fields;
    std::string global_template;
    std::map<std::string, std::string> fallbacks;
    std::map<std::string, std::string> recorded;
    std::set<std::string> in_hierarchy;
    FactsFromDb names_part;
    std::optional<FactsFromDb> keyword_part;
    {
        auto writer = app->db.writer.lock();
        db::Connection& conn = writer.conn();
        // Loaded on the connection already locked here, because `MetaSettings::load` would lock
        // the writer a second time.
        const MetaSettings loaded = settings ? MetaSettings{} : MetaSettings::load_from(conn);
        // May refer to `loaded`, which ends with this block, so everything needed later is copied
        // out of it before then.
        const MetaSettings& chosen = settings ? *settings : loaded;
        fields = chosen.fields;
        if (fields.empty()) return std::nullopt;
        const bool wants_keywords = std::any_of(fields.begin(), fields.end(),
                                                [](const MetaField& f) { return f.field == "keywords"; });
        names_part = sync_facts_db_part(conn, lr_id, names_spec);
        // Names and keywords may be set to different languages. A second set of facts is read only
        // when they differ and keywords are wanted; otherwise `keyword_part` stays empty and the
        // name facts serve both.
        if (wants_keywords && names_spec != keyword_spec)
            keyword_part = sync_facts_db_part(conn, lr_id, keyword_spec);
        // The tuple holds copies, so nothing refers to the settings once `with` has returned.
        const auto [hierarchical, detail_text, root] = app->settings.with([](const ServerSettings& s) {
            return std::tuple{s.auto_write_hierarchical, s.keyword_detail, s.keyword_root_node};
        });
        // Collects, in lower case, the names on the photo's keyword lineages, so that the flat
        // list planned below can leave them out. With the switch off or no `images` row the set
        // stays empty and no name is dropped.
        if (wants_keywords && hierarchical) {
            auto id_rows = conn.execute("SELECT id FROM images WHERE lr_id = ?", {lr_id});
            std::optional<std::int64_t> image_id;
            if (id_rows && id_rows->row_count() > 0) image_id = id_rows->get_int64(0, 0);
            if (image_id) {
                // Taken while the writer is held: code that holds this mutex must not wait for the
                // writer, or the two threads block each other.
                std::lock_guard tax_lock(app->taxonomy_mutex);
                const taxonomy::TaxonomyDb* tax = app->taxonomy ? &*app->taxonomy : nullptr;
                for (const keywords::Lineage& lineage : keywords::written_and_validated_lineages(
                         conn, *image_id, tax, keyword_spec,
                         keywords::KeywordDetail::from_setting(detail_text)))
                    for (const std::string& name : keywords::with_root(lineage, root))
                        in_hierarchy.insert(common::lower_unicode(name));
            }
        }
        global_template = chosen.global_keyword_template;
        fallbacks = chosen.fallbacks;
        recorded = lr_written_fields(conn, lr_id);
    }
    // Runs after the writer is released and consumes the database part, so `names_part` must not
    // be used after this.
    const metadata_sync::PhotoFacts names_facts =
        sync_facts_taxonomy_part(state, std::move(names_part), names_spec);
    std::optional<metadata_sync::PhotoFacts> keyword_facts;
    if (keyword_part)
        keyword_facts = sync_facts_taxonomy_part(state, std::move(*keyword_part), keyword_spec);

    PendingAction::WriteFields action;
    action.lr_id = std::string(lr_id);
    bool planned = false;
    for (const MetaField& field : fields) {
        const auto lr_field = lr_fields_field_name(field.field);
        if (!lr_field || !lr_fields_known_mode(field.mode)) continue;
        // The fallbacks are shared by all fields, but the policies for missing and multiple values
        // belong to the one field, hence a new context for each.
        metadata_sync::ResolveContext context;
        context.fallbacks = fallbacks;
        context.missing = field.missing;
        context.multi = field.multi;
        if (*lr_field == "keywords") {
            std::vector<std::string> names =
                metadata_sync::resolve_keyword_list(field.template_text, global_template,
                                                    keyword_facts ? *keyword_facts : names_facts,
                                                    context)
                    .keywords;
            // Compared in lower case: with a lineage of Animals, Bird, Owl in the hierarchy, the
            // resolved names "owl" and "Night" leave only "Night".
            std::erase_if(names, [&](const std::string& name) {
                return in_hierarchy.contains(common::lower_unicode(name));
            });
            std::optional<std::vector<std::string>> previous;
            if (auto text = lr_fields_recorded(recorded, "keywords"))
                previous = lr_written_keywords(*text);
            // An empty list is still planned when earlier names are on record: with "owl" recorded
            // and nothing resolved now, the action carries no keywords and "owl" as previous. With
            // no record, or an empty one, there is nothing to change and the field is skipped.
            if (names.empty() && (!previous || previous->empty())) continue;
            action.keywords = std::move(names);
            action.keywords_mode = field.mode.text();
            action.keywords_prev = std::move(previous);
            planned = true;
            continue;
        }
        const metadata_sync::Resolution resolved =
            metadata_sync::resolve_template(field.template_text, names_facts, context);
        // Unlike keywords, a text field that resolves to nothing is skipped even if a value was
        // recorded before, so this action never carries an empty title, caption or headline.
        if (!resolved.value) continue;
        // Trimmed before the emptiness test, so a template that yields only blanks counts as no
        // value and "  Dawn " is sent as "Dawn".
        std::string value(common::trim_unicode(*resolved.value));
        if (value.empty()) continue;
        std::optional<std::string> previous = lr_fields_recorded(recorded, *lr_field);
        if (*lr_field == "title") {
            action.title = std::move(value);
            action.title_mode = field.mode.text();
            action.title_prev = std::move(previous);
        } else if (*lr_field == "caption") {
            action.caption = std::move(value);
            action.caption_mode = field.mode.text();
            action.caption_prev = std::move(previous);
        } else {
            // Only the headline can get here: the name lookup gives four names, and keywords,
            // title and caption have been handled above.
            action.headline = std::move(value);
            action.headline_mode = field.mode.text();
            action.headline_prev = std::move(previous);
        }
        planned = true;
    }
    // The action has its `lr_id` set from the start, so this flag is what tells whether it holds a
    // field at all.
    if (!planned) return std::nullopt;
    return PendingAction(std::move(action));
}

void record_confirmed_lr_fields(const ServerState& state,
                                const std::vector<PendingAction>& actions) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // Most confirmations carry keyword writes only: they never wait for the writer here.
    const bool any_fields = std::ranges::any_of(actions, [](const PendingAction& action) {
        return action.get<PendingAction::WriteFields>() != nullptr;
    });
    if (!any_fields) return;
    // Taken once, so all records of this batch carry the same time.
    const auto now = static_cast<std::int64_t>(unix_seconds_now());
    auto writer = app->db.writer.lock();
    db::Connection& conn = writer.conn();
    for (const PendingAction& action : actions) {
        const auto* fields = action.get<PendingAction::WriteFields>();
        if (fields == nullptr) continue;
        auto record = [&](std::string_view name, const std::optional<std::string>& value,
                          const std::optional<std::string>& mode) {
            // A failed store is dropped and the loop goes on; the next plan then uses the older
            // record as its previous value.
            if (value && mode) (void)store_lr_written_field(conn, fields->lr_id, name, *value, *mode, now);
        };
        record("title", fields->title, fields->title_mode);
        record("caption", fields->caption, fields->caption_mode);
        record("headline", fields->headline, fields->headline_mode);
        // Keywords are kept as JSON text, which `lr_fields_action` turns back into a list through
        // `lr_written_keywords`. An empty list is recorded as well, so that a cleared field is not
        // planned again and again.
        if (fields->keywords && fields->keywords_mode)
            (void)store_lr_written_field(conn, fields->lr_id, "keywords",
                                         keyword_names_json(*fields->keywords),
                                         *fields->keywords_mode, now);
    }
}

// Joins the two halves of the cycle: recording what was confirmed and planning what comes next.
void install_lr_fields_hooks() {
    install_record_lr_written_fields(
        [](const ServerState& s, const std::vector<PendingAction>& actions) {
            record_confirmed_lr_fields(s, actions);
        });
    // No settings are passed, so each planned photo loads them afresh under the writer and a
    // change applies to rows parked before it.
    install_lr_fields_planner([](const ServerState& s, std::string_view lr_id) {
        return lr_fields_action(s, lr_id);
    });
}

} // namespace server
