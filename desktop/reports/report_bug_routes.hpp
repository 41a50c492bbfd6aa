// The report route: the page posts a bug report, a suggestion or a template submission and
// follows its delivery.
//
// POST /report-bug {"title", "description"?, "email"?, "attachments"?: [{"name","data"}],
//   "ui_locales"?, "ui_state"?, "kind"?, "report_id"?, "skip_diagnostics"?, "author"?} ->
//   200 {"ok":true} | 200 {"alreadySent":true,"ok":true} | 400 {"error":"title required"|
//   "email_required"|"author_required"|"template_file_required","ok":false} | 400/413 the
//   attachment errors | 502 {"error":"zoho_refused","ok":false,"status":n} |
//   502 {"detail":…,"error":"zoho_unreachable","noDesk"?:true,"ok":false}
// GET /report-bug/status?id=… -> 200 {"ok":true,"phase":…,"sinceMs":n} |
// {"ok":true,"phase":"unknown"}
#pragma once

#include "core/common/result.hpp"
#include "desktop/reports/report_body.hpp"
#include "desktop/server/request.hpp"

#include <optional>
#include <string_view>

namespace server {

class ServerState;

/// The first problem of a template submission: "email_required" (no "@" after the first
/// character, no "." after it, or a final "."), "author_required" (first or last name blank),
/// "template_file_required" (no attachment named "*.wrenlo-template.json" as sent); nothing
/// when it may be sent.
std::optional<std::string_view> check_template_submission(const ReportBugBody& body,
                                                          std::string_view email);

Result<Response> handle_report_bug(ServerState& state, const Request& request);
Result<Response> handle_report_bug_status(ServerState& state, const Request& request);

} // namespace server
