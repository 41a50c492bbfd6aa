// The three species-encoder gates as one SQL condition.
#include "core/collections/bioclip_gates.hpp"

namespace collections {

namespace {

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

} // namespace collections
