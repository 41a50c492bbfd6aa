// How complete one source's analysis is, as JSON and as a CSV file of its skipped photos and
// implausible capture dates.
//   GET /source/report?catalog=... -> {"catalog", "total", "analyzed", "skippedCount",
//     "rejected", "outOfScope", "parseFailed", "notReached", "scannedAt": n | null,
//     "counts": [{"reason", "count"}], "skipped": [{"lrId", "reason", "label", "detail",
//     "atSecs"}], "skippedShown", "skippedTruncated", "lastScan": {..} | null,
//     "implausibleDates": {"count", "rows": [{"lrId", "file", "capturedAt"}], "truncated"}}
//   POST /source/report.csv {"catalog", "preamble"?: [text], "headers": [text],
//     "reasons"?: {code: {"label", "fix"}}} -> text/csv (BOM, "# " preamble, empty line,
//     header line, one line per skip then per implausible photo)
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <string>
#include <string_view>

namespace server {

class ServerState;

/// `text` between double quotes, each double quote doubled. Never fails.
std::string csv_field(std::string_view text);

/// `csv_field` of a cell taken from stored data: a text beginning with "=", "+", "-", "@", a
/// tab or a carriage return gets a leading "'" first, so a spreadsheet never runs it as a
/// formula. Never fails.
std::string csv_data_field(std::string_view text);

/// GET /source/report: every count from the stored tables under one writer hold; a failed
/// query counts 0 or empty, an unknown catalog gives zeros. Always 200 once the query reads.
Result<Response> handle_source_report(ServerState& state, const Request& request);

/// POST /source/report.csv: every skip (newest first) then every implausible photo, with the
/// page's preamble, headers and reason texts. A body without "catalog" or "headers", or a
/// reason without "label" or "fix", is the JSON reader's 422.
Result<Response> handle_source_report_csv(ServerState& state, const Request& request);

} // namespace server
