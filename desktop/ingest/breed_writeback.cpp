// Breed guesses of a classified box and their storage in the detection's breed columns.
#include "desktop/ingest/breed_writeback.hpp"

#include "core/bioclip/engine.hpp"

#include <nlohmann/json.hpp>

namespace server {

// Turns a classified box into breed columns in two steps that the caller joins: guesses become a
// record here, and records paired with detection ids are written later by the store function. The
// engine is asked about the first candidate's label only, so the candidates must arrive best
// first. An empty result at either step means there is no row to store.
std::optional<BreedRecord> breed_writeback(const bioclip::BioclipEngine& engine,
                                           std::span<const std::uint8_t> rgba,
                                           std::uint32_t width, std::uint32_t height,
                                           const inference::Detection& detection,
                                           const std::vector<bioclip::SpeciesResult>& candidates) {
    if (candidates.empty()) return std::nullopt;
    auto guesses = engine.breed_for(rgba, width, height, detection, candidates.front().label, 3);
    if (!guesses) return std::nullopt;
    return breed_record(*guesses);
}

std::optional<BreedRecord> breed_record(std::span<const bioclip::BreedGuess> guesses) {
    if (guesses.empty()) return std::nullopt;
    nlohmann::json alts = nlohmann::json::array();
    for (const auto& g : guesses) alts.push_back({{"label", g.label}, {"p", g.probability}});
    // Dumping with the replace handler puts a substitute character where a label has invalid
    // UTF-8; the default handler would throw instead.
    return BreedRecord{guesses.front().label, guesses.front().probability,
                       alts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Result<void> store_breeds(db::Connection& conn, std::span<const BreedRow> rows) {
    if (rows.empty()) return {};
    // Kept prepared: each classified photo with a dog or a cat runs it.
    static constexpr std::string_view sql =
        "UPDATE detections SET breed      = CASE WHEN COALESCE(breed_manual, FALSE) THEN breed      "
        "ELSE ?::VARCHAR END, breed_prob = CASE WHEN COALESCE(breed_manual, FALSE) THEN breed_prob "
        "ELSE ?::REAL    END, breed_alts = ? WHERE id = ?";
    std::optional<Error> first_error;
    for (const auto& row : rows) {
        // Values follow the order of the placeholders: label, probability, alternatives, id. The
        // probability is bound as a double and cast back to REAL by the statement.
        auto done = conn.execute_kept(sql, {row.record.label, static_cast<double>(row.record.probability),
                                            row.record.alternatives, row.detection_id});
        // Later failures are dropped, so the caller sees the one that came first.
        if (!done && !first_error) first_error = done.error();
    }
    if (first_error) return std::unexpected(*first_error);
    return {};
}

} // namespace server
