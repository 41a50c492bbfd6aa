// Species ranking: shard merge, softmax, filters and the candidates' JSON form.
#include "core/bioclip/ranking.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace bioclip {

namespace {

// The decimal text of a float in its shortest form, read back as a double, so that the JSON
// writer prints the single-precision value ("0.1", not "0.10000000149011612").
double shortest(float value) {
    // Infinities and NaN skip the text round trip; the JSON writer prints them as null.
    if (!std::isfinite(value)) return double(value);
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    double out = 0;
    std::from_chars(buffer, end, out);
    return out;
}

// IEEE total order key of a float (negative values reversed, NaNs at the ends).
std::int32_t total_order_key(float value) {
    auto bits = std::bit_cast<std::int32_t>(value);
    // The arithmetic shift gives all ones for a negative value, and the unsigned shift then clears
    // the top bit, so the XOR flips every bit except the sign. -1.0f (0xBF800000) becomes
    // 0xC07FFFFF and -2.0f (0xC0000000) becomes 0xBFFFFFFF, which is smaller, as it should be.
    // Positive values keep their bits.
    return bits ^ std::int32_t(std::uint32_t(bits >> 31) >> 1);
}

// The ordered type keeps the keys in the order they are assigned here. commonName is written even
// when absent, as null, while the two dog-prototype keys appear only when they are set.
nlohmann::ordered_json to_ordered(const SpeciesResult &result) {
    nlohmann::ordered_json json;
    json["label"] = result.label;
    // Parsing runs without exceptions. Text that is not a JSON object is replaced by an empty one,
    // so the reader below, which requires an object, can still load the result.
    auto taxonomy = nlohmann::json::parse(result.taxonomy, nullptr, false);
    if (taxonomy.is_discarded() || !taxonomy.is_object()) taxonomy = nlohmann::json::object();
    json["taxonomy"] = nlohmann::ordered_json::parse(taxonomy.dump());
    json["commonName"] = result.common_name ? nlohmann::ordered_json(*result.common_name)
                                            : nlohmann::ordered_json(nullptr);
    json["confidence"] = shortest(result.confidence);
    json["cosineSimilarity"] = shortest(result.cosine);
    json["catalogId"] = result.catalog_id;
    if (result.via_dog_prototype) json["viaDogPrototype"] = true;
    if (result.dog_prototype_cos) json["dogPrototypeCos"] = shortest(*result.dog_prototype_cos);
    return json;
}

// The marker counts only as a real boolean true; an entry that is not an object, or has a marker
// of another type, is treated as an ordinary one.
bool is_dog_prototype_entry(const nlohmann::json &element) {
    if (!element.is_object()) return false;
    auto it = element.find("viaDogPrototype");
    return it != element.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

std::string to_json_text(const SpeciesResult &result) {
    return to_ordered(result).dump();
}

std::string to_json_text(const std::vector<SpeciesResult> &results) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto &r : results)
        array.push_back(to_ordered(r));
    return array.dump();
}

// Reads back what to_json_text writes. Unknown keys are ignored, and the embedding is not part of
// the JSON, so it does not survive a round trip.
Result<SpeciesResult> species_result_from_json(const nlohmann::json &json) {
    auto bad = [](const char *key) {
        return fail(Errc::parse, std::string("species candidate: bad or missing \"") + key + "\"");
    };
    if (!json.is_object()) return fail(Errc::parse, "species candidate: expected an object");
    SpeciesResult r;
    auto label = json.find("label");
    if (label == json.end() || !label->is_string()) return bad("label");
    r.label = label->get<std::string>();
    auto taxonomy = json.find("taxonomy");
    if (taxonomy == json.end() || !taxonomy->is_object()) return bad("taxonomy");
    r.taxonomy = taxonomy->dump();
    if (auto common = json.find("commonName"); common != json.end() && !common->is_null()) {
        if (!common->is_string()) return bad("commonName");
        r.common_name = common->get<std::string>();
    }
    auto confidence = json.find("confidence");
    // A null is not a number, so a confidence that was not finite when written is rejected here.
    if (confidence == json.end() || !confidence->is_number()) return bad("confidence");
    r.confidence = confidence->get<float>();
    auto cosine = json.find("cosineSimilarity");
    if (cosine == json.end() || !cosine->is_number()) return bad("cosineSimilarity");
    r.cosine = cosine->get<float>();
    auto id = json.find("catalogId");
    // Only a non-negative integer is accepted: 12 passes, -1 and 12.0 do not.
    if (id == json.end() || !id->is_number_unsigned()) return bad("catalogId");
    r.catalog_id = id->get<std::uint64_t>();
    // This key may be missing but not null, whereas dogPrototypeCos below accepts both.
    if (auto via = json.find("viaDogPrototype"); via != json.end()) {
        if (!via->is_boolean()) return bad("viaDogPrototype");
        r.via_dog_prototype = via->get<bool>();
    }
    if (auto cos = json.find("dogPrototypeCos"); cos != json.end() && !cos->is_null()) {
        if (!cos->is_number()) return bad("dogPrototypeCos");
        r.dog_prototype_cos = cos->get<float>();
    }
    return r;
}

// All or nothing: the first bad element fails the whole text. An empty array gives an empty list.
Result<std::vector<SpeciesResult>> species_results_from_json_text(std::string_view text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return fail(Errc::parse, "species candidates: expected a JSON array");
    std::vector<SpeciesResult> out;
    for (const auto &element : json) {
        auto r = species_result_from_json(element);
        if (!r) return std::unexpected(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

Result<Neighbours> search_shards(std::span<const std::shared_ptr<const VectorIndex>> shards,
                                 std::span<const float> query, std::size_t k) {
    // No shards means no neighbours rather than an error; identify_sync_profiled checks for that
    // case itself before ranking.
    if (shards.empty()) return Neighbours{};
    // A single shard's answer is passed on as it is, without the sort and the duplicate check
    // below.
    if (shards.size() == 1) return shards.front()->search(query, k);
    struct Pair {
        float distance;
        std::uint64_t key;
    };
    // Each shard is asked for the full k, because the k nearest overall may all lie in one of
    // them. An error in one shard fails the whole search.
    std::vector<Pair> pairs;
    for (const auto &shard : shards) {
        auto found = shard->search(query, k);
        if (!found) return std::unexpected(found.error());
        for (std::size_t i = 0; i < found->keys.size(); ++i)
            pairs.push_back({found->distances[i], found->keys[i]});
    }
    // Ordering by the integer key keeps the comparison consistent even with a NaN distance, which
    // a plain float comparison would not. The stable sort leaves equal distances in shard order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) {
        return total_order_key(a.distance) < total_order_key(b.distance);
    });
    Neighbours out;
    std::unordered_set<std::uint64_t> kept;
    for (const auto &p : pairs) {
        if (out.keys.size() >= k) break;
        // The pairs are sorted, so the first sight of a key is its nearest. Key 7 found at 0.20 in
        // one shard and 0.25 in another is kept once, at 0.20.
        if (!kept.insert(p.key).second) continue;
        out.keys.push_back(p.key);
        out.distances.push_back(p.distance);
    }
    return out;
}

// The position is both the row number and the catalog id. at() throws when it is out of range, so
// callers check it first. The scores are left for the caller to set.
SpeciesResult candidate_for_row(const std::vector<CatalogRow> &catalog, std::uint64_t position) {
    const CatalogRow &row = catalog.at(position);
    SpeciesResult r;
    r.label = format_label(row);
    r.taxonomy = format_taxonomy(row).dump();
    r.common_name = row.common_name;
    r.catalog_id = position;
    return r;
}

std::vector<SpeciesResult> rank_neighbours_filtered(const Neighbours &neighbours,
                                                    const std::vector<CatalogRow> &catalog,
                                                    std::size_t top_k, float min_cosine) {
    // Keys and distances are read in pairs, so a longer list of either is cut to the shorter.
    const std::size_t n = std::min(neighbours.keys.size(), neighbours.distances.size());
    std::vector<float> logits(n);
    float max_logit = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        // One minus the distance is the cosine; the two constants set how sharply the softmax
        // favours the nearest neighbours.
        logits[i] = ((1.0f - neighbours.distances[i]) * kLogitScale) * kSoftmaxTemperature;
        max_logit = std::max(max_logit, logits[i]);
    }
    std::vector<float> weights(n);
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        // Subtracting the largest logit makes the top weight exp(0) = 1, which keeps the
        // exponential from overflowing and leaves the ratios unchanged.
        weights[i] = std::exp(logits[i] - max_logit);
        sum += weights[i];
    }
    std::vector<SpeciesResult> out;
    // Neighbours are taken in the order given, so the output is nearest first only if the input
    // is. Skipped rows do not count towards top_k.
    for (std::size_t i = 0; i < n && out.size() < top_k; ++i) {
        const std::uint64_t key = neighbours.keys[i];
        // A key beyond the catalog would index out of bounds. Its weight stays in the sum, which
        // the final normalisation makes up for.
        if (key >= catalog.size()) continue;
        const CatalogRow &row = catalog[key];
        if (row.ranks.empty() || !row.ranks[0] || *row.ranks[0] != "Animalia") continue;
        const float cosine = 1.0f - neighbours.distances[i];
        // A cosine equal to the minimum is kept: with a minimum of 0.5, a distance of 0.5 passes
        // and 0.6 does not.
        if (min_cosine > cosine) continue;
        SpeciesResult r = candidate_for_row(catalog, key);
        r.confidence = weights[i] / sum;
        r.cosine = cosine;
        out.push_back(std::move(r));
    }
    // The softmax covered all neighbours, so the kept ones are scaled again to sum to 1: 0.5 and
    // 0.3 become 0.625 and 0.375. The test on the total avoids dividing by zero when nothing was
    // kept.
    float total = 0.0f;
    for (const auto &r : out)
        total += r.confidence;
    if (total > 0.0f)
        for (auto &r : out)
            r.confidence /= total;
    return out;
}

// Recomputes the confidences of stored candidates from their cosines alone, with no index or
// embedding needed. Nothing is returned when the text cannot be rescaled, and no partly changed
// text gets out.
std::optional<std::string> rescale_candidates_json(std::string_view text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_array() || json.empty()) return std::nullopt;
    std::vector<std::size_t> selected;
    // Prototype entries stay out of the softmax because their confidence was borrowed from a
    // neighbour, not computed.
    for (std::size_t i = 0; i < json.size(); ++i)
        if (!is_dog_prototype_entry(json[i])) selected.push_back(i);
    if (selected.empty()) return std::nullopt;
    std::vector<float> cosines;
    for (std::size_t i : selected) {
        if (!json[i].is_object()) return std::nullopt;
        auto it = json[i].find("cosineSimilarity");
        if (it == json[i].end() || !it->is_number()) return std::nullopt;
        const float c = it->get<float>();
        // One zero or negative cosine gives up on the whole list instead of skipping that entry.
        if (!(c > 0.0f)) return std::nullopt;
        cosines.push_back(c);
    }
    const float m = *std::max_element(cosines.begin(), cosines.end());
    std::vector<float> w(cosines.size());
    float sum = 0.0f;
    for (std::size_t j = 0; j < cosines.size(); ++j) {
        // The same softmax as in rank_neighbours_filtered, but only over the stored entries, so
        // the results sum to 1 without a second pass.
        w[j] = std::exp((cosines[j] - m) * kLogitScale * kSoftmaxTemperature);
        sum += w[j];
    }
    for (std::size_t j = 0; j < selected.size(); ++j)
        json[selected[j]]["confidence"] = double(w[j] / sum);
    // Each prototype entry takes the confidence of the entry after it, matching
    // apply_dog_prototype, which gives the inserted dog the confidence of the one it displaced.
    // This must follow the loop above to pick up the new value. A prototype entry in last place
    // has no successor and keeps its own.
    for (std::size_t i = 0; i + 1 < json.size(); ++i) {
        if (!is_dog_prototype_entry(json[i])) continue;
        const auto &next = json[i + 1];
        if (!next.is_object()) continue;
        if (auto it = next.find("confidence"); it != next.end()) json[i]["confidence"] = *it;
    }
    // This JSON type sorts its keys, so they come out alphabetically and not in the order
    // to_json_text uses.
    return json.dump();
}

Result<std::vector<SpeciesResult>>
classify_with_index_min_cosine(const VectorIndex &index, const std::vector<CatalogRow> &catalog,
                               std::span<const float> embedding, std::size_t top_k,
                               std::size_t overfetch_k, float min_cosine) {
    // The search asks for overfetch_k neighbours rather than top_k, because the filters run
    // afterwards and could otherwise leave fewer candidates than requested.
    auto neighbours = index.search(embedding, overfetch_k);
    if (!neighbours) return std::unexpected(neighbours.error());
    return rank_neighbours_filtered(*neighbours, catalog, top_k, min_cosine);
}

Result<std::vector<SpeciesResult>> classify_with_index(const VectorIndex &index,
                                                       const std::vector<CatalogRow> &catalog,
                                                       std::span<const float> embedding,
                                                       std::size_t top_k) {
    return classify_with_index_min_cosine(index, catalog, embedding, top_k, kDefaultOverfetch,
                                          kDefaultMinCosine);
}

Result<std::vector<SpeciesResult>>
classify_with_index_overfetch(const VectorIndex &index, const std::vector<CatalogRow> &catalog,
                              std::span<const float> embedding, std::size_t top_k,
                              std::size_t overfetch_k) {
    return classify_with_index_min_cosine(index, catalog, embedding, top_k, overfetch_k,
                                          kDefaultMinCosine);
}

Result<std::vector<SpeciesResult>>
classify_with_shards_min_cosine(std::span<const std::shared_ptr<const VectorIndex>> shards,
                                const std::vector<CatalogRow> &catalog,
                                std::span<const float> embedding, std::size_t top_k,
                                std::size_t overfetch_k, float min_cosine) {
    // The shards are merged before the softmax, so confidences compare neighbours across all of
    // them and not within each one.
    auto neighbours = search_shards(shards, embedding, overfetch_k);
    if (!neighbours) return std::unexpected(neighbours.error());
    return rank_neighbours_filtered(*neighbours, catalog, top_k, min_cosine);
}

Result<std::vector<SpeciesResult>>
classify_with_shards(std::span<const std::shared_ptr<const VectorIndex>> shards,
                     const std::vector<CatalogRow> &catalog, std::span<const float> embedding,
                     std::size_t top_k) {
    return classify_with_shards_min_cosine(shards, catalog, embedding, top_k, kDefaultOverfetch,
                                           kDefaultMinCosine);
}

} // namespace bioclip
