// Where a former name of a node comes from: the source of its synonym row.
#include "core/taxonomy/taxonomy_db.hpp"

namespace taxonomy {

// Finds where a synonym of one node came from, matching the name without regard to case and taking
// a single row: certain synonyms rank before others, then the latest date wins and undated rows
// come last.
Result<std::optional<EventSource>> TaxonomyDb::synonym_source(const std::string& name, std::int64_t node_id) const {
    auto rows = conn_->execute("SELECT source, source_ref, CAST(committed_on AS VARCHAR) FROM taxon_synonyms WHERE "
                               "lower(synonym_name) = lower(?) AND node_id = ? ORDER BY (confidence = 'certain') "
                               "DESC, committed_on DESC NULLS LAST LIMIT 1",
                               {name, node_id});
    if (!rows) return std::unexpected(rows.error());
    // No such synonym is a normal, empty answer, not an error.
    if (rows->row_count() == 0) return std::optional<EventSource>{};
    auto source = rows->get_text(0, 0);
    if (!source) return fail(Errc::database, "taxonomy: unreadable synonym source");
    return std::optional<EventSource>{event_source(*source, rows->get_text(0, 1), rows->get_text(0, 2))};
}

} // namespace taxonomy
