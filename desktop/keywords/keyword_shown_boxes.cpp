// The shown detections the keyword check and the keyword import judge: by photo id for a few
// photos, or a whole catalog's column by column.
#include "desktop/keywords/keyword_check.hpp"

#include "core/db/sql_text.hpp"
#include "core/taxonomy/names.hpp"

#include <algorithm>

namespace server {

// Start and length of each slice, the last one being shorter when the count does not divide
// evenly. A count of 0 gives no slice, so callers run no statement for an empty list.
std::vector<std::pair<std::size_t, std::size_t>> chunks_of(std::size_t count) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t start = 0; start < count; start += KEYWORD_CHECK_CHUNK)
        out.emplace_back(start, std::min(KEYWORD_CHECK_CHUNK, count - start));
    return out;
}

// Reduces a label to its first two words before any bracket, so "Turdus merula merula (Blackbird)"
// gives "Turdus merula". A single word stays as it is, and a text that starts with the bracket
// gives an empty string. Runs of spaces collapse to one.
std::string binomial_of(std::string_view text) {
    const auto bracket = text.find('(');
    auto words = ::taxonomy::split_whitespace(text.substr(0, bracket));
    if (words.size() > 2) words.resize(2);
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

namespace {

// Shown detections of `catalog`: the statement's head, before any filter on the photos.
std::string shown_boxes_sql() {
    // Callers bind the catalog first and the threshold second, the latter for SHOWN_CLAUSE. Rows
    // are read by column position, so a change to this list must be carried into add_shown_rows
    // and catalog_shown_columns. The geographic candidates win unless they are NULL or exactly
    // '[]'.
    std::string sql = "SELECT i.lr_id, d.id, COALESCE(d.state, ''), d.validated_species, "
                      "COALESCE(NULLIF(d.candidates_geo,'[]'), d.candidates, '[]'), i.id FROM images i JOIN detections d "
                      "ON d.image_id = i.id WHERE i.catalog = ? AND ";
    sql += SHOWN_CLAUSE;
    return sql;
}

void add_shown_rows(const db::QueryResult& rows, ShownBoxes& out) {
    for (std::size_t r = 0; r < rows.row_count(); ++r) {
        auto lr_id = rows.get_text(r, 0);
        auto id = rows.get_int64(r, 1);
        auto state = rows.get_text(r, 2);
        auto candidates = rows.get_text(r, 4);
        // A row lacking one of these cells is left out. A missing validated species is normal and
        // stays empty in the box.
        if (!lr_id || !id || !state || !candidates) continue;
        out[*lr_id].push_back(ShownBox{*id, std::move(*state), rows.get_text(r, 3), std::move(*candidates)});
    }
}

} // namespace

// The ids should be distinct: one that appears in two chunks would have its detections appended
// twice. Photos without a shown detection have no entry in the result.
std::expected<ShownBoxes, std::string> shown_boxes(db::Connection& conn, const std::string& catalog,
                                                    float threshold, std::span<const std::string> ids) {
    ShownBoxes out;
    if (ids.empty()) return out;
    for (const auto& [start, count] : chunks_of(ids.size())) {
        std::string sql = shown_boxes_sql();
        // The order holds within a statement, which is enough to keep each photo's boxes in
        // detection order, as a photo's rows come from a single chunk.
        sql += " AND i.lr_id IN (" + db::placeholders(count) + ") ORDER BY d.id";
        std::vector<db::Param> params{catalog, static_cast<double>(threshold)};
        for (std::size_t i = start; i < start + count; ++i) params.emplace_back(ids[i]);
        auto rows = conn.execute(sql, params);
        if (!rows) return std::unexpected(rows.error().message);
        add_shown_rows(*rows, out);
    }
    return out;
}

std::expected<ShownColumns, std::string> catalog_shown_columns(db::Connection& conn, const std::string& catalog,
                                                               float threshold) {
    // Put in photo and detection order here rather than by the engine: its sort carries every
    // column of the rows, this one two ids and a place.
    auto statement = conn.prepare(shown_boxes_sql());
    if (!statement) return std::unexpected(statement.error().message);
    if (auto bound = statement->bind_all({catalog, static_cast<double>(threshold)}); !bound)
        return std::unexpected(bound.error().message);
    auto stream = db::execute_whole(*statement);
    if (!stream) return std::unexpected(stream.error().message);
    // The cells are views, so reading the catalog copies no text before the rows are in order.
    struct Cells {
        std::string_view lr_id, state, candidates;
        std::optional<std::string_view> validated;
    };
    struct Place {
        std::int64_t image, id;
        std::uint32_t at;
    };
    std::vector<Cells> cells;
    std::vector<Place> order;
    ShownColumns out;
    auto read = db::for_each_chunk(*stream, [&](const db::Chunk& chunk, const auto& cols) {
        // The chunk is kept with the result because the cells point into its text. out.candidates
        // still holds such views after the return, so they are valid only as long as `held` is.
        out.held.push_back(chunk);
        for (std::size_t r = 0; r < chunk.rows(); ++r) {
            auto lr_id = cols[0]->text(r);
            auto id = cols[1]->int64(r);
            auto state = cols[2]->text(r);
            auto candidates = cols[4]->text(r);
            auto image = cols[5]->int64(r);
            if (!lr_id || !id || !state || !candidates || !image) continue;
            // `at` is the row's position in `cells`, so the sort moves three numbers and leaves
            // the cells in place.
            order.push_back({*image, *id, static_cast<std::uint32_t>(cells.size())});
            cells.push_back({*lr_id, *state, *candidates, cols[3]->text(r)});
        }
    });
    if (!read) return std::unexpected(read.error().message);
    auto before = [](const Place& a, const Place& b) { return a.image != b.image ? a.image < b.image : a.id < b.id; };
    // Rows that already arrive in order cost one pass and no sort.
    if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
    out.ids.reserve(order.size());
    out.states.reserve(order.size());
    out.validated.reserve(order.size());
    out.candidates.reserve(order.size());
    std::optional<std::int64_t> photo;
    for (const auto& place : order) {
        const Cells& row = cells[place.at];
        // An empty optional differs from every value, so the first row opens a photo as well.
        if (photo != place.image) {
            // Only the end of each photo's run is appended: photos with 3 and 2 boxes add 3 and 5.
            // The reader takes boxes first[p] up to first[p + 1], so `first` must already hold the
            // leading start.
            if (photo) out.first.push_back(out.ids.size());
            out.photos.emplace_back(row.lr_id);
            photo = place.image;
        }
        out.ids.push_back(place.id);
        out.states.emplace_back(row.state);
        out.validated.emplace_back(row.validated);
        out.candidates.push_back(row.candidates);
    }
    if (photo) out.first.push_back(out.ids.size());
    return out;
}

std::expected<ShownBoxes, std::string> catalog_shown_boxes(db::Connection& conn, const std::string& catalog,
                                                            float threshold) {
    auto columns = catalog_shown_columns(conn, catalog, threshold);
    if (!columns) return std::unexpected(columns.error());
    ShownBoxes out;
    out.reserve(columns->photos.size());
    for (std::size_t p = 0; p < columns->photos.size(); ++p) {
        // Boxes are appended under the photo's Lightroom id, so two image rows sharing one id end
        // up in one list.
        auto& list = out[columns->photos[p]];
        // States and validated names can be moved since `columns` ends here. The candidates need a
        // copy of their own, being views into chunks that are released with it.
        for (std::size_t b = columns->first[p]; b < columns->first[p + 1]; ++b)
            list.push_back(ShownBox{columns->ids[b], std::move(columns->states[b]), std::move(columns->validated[b]),
                                    std::string(columns->candidates[b])});
    }
    return out;
}

} // namespace server
