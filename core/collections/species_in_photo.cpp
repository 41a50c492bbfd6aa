// Folding the boxes of one photo into its distinct species.
#include "core/collections/species_in_photo.hpp"

#include "core/collections/species_label.hpp"

namespace collections {
namespace {

bool is_confirmed_state(std::string_view state) {
    return state == "validated" || state == "overridden";
}

/// "class", "order", "family" of a taxonomy object, when one of them is a non-empty text.
std::vector<std::string> ranks_of(const nlohmann::json& taxonomy) {
    if (!taxonomy.is_object()) return {};
    std::vector<std::string> out;
    bool any = false;
    // A missing rank is stored as "" to keep the positions fixed: without an order the list is
    // {"Aves", "", "Anatidae"}, and index 2 is still the family.
    for (const char* key : {"class", "order", "family"}) {
        auto found = taxonomy.find(key);
        std::string text =
            found != taxonomy.end() && found->is_string() ? found->get<std::string>() : "";
        any = any || !text.empty();
        out.push_back(std::move(text));
    }
    if (!any) out.clear();
    return out;
}

std::vector<std::string> species_ranks(const ShotRaw& raw) {
    // For a confirmed detection the taxonomy of the validated name goes first. When it does not
    // parse or names none of the three ranks, the top candidate's taxonomy is used instead.
    if (is_confirmed_state(raw.state) && raw.validated_taxonomy) {
        auto taxonomy = nlohmann::json::parse(*raw.validated_taxonomy, nullptr, false);
        if (!taxonomy.is_discarded()) {
            auto ranks = ranks_of(taxonomy);
            if (!ranks.empty()) return ranks;
        }
    }
    const nlohmann::json& cands = raw.cands();
    if (!cands.empty() && cands[0].is_object()) {
        auto taxonomy = cands[0].find("taxonomy");
        if (taxonomy != cands[0].end()) return ranks_of(*taxonomy);
    }
    return {};
}

void add_box(std::vector<ShotSpecies>& out, const ShotRaw& raw) {
    auto [binomial, label] = species_label_from(raw.state, raw.species, raw.cands());
    if (!label) return;
    auto same = std::find_if(out.begin(), out.end(), [&](const ShotSpecies& entry) {
        // With a binomial the label plays no part, so boxes labelled differently still merge when
        // their binomials agree. A box without one joins only an entry that has none either, so a
        // bare label is never merged into a named species.
        return binomial ? entry.binomial == binomial : !entry.binomial && entry.label == *label;
    });
    if (same != out.end()) {
        ++same->count;
        // Only the list of breeds grows here; `breed`, `breed_prob`, `ranks` and `bbox` remain
        // those of the box that opened the entry.
        if (raw.breed &&
            std::find(same->breeds.begin(), same->breeds.end(), *raw.breed) == same->breeds.end())
            same->breeds.push_back(*raw.breed);
        return;
    }
    // The first box of a species supplies all its details. As the representative is visited first,
    // its species shows the representative's own box and breed.
    ShotSpecies entry;
    entry.label = std::move(*label);
    entry.binomial = std::move(binomial);
    entry.count = 1;
    if (raw.breed) entry.breeds.push_back(*raw.breed);
    entry.breed = raw.breed;
    entry.breed_prob = raw.breed_prob;
    entry.ranks = species_ranks(raw);
    entry.bbox = raw.bbox;
    out.push_back(std::move(entry));
}

} // namespace

std::vector<ShotSpecies> species_in_photo(const std::vector<ShotRaw>& raws,
                                          std::size_t representative) {
    std::vector<ShotSpecies> out;
    // With an index out of range no record is skipped in the loop below, so every one is still
    // visited once.
    const bool has_first = representative < raws.size();
    if (has_first) add_box(out, raws[representative]);
    // The representative is passed over here so that it is not counted twice. Boxes lion, zebra,
    // lion with representative 1 give zebra with count 1, then lion with count 2.
    for (std::size_t k = 0; k < raws.size(); ++k)
        if (!has_first || k != representative) add_box(out, raws[k]);
    return out;
}

} // namespace collections
