// The three species-encoder gates as one SQL condition.
#include "core/collections/bioclip_gates.hpp"

namespace collections {

namespace {

// Writes SQL conditions that read a NULL gate column as not gated. One helper forms the test of a
// single column, the three-column test joins it with AND, and the waiting test embeds that joined
// text among its own conditions.
std::string not_gated(std::string_view prefix, std::string_view column) {
    std::string out = "COALESCE(";
    out += prefix;
    out += column;
    out += ", FALSE) = FALSE";
    return out;
}

} // namespace

std::string not_insect_gated(std::string_view prefix) {
    return not_gated(prefix, "insect_gated");
}

std::string not_bioclip_gated(std::string_view prefix) {
    std::string out;
    for (std::string_view column : {"insect_gated", "blur_gated", "low_quality_gated"}) {
        if (!out.empty()) out += " AND ";
        out += not_gated(prefix, column);
    }
    return out;
}

std::string waits_for_species(std::string_view prefix) {
    const std::string p(prefix);
    // NULL attempts read as 0 and a NULL state as ''. With the cap of 3, a box at 2 attempts still
    // waits and one at 3 does not.
    return "(COALESCE(" + p + "manual, FALSE) = FALSE AND (" + p + "candidates IS NULL OR " + p +
           "candidates IN ('', '[]', 'null')) AND " + p + "validated_species IS NULL AND COALESCE(" +
           p + "state, '') NOT IN ('validated', 'overridden', 'rejected') AND " +
           not_bioclip_gated(prefix) + " AND COALESCE(" + p + "bioclip_attempts, 0) < " +
           std::to_string(SPECIES_ATTEMPT_CAP) + ")";
}

} // namespace collections
