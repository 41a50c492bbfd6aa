// The Analysis document of one photo, filled in two steps: the database reading (under the
// routing's writer hold) and the building (taxonomy, models and summaries, no database lock).
#pragma once

#include "core/analysis_block/analysis_block.hpp"
#include "core/database/name_choices.hpp"
#include "core/metadata_sync/photo_facts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// One detection row of the photo, as stored.
struct AnalysisRow {
    std::int64_t id = 0;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    std::string state = "to_review";
    std::optional<std::string> validated_species;
    /// The geo-ranked candidates when present and not "[]", else the plain ones, else "[]".
    std::string candidates = "[]";
    bool geo_ranked = false;
    std::optional<float> detection_confidence;
    std::optional<float> focus_score;
    std::optional<std::string> focus_label;
    std::optional<float> aesthetics;
    /// "%Y-%m-%dT%H:%M:%S".
    std::optional<std::string> created_at;
    std::optional<std::string> validated_form;
};

/// What the database holds for the photo's Analysis block.
struct AnalysisFromDb {
    std::vector<AnalysisRow> rows;
    /// "dxoRendering" when the photo's frame basis is "dxo".
    std::optional<std::string> frame_basis;
    /// The name cascade of the names language.
    std::vector<std::string> cascade;
    /// The user's name choices; read only when a row is validated or overridden.
    database_migrations::SpeciesChoices choices;
};

/// Reads the photo's Analysis data on `conn` (the writer the caller holds); nothing for an
/// unknown photo or when the detection query cannot be prepared. A failing run gives no rows.
std::optional<AnalysisFromDb> read_analysis_data(db::Connection& conn, const ServerState& state,
                                                 std::string_view lr_id);

/// Builds the document from the data read, the taxonomy (locked for the detection loop), the
/// installation id, the loaded models and the names-language `facts`. Takes no database lock
/// except the writer for a first installation id. Never fails.
analysis_block::AnalysisDoc build_analysis_doc(const ServerState& state, std::string_view lr_id,
                                               const metadata_sync::PhotoFacts& facts,
                                               const AnalysisFromDb& data);

} // namespace server
