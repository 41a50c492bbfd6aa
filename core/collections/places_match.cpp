// The place condition of the scopes and filters.
#include "core/collections/places_match.hpp"

#include "core/collections/sql_fragments.hpp"

namespace collections {
namespace {

// The display label with the country as the last fallback.
std::string place_match_expression() {
    // Only the view is shortened, the shared constant stays as it is. The constant has to end with
    // that bracket: coalesce(a, b) becomes coalesce(a, b, i.country).
    std::string_view label = DISPLAY_LOCATION_SQL;
    label.remove_suffix(1); // the closing ")" of the outer coalesce
    return std::string(label) + ", i.country)";
}

// Gives "?,?,?" for 3 and an empty text for 0.
std::string marks(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
    return out;
}

} // namespace

// A loose test on the text alone: "Park (north)" passes too and just adds one more value to
// compare.
bool could_be_qualified_place(std::string_view label) {
    return label.ends_with(')') && label.find(" (") != std::string_view::npos;
}

std::string places_match_sql(const std::vector<std::string>& places) {
    if (places.empty()) return {};
    static const std::string expr = place_match_expression();
    std::size_t qualified = 0;
    for (const std::string& place : places)
        if (could_be_qualified_place(place)) ++qualified;
    std::string p = marks(places.size());
    // For "France" and "Camargue (FR)" this makes 2 + 2 + 1 placeholders. A NULL country code
    // makes the qualified label NULL, so that part does not match.
    std::string out = "(i.country IN (" + p + ") OR " + expr + " IN (" + p + ")";
    if (qualified > 0)
        out += " OR (" + expr + " || ' (' || upper(i.country_code) || ')') IN (" +
               marks(qualified) + ")";
    return out + ")";
}

std::vector<std::string> places_match_binds(const std::vector<std::string>& places) {
    std::vector<std::string> out;
    out.reserve(places.size() * 3);
    out.insert(out.end(), places.begin(), places.end());
    out.insert(out.end(), places.begin(), places.end());
    // The same test as in places_match_sql, so that the number of binds equals the number of
    // placeholders.
    for (const std::string& place : places)
        if (could_be_qualified_place(place)) out.push_back(place);
    return out;
}

} // namespace collections
