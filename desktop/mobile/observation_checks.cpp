// Observation checks and the species and candidates a zone gives.
#include "desktop/mobile/observation_checks.hpp"

#include "core/common/text.hpp"
#include "core/geo/mappable.hpp"
#include "core/rank_level/rank_level.hpp"
#include "core/taxonomy/names.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <mutex>

namespace server {
namespace {

// Decides whether a phone observation is well formed and turns its zones into what the desktop
// records. check_observation comes first: it rewrites the id and capture time in place and passes
// each zone to check_decision, which edits also use directly. zone_species and
// suggestion_candidates then read one zone at a time, the first preferring the local taxonomy's
// name, the second the phone's own label. Both reach the shared taxonomy under taxonomy_mutex,
// locked for each lookup and not across them.
bool unit(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

/// The taxon chain of an id, root first; nothing without a taxonomy, for an unknown id or on a
/// failed lookup.
std::optional<std::vector<taxonomy::Taxon>> chain_of(const ServerState& state,
                                                     std::optional<std::int64_t> id) {
    AppState* app = state.app();
    if (!id || !app) return std::nullopt;
    // The null test and the lookup share one lock, so the taxonomy tested is the one used.
    std::lock_guard lock(app->taxonomy_mutex);
    if (!app->taxonomy) return std::nullopt;
    auto chain = app->taxonomy->ancestors(*id);
    // An empty chain counts as none, which lets callers take back() without a check.
    if (!chain || chain->empty()) return std::nullopt;
    return std::move(*chain);
}

} // namespace

std::optional<std::string> normalize_captured_at(std::string_view text) {
    const std::string_view trimmed = common::trim_unicode(text);
    // Text after the 19th character is cut off, not converted: "2024-05-01 08:30:00.5Z" becomes
    // "2024-05-01T08:30:00".
    if (trimmed.size() < 19) return std::nullopt;
    std::string head(trimmed.substr(0, 19));
    // 'd' stands for a digit and 'T' for the separator between date and time; the other characters
    // stand for themselves.
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = head[i];
        if (shape[i] == 'd') {
            // The cast matters: isdigit is undefined for a negative char, which a non-ASCII byte
            // can be.
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        } else if (shape[i] == 'T') {
            if (c != 'T' && c != ' ') return std::nullopt;
            head[i] = 'T';
        } else if (c != shape[i]) {
            return std::nullopt;
        }
    }
    return head;
}

std::expected<void, std::string> check_decision(std::size_t index, std::string_view state,
                                                const std::optional<TaxonRef>& taxon,
                                                const std::optional<std::string>& rank) {
    // A taxon that is present but names nothing counts as missing.
    const bool names = taxon && taxon->names_taxon();
    // A rejection needs no taxon or rank, so it passes before either is looked at.
    if (state == "rejected") return {};
    if (state == "validated") {
        if (names) return {};
        return std::unexpected(fmt::format("zones[{}]: a validated zone names its taxon", index));
    }
    if (state == "rank") {
        if (!names)
            return std::unexpected(fmt::format("zones[{}]: a rank zone names its genus or family", index));
        if (rank == "genus" || rank == "family") return {};
        return std::unexpected(fmt::format("zones[{}].rank must be genus or family", index));
    }
    return std::unexpected(fmt::format("zones[{}].state {}: expected validated, rejected or rank",
                                       index, common::debug_quoted(state)));
}

std::expected<void, std::string> check_observation(Observation& observation) {
    // The normalised id replaces the sent one, so storing and later lookups use the same spelling.
    auto id = normalize_uuid(observation.observation_id);
    if (!id) return std::unexpected(std::string("observationId must be a UUID"));
    observation.observation_id = std::move(*id);
    if (observation.zones.size() > MAX_ZONES)
        return std::unexpected(fmt::format("at most {} zones", MAX_ZONES));
    // Half a position is refused, while none at all is fine. After this test, a present lat means
    // lon is present too.
    if (observation.lat.has_value() != observation.lon.has_value())
        return std::unexpected(std::string("lat and lon go together"));
    if (observation.lat && !geo::mappable_pair(observation.lat, observation.lon))
        return std::unexpected(std::string("lat/lon is not a place"));
    // A capture time of another form is dropped; it does not refuse the observation.
    if (observation.captured_at)
        observation.captured_at = normalize_captured_at(*observation.captured_at);
    for (std::size_t i = 0; i < observation.zones.size(); ++i) {
        const Zone& zone = observation.zones[i];
        const ZoneBox& b = zone.box;
        // The comparison is strict, so a box with x1 = x2 = 0.4 has no width and is refused.
        if (!unit(b.x1) || !unit(b.y1) || !unit(b.x2) || !unit(b.y2) || !(b.x1 < b.x2) ||
            !(b.y1 < b.y2))
            return std::unexpected(
                fmt::format("zones[{}].box must be normalised, x1 < x2 and y1 < y2", i));
        if (auto ok = check_decision(i, zone.state, zone.taxon, zone.rank); !ok) return ok;
    }
    return {};
}

std::optional<std::string> zone_species(const ServerState& state, const Zone& zone) {
    if (!zone.taxon) return std::nullopt;
    std::optional<std::string> phone_name;
    if (zone.taxon->scientific_name) {
        std::string name = taxonomy::binomial_of_label(*zone.taxon->scientific_name);
        if (!name.empty()) phone_name = std::move(name);
    }
    const auto chain = chain_of(state, zone.taxon->taxon_id);
    // The chain runs from the root down, so its last node is the taxon itself. The phone's name
    // serves only when no chain was found.
    if (zone.state == "validated") return chain ? chain->back().name : phone_name;
    if (zone.state != "rank" || !zone.rank) return std::nullopt;
    std::optional<std::string> base;
    // Climbs from the given taxon to the decided rank: for a species id with rank "genus", the
    // genus node in its chain gives the name.
    if (chain)
        for (const auto& node : *chain)
            if (common::equals_ascii_nocase(node.rank, *zone.rank)) {
                base = node.name;
                break;
            }
    // Reached without a chain, or when no node in it has the wanted rank. If base_name finds
    // nothing in the phone's name, a genus is its first word ("Quercus robur" gives "Quercus") and
    // a family is the whole name.
    if (!base) {
        if (!phone_name) return std::nullopt;
        if (auto word = rank_level::base_name(*phone_name)) {
            base = *word;
        } else if (*zone.rank == "genus") {
            const std::string_view name = *phone_name;
            const auto end = name.find_first_of(" \t");
            if (name.substr(0, end).empty()) return std::nullopt;
            base = std::string(name.substr(0, end));
        } else {
            base = *phone_name;
        }
    }
    return rank_level::key_for(*base);
}

std::optional<std::string> suggestion_candidates(const ServerState& state, const Zone& zone) {
    if (!zone.suggestion) return std::nullopt;
    const Suggestion& s = *zone.suggestion;
    std::optional<std::string> label;
    // The phone's label is used as sent apart from trimming; the taxon id is looked up only when
    // that label is missing or blank.
    if (s.scientific_name) {
        const std::string_view trimmed = common::trim_unicode(*s.scientific_name);
        if (!trimmed.empty()) label = std::string(trimmed);
    }
    if (!label)
        if (auto chain = chain_of(state, s.taxon_id)) label = chain->back().name;
    if (!label) return std::nullopt;
    // Stays JSON null when there is no taxonomy, no entry for the label or no parsable text; the
    // candidate is still returned.
    nlohmann::ordered_json taxonomy_part = nullptr;
    if (AppState* app = state.app()) {
        std::optional<std::string> text;
        {
            std::lock_guard lock(app->taxonomy_mutex);
            if (app->taxonomy) text = app->taxonomy->validated_taxonomy_json(*label);
        }
        if (text) {
            // With exceptions turned off, a parse error comes back as a discarded value.
            auto parsed = nlohmann::ordered_json::parse(*text, nullptr, false);
            if (!parsed.is_discarded()) taxonomy_part = std::move(parsed);
        }
    }
    nlohmann::ordered_json candidate;
    // JSON has no NaN or infinity, so such a score, like a missing one, is written as 0.
    candidate["confidence"] = s.score && std::isfinite(*s.score) ? *s.score : 0.0f;
    candidate["label"] = *label;
    candidate["source"] = "phone";
    candidate["taxonomy"] = std::move(taxonomy_part);
    // The replace handler substitutes invalid UTF-8 in the label; the default handler would throw
    // here.
    return nlohmann::ordered_json::array({std::move(candidate)})
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace server
