// Group and rank chain of a detection; JSON parsed without exceptions.
#include "core/collections/detection_taxonomy.hpp"

#include "core/collections/group_for_taxon.hpp"
#include "core/common/text.hpp"

#include <nlohmann/json.hpp>

namespace collections {
namespace {

// Works out a detection's class and family, its animal group and its seven-rank chain. The
// overloads taking JSON text parse the candidates and pass them to the `_from` versions, which
// hold the rules. A validated taxonomy is used only when the state is confirmed, and wins over the
// candidates and the validated name. The group is built on the class and family, while the chain
// starts from the caller's ranks. Bad JSON ends in empty values, since parsing runs with
// exceptions off.
bool is_confirmed_state(std::string_view state) {
    return state == "validated" || state == "overridden";
}

// An absent key, a value that is not a string and an empty string all come back as "", so callers
// need a single emptiness test.
std::string json_text_at(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

/// The validated taxonomy as an object when it parses and has a non-empty "class" text.
std::optional<nlohmann::json> usable_validated_taxonomy(std::optional<std::string_view> text) {
    // Blank text counts as no taxonomy, so the caller goes on to its next source.
    if (!text || common::trim_ascii(*text).empty()) return std::nullopt;
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    // A taxonomy without a class is refused as a whole, even if it has a family or genus, because
    // the group lookup cannot start without a class.
    if (json_text_at(parsed, "class").empty()) return std::nullopt;
    return parsed;
}

// With no "(", find gives npos and substr keeps the whole text. "Parus major (Great Tit)" gives
// "Parus major". The result is a view into the caller's text.
std::string_view before_paren_trimmed(std::string_view text) {
    return common::trim_ascii(text.substr(0, text.find('(')));
}

// Broken text and JSON of another kind become an empty array, which the rank lookup answers with
// no ranks.
nlohmann::json candidate_list(std::string_view candidates_json) {
    auto list = nlohmann::json::parse(candidates_json, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return nlohmann::json::array();
    return list;
}

} // namespace

std::optional<std::pair<std::string, std::string>>
taxonomy_ranks_for_detection_from(std::string_view state, std::optional<std::string_view> validated,
                                  const nlohmann::json& list,
                                  std::optional<std::string_view> validated_taxonomy) {
    const bool confirmed = is_confirmed_state(state);
    if (confirmed)
        if (auto vt = usable_validated_taxonomy(validated_taxonomy))
            return std::pair{json_text_at(*vt, "class"), json_text_at(*vt, "family")};
    if (!list.is_array() || list.empty()) return std::nullopt;
    auto ranks_of =
        [](const nlohmann::json& candidate) -> std::optional<std::pair<std::string, std::string>> {
        // The key is tested first because operator[] on a const JSON object must not be given a
        // missing key.
        if (!candidate.is_object() || !candidate.contains("taxonomy")) return std::nullopt;
        const auto& tax = candidate["taxonomy"];
        // A taxonomy that is not an object reads as an empty class here, so it needs no test of
        // its own.
        std::string cls = json_text_at(tax, "class");
        if (cls.empty()) return std::nullopt;
        return std::pair{std::move(cls), json_text_at(tax, "family")};
    };
    if (confirmed && validated) {
        // The first two words of the validated scientific name.
        std::string target;
        std::string_view rest = before_paren_trimmed(*validated);
        // Skipping leading spaces on each pass makes a double space count as one. "Parus major
        // major (Great Tit)" gives the target "Parus major", so a subspecies finds the candidate
        // of its species.
        for (int word = 0; word < 2; ++word) {
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
            const std::size_t end = rest.find(' ');
            std::string_view w = rest.substr(0, end);
            if (w.empty()) break;
            target += (target.empty() ? "" : " ") + std::string(w);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        }
        // A name that is blank before its "(" leaves no target, and the top candidate decides
        // below.
        if (!target.empty()) {
            for (const auto& candidate : list) {
                if (!candidate.is_object() || !candidate.contains("taxonomy")) continue;
                const auto& tax = candidate["taxonomy"];
                const std::string genus = json_text_at(tax, "genus");
                const std::string species = json_text_at(tax, "species");
                if (genus.empty() || species.empty()) continue;
                // The candidate's genus and species are joined with one space to mirror the
                // target: "parus" and "major" match "Parus major", as ASCII case is ignored.
                if (!common::equals_ascii_nocase(genus + " " + species, target)) continue;
                // A matching candidate without a class does not end the search; a later match may
                // still have one.
                if (auto ranks = ranks_of(candidate)) return ranks;
            }
            // Once a person has confirmed a name, the top candidate may be another animal, so no
            // match gives no ranks instead of that candidate's.
            return std::nullopt;
        }
    }
    return ranks_of(list.front());
}

std::optional<std::pair<std::string, std::string>>
taxonomy_ranks_for_detection(std::string_view state, std::optional<std::string_view> validated,
                             std::string_view candidates_json,
                             std::optional<std::string_view> validated_taxonomy) {
    return taxonomy_ranks_for_detection_from(state, validated, candidate_list(candidates_json),
                                             validated_taxonomy);
}

std::string group_for_detection_from(std::string_view state,
                                     std::optional<std::string_view> validated,
                                     const nlohmann::json& candidates, std::string_view fallback,
                                     std::optional<std::string_view> validated_taxonomy) {
    // The fallback is used only when no ranks are found or the class is nothing but whitespace. A
    // class the table does not list still gets a group from `group_for_taxon`.
    if (auto ranks =
            taxonomy_ranks_for_detection_from(state, validated, candidates, validated_taxonomy))
        if (auto group = group_for_taxon(ranks->first, ranks->second)) return *group;
    return std::string(fallback);
}

std::string group_for_detection(std::string_view state, std::optional<std::string_view> validated,
                                std::string_view candidates_json, std::string_view fallback,
                                std::optional<std::string_view> validated_taxonomy) {
    return group_for_detection_from(state, validated, candidate_list(candidates_json), fallback,
                                    validated_taxonomy);
}

species_current::RankChain
taxonomy_chain_for_detection(std::string_view state, std::optional<std::string_view> validated,
                             species_current::RankChain chain,
                             std::optional<std::string_view> validated_taxonomy) {
    if (is_confirmed_state(state)) {
        if (auto vt = usable_validated_taxonomy(validated_taxonomy)) {
            static const char* const KEYS[7] = {"kingdom", "phylum", "class",  "order",
                                                "family",  "genus",  "species"};
            // All seven ranks are overwritten, so a key missing from the validated taxonomy clears
            // the caller's rank and no mix of two animals remains. The order of KEYS must follow
            // the chain's indexes.
            for (int k = 0; k < 7; ++k)
                chain[k] = json_text_at(*vt, KEYS[k]);
        } else if (validated) {
            const std::string_view t = before_paren_trimmed(*validated);
            if (!t.empty()) {
                // Only genus and species change here; ranks 0 to 4 stay the caller's. "Parus major
                // (Great Tit)" sets chain[5] to "Parus" and chain[6] to "Parus major".
                chain[5] = std::string(t.substr(0, t.find(' ')));
                chain[6] = std::string(t);
            }
        }
    }
    // Each path ends here, so unconfirmed detections also have their names brought up to date.
    return species_current::current_chain(std::move(chain));
}

} // namespace collections
