// Statement preparation for the streamed snapshot queries and the two list and number readers.
#include "desktop/home/home_index/streaming.hpp"

#include "core/applog/applog.hpp"
#include "core/platform/processors.hpp"

#include <fmt/format.h>

namespace server::home_index {

// Prepares large queries for chunked reading, chooses how many workers decode them, reads number
// and list cells, and logs the detections a snapshot leaves out. prepare_streamed first runs the
// query wrapped in a LIMIT 0 select, which yields the column types without rows, then prepares the
// real text on the same connection. Both come back in one StreamedStatement, so the schema is
// known before the first chunk is fetched.
Result<StreamedStatement> prepare_streamed(db::Connection& conn, std::string_view sql) {
    auto probe = conn.prepare(fmt::format("SELECT * FROM ({}) LIMIT 0", sql));
    if (!probe) return std::unexpected(probe.error());
    auto probe_stream = db::execute_streaming(*probe);
    if (!probe_stream) return std::unexpected(probe_stream.error());
    StreamedStatement out;
    out.schema = probe_stream->schema();
    // Overwriting each result with an error destroys the value it held; the stream goes before the
    // statement it was started from.
    probe_stream = std::unexpected(Error{}); // release the probe before preparing the query
    probe = std::unexpected(Error{});
    auto statement = conn.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    out.statement = std::move(*statement);
    return out;
}

void log_unreadable_detections(db::Connection& conn, std::string_view snapshot,
                               std::string_view readable) {
    // row_number ranks by id, so the FILTER lists the ten lowest ids while count(*) still covers
    // every row.
    auto rows = conn.query(fmt::format("SELECT count(*), string_agg(id::TEXT, ', ' ORDER BY id) "
                                       "FILTER (WHERE rn_ <= 10) FROM (SELECT d.id, row_number() "
                                       "OVER (ORDER BY d.id) AS rn_ FROM detections d WHERE NOT "
                                       "({}))",
                                       readable));
    if (!rows || rows->row_count() == 0) return;
    const std::int64_t skipped = rows->get_int64(0, 0).value_or(0);
    if (skipped <= 0) return;
    applog::durable(fmt::format("home {}: {} detections with malformed JSON left out (ids {})",
                                snapshot, skipped, rows->get_text(0, 1).value_or("")));
}

std::size_t stream_worker_count() {
    const unsigned hw = platform::usable_processors().value_or(0);
    if (hw == 0) return 4;
    return hw > 8 ? 8 : hw;
}

std::optional<double> C::f64(const db::ColumnView& column, std::size_t row) {
    return column.f64(row);
}

std::array<std::optional<std::string_view>, 8> C::list_strs(const db::ColumnView& column,
                                                            std::size_t row) {
    std::array<std::optional<std::string_view>, 8> out{};
    auto cell = column.list(row);
    if (!cell) return out;
    const db::ColumnView& child = column.child();
    const std::uint64_t count = cell->length < 8 ? cell->length : 8;
    // The child column holds the elements of many rows, hence the offset. A list of 3 fills out[0]
    // to out[2]; a list of 12 stops after out[7].
    for (std::uint64_t k = 0; k < count; ++k) out[k] = child.text(cell->offset + k);
    return out;
}

} // namespace server::home_index
