// Correcting the capture dates of selected photos, and the summary the date editor shows.
//   POST /capture-date {"lrIds"?: [id], "set"?: date, "shiftSeconds"?: n, "revert"?: bool,
//     "restore"?: [{"lrId", "capturedAt", "original", "manual"}]}
//     -> {"ok": true, "written", "skipped", "previous": [snapshot]}
//     | 400 {"ok": false, "error": "one_of_set_shift_revert_restore" | "no_photos" |
//        "invalid_date" | "invalid_shift"} | 500 {"ok": false, "error": text}
//   POST /capture-date/facts {"lrIds"?: [id]}
//     -> {"ok": true, "facts": {"count", "dated", "manual", "first", "last", "original"}}
//     | 500 {"ok": false, "error": text}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {
class ServerState;

/// 400 {"ok": false, "error": code}. Never fails.
Response bad(std::string_view code);

/// Clears the date-dependent geographic ranking of the photos' boxes, 500 ids per statement,
/// and gives the photos' image ids; fails with the first database error. The caller holds the
/// writer (and the change's transaction).
Result<std::vector<std::int64_t>> reset_date_ranking(db::Connection& conn,
                                                     std::span<const std::string> lr_ids);

/// What follows a committed change once the writer is released: the geographic verdicts of the
/// changed photos one after the other, then the page's data-changed event (also when none
/// changed). Never fails.
void capture_date_changed(const ServerState& state, std::span<const std::string> lr_ids);

/// POST /capture-date: the snapshots, the change and the ranking reset are one transaction on
/// the writer, journalled after the commit; a failure answers 500 and changes nothing.
Result<Response> handle_capture_date(ServerState& state, const Request& request);

/// POST /capture-date/facts, on a pooled reader.
Result<Response> handle_capture_date_facts(ServerState& state, const Request& request);

} // namespace server
