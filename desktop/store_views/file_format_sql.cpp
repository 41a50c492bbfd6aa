// File extension and format bucket expressions.
#include "desktop/store_views/file_format_sql.hpp"

#include <fmt/format.h>

namespace server {

// Builds SQL that cuts a path to its file name, takes the lower-case extension and sorts it into a
// bucket: "a.b/X.NEF" gives 'nef', then 'RAW'.
std::string ext_of_sql(std::string_view column) {
    return fmt::format(
        "LOWER(regexp_extract(regexp_extract({}, '[^/\\\\]+$'), '\\.([a-zA-Z0-9]+)$', 1))",
        column);
}

// `ext` is repeated in each test, so it must be lower case; an unlisted 'webp' becomes 'WEBP'.
std::string format_bucket_of_ext_sql(std::string_view ext) {
    std::string raw;
    for (std::string_view e : RAW_EXTENSIONS) raw += fmt::format("{}'{}'", raw.empty() ? "" : ",", e);
    return fmt::format("CASE WHEN {0} IN ({1}) THEN 'RAW' WHEN {0} IN ('heic','heif') THEN 'HEIC' "
                       "WHEN {0} IN ('jpg','jpeg') THEN 'JPEG' WHEN {0} IN ('tif','tiff') THEN "
                       "'TIFF' WHEN {0} = 'png' THEN 'PNG' WHEN {0} = '' THEN '' ELSE UPPER({0}) "
                       "END",
                       ext, raw);
}

} // namespace server
