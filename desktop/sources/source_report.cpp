// The source report and its CSV export, read afresh from the stored tables on every request.
#include "desktop/sources/source_report.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/implausible_capture.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace server {
namespace {

// Builds the source report as JSON and as a CSV download from the same skip and implausible-date
// readers. For JSON, `read_report` gathers everything into a `ReportRead` while the handler holds
// the writer, and `report_json` shapes it once the lock is gone; lists are cut at this limit,
// while the counts come from separate queries and stay complete. The CSV has no such limit and
// takes its wording (preamble, headers, reason texts) from the request body. Failed reads show up
// as zeros, nulls or empty lists, not as an error answer.
constexpr std::int64_t shown_limit = 500;

// One row of `analysis_skips`. `reason` is the code that the CSV body's `reasons` are keyed by;
// `label` and `detail` may be NULL in the table and stay apart from an empty text.
struct SkipRow {
    std::string lr_id;
    std::string reason;
    std::optional<std::string> label;
    std::optional<std::string> detail;
    std::int64_t at_secs = 0;
};

/// What the report reads under the writer.
struct ReportRead {
    std::int64_t analyzed = 0;
    std::int64_t waiting = 0; ///< stored but not seen by a detector yet
    std::int64_t skipped_count = 0;
    // Kept as JSON from the start because `report_json` copies it unchanged into "counts".
    nlohmann::ordered_json counts = nlohmann::ordered_json::array();
    std::vector<SkipRow> skipped;
    // Empty when the source has no such row; `report_json` then falls back to zeros, null or a
    // total of its own. The defaults of this struct also form the whole report when the state has
    // no application.
    std::optional<db::QueryResult> coverage;
    std::optional<db::QueryResult> last_scan;
    std::int64_t implausible_count = 0;
    std::vector<ImplausibleCapture> implausible;
};

// `sql` must have exactly one placeholder, for the catalog. A failed query gives 0, just like a
// source without rows.
std::int64_t count_of(db::Connection& conn, std::string_view sql, const std::string& catalog) {
    auto rows = conn.execute(sql, {catalog});
    if (!rows || rows->row_count() == 0) return 0;
    return rows->get_int64(0, 0).value_or(0);
}

/// The catalog's skips, newest first; an unreadable row is skipped.
std::vector<SkipRow> skip_rows(db::Connection& conn, const std::string& catalog,
                               std::optional<std::int64_t> limit) {
    std::vector<SkipRow> out;
    std::string sql = "SELECT lr_id, reason, label, detail, at_secs FROM analysis_skips WHERE "
                      "catalog = ? ORDER BY at_secs DESC";
    std::vector<db::Param> params{catalog};
    // The limit is bound after the catalog, matching the order of the placeholders. The CSV passes
    // no limit and gets every readable row.
    if (limit) {
        sql += " LIMIT ?";
        params.emplace_back(*limit);
    }
    auto rows = conn.execute(sql, params);
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto lr_id = rows->get_text(r, 0);
        auto reason = rows->get_text(r, 1);
        if (!lr_id || !reason) continue;
        out.push_back({std::move(*lr_id), std::move(*reason), rows->get_text(r, 2),
                       rows->get_text(r, 3), rows->get_int64(r, 4).value_or(0)});
    }
    return out;
}

/// The one row of a per-source table, or nothing (no row, or the read failed).
std::optional<db::QueryResult> single_row(db::Connection& conn, std::string_view sql,
                                          const std::string& catalog) {
    auto rows = conn.execute(sql, {catalog});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    // `*rows` is an lvalue, so the result is moved out explicitly; a plain return would ask for a
    // copy.
    return std::move(*rows);
}

// Runs all the queries on the connection the caller has locked, so no other holder of the writer
// can change the tables between a count and the list it belongs to.
ReportRead read_report(db::Connection& conn, const std::string& catalog) {
    ReportRead read;
    // This query and the next split the photos on `analyzed_at`, so a photo falls into exactly one
    // of the two numbers.
    read.analyzed = count_of(
        conn, "SELECT COUNT(*) FROM images WHERE catalog = ? AND analyzed_at IS NOT NULL", catalog);
    read.waiting = count_of(
        conn, "SELECT COUNT(*) FROM images WHERE catalog = ? AND analyzed_at IS NULL", catalog);
    read.skipped_count =
        count_of(conn, "SELECT COUNT(*) FROM analysis_skips WHERE catalog = ?", catalog);
    // Grouped over all the skips and not just the listed ones, so the numbers per reason stay
    // right when the list is cut.
    if (auto rows = conn.execute("SELECT reason, COUNT(*) FROM analysis_skips WHERE catalog = ? "
                                 "GROUP BY reason ORDER BY COUNT(*) DESC",
                                 {catalog})) {
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto reason = rows->get_text(r, 0);
            auto count = rows->get_int64(r, 1);
            if (reason && count) read.counts.push_back({{"reason", *reason}, {"count", *count}});
        }
    }
    read.skipped = skip_rows(conn, catalog, shown_limit);
    // `report_json` reads these columns by index, from total at 0 to scanned_at at 5; reordering
    // the SELECT silently swaps the numbers in the report.
    read.coverage = single_row(conn,
                               "SELECT total, rejected, out_of_scope, parse_failed, not_reached, "
                               "scanned_at FROM source_coverage WHERE catalog = ?",
                               catalog);
    // Also read by index: `updated` stands last, at 9, although the report shows it before the
    // timings.
    read.last_scan = single_row(conn,
                                "SELECT ingested, moved, retired, unchanged, photos, walk_ms, "
                                "diff_ms, ingest_ms, scanned_at, COALESCE(updated, 0) FROM "
                                "folder_scan_summary WHERE catalog = ?",
                                catalog);
    // The full count is read apart from the limited rows, so the report can tell that the list was
    // cut.
    read.implausible_count = implausible_capture_count(conn, catalog);
    read.implausible = implausible_capture_rows(conn, catalog, shown_limit);
    return read;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json report_json(const std::string& catalog, const ReportRead& read) {
    // Reads from row 0 and turns a NULL cell into 0. It may only be given a result that
    // `single_row` returned, which has at least one row.
    const auto cell = [](const db::QueryResult& row, std::size_t col) {
        return row.get_int64(0, col).value_or(0);
    };
    nlohmann::ordered_json out;
    out["catalog"] = catalog;
    // Without a coverage row the total is the sum of what is known: 120 analyzed, 30 waiting and 5
    // skipped give 155.
    out["total"] = read.coverage ? cell(*read.coverage, 0)
                                 : read.analyzed + read.waiting + read.skipped_count;
    out["analyzed"] = read.analyzed;
    out["skippedCount"] = read.skipped_count;
    out["rejected"] = read.coverage ? cell(*read.coverage, 1) : 0;
    out["outOfScope"] = read.coverage ? cell(*read.coverage, 2) : 0;
    out["parseFailed"] = read.coverage ? cell(*read.coverage, 3) : 0;
    out["notReached"] = read.coverage ? cell(*read.coverage, 4) : 0;
    // A default-built value is JSON null, which tells a source without coverage apart from one
    // whose scan time is 0.
    out["scannedAt"] =
        read.coverage ? nlohmann::ordered_json(cell(*read.coverage, 5)) : nlohmann::ordered_json();
    out["counts"] = read.counts;
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    for (const SkipRow& skip : read.skipped)
        skipped.push_back({{"lrId", skip.lr_id},
                           {"reason", skip.reason},
                           {"label", optional_text(skip.label)},
                           {"detail", optional_text(skip.detail)},
                           {"atSecs", skip.at_secs}});
    out["skipped"] = std::move(skipped);
    out["skippedShown"] = read.skipped.size();
    // With 730 skips, 500 are listed and this is true; with 12 skips, 12 are listed and it is
    // false.
    out["skippedTruncated"] = static_cast<std::int64_t>(read.skipped.size()) < read.skipped_count;
    if (read.last_scan) {
        const db::QueryResult& scan = *read.last_scan;
        out["lastScan"] = {{"ingested", cell(scan, 0)}, {"moved", cell(scan, 1)},
                           {"retired", cell(scan, 2)},  {"unchanged", cell(scan, 3)},
                           {"photos", cell(scan, 4)},   {"updated", cell(scan, 9)},
                           {"walkMs", cell(scan, 5)},   {"diffMs", cell(scan, 6)},
                           {"ingestMs", cell(scan, 7)}, {"scannedAt", cell(scan, 8)}};
    } else {
        // Null instead of an object of zeros, so a source without a recorded scan differs from a
        // scan that found nothing to do.
        out["lastScan"] = nullptr;
    }
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const ImplausibleCapture& photo : read.implausible)
        rows.push_back(
            {{"lrId", photo.lr_id}, {"file", photo.file}, {"capturedAt", photo.captured_at}});
    out["implausibleDates"] = {
        {"count", read.implausible_count},
        {"rows", std::move(rows)},
        {"truncated", static_cast<std::int64_t>(read.implausible.size()) < read.implausible_count}};
    return out;
}

// The wording for one reason code, sent by the client; the server itself has only the codes.
struct CsvReason {
    std::string label;
    std::string fix;
};

/// The CSV body's record; a reason without "label" or "fix" fails the read.
struct ReportCsvBody {
    std::string catalog;
    std::vector<std::string> preamble;
    std::vector<std::string> headers;
    std::map<std::string, CsvReason> reasons;
};

// Field errors are collected by `JsonFields` and surface in `finish`, so the values taken before
// it may be used only after it succeeded. The same holds for each entry of `reasons`, which gets a
// reader of its own.
Read<ReportCsvBody> read_csv_body(const Request& request) {
    Read<nlohmann::json> json = read_json_body(request);
    if (!json) return std::unexpected(json.error());
    JsonFields fields(*json);
    ReportCsvBody body;
    body.catalog = fields.required_text("catalog");
    body.preamble = fields.text_list("preamble").value_or(std::vector<std::string>{});
    body.headers = fields.required_text_list("headers");
    const std::optional<nlohmann::json> reasons = fields.object("reasons");
    if (auto read = fields.finish(); !read) return std::unexpected(read.error());
    // Leaving out `reasons` is allowed; `csv_row` then prints the bare codes with an empty fix
    // column.
    if (!reasons) return body;
    for (const auto& [code, value] : reasons->items()) {
        JsonFields reason(value);
        CsvReason texts{reason.required_text("label"), reason.required_text("fix")};
        if (auto read = reason.finish(); !read) return std::unexpected(read.error());
        body.reasons.emplace(code, std::move(texts));
    }
    return body;
}

/// One data line: reason label, fix, photo label, detail, photo id.
void csv_row(std::string& out, const ReportCsvBody& body, const std::string& reason,
             const std::string& label, const std::string& detail, const std::string& lr_id) {
    // A code that the client sent no texts for still gets its line, with the code itself as the
    // label.
    const auto known = body.reasons.find(reason);
    out += csv_data_field(known == body.reasons.end() ? reason : known->second.label);
    out += ',';
    out += csv_field(known == body.reasons.end() ? std::string() : known->second.fix);
    out += ',';
    out += csv_data_field(label);
    out += ',';
    out += csv_data_field(detail);
    out += ',';
    out += csv_data_field(lr_id);
    out += '\n';
}

} // namespace

// The field is quoted whether it needs it or not, so commas and line breaks stay inside the cell.
// Inner quotes are doubled: `5" print` becomes `"5"" print"`.
std::string csv_field(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Spreadsheets take a cell that starts with one of these characters as a formula, even when it is
// quoted. A leading apostrophe makes it text: `-5` becomes `"'-5"`. Only the first character
// counts, so `a=b` is just quoted.
std::string csv_data_field(std::string_view text) {
    const bool formula = !text.empty() && (text.front() == '=' || text.front() == '+' ||
                                           text.front() == '-' || text.front() == '@' ||
                                           text.front() == '\t' || text.front() == '\r');
    if (!formula) return csv_field(text);
    std::string guarded(1, '\'');
    guarded.append(text);
    return csv_field(guarded);
}

Result<Response> handle_source_report(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::string catalog = query.required_text("catalog");
    if (auto read = query.finish(); !read) return read.error().response();
    AppState* app = state.app();
    ReportRead read;
    // Without an application the report is still answered with status 200, all counts 0 and the
    // lists empty. The block ends the lock before the JSON is built.
    if (app != nullptr) {
        auto writer = app->db.writer.lock();
        read = read_report(*writer, catalog);
    }
    return Response::json(200, report_json(catalog, read).dump());
}

Result<Response> handle_source_report_csv(ServerState& state, const Request& request) {
    Read<ReportCsvBody> body = read_csv_body(request);
    if (!body) return body.error().response();
    std::vector<SkipRow> skips;
    std::vector<ImplausibleCapture> implausible;
    // Both lists are copied out under one lock, and the text is put together after it is released,
    // so a long export does not hold up writers.
    if (AppState* app = state.app()) {
        auto writer = app->db.writer.lock();
        skips = skip_rows(*writer, body->catalog, std::nullopt);
        // This reader takes a plain number as its limit, so the largest one stands for no limit.
        implausible = implausible_capture_rows(*writer, body->catalog,
                                               std::numeric_limits<std::int64_t>::max());
    }

    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding; it has to be the
    // very first bytes of the body.
    std::string out = "\xEF\xBB\xBF";
    for (const std::string& line : body->preamble) {
        out += "# ";
        out += line;
        out += '\n';
    }
    // Written even when the preamble is empty, so the header line always follows a blank line.
    out += '\n';
    // The headers are written in the order sent and their number is not checked; the client has to
    // match the five columns that `csv_row` writes.
    for (std::size_t i = 0; i < body->headers.size(); ++i) {
        if (i > 0) out += ',';
        out += csv_field(body->headers[i]);
    }
    out += '\n';
    for (const SkipRow& skip : skips)
        csv_row(out, *body, skip.reason, skip.label.value_or(""), skip.detail.value_or(""),
                skip.lr_id);
    // Implausible dates have no reason code of their own in the skips, so they get
    // "implausible_date" here, which the client can give texts for in `reasons`. The file name
    // takes the label column and the capture date the detail column.
    for (const ImplausibleCapture& photo : implausible)
        csv_row(out, *body, "implausible_date", photo.file, photo.captured_at, photo.lr_id);

    Response answer;
    answer.status = 200;
    answer.body = std::move(out);
    answer.set_header("content-type", "text/csv; charset=utf-8");
    // The export mirrors the tables at this moment, so a cached copy must not answer a later
    // request.
    answer.set_header("cache-control", "no-store");
    return answer;
}

} // namespace server
