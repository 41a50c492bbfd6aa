// Reading, summarising and writing back the capture-date state of photos.
#include "core/capture_date/date_snapshot.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace capture_date {
namespace {

// Reads the date state of photos into snapshots, condenses snapshots into counts and a date range,
// and writes them back. Both the database read and the JSON form give an absent date as an empty
// optional or null. restore takes the same structure that snapshots returns, so a state read
// before a change can be put back after it, directly or by way of JSON. A database error ends the
// call and is passed to the caller.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// One pass over the snapshots; with none, the counts are 0 and the dates stay empty. Undated
// photos still enter the total and, if corrected, the manual count.
DateFacts facts_of(std::span<const DateSnapshot> snaps) {
    DateFacts facts;
    facts.count = static_cast<std::int64_t>(snaps.size());
    for (const DateSnapshot& snap : snaps) {
        if (snap.manual) ++facts.manual;
        if (!snap.captured_at) continue;
        ++facts.dated;
        // Text comparison gives time order because the query writes the fields from year to
        // second, zero-padded: "2024-09-30T08:00:00" sorts before "2024-10-01T07:00:00".
        if (!facts.first || *snap.captured_at < *facts.first) facts.first = snap.captured_at;
        if (!facts.last || *snap.captured_at > *facts.last) facts.last = snap.captured_at;
    }
    // Given for a single photo only. An uncorrected photo's current date is still the source's
    // own, so it stands in for the stored original.
    if (snaps.size() == 1)
        facts.original = snaps.front().manual ? snaps.front().original : snaps.front().captured_at;
    return facts;
}

} // namespace

nlohmann::ordered_json to_json(const DateSnapshot& snapshot) {
    // The ordered type writes keys in the order of assignment. The names must match those
    // snapshot_from_json looks up.
    nlohmann::ordered_json out;
    out["lrId"] = snapshot.lr_id;
    out["capturedAt"] = text_or_null(snapshot.captured_at);
    out["original"] = text_or_null(snapshot.original);
    out["manual"] = snapshot.manual;
    return out;
}

Result<DateSnapshot> snapshot_from_json(const nlohmann::json& json) {
    if (!json.is_object()) return fail(Errc::parse, "a snapshot is not an object");
    const auto id = json.find("lrId");
    if (id == json.end() || !id->is_string())
        return fail(Errc::parse, "snapshot: missing or invalid field `lrId`");
    const auto manual = json.find("manual");
    if (manual == json.end() || !manual->is_boolean())
        return fail(Errc::parse, "snapshot: missing or invalid field `manual`");
    DateSnapshot out{id->get<std::string>(), std::nullopt, std::nullopt, manual->get<bool>()};
    // Each key is paired with a pointer to the field it fills. A missing key and null both leave
    // the field empty, while another type such as a number is a parse error.
    for (auto [key, slot] : {std::pair{"capturedAt", &out.captured_at},
                             std::pair{"original", &out.original}}) {
        const auto value = json.find(key);
        if (value == json.end() || value->is_null()) continue;
        if (!value->is_string())
            return fail(Errc::parse, std::string("snapshot: invalid field `") + key + "`");
        *slot = value->get<std::string>();
    }
    return out;
}

nlohmann::ordered_json to_json(const DateFacts& facts) {
    nlohmann::ordered_json out;
    out["count"] = facts.count;
    out["dated"] = facts.dated;
    out["manual"] = facts.manual;
    out["first"] = text_or_null(facts.first);
    out["last"] = text_or_null(facts.last);
    out["original"] = text_or_null(facts.original);
    return out;
}

Result<std::vector<DateSnapshot>> snapshots(db::Connection& conn,
                                            std::span<const std::string> lr_ids) {
    std::vector<DateSnapshot> out;
    for (std::size_t start = 0; start < lr_ids.size(); start += chunk_size) {
        const auto chunk = lr_ids.subspan(start, std::min(chunk_size, lr_ids.size() - start));
        const std::vector<db::Param> params(chunk.begin(), chunk.end());
        // The order by id holds within a chunk; the chunks themselves follow the request. An id
        // without a row adds nothing, so the result can be shorter than the request.
        auto rows = conn.execute(
            "SELECT lr_id, strftime(captured_at, '%Y-%m-%dT%H:%M:%S'), "
            "strftime(captured_at_original, '%Y-%m-%dT%H:%M:%S'), COALESCE(captured_at_manual, "
            "FALSE) FROM images WHERE lr_id IN (" +
                db::placeholders(chunk.size()) + ") ORDER BY id",
            params);
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto id = rows->get_text(r, 0);
            if (!id) continue;
            out.push_back({std::move(*id), rows->get_text(r, 1), rows->get_text(r, 2),
                           rows->get_bool(r, 3).value_or(false)});
        }
    }
    return out;
}

Result<DateFacts> facts(db::Connection& conn, std::span<const std::string> lr_ids) {
    auto snaps = snapshots(conn, lr_ids);
    if (!snaps) return std::unexpected(snaps.error());
    return facts_of(*snaps);
}

// Writes one row set per snapshot, in the order given, so the last of several snapshots for one id
// wins. On an error it stops without undoing the earlier updates; a caller wanting all or nothing
// needs a transaction around it.
Result<std::vector<std::string>> restore(db::Connection& conn,
                                         std::span<const DateSnapshot> snaps) {
    std::vector<std::string> changed;
    for (const DateSnapshot& snap : snaps) {
        // An absent date is bound as null and clears its column. TRY_CAST does the same for text
        // that is no timestamp, instead of failing the statement.
        auto done = conn.execute("UPDATE images SET captured_at = TRY_CAST(? AS TIMESTAMP), "
                                 "captured_at_original = TRY_CAST(? AS TIMESTAMP), "
                                 "captured_at_manual = ? WHERE lr_id = ?",
                                 {snap.captured_at, snap.original, snap.manual, snap.lr_id});
        if (!done) return std::unexpected(done.error());
        // A snapshot whose photo is no longer in the table updates no row and is left out of the
        // returned ids, without counting as an error.
        if (done->rows_changed() > 0) changed.push_back(snap.lr_id);
    }
    return changed;
}

} // namespace capture_date
