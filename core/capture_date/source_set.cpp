// The capture-date assignment of the source roads.
#include "core/capture_date/source_set.hpp"

namespace capture_date {

// Builds two CASE assignments on one manual flag, a NULL flag counting as unset, so that at most
// one column takes the incoming value and the other is assigned its own stored content.
std::string source_set(std::string_view prefix, std::string_view value) {
    const std::string p(prefix);
    const std::string v(value);
    const std::string manual = "COALESCE(" + p + "captured_at_manual, FALSE)";
    return "captured_at = CASE WHEN " + manual + " THEN " + p + "captured_at ELSE COALESCE(" + v +
           ", " + p + "captured_at) END, captured_at_original = CASE WHEN " + manual +
           " THEN COALESCE(" + v + ", " + p + "captured_at_original) ELSE " + p +
           "captured_at_original END";
}

} // namespace capture_date
