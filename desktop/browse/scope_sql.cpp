// Month bounds and the identification-confidence condition.
#include "desktop/browse/scope_sql.hpp"

#include <fmt/core.h>

namespace server {
namespace {

// Builds pieces for scope queries: normalize_bound completes a month to a full date, and
// ident_conf_sql writes a condition whose confidence the caller binds.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_year_month(std::string_view text) {
    return text.size() == 7 && is_digit(text[0]) && is_digit(text[1]) && is_digit(text[2]) &&
           is_digit(text[3]) && text[4] == '-' && is_digit(text[5]) && is_digit(text[6]);
}

std::string_view last_day(int year, std::string_view month) {
    if (month == "04" || month == "06" || month == "09" || month == "11") return "30";
    if (month == "02") {
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? "29" : "28";
    }
    return "31";
}

} // namespace

std::optional<std::string> normalize_bound(const std::optional<std::string>& bound, bool is_end) {
    if (!bound) return std::nullopt;
    if (!is_year_month(*bound)) return *bound;
    if (!is_end) return *bound + "-01";
    // The shape test above guarantees four digits, so stoi cannot throw here. "2024-02" as an end
    // bound gives "2024-02-29", "2023-02" gives "2023-02-28".
    int year = std::stoi(bound->substr(0, 4));
    return *bound + "-" + std::string(last_day(year, std::string_view(*bound).substr(5, 2)));
}

std::string ident_conf_sql(std::string_view alias) {
    // NULLIF makes an empty geo list count as absent, so COALESCE moves on to the plain
    // candidates. TRY_CAST yields NULL instead of an error for a confidence that is not a number.
    return fmt::format("({0}.state IN ('validated','overridden') OR "
                       "TRY_CAST(json_extract(COALESCE(NULLIF({0}.candidates_geo, '[]'), "
                       "{0}.candidates, '[]'), '$[0].confidence') AS DOUBLE) >= ?)",
                       alias);
}

} // namespace server
