// Candidates JSON, kept embeddings, the active species list on resolved candidates, and the
// catalog kinds that take thesaurus keywords.
#include "desktop/ingest/classify_writeback.hpp"

#include "core/applog/applog.hpp"
#include "core/species_lists/active_list.hpp"
#include "core/stack_species/stack_species.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/lightroom/lr_identity.hpp"

#include <nlohmann/json.hpp>

#include <unordered_set>

namespace server {

// Turns a photo's encoder results into what is stored or answered, and drops what cannot go with
// them. An empty list and one that fails to serialise both become the text "null", so bad label
// text does not throw out of here. keep_embeddings reads the stacks switch from the state and
// passes it to keep_embeddings_if, which filters through embeddings_to_keep before writing on the
// caller's connection. candidates_with_species_list loses a single unwritable candidate rather
// than the whole list.
std::string candidates_to_store(const std::vector<bioclip::SpeciesResult>& candidates) {
    if (candidates.empty()) return "null";
    try {
        return bioclip::to_json_text(candidates);
    } catch (const std::exception&) {
        // Invalid UTF-8 in a label makes the writer throw: store as "nothing found".
        return "null";
    }
}

std::optional<std::string> classify_writeback(const std::vector<bioclip::SpeciesResult>& candidates) {
    if (candidates.empty()) return std::nullopt;
    return candidates_to_store(candidates);
}

// Filters by a set of the stored ids and keeps the embeddings' own order: stored 4 and 9 with
// embeddings for 9, 5, 4 give 9, 4. An id repeated among the embeddings is kept each time.
std::vector<std::pair<std::int64_t, std::vector<float>>>
embeddings_to_keep(bool stacks_enabled, std::span<const std::pair<std::int64_t, std::string>> stored,
                   std::vector<std::pair<std::int64_t, std::vector<float>>> embeddings) {
    std::vector<std::pair<std::int64_t, std::vector<float>>> kept;
    if (!stacks_enabled || embeddings.empty()) return kept;
    std::unordered_set<std::int64_t> ids;
    for (const auto& row : stored) ids.insert(row.first);
    kept.reserve(embeddings.size());
    for (auto& item : embeddings)
        if (ids.contains(item.first)) kept.push_back(std::move(item));
    return kept;
}

Result<void> keep_embeddings_if(bool stacks_enabled, db::Connection& conn,
                                std::span<const std::pair<std::int64_t, std::string>> stored,
                                std::vector<std::pair<std::int64_t, std::vector<float>>> embeddings) {
    // Returns success before touching the connection, so a caller's transaction goes on unchanged
    // when there is nothing to keep.
    if (!stacks_enabled || embeddings.empty()) return {};
    auto kept = embeddings_to_keep(stacks_enabled, stored, std::move(embeddings));
    auto done = stack_species::store_embeddings(conn, EMBEDDING_MODEL_TAG, kept);
    if (!done) applog::durable("[piles] empreintes non gardées : " + done.error().message);
    return done;
}

Result<void> keep_embeddings(const ServerState& state, db::Connection& conn,
                             std::span<const std::pair<std::int64_t, std::string>> stored,
                             std::vector<std::pair<std::int64_t, std::vector<float>>> embeddings) {
    // A state without an app counts as stacks off: the embeddings are dropped and the call
    // succeeds.
    const AppState* app = state.app();
    const bool enabled = app != nullptr && app->stack_settings.enabled();
    return keep_embeddings_if(enabled, conn, stored, std::move(embeddings));
}

std::vector<nlohmann::json>
candidates_with_species_list(std::vector<taxonomy::ResolvedCandidate> candidates,
                             const std::optional<species_lists::ActiveList>& active) {
    std::vector<nlohmann::json> out;
    out.reserve(candidates.size());
    auto object_of = [](const taxonomy::ResolvedCandidate& c) -> std::optional<nlohmann::json> {
        try {
            nlohmann::json j = c;
            // Serialising once here surfaces invalid text now rather than in the response.
            (void)j.dump();
            return j;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    if (!active) {
        for (const auto& c : candidates)
            if (auto j = object_of(c)) out.push_back(std::move(*j));
        return out;
    }
    // The indexes point into `candidates`, so that vector must not be reordered or moved from
    // while this loop runs.
    for (const auto& [index, relegated] : species_lists::relegate(candidates, *active)) {
        auto j = object_of(candidates[index]);
        if (!j) continue;
        (*j)["outside_list"] = relegated;
        out.push_back(std::move(*j));
    }
    return out;
}

bool takes_thesaurus(std::string_view kind) {
    return is_lightroom_kind(kind) || kind == "independent" || kind == "folder" ||
           kind == "havrel";
}

} // namespace server
