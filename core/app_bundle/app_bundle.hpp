// Records where the running executable lies ("app-path.txt"), for installers and helpers.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_bundle {

/// The application bundle holding the executable: `exe` up to and including ".app" of its last
/// ".app/Contents/MacOS/"; nothing when there is none.
std::optional<std::string> bundle_path_of(std::string_view exe);

/// The path to record for `exe`: the bundle path when there is one; a path ending in ".exe" (any
/// ASCII case) without a leading "\\?\"; else an absolute path as it is (the real path of the
/// executable on Linux); nothing for anything else.
std::optional<std::string> launch_path_of(std::string_view exe);

/// Writes the launch path of `exe` to folder/"app-path.txt" (no newline) unless the file already
/// holds exactly that text. Returns true when written, false when there was nothing to do; fails
/// with the I/O error of creating the folder or writing the file.
Result<bool> record_launch_path(const std::filesystem::path& folder, std::string_view exe);

} // namespace app_bundle
