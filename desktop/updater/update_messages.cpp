// Failure messages of the update download and installation.
#include "desktop/updater/update_messages.hpp"

#include "core/common/text.hpp"
#include "desktop/updater/update_volume.hpp"

#include <fmt/format.h>

namespace updater {

namespace {

constexpr std::string_view HELP_MENU_ROUTE =
    "the Help menu \u25b8 \u201cCheck for Updates\u2026\u201d";

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles)
        if (text.find(needle) != std::string_view::npos) return true;
    return false;
}

} // namespace

bool update_transfer_was_interrupted(std::string_view lower_text) {
    return contains_any(lower_text,
                        {"error decoding response body", "error sending request",
                         "unexpected end of file", "incompletemessage", "connection reset",
                         "connection closed", "operation timed out", "os error 54"});
}

std::string update_failure_message(std::string_view error_text, int lang_index) {
    const std::string lower = common::ascii_lower(error_text);
    if (update_volume::crossed_volumes(lower))
        return update_volume::cross_volume_message(lang_index, error_text);
    if (update_transfer_was_interrupted(lower))
        return fmt::format(
            "The update couldn't be downloaded \u2014 the connection was interrupted.\n\n"
            "Nothing on your {} was changed: the download simply stopped before the end. Try "
            "again from {}. If it keeps stopping, download Wrenlo from the website "
            "instead.\n\n({})",
            "computer", HELP_MENU_ROUTE, error_text);
    if (contains_any(lower, {"no space", "not enough space", "disk full", "os error 28"}))
        return fmt::format(
            "The update couldn't be installed because your {} is low on disk space.\n\n"
            "Wrenlo needs about {} GB free to download and unpack the new version. Free up some "
            "space (empty the {}, remove large files), then try again from {}.\n\n({})",
            "computer", 2, "Recycle Bin", HELP_MENU_ROUTE, error_text);
    return fmt::format("The update couldn't be installed: {}", error_text);
}

} // namespace updater
