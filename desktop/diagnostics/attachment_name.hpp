// The cleaning of file names that travel in a report: attachments the user adds and the entries
// of the diagnostics archive.
#pragma once

#include <string>
#include <string_view>

namespace server {

/// Longest cleaned name, in characters.
inline constexpr std::size_t ATTACHMENT_NAME_CHARS = 120;

/// The last component after "/" or "\", trimmed of white space and then of dots at both ends,
/// without double quotes and control characters, cut to 120 characters; "attachment" when
/// nothing is left. Invalid UTF-8 bytes read as U+FFFD. Never fails, never empty.
std::string sanitize_attachment_name(std::string_view name);

} // namespace server
