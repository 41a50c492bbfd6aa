// A detection's scientific name: the user's validation first, else the top candidate.
#include "core/collections/species_binomial.hpp"

#include "core/common/text.hpp"
#include "core/species_current/species_current.hpp"

#include <nlohmann/json.hpp>

namespace collections {

namespace {

bool binomial_confirmed_state(std::string_view state) {
    return state == "validated" || state == "overridden";
}

std::string binomial_rank_text(const nlohmann::json& taxonomy, const char* key) {
    // A missing key and a value that is not a text both come back as "", so the caller has to test
    // for emptiness only.
    auto it = taxonomy.find(key);
    if (it == taxonomy.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

} // namespace

std::optional<std::string> binomial_from(std::string_view state,
                                         const std::optional<std::string>& validated,
                                         const nlohmann::json& candidates) {
    if (binomial_confirmed_state(state) && validated) {
        std::string_view name = *validated;
        // "Panthera leo (Lion)" becomes "Panthera leo " and is trimmed next. Without a "(" `find`
        // gives npos, and `substr` then keeps the whole name.
        name = name.substr(0, name.find('('));
        const std::string trimmed(common::trim_ascii(name));
        // A name such as "(Lion)" leaves nothing before the parenthesis; control then falls
        // through to the candidates even though the state is confirmed.
        if (!trimmed.empty()) return species_current::current_name(trimmed);
    }
    // Also catches the discarded value that `top_candidate_list` returns for text that does not
    // parse.
    if (!candidates.is_array() || candidates.empty()) return std::nullopt;
    const auto& top = candidates.front();
    if (!top.is_object()) return std::nullopt;
    auto taxonomy = top.find("taxonomy");
    if (taxonomy == top.end() || !taxonomy->is_object()) return std::nullopt;
    const std::string genus = binomial_rank_text(*taxonomy, "genus");
    const std::string species = binomial_rank_text(*taxonomy, "species");
    // Genus "Panthera" with species "leo" gives "Panthera leo". A genus without a species gives an
    // empty name and so no result.
    std::string name = !genus.empty() && !species.empty() ? genus + " " + species : species;
    if (name.empty()) return std::nullopt;
    return species_current::current_name(std::move(name));
}

nlohmann::json top_candidate_list(std::string_view candidates) {
    // Elements of the outer array after the first, and everything inside them, are not kept.
    bool outer_array = false;
    std::size_t elements = 0;
    const auto first_only = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        using Event = nlohmann::json::parse_event_t;
        // Depth 0 is the outermost value. Its events are always kept, since refusing one would
        // discard the whole result.
        if (depth == 0) {
            if (event == Event::array_start) outer_array = true;
            return true;
        }
        // An outermost object or plain value is kept whole; the limit applies to arrays only.
        if (!outer_array) return true;
        // Counts where an element of the outer array begins. In [{A},{B}] the two object starts
        // raise the count to 1 and then 2, so B is refused. End events must not count: the end of
        // A would otherwise raise the count to 2 and drop A itself.
        if (depth == 1 &&
            (event == Event::object_start || event == Event::array_start || event == Event::value))
            ++elements;
        return elements <= 1;
    };
    // The last argument turns exceptions off, so malformed text gives a discarded value instead of
    // a throw.
    return nlohmann::json::parse(candidates, first_only, false);
}

std::optional<std::string> binomial(std::string_view state,
                                    const std::optional<std::string>& validated,
                                    std::string_view candidates) {
    return binomial_from(state, validated, top_candidate_list(candidates));
}

} // namespace collections
