// The share selection: one streamed pass over the share statement with a map keyed by photo,
// one sort of the kept rows and species labels for the rows that survive the cut only.
#include "core/share/top_shareable.hpp"

#include "core/collections/species_label.hpp"
#include "core/common/text_map.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/share/share_score.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace share {
namespace {

// Rows flow from share_statement through the chunk stream into keep_best, which holds one Scored
// per photo id, and then through a partial sort into shot_of. The column numbers used in keep_best
// and fill_raw follow the select list of share_statement, so the three must change together. Texts
// stay borrowed views until a row becomes its photo's best, and only then are they copied into the
// ShareRaw. shot_of moves the strings out of the map entries, so it runs once per entry and after
// the ranking, which still reads the ids.
struct Scored {
    ShareRaw raw;
    float score = 0.0f;
};

using KeptByPhoto = common::TextMap<Scored>;

std::optional<std::string> owned(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

/// Reads the columns of `row` into `out` (the texts are copied only here).
void fill_raw(const std::vector<const db::ColumnView*>& cols, std::size_t row, ShareRaw& out) {
    out.country = owned(cols[1]->text(row));
    out.captured_at = owned(cols[2]->text(row));
    out.shot_type = owned(cols[3]->text(row));
    // The state here and the candidates below are dereferenced unchecked, because keep_best has
    // already skipped rows where either is missing.
    out.state = std::string(*cols[4]->text(row));
    out.validated_species = owned(cols[5]->text(row));
    out.candidates = std::string(*cols[6]->text(row));
    const auto focus = cols[7]->f64(row);
    out.focus_score = focus ? std::optional<float>(static_cast<float>(*focus)) : std::nullopt;
    out.iucn_rarity_score = static_cast<float>(cols[8]->f64(row).value_or(0.0));
}

/// Scores every row of one chunk and keeps the best row of each photo.
void keep_best(const db::Chunk& chunk, std::vector<const db::ColumnView*>& cols,
               KeptByPhoto& kept) {
    // The pointers come from the current chunk, so the list is rebuilt for each one; only the
    // vector's capacity carries over.
    cols.clear();
    for (std::size_t c = 0; c < chunk.column_count(); ++c)
        cols.push_back(*chunk.column(c));
    for (std::size_t row = 0; row < chunk.rows(); ++row) {
        const auto lr_id = cols[0]->text(row);
        const auto state = cols[4]->text(row);
        // The candidates are coalesced, so only the photo id and the state can be missing.
        if (!lr_id || !state || !cols[6]->text(row)) continue;
        const auto focus = cols[7]->f64(row);
        const float rarity = static_cast<float>(cols[8]->f64(row).value_or(0.0));
        // A NULL focus counts as 0 here but stays absent in the kept row. A validated closeup with
        // focus 80 and rarity 0.4 scores 0.36 + 0.10 + 0.20 + 0.10 = 0.76.
        const float score = share_score(*state, focus ? static_cast<float>(*focus) : 0.0f, rarity,
                                        cols[3]->text(row).value_or(std::string_view()));
        auto found = kept.find(*lr_id);
        if (found == kept.end()) {
            // A new photo falls through to the fill below whatever its score. The id is set only
            // here, as fill_raw leaves it alone.
            found = kept.emplace(std::string(*lr_id), Scored{}).first;
            found->second.raw.lr_id = found->first;
        } else if (!(score > found->second.score)) {
            continue;
        }
        fill_raw(cols, row, found->second.raw);
        found->second.score = score;
    }
}

// The label is worked out before the moves because it reads the raw texts that they empty.
ShareShot shot_of(Scored& scored) {
    ShareRaw& raw = scored.raw;
    auto [sci, label] =
        collections::species_label(raw.state, raw.validated_species, raw.candidates);
    return ShareShot{std::move(raw.lr_id),   std::move(label),           std::move(sci),
                     std::move(raw.country), std::move(raw.captured_at), scored.score};
}

} // namespace

std::string share_statement(bool with_session) {
    std::string sql = "SELECT i.lr_id, i.country, CAST(i.captured_at AS VARCHAR), i.shot_type, "
                      "d.state, d.validated_species, COALESCE(d.candidates, '[]'), d.focus_score, "
                      "COALESCE(d.iucn_rarity_score, 0.0) FROM detections d JOIN images i ON "
                      "d.image_id = i.id WHERE 1=1";
    if (with_session) sql += " AND d.session_id = ?";
    return sql;
}

Result<std::vector<ShareShot>>
top_shareable(db::Connection& conn, std::optional<std::int64_t> session, std::size_t limit) {
    auto prepared = conn.prepare(share_statement(session.has_value()));
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (session)
        if (auto bound = prepared->bind(1, *session); !bound)
            return std::unexpected(std::move(bound.error()));
    auto stream = db::execute_streaming(*prepared);
    if (!stream) return std::unexpected(std::move(stream.error()));

    KeptByPhoto kept;
    std::vector<const db::ColumnView*> cols;
    for (;;) {
        auto chunk = stream->next();
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        // A successful but empty result marks the end of the stream, unlike the error handled
        // above.
        if (!*chunk) break;
        keep_best(**chunk, cols, kept);
    }

    // Pointers are ranked so that no strings move during the sort. They stay valid because the map
    // gets no insertions after this point.
    std::vector<Scored*> ranked;
    ranked.reserve(kept.size());
    for (auto& [lr_id, scored] : kept)
        ranked.push_back(&scored);
    // Photo ids are unique in the map, so the id settles every tie and the map's iteration order
    // cannot show in the result.
    const auto before = [](const Scored* a, const Scored* b) {
        if (a->score != b->score) return a->score > b->score;
        return a->raw.lr_id < b->raw.lr_id;
    };
    // A limit of 0 gives an empty list and one above the photo count gives all photos. Only the
    // first `count` pointers are put in order.
    const std::size_t count = std::min(limit, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count),
                      ranked.end(), before);
    std::vector<ShareShot> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        out.push_back(shot_of(*ranked[k]));
    return out;
}

} // namespace share
