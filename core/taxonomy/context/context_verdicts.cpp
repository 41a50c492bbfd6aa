// Place context verdicts: parse each detection's stored candidates, resolve them, read the
// ranges of every species involved, judge the photo with the context prior and write each
// changed zone as a complete candidate list carrying a "context" object.
#include "core/taxonomy/context/context_verdicts.hpp"

#include "core/db/sql_text.hpp"
#include "core/taxonomy/names.hpp"
#include "core/taxonomy/taxonomy_db.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <unordered_map>

namespace taxonomy::context {
namespace {

using nlohmann::json;

// Judges the detections of one photo together and rewrites the candidate lists that the context
// prior changes. TaxonomyDb::context_verdicts parses and resolves the stored candidates of each
// input, maps the species names to nodes, reads the range cells of those nodes in batches, builds
// one zone per input and hands zones and ranges to context_prior::judge. The vectors parsed, zones
// and answer.verdicts all run parallel to inputs, so the same index means the same detection
// throughout. Confidences that are not finite are written as null, since JSON has no form for
// them.
json float_or_null(float value) {
    return std::isfinite(value) ? json(static_cast<double>(value)) : json(nullptr);
}

// The common name of a resolved candidate: that of the first raw candidate with its catalogue id.
std::optional<std::string> common_name_for(const json& raw, const std::optional<std::int64_t>& catalog_id) {
    if (!catalog_id) return std::nullopt;
    for (const auto& item : raw) {
        // An entry without a usable id yields nothing, which never equals the id sought, so the
        // lookups below run only on objects.
        if (stored_catalog_id(item) != catalog_id) continue;
        auto it = item.find("commonName");
        if (it != item.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
        // The first entry with the id decides: if it has no common name, a later duplicate is not
        // consulted.
        return std::nullopt;
    }
    return std::nullopt;
}

// raw is replaced only by text that parses to an array, so unreadable stored text counts as no
// candidates. resolved stays empty when no raw entry carries a catalogue id.
struct ParsedZone {
    json raw = json::array();
    std::vector<ResolvedCandidate> resolved;
};

} // namespace

// The node lookup and the zone building both shorten a validated label through this function, so
// they use the same name as key.
std::string species_binomial(std::string_view label) {
    const auto cut = label.find(" (");
    return trim(cut == std::string_view::npos ? label : label.substr(0, cut));
}

// With 900 ids and a size of 400 the batches hold 400, 400 and 100 ids. An empty list gives no
// batch, so no statement with an empty IN list is run. The size must be above 0, or start would
// never advance.
std::vector<std::vector<std::int64_t>> id_batches(const std::vector<std::int64_t>& ids, std::size_t size) {
    std::vector<std::vector<std::int64_t>> out;
    for (std::size_t start = 0; start < ids.size(); start += size)
        out.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(start),
                         ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + size)));
    return out;
}

} // namespace taxonomy::context

namespace taxonomy {

Result<context::ContextAnswer> TaxonomyDb::context_verdicts(const std::vector<context::ContextZoneInput>& inputs) const {
    using namespace context;
    ContextAnswer answer;
    // Sized before the early returns, so the caller gets one entry per input even when nothing is
    // judged.
    answer.verdicts.resize(inputs.size());
    // One detection has no others to take context from, and without the geo data there are no
    // ranges to compare.
    if (inputs.size() < 2 || !has_geo_) return answer;

    std::vector<ParsedZone> parsed(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Exceptions are switched off for this parse; bad text comes back as a discarded value,
        // which the next line filters out.
        auto raw = json::parse(inputs[i].candidates, nullptr, false);
        if (!raw.is_discarded() && raw.is_array()) parsed[i].raw = std::move(raw);
        std::vector<std::pair<std::int64_t, float>> pairs;
        for (const auto& item : parsed[i].raw)
            if (auto id = stored_catalog_id(item)) pairs.emplace_back(*id, stored_number(item, "confidence"));
        // Only the resolution is skipped; the zone is still built later, and raw can still supply
        // its margin.
        if (pairs.empty()) continue;
        auto resolved = resolve_candidates_for(pairs, std::nullopt, std::nullopt);
        if (!resolved) return std::unexpected(resolved.error());
        parsed[i].resolved = std::move(*resolved);
    }

    // Every species named, by resolution or by the user, with its node.
    std::unordered_map<std::string, std::int64_t> node_of;
    // The first node met for a name is kept when several candidates share that name.
    for (const auto& zone : parsed)
        for (const auto& c : zone.resolved) node_of.try_emplace(c.scientific_name, c.node_id);
    for (const auto& input : inputs) {
        if (!input.validated_species) continue;
        const std::string binomial = species_binomial(*input.validated_species);
        if (node_of.contains(binomial)) continue;
        // An unknown validated species only goes without a range.
        auto row = conn_->execute("SELECT id FROM nodes WHERE rank = 'species' AND scientific_name = ? LIMIT 1",
                                  {binomial});
        if (row && row->row_count() > 0)
            if (auto id = row->get_int64(0, 0)) node_of.emplace(binomial, *id);
    }

    std::unordered_map<std::int64_t, std::string> name_of;
    std::vector<std::int64_t> ids;
    // Turns the map round so that each node id is queried once, even if two names lead to it.
    for (const auto& [name, id] : node_of)
        if (name_of.try_emplace(id, name).second) ids.push_back(id);
    // The hash map has no fixed order; sorting makes the batches the same for the same set of ids.
    std::sort(ids.begin(), ids.end());
    std::unordered_map<std::int64_t, std::vector<std::pair<std::int32_t, std::uint32_t>>> counts;
    for (const auto& batch : id_batches(ids, kCellQueryBatch)) {
        std::vector<db::Param> params(batch.begin(), batch.end());
        auto rows = conn_->execute(
            "SELECT node_id, cell_key, n FROM geo.geo_cells WHERE node_id IN (" + db::placeholders(batch.size()) + ")",
            params);
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t row = 0; row < rows->row_count(); ++row) {
            auto id = rows->get_int64(row, 0);
            auto cell = rows->get_int64(row, 1);
            auto n = rows->get_int64(row, 2);
            if (!id || !cell || !n) return fail(Errc::database, "taxonomy: unreadable range cell");
            // Counts are clamped before narrowing: -3 becomes 0 and 5000000000 becomes 4294967295,
            // where a plain cast would wrap.
            counts[*id].emplace_back(static_cast<std::int32_t>(*cell),
                                     static_cast<std::uint32_t>(std::clamp<std::int64_t>(*n, 0, UINT32_MAX)));
        }
    }
    context_prior::RangeMap ranges;
    // A species without any cell row gets no entry in the range map.
    for (const auto& [id, list] : counts) ranges.ranges.emplace(name_of[id], context_prior::Range::from_counts(list));

    std::vector<context_prior::Zone> zones;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& raw = parsed[i].raw;
        const auto& resolved = parsed[i].resolved;
        context_prior::Zone zone;
        zone.group = inputs[i].group;
        zone.bbox = inputs[i].bbox;
        zone.confidence = inputs[i].confidence;
        // The margin comes from the first two stored entries, not the resolved ones: similarities
        // 0.82 and 0.79 give about 0.03. With fewer than two entries the zone keeps its default
        // margin.
        if (raw.size() >= 2) zone.margin = stored_number(raw[0], "cosineSimilarity") - stored_number(raw[1], "cosineSimilarity");
        bool dog_prototype = false;
        if (!raw.empty() && raw[0].is_object())
            if (auto it = raw[0].find("viaDogPrototype"); it != raw[0].end() && it->is_boolean())
                dog_prototype = it->get<bool>();
        bool ambiguous_first = false;
        if (!resolved.empty()) {
            const auto& origin = resolved.front().origin;
            const auto* member = std::get_if<OriginSplitMember>(&origin);
            // A split member counts as ambiguous only when its split has several members; a
            // homonym always does.
            ambiguous_first = std::holds_alternative<OriginHomonym>(origin) || (member && member->tied);
        }
        zone.doubtful = inputs[i].geo_ranked || dog_prototype || ambiguous_first;
        const std::string binomial =
            inputs[i].validated_species ? species_binomial(*inputs[i].validated_species) : std::string();
        // A validated species stands as the sole candidate with score 1. A label that trims down
        // to nothing falls back to the resolved candidates.
        if (!binomial.empty()) {
            zone.cands.push_back({binomial, 1.0f});
            zone.validated = true;
        } else {
            for (const auto& c : resolved) zone.cands.push_back({c.scientific_name, c.score});
        }
        if (!resolved.empty()) {
            zone.class_name = resolved.front().taxonomy.class_name;
            zone.family = resolved.front().taxonomy.family;
        }
        zones.push_back(std::move(zone));
    }

    auto [found, verdicts] = context_prior::judge(zones, ranges);
    if (!found) return answer;

    // Writing a string that is not valid UTF-8 makes the JSON library throw. The catch turns that
    // into an error for the whole call, so no partial answer is returned.
    try {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // Geo-ranked zones took part in the judgement as doubtful ones, but their stored list
            // is not replaced.
            if (!verdicts[i] || inputs[i].geo_ranked) continue;
            const auto& raw = parsed[i].raw;
            const auto& resolved = parsed[i].resolved;
            auto list = json::array();
            // order holds candidate indexes while probs follows the new rank: with order {2, 0}
            // and probs {0.7, 0.2}, the first item is resolved[2] with confidence 0.7.
            for (std::size_t r = 0; r < verdicts[i]->order.size(); ++r) {
                const auto& c = resolved[verdicts[i]->order[r]];
                const auto common = common_name_for(raw, c.catalog_id);
                json item = json::object();
                item["catalogId"] = c.catalog_id ? json(*c.catalog_id) : json(nullptr);
                item["commonName"] = common ? json(*common) : json(nullptr);
                item["confidence"] = float_or_null(verdicts[i]->probs[r]);
                item["label"] = candidate_label(c.scientific_name, common);
                item["taxonomy"] = json(c.taxonomy);
                // Only the new first candidate carries the context object, which also records the
                // label and score that stood first before.
                if (r == 0) {
                    json context = json::object();
                    context["anchors"] = found->anchors;
                    context["strength"] = float_or_null(found->strength);
                    const json* first_label = !raw.empty() && raw[0].is_object() && raw[0].contains("label")
                                                  ? &raw[0]["label"]
                                                  : nullptr;
                    context["was"] = first_label && first_label->is_string() ? first_label->get<std::string>() : "";
                    context["wasConfidence"] = float_or_null(resolved.empty() ? 0.0f : resolved.front().score);
                    item["context"] = std::move(context);
                }
                list.push_back(std::move(item));
            }
            answer.verdicts[i] = list.dump();
        }
    } catch (const json::exception& e) {
        return fail(Errc::internal, std::string("context verdicts: ") + e.what());
    }
    // Set only once every list is written. The context can be present while all verdicts are
    // absent.
    answer.context = std::move(found);
    return answer;
}

} // namespace taxonomy
