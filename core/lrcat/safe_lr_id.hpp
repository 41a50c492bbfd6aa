// A photo key turned into a text that can name a file.
#pragma once

#include <string>
#include <string_view>

namespace lrcat {

/// Each Unicode letter or digit and '-' kept, every other character (and each invalid UTF-8
/// byte) replaced by '_'; as many characters as the input. Never fails.
std::string safe_lr_id(std::string_view lr_id);

} // namespace lrcat
