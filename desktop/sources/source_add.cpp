// Adding folder sources (and handing other kinds to their links), and queueing source scans.
#include "desktop/sources/source_add.hpp"

#include "core/common/text.hpp"
#include "core/config/program_folders.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/lightroom/open_catalog_note.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/path_reader.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/sources/apple_photos.hpp"
#include "desktop/sources/source_kinds.hpp"
#include "desktop/sources/source_scan_run.hpp"
#include "desktop/sources/track_source.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace server {
namespace {

// Answers requests to add a source or scan one. Each body is checked first, then routed by kind:
// an add uses the kind in the body, a scan the kind stored in catalogs under the name. Folder work
// ends in a batch that is queued and offered to the dispatcher; connected kinds go to callbacks
// held in process-wide state behind the mutex declared here. The database writer is held only for
// the catalog steps and is released before a batch is queued. Refusals from routing are ordinary
// answers with status 200 and ok false.
std::mutex& source_links_mutex() {
    static std::mutex mutex;
    return mutex;
}
ConnectedSourceLinks& source_links() {
    static ConnectedSourceLinks links;
    return links;
}
// Gives a copy, so the mutex is free again before a link is called. A link may then take its time,
// and a replacement made meanwhile does not touch the copy in use.
ConnectedSourceLinks installed_source_links() {
    std::lock_guard lock(source_links_mutex());
    return source_links();
}

nlohmann::json source_refusal(std::string_view error) {
    return nlohmann::json{{"ok", false}, {"error", error}};
}

/// The folder steps of an add: validate, canonicalise, name, store, queue.
nlohmann::json add_folder_source(const ServerState& state, AppState& app, std::string_view raw) {
    const std::string trimmed(common::trim_unicode(raw));
    std::error_code ec;
    // The empty text is tested first. The error_code form keeps an unreadable path from throwing:
    // it counts as not a directory.
    if (trimmed.empty() || !std::filesystem::is_directory(trimmed, ec))
        return source_refusal("not a directory");
    // Resolves links and dot segments, so two spellings of one folder meet in one row:
    // "/photos/x/../a" becomes "/photos/a" when neither x nor a is a link. If that fails, the
    // trimmed text is used as typed.
    std::filesystem::path canonical = std::filesystem::canonical(trimmed, ec);
    if (ec) canonical = trimmed;
    const std::string path_text = platform::lossy_utf8(canonical.native());
    // Its files are the program's (thumbnails, backups, models, logs), not photos; the page
    // names the folder that holds it, and which of the program's it is.
    if (const auto own = config::program_folder_holding(canonical, app.thumbs_dir.parent_path()))
        return nlohmann::json{{"ok", false},
                              {"error", "program_folder"},
                              {"folder", platform::lossy_utf8(own->path.native())},
                              {"folderKind", config::program_folder_kind_text(own->kind)}};
    // A root such as "/" has no last component, so its name would be empty; "Folder" stands in for
    // it.
    std::string default_name = platform::lossy_utf8(canonical.filename().native());
    if (default_name.empty()) default_name = "Folder";

    // Declared outside the block because the batch needs it after the writer has been released.
    std::string name;
    {
        // One hold of the writer covers the lookup, the overlap test, the choice of name and the
        // insert, so no other user of the writer can add a clashing source between these steps.
        auto writer = app.db.writer.lock();
        // Adding a folder that is already a source is no error: its stored name is reused, no row
        // is written and only a new scan is queued.
        auto same = writer->execute("SELECT name FROM catalogs WHERE path = ? AND "
                                    "COALESCE(kind,'lightroom') = 'folder'",
                                    {path_text});
        std::optional<std::string> known;
        if (same && same->row_count() > 0) known = same->get_text(0, 0);
        if (known) {
            name = std::move(*known);
        } else {
            // The same path was dealt with above, so this mostly meets nesting: with "/photos"
            // stored, adding "/photos/2024" is refused, and so is the reverse. The conflict member
            // carries the stored source's name.
            if (auto conflict = overlapping_folder_source(*writer, path_text))
                return nlohmann::json{
                    {"ok", false}, {"error", "overlapping_source"}, {"conflict", *conflict}};
            // Scans and exclusions find a source by its name alone, so two folders both called
            // "2024" must not share one.
            name = dedupe_catalog_name(*writer, default_name);
            // A row that cannot be stored would leave a scan of a source nobody lists.
            auto stored = writer->execute(
                "INSERT INTO catalogs (name, path, kind) VALUES (?, ?, 'folder')",
                {name, path_text});
            if (!stored) {
                log_failure("source add " + common::debug_quoted(name) + ": catalog row not stored",
                            stored.error().message);
                return source_refusal("The folder could not be added: Wrenlo's library refused "
                                      "the change. Nothing was added; try again.");
            }
        }
    }
    // Empty scope, not full, and no chain: an add asks for an ordinary scan of the whole folder.
    const std::uint64_t id = state.enqueue_batch_in_chain(
        "folder", name, Folder{name, path_text, {}, false}, std::nullopt);
    // is_queued is asked after this attempt to dispatch, so the answer shows the queue as the
    // attempt left it.
    try_dispatch_next(state);
    return nlohmann::json{{"ok", true}, {"name", name}, {"queued", state.is_queued(id)}};
}

} // namespace

// The whole set is replaced at once, so a member left empty in the new set makes its kind refused
// even if the old set had a link for it.
void install_connected_source_links(ConnectedSourceLinks links) {
    std::lock_guard lock(source_links_mutex());
    source_links() = std::move(links);
}

std::optional<std::string> overlapping_folder_source(db::Connection& conn, std::string_view path) {
    // There is no ORDER BY: when several roots overlap, which name is reported depends on the
    // order the database returns.
    auto rows = conn.query("SELECT name, path FROM catalogs WHERE "
                           "COALESCE(kind,'lightroom') = 'folder' AND path IS NOT NULL");
    if (!rows) return std::nullopt;
    const std::filesystem::path wanted{std::string(path)};
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto name = rows->get_text(r, 0);
        auto root = rows->get_text(r, 1);
        if (!name || !root) continue;
        const std::filesystem::path known{*root};
        // Components are compared, not text prefixes: "/photos/a" overlaps "/photos/a/b" but not
        // "/photos/ab".
        if (platform::same_components(wanted, known) || platform::strictly_inside(wanted, known) ||
            platform::strictly_inside(known, wanted))
            return name;
    }
    return std::nullopt;
}

nlohmann::json handle_source_add(const ServerState& state, const SourceAddBody& body,
                                 std::string& kind_label) {
    const source::SourceKind kind = source::from_kind(body.kind.value_or("folder"));
    // Set before the first refusal can return, because the tracked handler passes the label on
    // whatever the answer is.
    kind_label = std::string(source::kind_text(kind));
    if (!import_on(state, kind)) return forbidden_source(kind);
    switch (kind) {
    case source::SourceKind::apple: {
        // The period is checked before the platform refusal, so a malformed one answers
        // "invalid_period" and a good or absent one "apple_only_macos". Nothing is queued either
        // way.
        if (body.period) {
            const std::string from(common::trim_unicode(body.period->first));
            const std::string to(common::trim_unicode(body.period->second));
            if (!apple_period_token(from, to)) return source_refusal("invalid_period");
        }
        return source_refusal("apple_only_macos");
    }
    case source::SourceKind::google: {
        const ConnectedSourceLinks links = installed_source_links();
        // Calling an empty std::function would throw, so a missing link is turned into a refusal
        // first.
        if (!links.add_google) return source_refusal("google link not installed");
        return links.add_google(state);
    }
    case source::SourceKind::lrcloud: {
        const ConnectedSourceLinks links = installed_source_links();
        if (!links.add_lrcloud) return source_refusal("lrcloud link not installed");
        return links.add_lrcloud(state, body.albums);
    }
    default:
        break;
    }
    // Only the folder steps need the application state; the links above receive just the server
    // state.
    Result<AppState*> available = require_app(state);
    if (!available) return source_refusal(available.error().message);
    AppState* app = *available;
    // An absent path becomes the empty text, which the folder steps refuse as "not a directory".
    return add_folder_source(state, *app, body.path.value_or(""));
}

Result<Response> handle_source_add_tracked(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    SourceAddBody add;
    auto path = read_request_path("path", fields.text("path"));
    if (!path) return path.error().response();
    add.path = std::move(*path);
    // A relative path would name a place under the server's working folder, which a desktop
    // launch does not choose.
    if (add.path && !common::trim_unicode(*add.path).empty() &&
        !std::filesystem::path(std::string(common::trim_unicode(*add.path))).is_absolute())
        return Response::json(200, source_refusal("path must be absolute").dump());
    add.kind = fields.text("kind");
    add.albums = fields.text_list("albums");
    // An absent or null period leaves the member empty. A given one must hold both ends; its own
    // reader reports them before the outer fields are checked.
    if (auto period = body->is_object() ? body->find("period") : body->end();
        body->is_object() && period != body->end() && !period->is_null()) {
        JsonFields period_fields(*period);
        std::string from = period_fields.required_text("from");
        std::string to = period_fields.required_text("to");
        if (auto read = period_fields.finish(); !read) return read.error().response();
        add.period.emplace(std::move(from), std::move(to));
    }
    // Comes before any work, so a body with a badly typed member adds nothing.
    if (auto read = fields.finish(); !read) return read.error().response();
    std::string kind_label;
    const nlohmann::json answer = handle_source_add(state, add, kind_label);
    // Runs for refusals too, with the whole answer passed along.
    track_source(kind_label, answer);
    return Response::json(200, answer.dump());
}

Result<Response> handle_source_scan(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string raw_name = fields.required_text("name");
    const bool full = fields.boolean("full").value_or(false);
    const std::vector<std::string> selection = fields.node_list("selection").value_or(
        std::vector<std::string>{});
    const bool whole = fields.boolean("whole").value_or(false);
    if (auto read = fields.finish(); !read) return read.error().response();
    const std::optional<BatchChain> chain = BatchChain::from_body(*body);

    const std::string name(common::trim_unicode(raw_name));
    AppState* app = state.app();
    // The default for a name without a row, or without application state. Unless refused earlier,
    // such a request ends in "not a managed source".
    std::string kind_text = "lightroom";
    std::optional<std::string> path;
    std::optional<std::string> import_scope;
    if (app != nullptr) {
        // Released at the end of this block; the folder case below locks the writer again for its
        // own update.
        auto writer = app->db.writer.lock();
        auto row = writer->execute(
            "SELECT COALESCE(kind, 'lightroom'), path, import_scope FROM catalogs WHERE name = ?",
            {name});
        if (row && row->row_count() > 0) {
            kind_text = row->get_text(0, 0).value_or("lightroom");
            path = row->get_text(0, 1);
            import_scope = row->get_text(0, 2);
        }
    }
    const source::SourceKind kind = source::from_kind(kind_text);
    auto answer = [](const nlohmann::json& json) { return Response::json(200, json.dump()); };
    if (!import_on(state, kind)) return answer(forbidden_source(kind));
    if (source_scan_offline(state, kind, name, path))
        return answer(nlohmann::json{{"ok", false}, {"error", "source_offline"}, {"name", name}});

    switch (kind) {
    case source::SourceKind::folder: {
        // Path is only ever filled from a row read through app, so passing this test also means
        // app is not null below.
        if (!path || path->empty()) return answer(source_refusal("unknown folder source"));
        {
            // The block gives the writer back before the batch is queued. The update's result is
            // dropped: a failure here does not stop the scan.
            auto writer = app->db.writer.lock();
            (void)writer->execute("UPDATE catalogs SET scan_armed = TRUE WHERE name = ?", {name});
        }
        std::vector<std::string> scope;
        // Blank entries are dropped and the others kept untrimmed: {"d:a", "  "} gives {"d:a"}. If
        // all are blank, the scope is empty, just as when no selection was sent.
        for (const std::string& entry : selection)
            if (!common::trim_unicode(entry).empty()) scope.push_back(entry);
        const std::uint64_t id = state.enqueue_batch_in_chain(
            "folder", name, Folder{name, *path, std::move(scope), full}, chain);
        try_dispatch_next(state);
        return answer(nlohmann::json{{"ok", true}, {"name", name}, {"queued", state.is_queued(id)}});
    }
    case source::SourceKind::apple:
        // Whole library, a selection or the stored scope: none can be read on this platform.
        return answer(apple_rescan());
    case source::SourceKind::google:
        return answer(source_refusal("google_needs_picker"));
    case source::SourceKind::lrcloud: {
        const ConnectedSourceLinks links = installed_source_links();
        if (!links.rescan_lrcloud) return answer(source_refusal("lrcloud link not installed"));
        // The selection goes on as sent, blank entries included, together with the whole flag and
        // the chain.
        return answer(links.rescan_lrcloud(state, name, whole, selection, chain));
    }
    case source::SourceKind::independent:
        return answer(source_refusal("independent_not_rescannable"));
    case source::SourceKind::havrel:
        return answer(source_refusal("havrel_not_rescannable"));
    case source::SourceKind::lightroom:
        break;
    }
    return answer(source_refusal("not a managed source"));
}

} // namespace server
