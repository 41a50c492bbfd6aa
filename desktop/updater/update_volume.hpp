// The program folder on another volume than the one the update is unpacked on.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace update_volume {

/// Whether `text` names a move across volumes ("os error 18", "cross-device link").
bool crossed_volumes(std::string_view text);

/// The other-disk message in the language `lang_index` (0 English … 5 Japanese, English for
/// any other), a blank line and `error_text` between parentheses.
std::string cross_volume_message(int lang_index, std::string_view error_text);

/// Removes `folder` itself, which works only for an empty folder; failures are ignored.
void release(const std::filesystem::path& folder);

} // namespace update_volume
