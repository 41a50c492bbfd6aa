// SQL form of the usable-place test.
#include "core/photo_place/prior_place_sql.hpp"

#include <fmt/format.h>

namespace photo_place {

// Builds one parenthesised condition, ready to combine with others; NULLIF turns text that trims
// to empty into NULL, so blank counts as absent.
std::string has_prior_place_sql(std::string_view prefix) {
    return fmt::format("(({0}lat IS NOT NULL AND {0}lon IS NOT NULL) OR "
                       "NULLIF(TRIM({0}country_code), '') IS NOT NULL OR "
                       "NULLIF(TRIM({0}country), '') IS NOT NULL)",
                       prefix);
}

} // namespace photo_place
