// GET /v1/photos?ids=a,b -> 200 {"missing":[id],"photos":[document]}
// GET /v1/photos?catalog=&rev_after=&cursor=&limit= -> 200 {"nextCursor":int|null,"photos":[...]}
// | 400 "too_many_ids" {"max":200} | 400 "missing_selector" | 500 "internal"
#include "desktop/v1/photo_listing.hpp"

#include "core/applog/applog.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/keywords/name_cascade.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/install_id.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/api_error.hpp"
#include "desktop/v1/photo_doc.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <vector>

namespace server {

namespace {

// Compact output with non-ASCII characters kept as they are. Invalid UTF-8 becomes the replacement
// character, where the strict handler would throw, and the callers dump outside any try block.
std::string dump_listing(const nlohmann::json& body) {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

/// `{"<key>":<value>,"photos":[<texts>]}`: the bytes of that object dumped whole, as the key
/// sorts before "photos" and each text is its document dumped alike.
std::string listing_text(std::string_view key, const nlohmann::json& value,
                         const std::vector<const std::string*>& texts) {
    // The key goes through the dump too, which quotes and escapes it. With key "missing", value
    // ["x"] and two documents the result is {"missing":["x"],"photos":[{...},{...}]}. The pointers
    // in `texts` must not be null.
    std::string out = "{" + dump_listing(nlohmann::json(key)) + ":" + dump_listing(value) +
                      ",\"photos\":[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        out += *texts[i];
    }
    out += "]}";
    return out;
}

// The answer carries a fixed text only, so the cause has to be logged before this is returned.
Response internal_error() {
    return api_error(500, "internal", "the photo documents could not be built");
}

Response by_ids(const ServerState& state, const std::string& text) {
    const auto ids = parse_names_param(text);
    // Checked before any document is built: 200 ids pass, 201 are refused.
    if (ids.size() > MAX_IDS) {
        return api_error_details(400, "too_many_ids",
                                 "at most " + std::to_string(MAX_IDS) + " ids per call",
                                 {{"max", MAX_IDS}});
    }
    // The result runs parallel to `ids`, so slot i belongs to ids[i]. `photos` below points into
    // `docs`, which must therefore stay alive and unchanged until the text is joined.
    auto docs = photo_documents(state, ids, "partner photo listing");
    if (!docs) return internal_error();
    nlohmann::json missing = nlohmann::json::array();
    std::vector<const std::string*> photos;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if ((*docs)[i])
            photos.push_back(&*(*docs)[i]);
        else
            missing.push_back(ids[i]);
    }
    return Response::json(200, listing_text("missing", missing, photos));
}

Response by_catalog(const ServerState& state, const std::string& catalog, std::int64_t rev_after,
                    std::int64_t cursor, std::uint64_t limit) {
    // Clamped while still unsigned, so a huge limit cannot turn negative in the cast: 0 becomes 1
    // and 5000 becomes 200. A page of at least 1 also keeps an empty result from counting as a
    // full page further down.
    const auto page = static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit, 1, V1_MAX_PAGE));
    std::vector<std::string> ids;
    std::int64_t rows_read = 0;
    std::int64_t last_key = 0;
    if (AppState* app = state.app()) {
        // The connection is held for this block only and given back before photo_documents, which
        // takes read connections of its own.
        auto reader = app->db.read_pool.lock();
        // Paging goes by key: the next page starts after the last id seen, so rows added or
        // removed earlier do not shift it. A null rev counts as 0.
        auto rows = reader->execute("SELECT id, lr_id FROM images WHERE catalog = ? AND "
                                    "COALESCE(rev, 0) > ? AND id > ? ORDER BY id LIMIT ?",
                                    {catalog, rev_after, cursor, page});
        // An empty last page would tell the partner it has the whole catalog.
        if (!rows) {
            applog::durable(
                fmt::format("partner photo listing: the catalog page could not be read: {}",
                            applog::escape_control(rows.error().message)));
            return internal_error();
        }
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto key = rows->get_int64(r, 0);
            auto lr_id = rows->get_text(r, 1);
            if (!key || !lr_id) continue;
            ++rows_read;
            last_key = *key;
            ids.push_back(std::move(*lr_id));
        }
    }
    // An id without a readable row is left out of the page without a mention, unlike the "missing"
    // list of the search by ids.
    auto docs = photo_documents(state, ids, "partner photo listing");
    if (!docs) return internal_error();
    std::vector<const std::string*> photos;
    for (const auto& doc : *docs)
        if (doc) photos.push_back(&*doc);
    // Rows are counted, not documents, so a photo without a document does not end the paging. With
    // a limit of 50, 50 rows give the last key as cursor and 49 give null. A catalog that ends
    // exactly on a full page costs one more call, which returns an empty page.
    const nlohmann::json next = rows_read == page ? nlohmann::json(last_key) : nlohmann::json();
    return Response::json(200, listing_text("nextCursor", next, photos));
}

} // namespace

Result<std::vector<std::optional<std::string>>>
photo_documents(const ServerState& state, const std::vector<std::string>& ids,
                std::string_view route) {
    try {
        // Inside the try, so that what a test throws takes the same way as a real fault.
        if (before_photo_documents_for_tests) before_photo_documents_for_tests();
        const std::string install = install_id_of(state);
        // The install id and the cascade are read once here and shared by the whole set.
        const std::vector<std::string> cascade = name_cascade(state);
        return photo_doc_texts(state, ids, install, cascade);
    } catch (const std::exception& e) {
        // The partner sees only "internal"; the cause stays for whoever reads the log.
        applog::durable(fmt::format("{}: the documents could not be built: {}", route,
                                    applog::escape_control(e.what())));
        return std::unexpected(Error{Errc::internal, e.what()});
    }
}

Result<Response> photos(ServerState& state, const Request& request) {
    // The fields are read first and finish() is asked afterwards, so a query that does not read is
    // answered before a selector is chosen.
    auto fields = QueryFields::parse(request.query);
    const auto ids = fields.text("ids");
    const auto catalog = fields.text("catalog");
    const auto rev_after = fields.int64("rev_after");
    const auto cursor = fields.int64("cursor");
    const auto limit = fields.uint64("limit");
    if (auto read = fields.finish(); !read) return read.error().response();
    // `ids` wins when both selectors are given; catalog, rev_after, cursor and limit are then
    // ignored.
    if (ids) return by_ids(state, *ids);
    // The default of -1 lets through photos whose rev is 0 or null, as 0 > -1; a default of 0
    // would drop them.
    if (catalog)
        return by_catalog(state, *catalog, rev_after.value_or(-1), cursor.value_or(0),
                          limit.value_or(V1_MAX_PAGE));
    return api_error(400, "missing_selector", "pass ids= or catalog=");
}

} // namespace server
