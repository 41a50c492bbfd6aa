// Recent analyses: one statement with a cursor (first new detection per photo, oldest first),
// or the newest creation time without one; each photo with its place, group and species.
#include "desktop/browse/recent_analyses.hpp"

#include "core/applog/applog.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/stats/view_frame.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <shared_mutex>

namespace server {
namespace {

using nlohmann::json;

// Serves clients that poll for newly analysed photos with a cursor. The route reads the query
// string, takes the shared locks and a pooled connection, and hands over to recent_analyses_value,
// which picks one of two statements by whether "since" is empty. Each row becomes a photo entry,
// and the creation time of the last one is the cursor for the next request. WHERE applies before
// QUALIFY, so a photo listed earlier appears again once it gains a detection after the cursor.
constexpr std::string_view RECENT_SQL =
    "SELECT i.lr_id, i.lat, i.lon, CAST(d.created_at AS VARCHAR), d.animal_class, "
    "d.validated_species, d.candidates FROM detections d JOIN images i ON i.id = d.image_id "
    "WHERE d.created_at > CAST(? AS TIMESTAMP) QUALIFY row_number() OVER (PARTITION BY "
    "d.image_id ORDER BY d.id) = 1 ORDER BY d.created_at ASC LIMIT ?";
// max over an empty table still returns one row, holding NULL, and the cursor then stays empty.
constexpr std::string_view NEWEST_SQL = "SELECT CAST(max(created_at) AS VARCHAR) FROM detections";

constexpr std::int64_t DEFAULT_LIMIT = 24;
constexpr std::int64_t MAX_LIMIT = 60;

json finite_or_null(std::optional<double> value) {
    return value && std::isfinite(*value) ? json(*value) : json();
}

/// A text member of `object`; "" when absent or not a text.
std::string text_in(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

json photo_entry(const db::QueryResult& rows, std::size_t r,
                 const collections::GearGroupMap& groups) {
    // Parsing without exceptions turns NULL, empty or damaged text into a discarded value, which
    // is not an array, so first becomes an empty object.
    const json candidates = json::parse(rows.get_text(r, 6).value_or(""), nullptr, false);
    const json first =
        candidates.is_array() && !candidates.empty() ? candidates.front() : json::object();
    // value() throws on anything but an object, hence the test; text_in reads the null put in its
    // place as empty text.
    const json taxonomy = first.is_object() ? first.value("taxonomy", json::object()) : json();
    std::string species = rows.get_text(r, 5).value_or("");
    if (species.empty()) species = text_in(first, "commonName");
    return {{"at", rows.get_text(r, 3).value_or("")},
            {"group", groups.group_of(text_in(taxonomy, "class"), text_in(taxonomy, "family"),
                                      rows.get_text(r, 4).value_or(""))},
            {"lat", finite_or_null(rows.get_double(r, 1))},
            {"lon", finite_or_null(rows.get_double(r, 2))},
            {"lrId", rows.get_text(r, 0).value_or("")},
            {"species", std::move(species)}};
}

json unreadable(const std::string& since, const Error& error) {
    applog::durable_only("[analysis/recent] lecture impossible : " + error.message);
    return {{"cursor", since}, {"photos", json::array()}};
}

} // namespace

std::int64_t recent_limit(std::optional<std::string_view> text) {
    if (!text) return DEFAULT_LIMIT;
    std::string_view digits = *text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // from_chars accepts a minus itself, so without this test "+-5" would pass once its plus is
    // removed.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return DEFAULT_LIMIT;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A tail as in "12abc" stops the parse early and a number beyond 64 bits sets ec; both give
    // 24, even with a minus in front.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return DEFAULT_LIMIT;
    // A readable negative number lies below the range, so "-5" gives 1.
    if (negative) return 1;
    return std::clamp<std::int64_t>(value, 1, MAX_LIMIT);
}

json recent_analyses_value(db::Connection& conn, const std::string& since, std::int64_t limit,
                           const collections::GearGroupMap& groups) {
    json photos = json::array();
    std::string cursor = since;
    if (!since.empty()) {
        auto rows = conn.execute(RECENT_SQL, {since, limit});
        if (!rows) return unreadable(since, rows.error());
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            photos.push_back(photo_entry(*rows, r, groups));
        // Rows ascend by creation time, so the last entry holds the newest one of this page; an
        // empty page keeps the caller's cursor.
        if (!photos.empty()) cursor = photos.back()["at"].get<std::string>();
    } else {
        auto rows = conn.query(NEWEST_SQL);
        if (!rows) return unreadable(since, rows.error());
        if (rows->row_count() > 0) cursor = rows->get_text(0, 0).value_or(cursor);
    }
    return {{"cursor", std::move(cursor)}, {"photos", std::move(photos)}};
}

Result<Response> handle_analysis_recent(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    auto value = [&](const char* key) -> std::optional<std::string_view> {
        auto found = params->find(key);
        if (found == params->end()) return std::nullopt;
        return found->second;
    };
    const std::string since(value("since").value_or(""));
    const std::int64_t limit = recent_limit(value("limit"));
    const collections::GearGroupMap groups =
        groups_param(*params).value_or(collections::GearGroupMap{});
    // The gate, the permit and the connection stay held until the answer is serialised, then are
    // released in reverse order. handle_tree takes them in the same order.
    std::shared_lock gate(app->removal_gate);
    std::shared_lock permit(app->read_semaphore);
    db::ReadGuard conn = app->db.read_pool.lock();
    return Response::json(200, recent_analyses_value(*conn, since, limit, groups).dump());
}

} // namespace server
