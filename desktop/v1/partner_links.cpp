// Photo references and source links of partner applications.
#include "desktop/v1/partner_links.hpp"

#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/api_error.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {

// Bytes that are not valid UTF-8 come out as U+FFFD; with nlohmann's default handler, dump() would
// throw on them. Both the answers and the text stored in `catalogs.links` go through here.
std::string links_dump(const nlohmann::json& body) {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Response links_answer(const nlohmann::json& body) {
    return Response::json(200, links_dump(body));
}

// `lr_id` is filled only by the batch reader. For a single photo it stays empty, because
// link_photo takes the id from the route.
struct PhotoLink {
    std::string lr_id;
    std::string app;
    std::string ref;
};

// {"app"?, "ref"} with "havrel_ref" accepted in place of "ref" (both at once is a repeat).
Read<PhotoLink> read_photo_link(const nlohmann::json& body) {
    JsonFields fields(body);
    PhotoLink link;
    link.app = fields.text("app").value_or(std::string(havrel_app()));
    auto ref = fields.text("ref");
    auto alias = fields.text("havrel_ref");
    // The reader's own rejection is returned before the two spellings are compared, so it wins
    // when a body breaks several rules.
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    if (ref && alias) return std::unexpected(body_shape_rejection("duplicate field `ref`"));
    if (!ref && !alias) return std::unexpected(body_shape_rejection("missing field `ref`"));
    // Exactly one of the two is set by now, so the alias is dereferenced only when `ref` is
    // absent.
    link.ref = ref ? std::move(*ref) : std::move(*alias);
    return link;
}

// The first bad item rejects the whole batch, before link_photos has taken the writer. The number
// of items is not limited here; link_photos checks that on the result.
Read<std::vector<PhotoLink>> read_photo_links(const nlohmann::json& body) {
    // find() on a value that is not an object just returns end(), so without this test an array
    // body would be reported as a missing `links` field.
    if (!body.is_object()) return std::unexpected(body_shape_rejection("expected a map"));
    auto items = body.find("links");
    if (items == body.end()) return std::unexpected(body_shape_rejection("missing field `links`"));
    if (!items->is_array())
        return std::unexpected(body_shape_rejection("links: invalid type, expected a sequence"));
    std::vector<PhotoLink> out;
    out.reserve(items->size());
    for (const nlohmann::json& item : *items) {
        JsonFields fields(item);
        PhotoLink link;
        link.lr_id = fields.required_text("photoId");
        link.app = fields.text("app").value_or(std::string(havrel_app()));
        link.ref = fields.required_text("ref");
        if (auto done = fields.finish(); !done) return std::unexpected(done.error());
        out.push_back(std::move(link));
    }
    return out;
}

nlohmann::json link_object(std::string_view app, std::string_view label,
                           std::string_view source_uuid) {
    return {{"app", app}, {"label", label}, {"sourceUuid", source_uuid}};
}

// Stored arrays may hold elements of any shape. The type tests come first because get_ref throws
// when the value is not a string; a mismatch of any kind simply counts as not equal.
bool text_member_is(const nlohmann::json& element, const char* key, std::string_view value) {
    if (!element.is_object()) return false;
    auto it = element.find(key);
    return it != element.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

} // namespace

std::string_view havrel_app() {
    return "havrel";
}

Result<bool> set_external_ref(db::Connection& conn, std::string_view lr_id, std::string_view app,
                              std::string_view ref) {
    // The lookup runs before the transaction opens, so an unknown photo returns false with nothing
    // to undo.
    auto known = conn.execute("SELECT 1 FROM images WHERE lr_id = ?", {lr_id});
    if (!known) return std::unexpected(known.error());
    if (known->row_count() == 0) return false;
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    // Deleting no row is fine: that is the first reference for this photo and application. Every
    // return between here and the commit leaves the delete uncommitted.
    if (auto gone = tx->execute("DELETE FROM external_refs WHERE lr_id = ? AND app = ?",
                                {lr_id, app});
        !gone)
        return std::unexpected(gone.error());
    if (auto stored = tx->execute("INSERT INTO external_refs (lr_id, app, ref) VALUES (?, ?, ?)",
                                  {lr_id, app, ref});
        !stored)
        return std::unexpected(stored.error());
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return true;
}

std::vector<nlohmann::json> partner_links_of(db::Connection& conn, std::string_view catalog) {
    auto rows = conn.execute("SELECT links FROM catalogs WHERE name = ?", {catalog});
    if (!rows || rows->row_count() == 0) return {};
    auto text = rows->get_text(0, 0);
    if (!text) return {};
    // With exceptions off, malformed text yields a discarded value, which is not an array either.
    // The one test below therefore covers both broken text and valid JSON of another shape, such
    // as `{}`.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_array()) return {};
    return parsed.get<std::vector<nlohmann::json>>();
}

// The whole array is read, changed in memory and written back, so the caller must hold the writer
// across the call or a change made in between would be overwritten.
Result<bool> upsert_link(db::Connection& conn, std::string_view catalog, std::string_view app,
                         std::string_view source_uuid, std::string_view label) {
    std::vector<nlohmann::json> links = partner_links_of(conn, catalog);
    nlohmann::json link = link_object(app, label, source_uuid);
    bool replaced = false;
    // With [{A,u1,"Old"},{A,u2,"B"}] stored, a call for A, u1, "New" rewrites the first element
    // and keeps the order; the same call with "Old" returns false; one for A, u3 appends a third
    // element.
    for (nlohmann::json& element : links) {
        if (!text_member_is(element, "app", app) ||
            !text_member_is(element, "sourceUuid", source_uuid))
            continue;
        if (text_member_is(element, "label", label)) return false;
        // The element is replaced whole, so members other than the three of link_object are
        // dropped. Only the first match is touched.
        element = link;
        replaced = true;
        break;
    }
    if (!replaced) links.push_back(link);
    // An UPDATE that matches no row is not an error, so an unknown catalog would still be
    // journaled and return true. Callers make sure of the name first: link_source looks it up,
    // declare resolves or inserts it.
    auto written = conn.execute("UPDATE catalogs SET links = ? WHERE name = ?",
                                {links_dump(nlohmann::json(links)), catalog});
    if (!written) return std::unexpected(written.error());
    (void)journal::record_catalog_change(conn, catalog, journal::catalog_linked, &link);
    return true;
}

Result<Response> link_photo(ServerState& state, const Request& request) {
    const std::string lr_id(request.param("id").value_or(""));
    auto body = read_json_body(request, RepeatedKeys::every_object);
    if (!body) return body.error().response();
    auto link = read_photo_link(*body);
    if (!link) return link.error().response();
    AppState* app = state.app();
    if (!app) return database_not_open();
    // The lambda confines the writer lock to the store; it is released before the answer is built.
    Result<bool> stored = [&] {
        auto writer = app->db.writer.lock();
        return set_external_ref(*writer, lr_id, link->app, link->ref);
    }();
    if (!stored) return api_error(500, "internal", "the reference could not be stored");
    if (!*stored) return api_error(404, "photo_not_found", "no photo with this id");
    return links_answer({{"app", link->app}, {"photoId", lr_id}, {"ref", link->ref}});
}

Result<Response> link_photos(ServerState& state, const Request& request) {
    auto body = read_json_body(request, RepeatedKeys::every_object);
    if (!body) return body.error().response();
    auto links = read_photo_links(*body);
    if (!links) return links.error().response();
    // 1000 items pass and 1001 are refused. Shape errors come first, since the items have already
    // been read.
    if (links->size() > MAX_LINKS)
        return api_error_details(400, "too_many_links",
                                 "at most " + std::to_string(MAX_LINKS) + " links per call",
                                 {{"max", MAX_LINKS}});
    AppState* app = state.app();
    if (!app) return database_not_open();
    nlohmann::json missing = nlohmann::json::array();
    {
        // One lock spans the batch, but each link has its own transaction: links stored earlier
        // stay when a later one fails. If a photo and application occur twice, the last reference
        // remains.
        auto writer = app->db.writer.lock();
        for (const PhotoLink& link : *links) {
            auto stored = set_external_ref(*writer, link.lr_id, link.app, link.ref);
            // An unknown photo and a failed statement are both listed as missing, and the loop
            // goes on.
            if (!stored || !*stored) missing.push_back(link.lr_id);
        }
    }
    // Each item adds at most one entry to `missing`, so the difference cannot wrap: 5 links with 2
    // missing give 3. It must be taken before `missing` is moved into the answer.
    const std::size_t linked = links->size() - missing.size();
    return links_answer({{"linked", linked}, {"missing", std::move(missing)}});
}

Result<Response> link_source(ServerState& state, const Request& request) {
    const std::string id(request.param("id").value_or(""));
    auto body = read_json_body(request, RepeatedKeys::every_object);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string app_name = fields.text("app").value_or(std::string(havrel_app()));
    const std::string source_uuid = fields.required_text("source_uuid");
    const std::string label = fields.text("label").value_or("");
    if (auto done = fields.finish(); !done) return done.error().response();
    AppState* app = state.app();
    if (!app) return database_not_open();

    // Held to the end of the function, so the links read back for the answer are those left by
    // this very update.
    auto writer = app->db.writer.lock();
    auto known = writer->execute("SELECT 1 FROM catalogs WHERE name = ?", {id});
    if (!known || known->row_count() == 0)
        return api_error(404, "source_not_found", "no catalog with this id");
    // Trimming serves the test only; the uuid is stored as sent, so " u1" and "u1" are two
    // different links. An unknown catalog is reported before a blank uuid.
    if (common::trim_unicode(source_uuid).empty())
        return api_error(400, "source_uuid_required", "source_uuid is required");
    auto changed = upsert_link(*writer, id, app_name, source_uuid, label);
    if (!changed) return api_error(500, "link_failed", "the source links could not be stored");
    return links_answer({{"changed", *changed},
                         {"id", id},
                         {"links", nlohmann::json(partner_links_of(*writer, id))}});
}

} // namespace server
