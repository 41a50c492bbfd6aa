// The keyword audit: are the species keywords the database believes written really in the
// Lightroom catalog? The start asks the plug-in for each species' keywords, the plug-in reports
// what it found in batches, the page reads the comparison.
//   POST "/audit/counts/start" body {"species"?: text | null}
//        -> {"ok": true, "id": "audit-<secs>", "species": n, "catalog": text}
//           | 409 {"ok": false, "error": "lr_not_connected"} | 500 {"ok": false, "error": text}
//   POST "/lr-audit/report" body {"audit_id": text, "uuids"?: [id], "hits"?: [[id, keyword]],
//                                 "scanned"?: n, "total"?: n, "done"?: bool,
//                                 "failed"?: text | null}
//        -> {"ok": true, "scanned", "total", "done"}
//           | {"ok": false, "error": "stale_or_unknown_audit"}
//   GET "/audit/counts" -> the report (`audit_report`) | {"done": false, "never_run": true}
#pragma once

#include "desktop/server/request.hpp"
#include "desktop/server/request_readers.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace server {

/// The start's body: audit only this species key, or every species when absent or null.
struct AuditStartBody {
    std::optional<std::string> species;
};
/// The JSON body reader's 415 / 400 / 422; 422 when "species" is neither text nor null.
Read<AuditStartBody> read_audit_start_body(const Request& request);

/// One batch of the plug-in's scan.
struct AuditReportBody {
    std::string audit_id;
    std::vector<std::string> uuids;
    /// [photo id, keyword] pairs of this batch.
    std::vector<std::pair<std::string, std::string>> hits;
    std::uint64_t scanned = 0;
    std::uint64_t total = 0;
    bool done = false;
    std::optional<std::string> failed;
};
/// The JSON body reader's 415 / 400 / 422; 422 without "audit_id", for a hit that is not two
/// texts, a negative or fractional count, or any key of another type.
Read<AuditReportBody> read_audit_report_body(const Request& request);

/// Whole seconds since 1970 (0 before 1970).
using AuditClock = std::function<std::uint64_t()>;

/// Starts an audit on the wall clock.
Result<Response> handle_audit_start(ServerState& state, const Request& request);
/// Starts an audit reading `now` for the plug-in's liveness, the audit id and its start time:
/// gathers the expected photos per species under the writer, plans each species' leaf keyword,
/// replaces the audit slot and queues an audit_keywords action. Nothing changes on a 409 or 500.
Result<Response> handle_audit_start_at(ServerState& state, const Request& request,
                                       const AuditClock& now);
/// Folds one batch of the plug-in into the audit it names; a batch of another audit is refused.
Result<Response> handle_lr_audit_report(ServerState& state, const Request& request);
/// The report of the latest audit.
Result<Response> handle_audit_get(ServerState& state, const Request& request);

} // namespace server
