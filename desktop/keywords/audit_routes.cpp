// Keyword audit routes: the start (expected photos and asked keywords), the plug-in's batches
// and the report.
#include "desktop/keywords/audit_routes.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "core/keywords/lineage.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/keywords/audit_report.hpp"
#include "desktop/keywords/audit_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/keywords/keyword_lang.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/keywords/name_choice.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/server_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>

#include <map>
#include <mutex>

namespace server {

namespace {

using json = nlohmann::json;

// Runs a keyword audit over three requests that share `app->keyword_audit` under
// `app->audit_mutex`. The start reads the expected photos, plans the keywords to ask for, fills
// the slot and then queues the plug-in's action. Each reported batch is folded into the slot if it
// names the audit held there, and the GET route renders the slot as it stands. The plug-in reports
// keywords, not species, so the `keyword_species` map planned at the start leads each hit back to
// its species key.
constexpr std::string_view AUDIT_BODY_SHAPE =
    "Failed to deserialize the JSON body into the target type: ";

/// The expected side of an audit as the database holds it.
struct AuditExpectation {
    // Photo ids by species key, the key being what `audit_species_key` makes of the stored text.
    AuditPhotoSets expected;
    /// Per species key: the first full species text read, and the first real candidate list.
    std::map<std::string, std::string, std::less<>> labels;
    std::map<std::string, std::string, std::less<>> candidates;
    // Not narrowed by an asked species, since it is compared with the photos the plug-in reports
    // as a whole.
    AuditIds known_photos;
};

/// Reads the photos expected per species (validated, keywords written) and the photos known to
/// the database, of `catalog` or of every catalog when it is "". Fails with the database's
/// message when either query cannot be prepared or run.
Result<AuditExpectation> read_audit_expectation(db::Connection& conn, const std::string& catalog,
                                                const std::optional<std::string>& only_species) {
    auto statement = conn.prepare(
        "SELECT d.validated_species, i.lr_id, d.candidates FROM detections d JOIN images i ON "
        "i.id = d.image_id WHERE d.keywords_written = TRUE AND d.validated_species IS NOT NULL "
        "AND d.validated_species <> '' AND (i.catalog = ? OR ? = '')");
    if (!statement) return std::unexpected(statement.error());
    // The catalog is bound twice: once to match, once for the `? = ''` test that switches the
    // filter off when no catalog is given.
    if (auto bound = statement->bind_all({catalog, catalog}); !bound)
        return std::unexpected(bound.error());
    // A query that fails to run would otherwise read as "nothing written": an audit that
    // finds no species and reports success.
    auto rows = statement->execute();
    if (!rows) return std::unexpected(rows.error());

    AuditExpectation out;
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        std::optional<std::string> species = rows->get_text(row, 0);
        std::optional<std::string> lr_id = rows->get_text(row, 1);
        if (!species || !lr_id) continue;
        std::string key = audit_species_key(*species);
        // The comparison is with the computed key, so the asked species must already be in key
        // form; a differently written label matches nothing.
        if (only_species && key != *only_species) continue;
        // `try_emplace` keeps the first text when several labels share a key. The query sets no
        // order, so which one comes first is up to the database. `key` is copied here and moved
        // only at its last use below.
        out.labels.try_emplace(key, *species);
        if (std::optional<std::string> list = rows->get_text(row, 2);
            list && !list->empty() && *list != "[]")
            out.candidates.try_emplace(key, std::move(*list));
        // A set, so a photo with two detections of the same species counts once.
        out.expected[std::move(key)].insert(std::move(*lr_id));
    }

    // Likewise here: an empty list would report every photo of the catalog as unknown.
    auto known = conn.execute("SELECT lr_id FROM images WHERE catalog = ? OR ? = ''",
                              {catalog, catalog});
    if (!known) return std::unexpected(known.error());
    for (std::size_t row = 0; row < known->row_count(); ++row)
        if (std::optional<std::string> lr_id = known->get_text(row, 0))
            out.known_photos.insert(std::move(*lr_id));
    return out;
}

/// The keywords that stand for each expected species: its key, and the leaf keyword the planner
/// gives it under the current language, detail and chosen names. Holds a read connection and
/// the taxonomy lock throughout.
std::pair<std::map<std::string, std::string, std::less<>>, std::vector<std::string>>
plan_audit_keywords(const ServerState& state, AppState& app, const AuditExpectation& rows,
                    const std::string& spec, keywords::KeywordDetail detail) {
    std::map<std::string, std::string, std::less<>> keyword_species;
    std::vector<std::string> keywords;
    // Without a name code for the language, no chosen name is looked up and `chosen` stays empty.
    const std::optional<std::string_view> code = keywords::KeywordLang::parse(spec).name_code();

    auto conn = app.db.read_pool.lock();
    // `tax` points into `app.taxonomy`, so the lock must outlive the loop. Code that needs both
    // locks should also take the read connection first, or the two could wait on each other.
    std::lock_guard taxonomy_lock(app.taxonomy_mutex);
    const taxonomy::TaxonomyDb* tax = app.taxonomy ? &*app.taxonomy : nullptr;
    for (const auto& [key, photos] : rows.expected) {
        // The key itself is asked for first, so a species whose lineage comes out empty still has
        // a keyword to look for.
        add_audit_keyword(keyword_species, keywords, key, key);
        auto label_it = rows.labels.find(key);
        const std::string& label = label_it != rows.labels.end() ? label_it->second : key;
        std::optional<std::string> chosen;
        if (code) chosen = chosen_name_for_label_on(state, tax, label, *code, *conn);
        auto list_it = rows.candidates.find(key);
        const std::string_view list =
            list_it != rows.candidates.end() ? std::string_view(list_it->second) : "[]";
        keywords::Lineage lineage =
            keywords::lineage_for_species_chosen(list, label, tax, spec, detail, chosen);
        // The candidate list is tried first; the taxonomy alone is the fallback when that yields
        // no lineage and a taxonomy is loaded.
        if (lineage.empty() && tax != nullptr)
            lineage = keywords::lineage_from_taxonomy_chosen(*tax, label, spec, detail, chosen);
        // The last element of the lineage is its leaf, the only level asked for.
        if (!lineage.empty()) add_audit_keyword(keyword_species, keywords, lineage.back(), key);
    }
    return {std::move(keyword_species), std::move(keywords)};
}

/// An unsigned count of the report body: absent or null reads 0.
std::optional<std::uint64_t> audit_count_member(const json& body, const char* key,
                                                std::string& error) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return 0;
    // The parser stores whole numbers from 0 up as unsigned, so 7 passes while -3 and 2.5 set the
    // error.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    error = std::string(key) + ": invalid type, expected u64";
    return std::nullopt;
}

// A plain dump throws on invalid UTF-8; the replace handler substitutes such bytes, so an odd
// label or id cannot fail the response.
Response audit_json(int status, const json& body) {
    return Response::json(status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

} // namespace

Read<AuditStartBody> read_audit_start_body(const Request& request) {
    Read<json> body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    JsonFields fields(*body);
    AuditStartBody out;
    out.species = fields.text("species");
    // The field reads return no error themselves; `finish` must be checked before `out` is used.
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    return out;
}

Read<AuditReportBody> read_audit_report_body(const Request& request) {
    Read<json> body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    JsonFields fields(*body);
    AuditReportBody out;
    out.audit_id = fields.required_text("audit_id");
    out.uuids = fields.text_list("uuids").value_or(std::vector<std::string>{});
    out.done = fields.boolean("done").value_or(false);
    out.failed = fields.text("failed");
    // Settles the fields read so far; the counts and hits are checked by hand below, straight from
    // the body.
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());

    std::string error;
    std::optional<std::uint64_t> scanned = audit_count_member(*body, "scanned", error);
    // Both counts are read before either is checked and share one error text, so when both are bad
    // the message names "total".
    std::optional<std::uint64_t> total = audit_count_member(*body, "total", error);
    if (!scanned || !total)
        return std::unexpected(Rejection{422, std::string(AUDIT_BODY_SHAPE) + error});
    out.scanned = *scanned;
    out.total = *total;

    if (auto hits = body->find("hits"); hits != body->end() && !hits->is_null()) {
        if (!hits->is_array())
            return std::unexpected(Rejection{422, std::string(AUDIT_BODY_SHAPE) +
                                                      "hits: invalid type, expected a sequence"});
        out.hits.reserve(hits->size());
        // One malformed hit refuses the whole batch: ["p1", "Fox"] passes, ["p1"] does not.
        // Parsing ends before the handler touches the audit, so a refused batch leaves nothing
        // half folded.
        for (const json& hit : *hits) {
            if (!hit.is_array() || hit.size() != 2 || !hit[0].is_string() || !hit[1].is_string())
                return std::unexpected(
                    Rejection{422, std::string(AUDIT_BODY_SHAPE) +
                                       "hits: expected [photo id, keyword] texts"});
            out.hits.emplace_back(hit[0].get<std::string>(), hit[1].get<std::string>());
        }
    }
    return out;
}

Result<Response> handle_audit_start(ServerState& state, const Request& request) {
    return handle_audit_start_at(state, request, [] { return unix_seconds_now(); });
}

Result<Response> handle_audit_start_at(ServerState& state, const Request& request,
                                       const AuditClock& now) {
    Read<AuditStartBody> body = read_audit_start_body(request);
    if (!body) return body.error().response();

    AppState* app = state.app();
    // The null test comes first, and so the link is not queried for a state without an app.
    if (app == nullptr || !lr_is_connected_at(state, now()))
        return audit_json(409, {{"ok", false}, {"error", "lr_not_connected"}});

    // With no open catalog known this is "", which makes the audit cover every catalog.
    const std::string catalog = app->lr_open_catalog.get().value_or("");
    const std::string spec = keyword_lang(state);

    // The lambda limits the writer lock to the two queries; it is released before the planning
    // takes a read connection and the taxonomy lock.
    Result<AuditExpectation> rows = [&] {
        auto writer = app->db.writer.lock();
        return read_audit_expectation(*writer, catalog, body->species);
    }();
    if (!rows) {
        // The database's text names the statement: the log keeps it, the page a sentence.
        stderr_line(fmt::format("[wrenlo] the keyword audit could not be read: {}",
                                rows.error().message));
        return audit_json(500, {{"ok", false}, {"error", "the keyword audit could not be read"}});
    }

    const keywords::KeywordDetail detail = app->settings.with([](const ServerSettings& s) {
        return keywords::KeywordDetail::from_setting(s.keyword_detail);
    });
    // Must run before the expected sets are moved into the audit below, because it walks them.
    auto [keyword_species, keywords] = plan_audit_keywords(state, *app, *rows, spec, detail);

    KeywordAudit audit;
    audit.started_at = now();
    audit.catalog = catalog;
    audit.expected = std::move(rows->expected);
    audit.keyword_species = std::move(keyword_species);
    audit.known_photos = std::move(rows->known_photos);
    // Taken now because the audit is moved into the slot before the response is built.
    const std::size_t species = audit.expected.size();
    std::string id = "audit-" + std::to_string(audit.started_at);
    {
        std::lock_guard lock(app->audit_mutex);
        // A second start within the same second gets its own id ("audit-<s>-<n>"), so that the
        // batches of the audit it replaces stay stale.
        if (app->keyword_audit) {
            const std::string& previous = app->keyword_audit->id;
            // With the clock at 100, a first audit is "audit-100", a second "audit-100-1" and a
            // third "audit-100-2": the tail "1" is parsed and raised by one.
            if (previous == id) {
                id += "-1";
            } else if (previous.starts_with(id + "-")) {
                // `from_chars` leaves `n` untouched when the tail does not start with a digit, so
                // the number then restarts at 1.
                std::uint64_t n = 0;
                const std::string_view tail = std::string_view(previous).substr(id.size() + 1);
                std::from_chars(tail.data(), tail.data() + tail.size(), n);
                id += "-" + std::to_string(n + 1);
            }
        }
        audit.id = id;
        app->keyword_audit = std::move(audit);
    }
    // Queued only after the slot is filled, so a batch bearing this id cannot arrive before its
    // audit exists. The audit mutex is already released here.
    state.push_action(PendingAction::AuditKeywords{id, std::move(keywords)});
    return audit_json(200, {{"ok", true}, {"id", id}, {"species", species}, {"catalog", catalog}});
}

Result<Response> handle_lr_audit_report(ServerState& state, const Request& request) {
    Read<AuditReportBody> body = read_audit_report_body(request);
    if (!body) return body.error().response();

    AppState* app = state.app();
    // A stale batch is answered with status 200 and "ok" false, so the caller has to read the
    // body.
    const json stale{{"ok", false}, {"error", "stale_or_unknown_audit"}};
    if (app == nullptr) return audit_json(200, stale);
    // Held for the whole fold, so concurrent batches and the report never see a half-applied one.
    std::lock_guard lock(app->audit_mutex);
    if (!app->keyword_audit || app->keyword_audit->id != body->audit_id)
        return audit_json(200, stale);
    KeywordAudit& audit = *app->keyword_audit;

    // Inserting into sets makes a repeated batch harmless: ids already present are not counted
    // again.
    for (std::string& id : body->uuids)
        audit.lr_photos.insert(std::move(id));
    for (auto& [photo, keyword] : body->hits) {
        // A keyword the start did not plan has no species and its hit is dropped. The key and the
        // leaf keyword of one species both lead to the same found set.
        auto species = audit.keyword_species.find(keyword);
        if (species != audit.keyword_species.end())
            audit.found[species->second].insert(std::move(photo));
    }
    // Batches may come out of order: the count only grows, and a batch without a total keeps
    // the one already known.
    audit.scanned = std::max(audit.scanned, body->scanned);
    if (body->total != 0) audit.total = body->total;
    // A failure also ends the audit, so a reader waiting for "done" does not wait forever.
    if (body->failed) {
        audit.failed = std::move(body->failed);
        audit.done = true;
    }
    // The flag is only ever raised: a late batch without "done" does not reopen a finished audit.
    if (body->done) audit.done = true;
    return audit_json(
        200,
        {{"ok", true}, {"scanned", audit.scanned}, {"total", audit.total}, {"done", audit.done}});
}

Result<Response> handle_audit_get(ServerState& state, const Request&) {
    AppState* app = state.app();
    // "never_run" tells this apart from an audit still in progress, which also has "done" false.
    const json never_run{{"done", false}, {"never_run", true}};
    if (app == nullptr) return audit_json(200, never_run);
    std::lock_guard lock(app->audit_mutex);
    if (!app->keyword_audit) return audit_json(200, never_run);
    // Built under the lock because `audit_report` reads the live sets that batches change.
    return audit_json(200, audit_report(*app->keyword_audit));
}

} // namespace server
