// The folder and the file name of a photo path, with "/" or "\" as separator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace collections {

/// The text before the last "/" or "\" of the trimmed path ("/" or "\" alone when that is the
/// first character); none for no path, a blank path or a path without separator. Never fails.
std::optional<std::string> dirname_of(std::optional<std::string_view> path);

/// The text after the last "/" or "\" of the trimmed path ("" when it ends with one; the whole
/// trimmed path without separator); none for no path or a blank path. Never fails.
std::optional<std::string> basename_of(std::optional<std::string_view> path);

} // namespace collections
