// Importing trips from a pasted or loaded table: a line-by-line preview, and the import itself
// in one transaction followed by one placement run.
//   POST /trips/import/preview  {"csv": text}; 200 {"dateOrder", "delimiter", "header",
//        "ok": true, "rows": [{"duplicate", "end", "line", "name", "ok": true, "photos",
//        "place", "raw", "start"} | {"error", "line", "ok": false, "raw"}]}
//   POST /trips/import          {"csv": text}; 200 {"created", "duplicates", "moved", "ok": true,
//        "skipped"}; 500 {"error": "commit_failed", "ok": false} (nothing stored)
#pragma once

#include "core/trips/csv_read.hpp"
#include "desktop/server/request.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// One line of the table with its place resolved.
struct ImportTrip {
    ::trips::Ymd start;
    ::trips::Ymd end;
    std::optional<std::string> name;
    std::optional<::trips::ResolvedPlace> place;
};

struct ImportLine {
    std::expected<ImportTrip, ::trips::TripError> result;
    std::string raw;
    std::size_t line = 0;
};

/// The table as read, each readable line's place resolved.
struct ImportRead {
    std::vector<ImportLine> lines;
    char separator = ',';
    ::trips::DateOrder order = ::trips::DateOrder::day_first;
    bool header = false;
};

/// Reads `text` and resolves each line's place (none without text and point; unknown_place
/// without a country index); a line that fails keeps its code.
ImportRead import_lines(const ServerState& state, std::string_view text);

/// The record a line adds to the known trips: id 0, its dates, name, place text, point and
/// uncertainty; nothing else.
::trips::Trip as_known(const ImportTrip& trip);

Result<Response> handle_trips_import_preview(ServerState& state, const Request& request);
Result<Response> handle_trips_import(ServerState& state, const Request& request);

} // namespace server
