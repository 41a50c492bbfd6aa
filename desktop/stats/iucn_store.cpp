// The rarity store: species of each detection, its Red List status, the score written when it
// changed.
#include "desktop/stats/iucn_store.hpp"

#include "core/breed/labels.hpp"
#include "core/collections/species_binomial.hpp"
#include "core/db/rows_by_id.hpp"
#include "core/db/sql_text.hpp"
#include "core/share/iucn_rarity.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/server/console.hpp"

#include <charconv>
#include <map>
#include <set>
#include <span>
#include <string>

namespace server {
namespace {

constexpr std::size_t kIucnChunk = 500;

struct IucnRow {
    std::int64_t id = 0;
    std::optional<std::string> binomial;
    std::optional<float> stored;
};

// The shortest decimal that reads back to the same 32-bit float, always with a fraction digit.
std::string iucn_score_text(float score) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, score);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

constexpr std::string_view kIucnReadColumns =
    "SELECT id, state, validated_species, COALESCE(candidates, '[]'), breed, "
    "iucn_rarity_score FROM detections WHERE image_id IN (";

// Appends the readable rows of a read of `kIucnReadColumns`.
void append_iucn_rows(const db::QueryResult& result, std::vector<IucnRow>& rows) {
    for (std::size_t r = 0; r < result.row_count(); ++r) {
        auto id = result.get_int64(r, 0);
        auto state = result.get_text(r, 1);
        auto candidates = result.get_text(r, 3);
        if (!id || !state || !candidates) continue;
        const std::optional<std::string> validated = result.get_text(r, 2);
        const std::optional<std::string> breed = result.get_text(r, 4);
        IucnRow row{*id, collections::binomial(*state, validated, *candidates), std::nullopt};
        if (auto stored = result.get_double(r, 5)) row.stored = static_cast<float>(*stored);
        // A domestic dog has no conservation status of its own; a wolf keeps its species'.
        if (row.binomial && breed && *breed != "wolf" && breed::is_dog(*row.binomial))
            row.binomial.reset();
        rows.push_back(std::move(row));
    }
}

// Reads the detections of `image_ids`; a chunk whose statement fails contributes nothing.
std::optional<std::vector<IucnRow>> iucn_read_rows(db::Connection& conn,
                                                   const std::vector<std::int64_t>& image_ids) {
    std::vector<IucnRow> rows;
    for (std::size_t from = 0; from < image_ids.size(); from += kIucnChunk) {
        const std::size_t to = std::min(image_ids.size(), from + kIucnChunk);
        // One photo (each classified one) keeps its statement prepared; longer lists vary.
        const std::string sql =
            std::string(kIucnReadColumns) + db::placeholders(to - from) + ")";
        const std::vector<db::Param> ids(image_ids.begin() + from, image_ids.begin() + to);
        auto result = to - from == 1 ? conn.execute_kept(sql, ids) : conn.execute(sql, ids);
        if (!result) continue; // this chunk's photos contribute nothing
        append_iucn_rows(*result, rows);
    }
    return rows;
}

/// The scores of `rows` that changed, by detection id; nothing when no taxonomy is open or the
/// status lookup failed.
std::optional<std::vector<std::pair<std::int64_t, float>>>
iucn_changed_scores(const TaxonomyHandle& taxonomy, const std::vector<IucnRow>& rows) {
    std::set<std::string> names;
    for (const IucnRow& row : rows)
        if (row.binomial) names.insert(*row.binomial);
    std::map<std::string, std::string> status;
    {
        std::lock_guard lock(taxonomy.mutex);
        if (!taxonomy.taxonomy) return std::nullopt;
        auto found =
            taxonomy.taxonomy->iucn_status(std::vector<std::string>(names.begin(), names.end()));
        if (!found) {
            // Writing 0.0 everywhere would erase good scores; they are computed again later.
            stderr_line("[wrenlo] iucn: status lookup failed: " + found.error().message);
            return std::nullopt;
        }
        status = std::move(*found);
    }

    std::vector<std::pair<std::int64_t, float>> updates;
    for (const IucnRow& row : rows) {
        float score = 0.0f;
        if (row.binomial)
            if (auto code = status.find(*row.binomial); code != status.end())
                score = share::iucn_rarity_score(code->second);
        if (!row.stored || *row.stored != score) updates.emplace_back(row.id, score);
    }
    return updates;
}

/// A photo's few changed scores (each classified photo) in one statement kept prepared.
Result<void> write_few_iucn_scores(db::Connection& conn,
                                   std::span<const std::pair<std::int64_t, float>> updates) {
    std::vector<db::ByIdRow> changed;
    changed.reserve(updates.size());
    for (const auto& [id, score] : updates)
        changed.push_back(db::ByIdRow{id, {static_cast<double>(score)}});
    const db::ByIdColumn columns[] = {{"iucn_rarity_score", "DOUBLE"}};
    auto written = db::update_rows_by_id(conn, db::RowsById{"detections"}, columns, {}, changed);
    if (!written) return std::unexpected(written.error());
    return {};
}

} // namespace

std::size_t store_iucn_for_images(db::Connection& conn, const TaxonomyHandle& taxonomy,
                                  const std::vector<std::int64_t>& image_ids) {
    if (image_ids.empty()) return 0;
    std::optional<std::vector<IucnRow>> rows = iucn_read_rows(conn, image_ids);
    if (!rows || rows->empty()) return 0;
    auto changed = iucn_changed_scores(taxonomy, *rows);
    if (!changed) return 0;
    const auto& updates = *changed;
    if (updates.size() <= db::by_id_chunk) {
        if (auto written = write_few_iucn_scores(conn, updates); !written)
            stderr_line("[wrenlo] iucn: update of " + std::to_string(updates.size()) +
                        " rows failed: " + written.error().message);
        return rows->size();
    }
    for (std::size_t from = 0; from < updates.size(); from += kIucnChunk) {
        const std::size_t to = std::min(updates.size(), from + kIucnChunk);
        std::string values;
        for (std::size_t k = from; k < to; ++k) {
            if (k > from) values += ',';
            values += "(" + std::to_string(updates[k].first) + ", " +
                      iucn_score_text(updates[k].second) + ")";
        }
        auto written = conn.exec("UPDATE detections SET iucn_rarity_score = v.s FROM (VALUES " +
                                 values + ") AS v(id, s) WHERE detections.id = v.id");
        if (!written)
            stderr_line("[wrenlo] iucn: update of " + std::to_string(to - from) +
                        " rows failed: " + written.error().message);
    }
    return rows->size();
}

std::size_t store_iucn_for_image(db::Connection& conn, const TaxonomyHandle& taxonomy,
                                 std::int64_t image_id) {
    return store_iucn_for_images(conn, taxonomy, {image_id});
}

Result<void> store_iucn_for_image_in_transaction(db::Connection& conn,
                                                 const TaxonomyHandle& taxonomy,
                                                 std::int64_t image_id) {
    static const std::string sql = std::string(kIucnReadColumns) + "?)";
    auto result = conn.execute_kept(sql, {image_id});
    if (!result) return std::unexpected(result.error());
    std::vector<IucnRow> rows;
    append_iucn_rows(*result, rows);
    if (rows.empty()) return {};
    auto changed = iucn_changed_scores(taxonomy, rows);
    if (!changed || changed->empty()) return {};
    // Pieces of what one kept statement takes; the first failure stops (the caller's
    // transaction is lost with it).
    const std::span<const std::pair<std::int64_t, float>> scores(*changed);
    for (std::size_t from = 0; from < scores.size(); from += db::by_id_chunk) {
        const auto piece = scores.subspan(from, std::min(db::by_id_chunk, scores.size() - from));
        if (auto written = write_few_iucn_scores(conn, piece); !written) return written;
    }
    return {};
}

} // namespace server
