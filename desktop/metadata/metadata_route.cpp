// Metadata routing of one photo: the Lightroom, Apple Photos and file roads. On the file road
// the destination's packet is read once, every configured field, the keywords, the location
// values, the Written records and the Analysis block are set in it, and it is written back once.
#include "desktop/metadata/metadata_routing.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/dop/dop_info.hpp"
#include "core/metadata_sync/field_plan.hpp"
#include "core/metadata_sync/keyword_list.hpp"
#include "core/metadata_sync/location.hpp"
#include "core/metadata_sync/templates.hpp"
#include "core/xmp/analysis.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/iim.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/written.hpp"
#include "desktop/ingest/identify.hpp"
#include "desktop/metadata/analysis_doc.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/metadata/apple_metadata.hpp"
#include "desktop/metadata/file_sync_hold.hpp"
#include "desktop/keywords/keyword_lang.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/metadata/location_facts.hpp"
#include "desktop/metadata/lr_fields.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/metadata/lr_location_action.hpp"
#include "desktop/metadata/meta_settings.hpp"
#include "desktop/metadata/meta_target.hpp"
#include "desktop/metadata/own_writes.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/metadata/sync_facts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace server {

namespace {

/// One row of the field table: where a configured field goes in the packet.
struct RouteFieldSpec {
    std::string_view field;
    std::string_view property;
    // Picks the helpers that read and write the property: `bag` goes through the keyword merge,
    // the other two through the text field planner.
    enum class Form { lang_alt, text, bag } form;
    std::string_view ns_decl;
};

// Used for lookup only; the order in which fields are written is that of the settings. A
// configured field that is not listed here is skipped on the file road.
constexpr RouteFieldSpec kRouteFields[] = {
    {"title", "dc:title", RouteFieldSpec::Form::lang_alt, xmp::DC_NS_DECL},
    {"description", "dc:description", RouteFieldSpec::Form::lang_alt, xmp::DC_NS_DECL},
    {"headline", "photoshop:Headline", RouteFieldSpec::Form::text, xmp::PHOTOSHOP_NS_DECL},
    {"keywords", "dc:subject", RouteFieldSpec::Form::bag, xmp::DC_NS_DECL},
};

// Returns null for a field the table does not know; otherwise the pointer refers to the static
// table and stays valid.
const RouteFieldSpec* route_field_spec(std::string_view field) {
    for (const auto& spec : kRouteFields)
        if (spec.field == field) return &spec;
    return nullptr;
}

/// The switches that pick the roads, read together.
struct RouteSwitches {
    bool auto_write_keywords = true;
    bool auto_write_location = false;
    bool lr_write_xmp_sidecar = false;
    bool apple_write_keywords = false;
};

RouteSwitches route_switches(AppState& app) {
    // The four switches are copied in one access, so a settings change halfway through a photo
    // cannot mix old and new values.
    return app.settings.with([](const ServerSettings& s) {
        // Filled by position: this order must follow the members of `RouteSwitches`. All are
        // bools, so a swap would compile.
        return RouteSwitches{s.auto_write_keywords, s.auto_write_location, s.lr_write_xmp_sidecar,
                             s.apple_write_keywords};
    });
}

/// Everything the file road reads from the database, under one writer hold.
struct RouteDbPart {
    MetaSettings settings;
    FactsFromDb names_facts;
    // Set only when the keyword language differs from the names' language and a keywords field is
    // configured; otherwise the keywords use `names_facts`.
    std::optional<FactsFromDb> keyword_facts;
    metadata_sync::LocationFacts location;
    // Set only when fields are being written and the settings ask for the analysis block.
    std::optional<AnalysisFromDb> analysis;
};

/// The photo's facts completed from the taxonomy.
struct RouteFacts {
    metadata_sync::PhotoFacts names;
    std::optional<metadata_sync::PhotoFacts> keywords;
};

std::string route_conflict_text(const metadata_sync::ConflictReason& reason) {
    if (reason.kind == metadata_sync::ConflictReason::Kind::foreign_content)
        return "ForeignContent { current: " + common::debug_quoted(reason.text) + " }";
    return "UnknownPreviousMode { mode: " + common::debug_quoted(reason.text) + " }";
}

void route_log(const std::string& line) {
    std::fprintf(stderr, "[wrenlo] %s\n", line.c_str());
}

// Returns a copy, so the caller can go on using it after `written` has been changed. It is empty
// when the property has no record.
std::optional<xmp::WrittenField> route_written_of(const std::vector<xmp::WrittenField>& written,
                                                  std::string_view property) {
    for (const auto& record : written)
        if (record.field == property) return record;
    return std::nullopt;
}

/// The packet being built and what happened to it.
struct RoutePacket {
    std::string text;
    // Kept beside the text while the fields are planned. The records go back into the packet once,
    // just before it is written, and only when `changed` is set.
    std::vector<xmp::WrittenField> written;
    bool changed = false;
};

// The planner decides from four things: the current value, the new one, the configured mode and
// the record of what was written before. A conflict is logged and leaves both the value and its
// record as they were.
void route_text_field(RoutePacket& packet, std::string_view lr_id, const RouteFieldSpec& spec,
                      const MetaField& config, const std::string& new_text, const std::string& run_id,
                      const std::string& now) {
    const bool lang_alt = spec.form == RouteFieldSpec::Form::lang_alt;
    const std::optional<std::string> current =
        lang_alt ? xmp::read_lang_alt_in_packet(packet.text, spec.property, "x-default")
                 : xmp::parse_field_in_packet(packet.text, spec.property);
    const std::optional<xmp::WrittenField> existing = route_written_of(packet.written, spec.property);
    metadata_sync::WriteContext context;
    context.field = std::string(spec.property);
    if (lang_alt) context.lang = "x-default";
    // For the title field this gives "title.user".
    context.template_id = std::string(spec.field) + ".user";
    context.written_at = now;
    context.run_id = run_id;
    const auto plan = metadata_sync::plan_field_write(current, new_text, config.mode, existing, context);
    switch (plan.kind) {
    case metadata_sync::FieldPlan::Kind::nothing: return;
    case metadata_sync::FieldPlan::Kind::conflict:
        route_log("sync " + std::string(lr_id) + " " + std::string(spec.property) + ": laissé intact (" +
                  route_conflict_text(*plan.conflict) + ")");
        return;
    case metadata_sync::FieldPlan::Kind::write:
    case metadata_sync::FieldPlan::Kind::append_to_current: break;
    }
    // Compared without surrounding whitespace, so padding added around a value in the file does
    // not cause a rewrite.
    const std::string current_trimmed = current ? std::string(common::trim_unicode(*current)) : std::string();
    const bool same_value = current && current_trimmed == common::trim_unicode(plan.value);
    // Nothing is touched when the value, the recorded value and the recorded mode all agree. The
    // record's time and run id are left out of the comparison, since they differ from run to run
    // and would make each routing rewrite the file. An equal value without a record goes on, so
    // that it gains one.
    if (same_value && existing && plan.record && existing->value == plan.record->value &&
        existing->mode == plan.record->mode)
        return;
    packet.text = lang_alt ? xmp::set_lang_alt_in_packet(packet.text, spec.property, spec.ns_decl, "x-default",
                                                         plan.value)
                           : xmp::set_text_field_in_packet(packet.text, spec.property, spec.ns_decl, plan.value);
    if (plan.record) xmp::upsert_written(packet.written, *plan.record);
    packet.changed = true;
}

// Exact comparison: "Sea" and "sea" are two different keywords.
bool route_contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Merges the fresh keywords into the list while keeping apart what was written earlier and what
// others added. In a mode that is neither fill-if-empty nor replace, with current [sea, boat,
// mine], previous [sea, boat] and fresh [sea, harbour]: "boat" goes, the list becomes [sea, mine,
// harbour], and the record becomes [sea, harbour].
void route_keywords_field(RoutePacket& packet, std::string_view lr_id, const MetaField& config,
                          const std::vector<std::string>& fresh, const std::string& run_id,
                          const std::string& now) {
    const std::vector<std::string> current = xmp::parse_keywords_in_packet(packet.text);
    const std::optional<xmp::WrittenField> existing = route_written_of(packet.written, "dc:subject");
    // Without a record nothing is known to be written earlier, so every keyword in the packet
    // counts as someone else's.
    const std::vector<std::string> previous =
        existing ? lr_written_keywords(existing->value) : std::vector<std::string>{};
    const auto kind = config.mode.kind();
    if (kind == xmp::WriteMode::Kind::fill_if_empty && !current.empty()) {
        // A list made up solely of keywords recorded earlier counts as empty for this mode and may
        // be refreshed; one other keyword is enough to leave the whole list alone.
        const bool foreign = std::any_of(current.begin(), current.end(),
                                         [&](const std::string& k) { return !route_contains(previous, k); });
        if (foreign) {
            route_log("sync " + std::string(lr_id) + " dc:subject: laissé intact (remplir si vide, liste non vide)");
            return;
        }
    }
    std::vector<std::string> kept;
    // In replace mode `kept` starts empty, so keywords added by others are dropped along with old
    // ones.
    if (kind != xmp::WriteMode::Kind::replace) {
        // Drop what the application wrote earlier and no longer wants; the user's own stay.
        for (const auto& keyword : current)
            if (!(route_contains(previous, keyword) && !route_contains(fresh, keyword))) kept.push_back(keyword);
    }
    std::vector<std::string> counted;
    for (const auto& keyword : fresh) {
        bool count = false;
        if (!route_contains(kept, keyword)) {
            kept.push_back(keyword);
            count = true;
        } else {
            // A fresh keyword that was already in the list is recorded only if it was recorded
            // before. If the user had typed "mine" and the template later yields it too, it stays
            // unrecorded, so it survives when the template stops yielding it.
            count = route_contains(previous, keyword);
        }
        if (count && !route_contains(counted, keyword)) counted.push_back(keyword);
    }
    // The comparison includes the order. `kept` follows the current order and appends new words at
    // the end, so a merge that adds and drops nothing compares equal.
    if (kept != current) {
        packet.text = xmp::set_keywords_in_packet(packet.text, kept);
        packet.changed = true;
    }
    // Runs after the keyword list is in place because it works on the packet's text, and also when
    // the list itself did not change.
    std::string reconciled = xmp::reconcile_lineage_leaves_in_packet(packet.text);
    if (reconciled != packet.text) {
        packet.text = std::move(reconciled);
        packet.changed = true;
    }
    metadata_sync::WriteContext context;
    context.field = "dc:subject";
    context.template_id = "keywords.user";
    context.written_at = now;
    context.run_id = run_id;
    // Stored as a JSON list, which the next routing reads back as `previous`. `changed` is not set
    // here: a new time and run id alone do not cause a write, and the record reaches the file when
    // something else in the packet changes.
    xmp::upsert_written(packet.written, metadata_sync::record(context, nlohmann::json(counted).dump(), config.mode));
}

// A value that is present replaces whatever the property held, without the conflict planning of
// the text fields; a value that is absent takes back only what an earlier routing recorded.
void route_location_values(RoutePacket& packet, const metadata_sync::LocationFacts& facts,
                           const std::string& run_id, const std::string& now) {
    for (const auto& item : metadata_sync::location_values(facts)) {
        const auto read = xmp::parse_field_in_packet(packet.text, item.property);
        const std::string current = read ? std::string(common::trim_unicode(*read)) : std::string();
        const std::optional<xmp::WrittenField> existing = route_written_of(packet.written, item.property);
        if (!item.value) {
            // No record means the property was not written from here, so its content is left
            // alone.
            if (!existing) continue;
            // Removed only while it still equals the record. With "Lyon" recorded, "Lyon" in the
            // packet is cleared but "Lyon 3e" stays; in both cases the record is dropped, so later
            // routings treat what remains as someone else's.
            if (current == existing->value)
                packet.text = xmp::set_text_field_in_packet(packet.text, item.property, item.namespace_decl,
                                                            std::nullopt);
            std::erase_if(packet.written, [&](const xmp::WrittenField& r) { return r.field == item.property; });
            packet.changed = true;
            continue;
        }
        // Both the packet and the record must match. A property that already holds the right value
        // but has no record is written again to gain one, which later allows it to be taken back.
        if (current == *item.value && existing && existing->value == *item.value) continue;
        packet.text = xmp::set_text_field_in_packet(packet.text, item.property, item.namespace_decl, item.value);
        metadata_sync::WriteContext context;
        context.field = std::string(item.property);
        context.template_id = "location";
        context.written_at = now;
        context.run_id = run_id;
        xmp::upsert_written(packet.written, metadata_sync::record(context, *item.value, xmp::WriteMode::replace()));
        packet.changed = true;
    }
}

// `doc` is taken by value because it may be compacted here for an embedded JPEG packet; the other
// destinations receive it whole.
void route_analysis_block(RoutePacket& packet, const MetaTarget& target, analysis_block::AnalysisDoc doc) {
    // The block is rendered with the prefix the packet already uses; with another one the
    // comparison below could not recognise an unchanged block.
    const std::string prefix = xmp::wrenlo_prefix_of(packet.text);
    if (target.kind == MetaTarget::Kind::JpegEmbedded) {
        // The packet must fit one APP1 segment: the block gives way first. The rest of the packet
        // is measured as it will be written, with the records of the fields written this time.
        const std::string stripped =
            xmp::set_written_in_packet(xmp::set_analysis_in_packet(packet.text, std::nullopt), packet.written);
        doc = analysis_block::compact(doc, prefix, stripped.size() + 400);
    }
    const std::string block = analysis_block::render(doc, prefix);
    // An identical block leaves `changed` alone, so the analysis by itself does not cause a
    // rewrite.
    if (xmp::analysis_block_in_packet(packet.text) == std::optional<std::string>(block)) return;
    packet.text = xmp::set_analysis_in_packet(packet.text, doc);
    packet.changed = true;
}

/// The destination's packet with this photo's deferred lineage edits applied; `lineage_changed`
/// tells whether they changed it. An error when the destination cannot be read.
Result<std::optional<std::string>> route_read_packet(const MetaTarget& target, MetaContents& contents,
                                                     std::vector<DeferredLineage>& edits,
                                                     bool& lineage_changed) {
    contents = target.contents();
    if (!contents.packet) return contents.packet;
    // The packet is moved out of `contents`; from here on the caller may use only `contents.iim`.
    std::optional<std::string> packet = std::move(*contents.packet);
    if (target.kind != MetaTarget::Kind::JpegEmbedded) return packet;
    // The edits are handed out through `edits` as well, since the caller needs them when nothing
    // else in the packet changes.
    edits = take_deferred_lineage(target.path);
    for (const auto& edit : edits) {
        // Each edit works on the result of the one before, so their order matters. The removal
        // text is passed only for a removal.
        auto edited = xmp::edit_lineage_packet_jpeg(packet, edit.add, edit.keywords,
                                                    edit.add ? std::string_view() : std::string_view(edit.removal_text));
        // An edit that yields no packet is skipped, and the result of the earlier ones is kept.
        if (!edited) continue;
        // A packet created where the file had none also counts as a change.
        if (!packet || *edited != *packet) lineage_changed = true;
        packet = std::move(edited);
    }
    return packet;
}

// Brings the file's IPTC fields into the packet first, then the title, description, headline and
// country of the DOP data. It reports no change, so imported values alone do not cause a write;
// they are saved along with the next real change.
void route_imports(std::string& packet, const std::optional<iptc::IimFields>& iim, const std::string& photo_path) {
    if (iim) packet = xmp::import_iim_into_packet(packet, *iim);
    // Looked up by the photo's path, not the target's, which may be a sidecar.
    if (auto dop = dop::read_file(photo_path)) {
        iptc::IimFields fields;
        fields.title = dop->title;
        fields.description = dop->description;
        fields.headline = dop->headline;
        fields.country = dop->country;
        packet = xmp::import_iim_into_packet(packet, fields);
    }
}

// Everything comes from one hold of the writer, so the settings, facts, location and analysis
// describe the same moment. The hold ends on return; the taxonomy part is completed afterwards by
// the caller.
RouteDbPart route_read_db(AppState& app, const ServerState& state, std::string_view lr_id,
                          const MetaSettings* given, bool write_fields, const std::string& names,
                          const std::string& keyword_spec) {
    RouteDbPart part;
    auto guard = app.db.writer.lock();
    part.settings = given != nullptr ? *given : MetaSettings::load_from(guard.conn());
    part.names_facts = sync_facts_db_part(guard.conn(), lr_id, names);
    // Must look at the fields before they are cleared at the end of this function.
    const bool has_keywords = std::any_of(part.settings.fields.begin(), part.settings.fields.end(),
                                          [](const MetaField& f) { return f.field == "keywords"; });
    if (keyword_spec != names && has_keywords)
        part.keyword_facts = sync_facts_db_part(guard.conn(), lr_id, keyword_spec);
    part.location = location_facts_on(guard.conn(), lr_id);
    if (write_fields && part.settings.sync_analysis_block)
        part.analysis = read_analysis_data(guard.conn(), state, lr_id);
    // With field writing off the caller's loop over the fields then has nothing to do, while the
    // location can still be written.
    if (!write_fields) part.settings.fields.clear();
    return part;
}

/// The file road: plan everything in the destination's packet and write it once.
void route_file_road(ServerState& state, AppState& app, std::string_view lr_id, const std::string& path,
                     std::string_view kind, const MetaSettings* given, bool write_fields,
                     bool write_location) {
    const std::optional<MetaTarget> target = meta_target(state, path, kind);
    if (!target) {
        // No target has two causes: the photo file cannot be examined, which is worth a later
        // attempt, or the photo has no file destination, which is not.
        if (!is_lightroom_kind(kind) && meta_file_missing(state, path, kind)) mark_file_sync_pending(state, lr_id);
        return;
    }
    if (target->unresolved) {
        std::fprintf(stderr, "[wrenlo] metadata %s: left for later: %s\n",
                     applog::escape_control(path).c_str(), target->unresolved->c_str());
        if (!is_lightroom_kind(kind)) mark_file_sync_pending(state, lr_id);
        return;
    }
    const std::string names = names_lang(state);
    const std::string keyword_spec = keyword_lang(state);
    // Its writer hold is over when it returns, so the photo lock below is not taken under the
    // writer lock.
    RouteDbPart db_part = route_read_db(app, state, lr_id, given, write_fields, names, keyword_spec);
    RouteFacts facts;
    facts.names = sync_facts_taxonomy_part(state, std::move(db_part.names_facts), names);
    if (db_part.keyword_facts)
        facts.keywords = sync_facts_taxonomy_part(state, std::move(*db_part.keyword_facts), keyword_spec);

    // From reading the destination to restamping it, no other writer of this photo runs.
    PhotoWriteLock photo_lock{std::string(lr_id)};
    std::vector<DeferredLineage> edits;
    bool lineage_changed = false;
    MetaContents contents;
    auto read = route_read_packet(*target, contents, edits, lineage_changed);
    if (!read) {
        // Another program's metadata that cannot be read, or a packet cut short, is never
        // replaced by a fresh packet; the write did not reach the file.
        if (log_file_sync_failure(path))
            route_log("sync metadata " + path + ": " + read.error().message + " (left untouched)");
        if (!is_lightroom_kind(kind)) mark_file_sync_pending(state, lr_id);
        return;
    }
    RoutePacket packet;
    packet.text = read->value_or(xmp::empty_packet());
    // Imports come before the records are parsed and the fields planned, so that the imported
    // values count as current content and the write modes respect them.
    route_imports(packet.text, contents.iim, path);
    packet.written = xmp::parse_written_packet(packet.text);
    // One clock reading serves both texts: a value of 1000 gives the run id "r1000" and the time
    // "@1000Z".
    const std::uint64_t secs = now_secs();
    const std::string run_id = "r" + std::to_string(secs);
    const std::string now = "@" + std::to_string(secs) + "Z";

    // Each field works on the packet text left by the one before it. The context is rebuilt each
    // time because `missing` and `multi` are configured per field.
    for (const MetaField& config : db_part.settings.fields) {
        const RouteFieldSpec* spec = route_field_spec(config.field);
        if (spec == nullptr) continue;
        metadata_sync::ResolveContext context;
        context.mixed_label = "Mixed";
        context.fallbacks = db_part.settings.fallbacks;
        context.missing = config.missing;
        context.multi = config.multi;
        const bool is_keywords = spec->form == RouteFieldSpec::Form::bag;
        const metadata_sync::PhotoFacts& field_facts =
            is_keywords && facts.keywords ? *facts.keywords : facts.names;
        if (is_keywords) {
            const auto list = metadata_sync::resolve_keyword_list(
                config.template_text, db_part.settings.global_keyword_template, field_facts, context);
            route_keywords_field(packet, lr_id, config, list.keywords, run_id, now);
            continue;
        }
        const auto resolution = metadata_sync::resolve_template(config.template_text, field_facts, context);
        // A template that resolves to nothing leaves the property and its record as they are; it
        // does not clear them.
        if (!resolution.value) continue;
        route_text_field(packet, lr_id, *spec, config, *resolution.value, run_id, now);
    }
    if (write_location) route_location_values(packet, db_part.location, run_id, now);
    // Comes last because the block for a JPEG is sized against the rest of the packet, which must
    // be complete by then.
    if (db_part.analysis)
        route_analysis_block(packet, *target, build_analysis_doc(state, lr_id, facts.names, *db_part.analysis));

    if (packet.changed) {
        // The one place where the collected records enter the text.
        const std::string final_packet = xmp::set_written_in_packet(packet.text, packet.written);
        auto written = target->kind == MetaTarget::Kind::Sidecar
                           ? restamp_sidecar_after_own_write(state, lr_id, target->path, *target, final_packet)
                           : restamp_after_own_write(state, lr_id, target->path, *target, final_packet);
        if (!written) {
            mark_file_sync_pending(state, lr_id);
            if (log_file_sync_failure(path))
                route_log("sync metadata " + path + ": " + written.error().message);
        }
        // The deferred lineage edits are already part of the packet just handled, so they must not
        // be written a second time.
        return;
    }
    // Reached when fields, location and analysis changed nothing. The edits taken from the
    // deferred store exist only in memory here and would be lost if they were not written on their
    // own.
    if (lineage_changed) write_lineage_now(state, lr_id, std::move(edits));
}

} // namespace

// Looks the photo up and picks its road by catalog kind. `force` stands in for the automatic
// keyword switch alone: it turns on neither the location nor the Lightroom sidecar nor the Apple
// Photos switch. A null `settings` makes the file road load its own.
void route_metadata_with(ServerState& state, std::string_view lr_id, bool force, const MetaSettings* settings) {
    AppState* app = state.app();
    if (app == nullptr) return;
    const RouteSwitches switches = route_switches(*app);
    const bool write_fields = force || switches.auto_write_keywords;
    const bool write_location = switches.auto_write_location;

    std::string path;
    std::string kind;
    {
        // The block releases the writer before a road is taken; the file road takes the photo
        // lock, which must not happen under it.
        auto guard = app->db.writer.lock();
        // The left join keeps a photo whose catalog has no row, and such a photo is treated as
        // Lightroom.
        auto row = guard->execute("SELECT COALESCE(i.lr_path, ''), COALESCE(c.kind, 'lightroom') FROM images i "
                                  "LEFT JOIN catalogs c ON c.name = i.catalog WHERE i.lr_id = ?",
                                  {std::string(lr_id)});
        if (!row || row->row_count() == 0) return;
        path = row->get_text(0, 0).value_or("");
        kind = row->get_text(0, 1).value_or("lightroom");
    }

    if (is_lightroom_kind(kind)) {
        if (write_location) {
            if (auto action = lr_location_action(state, lr_id)) route_lr_write(state, lr_id, std::move(*action), "location");
        }
        // Not governed by `write_fields`, which decides only what the file road does further down.
        if (auto action = lr_fields_action(state, lr_id, settings)) route_lr_write(state, lr_id, std::move(*action), "fields");
        // With the sidecar switch on, a Lightroom photo continues to the file road as well, so
        // both destinations are served.
        if (!switches.lr_write_xmp_sidecar) return;
    } else if (kind == "apple") {
        if (switches.apple_write_keywords) route_apple_metadata(state, lr_id, settings);
        // Returns even when the switch is off, so an Apple Photos photo never reaches the file
        // road.
        return;
    }
    if (!write_fields && !write_location) return;
    route_file_road(state, *app, lr_id, path, kind, settings, write_fields, write_location);
}

void route_metadata(ServerState& state, std::string_view lr_id) {
    route_metadata_with(state, lr_id, false, nullptr);
}

// Writes the fields on the file road even when automatic keyword writing is off.
void route_metadata_forced(ServerState& state, std::string_view lr_id) {
    route_metadata_with(state, lr_id, true, nullptr);
}

} // namespace server
