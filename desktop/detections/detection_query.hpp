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
};

/// The WHERE text (clauses joined by " AND ") and its binds, in clause order, for `query` with
/// the detector-confidence floor `threshold`. Never fails.
std::pair<std::string, std::vector<db::Param>> detection_where(const DetectionQuery& query,
                                                               float threshold);

/// The whole statement of the form chosen by `fields` ("tree", "queue" or "triage" exactly
/// give that form; anything else the full form).
/// Only fixed fragments and the LIMIT and OFFSET integers are written into the text.
DetectionStatement detection_statement(const DetectionQuery& query, float threshold);

} // namespace server
