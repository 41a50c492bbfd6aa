// GET /share/top?session=ID&limit=N -> {"count": n, "shots": [{"capturedAt", "country",
//   "displayVersion", "lrId", "sci", "shareScore", "species", "speciesNum", "thumbVersion"}]}
// Not cached: each request ranks the library (or one session) afresh on one read connection.
#include "desktop/share/share_top_route.hpp"

#include "core/db/read_pool.hpp"
#include "core/share/top_shareable.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/share/share_answer.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <shared_mutex>

namespace server {
namespace {

// Answers a request for the top-ranked photos in three stages: it reads the session and limit from
// the query, ranks the photos on a pooled read connection, then builds the JSON list. The gate and
// the connection are held for the ranking alone; thumbnail versions and species numbers are looked
// up afterwards. A bad query, an absent application state or a failed ranking ends the request
// early, while an unreadable number just falls back.
constexpr std::uint64_t DEFAULT_LIMIT = 12;
constexpr std::uint64_t MAX_LIMIT = 200;

/// A decimal integer of the parameter `key`: an optional "+" (or "-" for a signed type), then
/// digits only, within range; nothing otherwise.
template <class Int>
std::optional<Int> lenient_integer(const std::map<std::string, std::string>& params,
                                   const char* key) {
    auto found = params.find(key);
    if (found == params.end()) return std::nullopt;
    std::string_view text = found->second;
    // std::from_chars takes no leading "+", so it is stripped by hand. A "-" right behind it is
    // refused, because "+-5" would otherwise read as -5 for a signed type.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    Int value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: `ec` catches empty, non-numeric and out-of-range text, the end check
    // catches a number with a tail such as "12x".
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

} // namespace

Result<Response> handle_share_top(ServerState& state, const Request& request) {
    auto query = read_query_map(request);
    if (!query) return query.error().response();
    const std::map<std::string, std::string>& params = *query;
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");

    const auto session = lenient_integer<std::int64_t>(params, "session");
    // The fallback comes before the clamp: 0 becomes 1 and 500 becomes 200, but "-3" or a number
    // too large for 64 bits does not parse and gives 12.
    const std::uint64_t limit = std::clamp<std::uint64_t>(
        lenient_integer<std::uint64_t>(params, "limit").value_or(DEFAULT_LIMIT), 1, MAX_LIMIT);

    // Starts as a placeholder error so that the result can outlive the locked block, which assigns
    // it.
    Result<std::vector<share::ShareShot>> shots = std::unexpected(Error{});
    {
        // The lock of the dashboard views, then one read connection, released in reverse.
        std::shared_lock gate(app->removal_gate);
        db::ReadGuard conn = app->db.read_pool.lock();
        shots = share::top_shareable(conn.conn(), session, limit);
    }
    if (!shots)
        return share_error(
            500, logged_failure("the photos to share could not be read", shots.error().message));

    // versions[k] belongs to (*shots)[k]. Filling it here keeps the calls per photo outside both
    // the read connection's scope and the species_numbers callback.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> versions;
    versions.reserve(shots->size());
    for (const share::ShareShot& shot : *shots)
        versions.push_back(thumb_versions(app->thumbs_dir, shot.lr_id));
    nlohmann::json list = nlohmann::json::array();
    app->species_numbers.with([&](const auto& numbers) {
        for (std::size_t k = 0; k < shots->size(); ++k) {
            const share::ShareShot& shot = (*shots)[k];
            // Stays null when the shot has no `sci` or the table has no entry for it; the key is
            // sent either way.
            nlohmann::json number = nullptr;
            if (shot.sci)
                if (auto found = numbers.find(*shot.sci); found != numbers.end())
                    number = found->second;
            const auto [thumb, display] = versions[k];
            list.push_back({{"capturedAt", optional_text(shot.captured_at)},
                            {"country", optional_text(shot.country)},
                            {"displayVersion", display},
                            {"lrId", shot.lr_id},
                            {"sci", optional_text(shot.sci)},
                            {"shareScore", static_cast<double>(shot.share_score)},
                            {"species", optional_text(shot.species)},
                            {"speciesNum", std::move(number)},
                            {"thumbVersion", thumb}});
        }
    });
    // Counted before `list` is moved into the answer.
    const std::size_t count = list.size();
    return share_json(200, nlohmann::json{{"count", count}, {"shots", std::move(list)}});
}

} // namespace server
