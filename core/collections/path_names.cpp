// Cutting photo paths into folder and file name.
#include "core/collections/path_names.hpp"

#include "core/common/text.hpp"

namespace collections {

// Both functions trim the path and split it at its last separator, so for /pics/a.jpg one gives
// /pics and the other a.jpg. The results are owned copies and do not depend on the caller's text.
std::optional<std::string> dirname_of(std::optional<std::string_view> path) {
    if (!path) return std::nullopt;
    const std::string_view trimmed = common::trim_unicode(*path);
    const std::size_t cut = trimmed.find_last_of("/\\");
    if (trimmed.empty() || cut == std::string_view::npos) return std::nullopt;
    if (cut == 0) return std::string(trimmed.substr(0, 1));
    return std::string(trimmed.substr(0, cut));
}

std::optional<std::string> basename_of(std::optional<std::string_view> path) {
    if (!path) return std::nullopt;
    const std::string_view trimmed = common::trim_unicode(*path);
    if (trimmed.empty()) return std::nullopt;
    const std::size_t cut = trimmed.find_last_of("/\\");
    if (cut == std::string_view::npos) return std::string(trimmed);
    // With a trailing separator cut + 1 equals the length, where substr still returns an empty
    // text instead of throwing.
    return std::string(trimmed.substr(cut + 1));
}

} // namespace collections
