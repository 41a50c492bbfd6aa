// Keyword tools' failures as a person reads them; the readers' and the database's own words go
// to the log.
#include "desktop/keywords/keyword_failure.hpp"

#include "desktop/server/console.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace server {

std::string keyword_failure_text(std::string_view what, std::string_view error,
                                 std::span<const std::string_view> codes) {
    if (std::find(codes.begin(), codes.end(), error) != codes.end()) return std::string(error);
    // The catalog reader's and the file system's texts name paths and statements.
    stderr_line(fmt::format("[wrenlo] {}: {}", what, error));
    if (error.starts_with("lrcat: ")) return std::string(CATALOG_NOT_READ);
    if (error.starts_with("read: ")) return std::string(LIST_NOT_READ);
    return std::string(LIBRARY_FAILED);
}

} // namespace server
