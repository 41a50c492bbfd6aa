// The "error" of a keyword tool's {"ok":false} answer: the tool's own codes as they are, any
// other text (the catalog reader's, the file system's, the database's) as a sentence, the text
// itself in the log.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace server {

/// Answered when a Lightroom catalog could not be opened or read ("lrcat: …").
inline constexpr std::string_view CATALOG_NOT_READ =
    "The Lightroom catalog could not be read. Check that its file is still where the catalog "
    "settings say and that it can be read, then try again.";
/// Answered when a keyword list file could not be read ("read: …").
inline constexpr std::string_view LIST_NOT_READ =
    "The keyword list file could not be read. Check that it still exists, that it can be read "
    "and that it is under 16 MiB, then try again.";
/// Answered for any other text: the database or the taxonomy failed.
inline constexpr std::string_view LIBRARY_FAILED =
    "Wrenlo's library could not be read or written. Try again, and restart Wrenlo if it keeps "
    "failing.";

/// The codes of the keyword check and the keyword import, which callers read as they are.
inline constexpr std::array<std::string_view, 4> CATALOG_TOOL_CODES = {
    "unknown_catalog", "not_lightroom", "taxonomy_not_ready", "not_available_in_this_build"};

/// `error` when it is one of `codes`; otherwise the sentence for its kind, with `error` written
/// once to standard error after `what` ("the keyword import failed").
std::string keyword_failure_text(std::string_view what, std::string_view error,
                                 std::span<const std::string_view> codes);

} // namespace server
