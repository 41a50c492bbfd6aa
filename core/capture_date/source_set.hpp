// The one SQL assignment through which every road that stores a capture date coming from the
// photo's source writes it, so that a date the user corrected by hand is never overwritten.
#pragma once

#include <string>
#include <string_view>

namespace capture_date {

/// The SET text for `captured_at` and `captured_at_original`: `prefix` qualifies the columns
/// ("" or a table name and a dot), `value` is the SQL expression of the incoming date. A photo
/// whose `captured_at_manual` is set keeps its date and the incoming one (when not NULL) becomes
/// `captured_at_original`; any other photo takes the incoming date when it is not NULL. `value`
/// occurs twice, so a caller that binds it binds it twice. Never fails.
std::string source_set(std::string_view prefix, std::string_view value);

/// The SQL value of a bound date text from a photo's source (EXIF, XMP, catalog, phone,
/// partner): a text that names no real moment gives NULL, so the photo is stored without a date
/// instead of failing its transaction.
inline constexpr std::string_view bound_date = "TRY_CAST(? AS TIMESTAMP)";

} // namespace capture_date
