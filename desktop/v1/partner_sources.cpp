// Partner sources: the catalog listing with the partner fields, and declarations.
#include "desktop/v1/partner_sources.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/havrel_link/ids.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/catalogs.hpp"
#include "desktop/v1/api_error.hpp"
#include "desktop/v1/partner_links.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

namespace server {

namespace {

// The defaults also describe a catalog that has no entry in the map: no declarer, no links, armed.
// `links` is still raw JSON text here.
struct PartnerFields {
    std::optional<std::string> declared_by;
    std::optional<std::string> links;
    bool scan_armed = true;
};

// A failed query gives an empty map, so the listing is still answered, with the defaults in the
// partner fields.
std::map<std::string, PartnerFields> partner_fields(const AppState& app) {
    std::map<std::string, PartnerFields> out;
    auto reader = app.db.read_pool.lock();
    auto rows = reader->query(
        "SELECT name, declared_by, links, COALESCE(scan_armed, TRUE) FROM catalogs");
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto name = rows->get_text(r, 0);
        if (!name) continue;
        out[*name] = PartnerFields{rows->get_text(r, 1), rows->get_text(r, 2),
                                   rows->get_bool(r, 3).value_or(true)};
    }
    return out;
}

// Only absent or unparsable text becomes an empty array. Unlike partner_links_of, valid JSON of
// another type is passed on as it is.
nlohmann::json parsed_links(const std::optional<std::string>& text) {
    if (!text) return nlohmann::json::array();
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json::array() : parsed;
}

// Returning null for an absent member keeps the key in the answer, so a source has the same set of
// keys whatever its entry lacks.
nlohmann::json member_or_null(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    return it == entry.end() ? nlohmann::json() : *it;
}

Read<DeclareBody> read_declare_body(const Request& request) {
    auto body = read_json_body(request, RepeatedKeys::every_object);
    if (!body) return std::unexpected(body.error());
    JsonFields fields(*body);
    const std::string kind = fields.required_text("kind");
    DeclareBody out;
    out.catalog_path = fields.text("catalog_path");
    out.havrel_source_uuid = fields.text("havrel_source_uuid");
    out.label = fields.text("label").value_or("");
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    // The kind is matched only after the fields have been accepted, so a body with both problems
    // gets the field error. Whether a path or uuid is needed for the kind is not decided here.
    auto host = havrel_link::host_kind_of(kind);
    if (!host)
        return std::unexpected(body_shape_rejection(
            "kind: unknown variant `" + kind +
            "`, expected one of `lightroom`, `folder`, `apple`, `havrel`"));
    out.kind = *host;
    return out;
}

// Whether each recorded catalog path is on disk, probed before the writer is taken so that a
// slow disk never holds it.
std::map<std::string, bool> probe_catalog_paths(const AppState& app) {
    std::vector<havrel_link::KnownCatalog> known;
    {
        // The inner block gives the reader back to the pool before the disk is touched.
        auto reader = app.db.read_pool.lock();
        known = known_catalogs(*reader);
    }
    std::map<std::string, bool> present;
    for (const auto& catalog : known) {
        // Catalogs may share a path; it is probed once. Absent and empty paths get no entry, which
        // the lookup in declare_source reads as not present.
        if (!catalog.path || catalog.path->empty() || present.contains(*catalog.path)) continue;
        // The error_code overload reports a failed probe through `ec` instead of throwing, and any
        // error counts as not present.
        std::error_code ec;
        (void)std::filesystem::status(*catalog.path, ec);
        present[*catalog.path] = !ec;
    }
    return present;
}

} // namespace

// Runs on a pooled reader for the disk probe and again on the writer inside declare. A row without
// a kind counts as 'lightroom'; one without a name is skipped.
std::vector<havrel_link::KnownCatalog> known_catalogs(db::Connection& conn) {
    std::vector<havrel_link::KnownCatalog> out;
    auto rows =
        conn.query("SELECT name, COALESCE(kind, 'lightroom'), path, provider_ref FROM catalogs");
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto name = rows->get_text(r, 0);
        auto kind = rows->get_text(r, 1);
        if (!name || !kind) continue;
        out.push_back({std::move(*name), std::move(*kind), rows->get_text(r, 2),
                       rows->get_text(r, 3)});
    }
    return out;
}

std::expected<DeclaredCatalog, std::string>
declare(db::Connection& conn, const DeclareBody& body,
        const std::function<bool(std::string_view)>& path_exists) {
    using havrel_link::HostKind;
    const havrel_link::DeclaredSource declared{body.kind, body.label, body.catalog_path,
                                               body.havrel_source_uuid};
    // The catalogs are listed afresh on the writer, so rows added since the probe take part in the
    // resolution.
    const havrel_link::Resolution resolution =
        havrel_link::resolve_declared(known_catalogs(conn), declared, path_exists);
    if (const auto* refused = std::get_if<havrel_link::RefusedDeclaration>(&resolution))
        return std::unexpected(refused->code);

    DeclaredCatalog out;
    // An existing row is left as it is, including who declared it and whether it is armed; only
    // the link below may change.
    if (const auto* existing = std::get_if<havrel_link::ExistingCatalog>(&resolution)) {
        out.name = existing->name;
    } else {
        out.name = std::get<havrel_link::NewCatalog>(resolution).name;
        // A path sent with the other two kinds is not stored; their row gets an empty string.
        const bool has_path = body.kind == HostKind::lightroom || body.kind == HostKind::folder;
        // Stays null for lightroom and folder. A folder declared with path "/p" is thus inserted
        // with that path, no provider reference and scan_armed false; the other kinds start armed.
        std::optional<std::string> provider_ref;
        if (body.kind == HostKind::apple) provider_ref = "system";
        if (body.kind == HostKind::havrel)
            provider_ref = havrel_link::havrel_provider_ref(body.havrel_source_uuid.value_or(""));
        auto inserted = conn.execute(
            "INSERT INTO catalogs (name, path, kind, provider_ref, declared_by, scan_armed) "
            "VALUES (?, ?, ?, ?, 'havrel', ?)",
            {out.name, has_path ? body.catalog_path.value_or("") : std::string(),
             havrel_link::host_kind_text(body.kind), provider_ref, body.kind != HostKind::folder});
        if (!inserted) return std::unexpected(std::string("insert_failed"));
        out.created = true;
    }
    // The result is discarded, so a link that cannot be stored does not fail the declaration.
    // Repeating a declaration with the same label changes nothing, while leaving the label out
    // replaces a stored "Old" with "".
    if (body.havrel_source_uuid && !body.havrel_source_uuid->empty())
        (void)upsert_link(conn, out.name, havrel_app(), *body.havrel_source_uuid, body.label);
    return out;
}

// Joins two separate readings by catalog name: the page's own listing decides which sources appear
// and in what order, and partner_fields adds the partner columns.
Result<Response> sources(ServerState& state, const Request&) {
    const nlohmann::json listing = handle_catalogs(state);
    std::map<std::string, PartnerFields> fields;
    if (AppState* app = state.app()) fields = partner_fields(*app);

    nlohmann::json out = nlohmann::json::array();
    // Both arms of the conditional below are const lvalues, so the loop walks the listing in place
    // without copying it. A listing without a "catalogs" array gives an empty answer.
    static const nlohmann::json no_entries = nlohmann::json::array();
    auto entries = listing.find("catalogs");
    for (const nlohmann::json& entry :
         entries != listing.end() && entries->is_array() ? *entries : no_entries) {
        auto name_it = entry.find("name");
        const std::string name =
            name_it != entry.end() && name_it->is_string() ? name_it->get<std::string>() : "";
        auto display = entry.find("displayName");
        nlohmann::json source;
        source["active"] = member_or_null(entry, "active");
        source["id"] = name;
        source["kind"] = member_or_null(entry, "kind");
        // A missing or non-string display name falls back to the catalog's name, so the label is
        // always a string.
        source["label"] = display != entry.end() && display->is_string() ? *display
                                                                          : nlohmann::json(name);
        source["path"] = member_or_null(entry, "path");
        source["photoCount"] = member_or_null(entry, "images");
        source["reachable"] = member_or_null(entry, "reachable");
        auto found = fields.find(name);
        const PartnerFields partner = found != fields.end() ? found->second : PartnerFields{};
        source["declaredBy"] = partner.declared_by ? nlohmann::json(*partner.declared_by)
                                                   : nlohmann::json();
        source["links"] = parsed_links(partner.links);
        source["scanArmed"] = partner.scan_armed;
        out.push_back(std::move(source));
    }
    nlohmann::json answer = {{"sources", std::move(out)}};
    return Response::json(200,
                          answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<Response> declare_source(ServerState& state, const Request& request) {
    auto body = read_declare_body(request);
    if (!body) return body.error().response();
    AppState* app = state.app();
    if (!app) return database_not_open();
    const std::map<std::string, bool> present = probe_catalog_paths(*app);
    // A path recorded after the probe is not in the map and counts as absent.
    auto path_exists = [&](std::string_view path) {
        auto it = present.find(std::string(path));
        return it != present.end() && it->second;
    };
    // The writer is held for the resolution and the writes together, so no other holder of it can
    // add the same catalog between the two.
    std::expected<DeclaredCatalog, std::string> declared = [&] {
        auto writer = app->db.writer.lock();
        return declare(*writer, *body, path_exists);
    }();
    // The error string from declare is itself the API code; the message is the same for every
    // code.
    if (!declared)
        return api_error(400, declared.error(), "the declaration is incomplete");
    // The kind is the one declared in the request, not one read back from the row.
    nlohmann::json answer = {{"created", declared->created},
                             {"id", declared->name},
                             {"kind", havrel_link::host_kind_text(body->kind)}};
    return Response::json(200,
                          answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
