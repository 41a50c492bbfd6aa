// The query string of the detection list and the one statement it becomes: filters as bound
// values, newest detection first, paged.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "desktop/server/request_readers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server {

/// GET "/detections" query; every key optional, unknown keys ignored.
struct DetectionQuery {
    std::optional<std::string> state;
    std::optional<std::string> species;
    std::optional<std::string> shot_type;
    std::optional<std::string> focus_label;
    std::optional<std::string> focus_label_advanced;
    std::optional<float> ident_conf;
    std::optional<std::int64_t> session_id;
    std::optional<std::string> catalog;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::optional<std::string> lr_id;
    std::optional<float> min_conf;
    std::optional<std::string> fields;
    std::optional<std::string> compact;    ///< a flag (`flag_on`)
    std::optional<std::string> identified; ///< a flag (`flag_on`)
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> places;
};

/// Reads the query string; 400 "Failed to deserialize query string: ..." for a value not of its
/// type or a key given twice.
Read<DetectionQuery> read_detection_query(const Request& request);

/// The answer forms of the list: one document per row (full, tree) or one column-wise
/// document for the whole page (queue, triage).
enum class DetectionForm { full, tree, queue, triage };

/// One list statement: its form, the light flag of the full form, the SQL and its binds, and
/// the statement that counts its rows (with the same binds).
struct DetectionStatement {
    DetectionForm form = DetectionForm::full;
    bool light = false;
    std::string sql;
    std::vector<db::Param> binds;
    std::string count_sql;
    /// The WHERE text of `sql` (as `detection_where` writes it), for the statements of parts of
    /// the list; its limit and offset.
    std::string where;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
};

/// The WHERE text (clauses joined by " AND ") and its binds, in clause order, for `query` with
/// the detector-confidence floor `threshold`. Never fails.
std::pair<std::string, std::vector<db::Param>> detection_where(const DetectionQuery& query,
                                                               float threshold);

/// The whole statement of the form chosen by `fields` ("tree", "queue" or "triage" exactly
/// give that form; anything else the full form).
/// Only fixed fragments and the LIMIT and OFFSET integers are written into the text.
DetectionStatement detection_statement(const DetectionQuery& query, float threshold);

/// Where a row stands in the list's order (newest first, then by id): its creation time in
/// microseconds (nothing for NULL, which comes last) and its id.
struct ListKey {
    std::optional<std::int64_t> created_us;
    std::int64_t id = 0;
};

/// The statement reading the `ListKey` (two BIGINT columns) of the rows at `positions` (0 the
/// first row the filters keep, before any offset), in the list's order; the list's binds.
std::string list_keys_sql(const std::string& where, const std::vector<std::size_t>& positions);

/// The full form of the rows strictly after `after` (nothing: from the first row) up to and
/// including `upto` (nothing: to the last), in the list's order, cut by `limit` and `offset`:
/// a part of the whole list, sorted apart from the others. The list's binds.
std::string list_part_sql(const std::string& where, const std::optional<ListKey>& after,
                          const std::optional<ListKey>& upto, std::int64_t limit,
                          std::int64_t offset);

} // namespace server
